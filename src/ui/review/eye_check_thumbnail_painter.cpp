/*
 * fillSourceRect picks the centred part of an image whose aspect matches the target.
 * paintEyeCheckThumbnail uses it to draw one of four layers into a clipped rectangle and reports
 * which one it drew. The published full crop is preferred, in any mode but off. Next comes a quick
 * crop cut from the thumbnail with the analysis' boxes. Last comes the whole thumbnail, veiled
 * when a crop mode has no summary.
 */
#include "ui/review/eye_check_thumbnail_painter.h"

#include <QPainter>

#include "ui/kit/cached_image_loader_object.h"

namespace kelvora {

namespace {

// Black at 0.28 over a thumbnail that has no crop to show yet.
constexpr double veilOpacity = 0.28;

// Scales only the centred part of source that has the rectangle's aspect, so the image fills
// without distortion.
void drawFilling(QPainter& painter, const QRectF& rect, const QImage& image, const QRectF& source) {
    painter.drawImage(rect, image, fillSourceRect(source, rect.size()));
}

}  // namespace

QRectF fillSourceRect(const QRectF& source, const QSizeF& target) {
    // An empty source or target returns the source unchanged.
    if (source.isEmpty() || target.isEmpty()) return source;
    const double targetAspect = target.width() / target.height();
    const double sourceAspect = source.width() / source.height();
    // A wider source loses width. Example: a 300x200 source into a 100x100 target keeps width 200
    // offset by 50, giving (50, 0, 200, 200).
    if (sourceAspect > targetAspect) {
        const double width = source.height() * targetAspect;
        return {source.x() + (source.width() - width) / 2, source.y(), width, source.height()};
    }
    // A taller source loses height. Example: a 200x300 source into a 200x100 target keeps height
    // 100 offset by 100.
    const double height = source.width() / targetAspect;
    return {source.x(), source.y() + (source.height() - height) / 2, source.width(), height};
}

EyeCheckThumbnailLayer paintEyeCheckThumbnail(QPainter& painter, const QRectF& rect, const QImage& thumbnail,
                                              ImportEyeCheckMode mode, const std::optional<ImportAIAnalysis>& analysis,
                                              ImportAIPixelSize targetPixelSize, const ImportEyeCheckFullCrop* fullCrop) {
    // The clip and render hint are undone by restore, so the caller's painter state comes back
    // unchanged.
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    auto layer = EyeCheckThumbnailLayer::nothing;
    // The full crop wins whenever a crop mode is on and its image is not null.
    if (mode != ImportEyeCheckMode::off && fullCrop && !fullCrop->image.isNull()) {
        const QImage crop = toQImage(fullCrop->image);
        drawFilling(painter, rect, crop, QRectF(crop.rect()));
        layer = EyeCheckThumbnailLayer::fullCrop;
    } else if (!thumbnail.isNull()) {
        const ImportAIPixelSize thumbnailSize{static_cast<double>(thumbnail.width()),
                                              static_cast<double>(thumbnail.height())};
        std::optional<ImportPixelRect> quick;
        bool hasSummary = false;
        if (mode != ImportEyeCheckMode::off) {
            // The quick rectangle is asked for only when a summary exists; it may still be absent,
            // and then the whole thumbnail is drawn without the veil.
            hasSummary = ImportEyeCheckThumbnail::quickSummary(mode, analysis, thumbnailSize, targetPixelSize).has_value();
            if (hasSummary) quick = ImportEyeCheckThumbnail::quickCropRect(mode, analysis, thumbnailSize, targetPixelSize);
        }
        if (quick) {
            drawFilling(painter, rect, thumbnail, QRectF(quick->x, quick->y, quick->width, quick->height));
            layer = EyeCheckThumbnailLayer::quickCrop;
        } else {
            drawFilling(painter, rect, thumbnail, QRectF(thumbnail.rect()));
            layer = EyeCheckThumbnailLayer::wholeThumbnail;
            // The veil applies only in a crop mode without a summary, so with the mode off the
            // result is always the plain whole thumbnail.
            if (mode != ImportEyeCheckMode::off && !hasSummary) {
                painter.fillRect(rect, QColor::fromRgbF(0, 0, 0, veilOpacity));
                layer = EyeCheckThumbnailLayer::veiledThumbnail;
            }
        }
    }
    painter.restore();
    // Stays nothing when no full crop applies and the thumbnail is null.
    return layer;
}

}  // namespace kelvora
