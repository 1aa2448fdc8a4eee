#pragma once
// Paints one eye-check thumbnail of a painted cell: the full-resolution crop
// once its loader published it; else the quick crop, cut at paint time from
// the small thumbnail already in memory with the analysis' boxes (drawn
// straight from the thumbnail's pixels, nothing copied or cached); else the
// whole thumbnail, under black at 0.28 in a crop mode. The image fills the
// rectangle (scaled to fill, centred, clipped). Main thread only; reads no file.

#include <QImage>
#include <QRectF>

#include <optional>

#include "workspace/review_cell_texts.h"

class QPainter;

namespace kelvora {

// What the painter drew, for tests and probes.
enum class EyeCheckThumbnailLayer { fullCrop, quickCrop, wholeThumbnail, veiledThumbnail, nothing };

// `targetPixelSize` is the cell's `fullTargetPixelSize` (the quick crop takes
// its aspect); `fullCrop` is the published crop of the cell's loader, or none.
EyeCheckThumbnailLayer paintEyeCheckThumbnail(QPainter& painter, const QRectF& rect, const QImage& thumbnail,
                                              ImportEyeCheckMode mode, const std::optional<ImportAIAnalysis>& analysis,
                                              ImportAIPixelSize targetPixelSize, const ImportEyeCheckFullCrop* fullCrop);

// The part of an image of `source` size that fills a `target` of another
// aspect when scaled to fill: the centred rectangle of the target's aspect.
QRectF fillSourceRect(const QRectF& source, const QSizeF& target);

}  // namespace kelvora
