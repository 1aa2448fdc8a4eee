#pragma once
// The focus evidence panel: a small card that shows the evidence behind a
// focus verdict, a crop of the photo at 100 % (one image pixel per point)
// around the eye of one review pair, or its head when no eye was found, or a
// crop made beforehand shown whole; a loading placeholder while the crop
// cannot be made yet. The workspace decides the content
// (`ImportAIFocusEvidenceContent`); the viewer and Photo Review show it in
// their compact focus panels. Main thread only, except `evidenceCropRect`.

#include <optional>

#include <QImage>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include "engine/core/import_ai_focus_evidence_content.h"
#include "engine/core/zuzazade_zidev_box.h"

class QLabel;

namespace kelvora {

class ActivitySpinner;

// Largest display side (points) a crop is made for; a larger or non-finite
// size makes none.
inline constexpr double evidenceCropMaximumSide = 16384;

// The whole pixels of a `bitmapSize` bitmap the preview shows in a
// `displaySize` frame: one pixel per point (at least 3 x 3, at most the
// bitmap), centred on `focusPoint`, or the clamped centre of `box` without
// one, slid inward to stay inside the bitmap. None for an empty bitmap, a
// display size that is not finite, not positive or over the maximum, or a
// box or point that is not finite. Pure; any thread.
std::optional<QRect> evidenceCropRect(QSize bitmapSize, QSizeF displaySize, const ZuzazadeZidevBox& box,
                                      const std::optional<ZuzazadeZidevPoint>& focusPoint);

// The crop view: a black frame of exactly the display size, the crop
// filling it (aspect fill, magnified without smoothing so pixels stay crisp
// blocks) and the title badge in its top-left corner.
class ImportAIHeadEvidencePreview : public QWidget {
    Q_OBJECT
public:
    explicit ImportAIHeadEvidencePreview(QWidget* parent = nullptr);

    void setContent(QImage image, const ZuzazadeZidevBox& box, const std::optional<ZuzazadeZidevPoint>& focusPoint,
                    QSizeF displaySize, const QString& title, bool sourceIsPreCropped);

    // The image drawn: the source itself when pre-cropped, else the cut; null when none.
    const QImage& cropImage() const { return crop_; }
    const QString& title() const { return title_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage crop_;
    QSizeF displaySize_;
    QString title_;
};

// The loading view: a black frame of the display size with a spinner over
// the title, in the secondary colour.
class ImportAIHeadEvidencePlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit ImportAIHeadEvidencePlaceholder(QWidget* parent = nullptr);

    void setContent(QSizeF displaySize, const QString& title);
    QString title() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSizeF displaySize_;
    ActivitySpinner* spinner_;
    QLabel* label_;
};

// The panel: the content padded by 9 points, on white at 0.07 (the accent
// at 0.16 while active) with a matching outline. `image` is the photo for a
// preview to cut, or the pre-cropped image.
class ImportAIFocusEvidencePanel : public QWidget {
    Q_OBJECT
public:
    explicit ImportAIFocusEvidencePanel(QWidget* parent = nullptr);

    void setContent(const ImportAIFocusEvidenceContent& content, QImage image, bool isActive);
    const ImportAIFocusEvidenceContent& content() const { return content_; }
    bool isActive() const { return active_; }
    ImportAIHeadEvidencePreview* preview() const { return preview_; }
    ImportAIHeadEvidencePlaceholder* placeholder() const { return placeholder_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ImportAIFocusEvidenceContent content_;
    bool active_ = false;
    ImportAIHeadEvidencePreview* preview_;
    ImportAIHeadEvidencePlaceholder* placeholder_;
};

}  // namespace kelvora
