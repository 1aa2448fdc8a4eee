#pragma once
// Outside text (file names, EXIF fields, server messages) is shown as plain
// text everywhere: labels never interpret it as rich text, tooltips escape it
// inside a fixed paragraph, action texts double "&" so no mnemonic appears,
// and message boxes use plain text. Main thread only.

#include <QLabel>
#include <QMessageBox>
#include <QString>

class QAction;
class QWidget;

namespace kelvora {

// A label that always shows its text literally.
class PlainLabel : public QLabel {
public:
    explicit PlainLabel(const QString& text = {}, QWidget* parent = nullptr);
};

// A one-line plain label that elides its text (in the middle by default, so
// the ends of a file name stay readable) to the width it is given; the full
// text is its tooltip while elided.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(const QString& text = {}, Qt::TextElideMode mode = Qt::ElideMiddle, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateElision();

    QString fullText_;
    Qt::TextElideMode mode_;
};

// A tooltip that shows `text` literally (escaped inside a fixed "<p>", so Qt
// neither guesses rich text nor interprets markup in it).
QString plainToolTip(const QString& text);
void setPlainToolTip(QWidget* widget, const QString& text);

// An action or button text that shows `text` literally ("&" doubled).
QString actionText(const QString& text);

// A message box with plain text for the message and its details.
QMessageBox* plainMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                             QMessageBox::StandardButtons buttons = QMessageBox::Ok, QWidget* parent = nullptr);

}  // namespace kelvora
