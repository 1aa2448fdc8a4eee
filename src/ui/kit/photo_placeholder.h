#pragma once
// PhotoPlaceholder: what a photo pane shows over its black area while it has
// no image of its photo: a symbol (26 points) over a caption, dim white at
// 0.72. While a load is under way "Loading preview" under the "photo"
// symbol; once every load has ended without an image "Preview pending"
// under "photo.on.rectangle". Transparent to the mouse; its owner places it
// at the pane's centre (`sizeHint`) and shows or hides it. Main thread only.

#include <QString>
#include <QWidget>

class QLabel;

namespace kelvora {

class PhotoPlaceholder : public QWidget {
    Q_OBJECT
public:
    static constexpr int symbolPoints = 26;

    explicit PhotoPlaceholder(QWidget* parent = nullptr);

    // The loading or the no-image state.
    void setLoading(bool loading);

    QLabel* text() const { return text_; }
    // "photo" or "photo.on.rectangle".
    const QString& symbol() const { return symbolName_; }

private:
    QLabel* symbolLabel_;
    QLabel* text_;
    QString symbolName_;
};

}  // namespace kelvora
