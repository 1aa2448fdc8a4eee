/*
 * Puts outside text on screen without any rich-text or mnemonic interpretation. ElidedLabel keeps
 * the full text and, on each text change or resize, shows an elided copy with the full text as an
 * escaped tooltip when they differ. The free helpers build an escaped tooltip, an action text with
 * "&" doubled, and a plain-text message box.
 */
#include "ui/kit/plain_text.h"

#include <QAction>
#include <QFontMetrics>
#include <QFontMetricsF>

#include <cmath>
#include <QResizeEvent>
#include <QWidget>

namespace kelvora {

PlainLabel::PlainLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
}

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
    // An equal text is skipped only once something is shown. The first call, even with an empty
    // text, therefore always elides and updates the geometry.
    if (text == fullText_ && !this->text().isEmpty()) return;
    fullText_ = text;
    updateElision();
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const {
    // Whole pixels above the fractional advance, so the full text fits.
    const QFontMetrics metrics(font());
    // ceil and one more pixel keep the hinted width from falling below the fractional advance. For
    // example, an advance of 40.2 gives 42.
    const int advance = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(fullText_))) + 1;
    const QMargins m = contentsMargins();
    return QSize(advance + m.left() + m.right() + 2 * margin(),
                 metrics.height() + m.top() + m.bottom() + 2 * margin());
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    // The narrowest the label asks for is one ellipsis, at the full hinted height.
    return QSize(metrics.horizontalAdvance(QStringLiteral("…")), sizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateElision();
}

void ElidedLabel::updateElision() {
    const QFontMetrics metrics(font());
    // A pane narrower than its margins gives a negative width, which is clamped to 0.
    const int available = contentsRect().width() - 2 * margin();
    const QString shown = metrics.elidedText(fullText_, mode_, std::max(0, available));
    QLabel::setText(shown);
    // The tooltip is cleared whenever the whole text fits.
    setToolTip(shown == fullText_ ? QString() : plainToolTip(fullText_));
}

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    // "<p>" forces rich text for the tooltip, so the escaped text shows as
    // written and long lines wrap; line breaks stay line breaks.
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p style='white-space:pre-wrap'>") + escaped + QStringLiteral("</p>");
}

void setPlainToolTip(QWidget* widget, const QString& text) { widget->setToolTip(plainToolTip(text)); }

QString actionText(const QString& text) {
    QString doubled = text;
    // "Save & Close" becomes "Save && Close", which Qt shows as a single "&" with no underlined
    // shortcut.
    doubled.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return doubled;
}

QMessageBox* plainMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                             QMessageBox::StandardButtons buttons, QWidget* parent) {
    auto* box = new QMessageBox(icon, title, QString(), buttons, parent);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    // The box deletes itself once closed, so the caller must not use the pointer after that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

}  // namespace kelvora
