#pragma once
// EyeCheckThumbnailDelegate paints a list or grid of eye-check thumbnails:
// each row's small thumbnail (through PaintedImageRequests) cropped by the
// surface's EyeCheckCropSource mode, sharpened to the full crop the source
// publishes. `connectCropRepaints` repaints only the row whose crop arrived.
// The view reports its rows on screen to the source (never from `paint`).
// Main thread only; reads no file.

#include <QStyledItemDelegate>

#include "workspace/eye_check_crop_source.h"
#include "workspace/review_cell_texts.h"

Q_DECLARE_METATYPE(kelvora::EyeCheckCropSource::Row)

namespace kelvora {

class PaintedImageRequests;

class EyeCheckThumbnailDelegate : public QStyledItemDelegate {
public:
    // The row (EyeCheckCropSource::Row), its photo id and its preview URL as text.
    static constexpr int RowRole = Qt::UserRole + 80;
    static constexpr int PhotoIDRole = Qt::UserRole + 81;
    static constexpr int PreviewURLRole = Qt::UserRole + 82;

    EyeCheckThumbnailDelegate(PaintedImageRequests& images, EyeCheckCropSource& crops, QSize cellSize,
                              int thumbnailPixelSize, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Repaints the on-screen rows of `view` whose photo is the one whose crop arrived.
    static void connectCropRepaints(EyeCheckCropSource& crops, QAbstractItemView* view, int photoIDRole);

private:
    PaintedImageRequests& images_;
    EyeCheckCropSource& crops_;
    QSize cellSize_;
    int thumbnailPixelSize_;
};

}  // namespace kelvora
