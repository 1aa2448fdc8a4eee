/*
 * Paints each row from the Row stored under RowRole, choosing the thumbnail from the shared image
 * requests and the crop and mode from the crop source. paint hands both to paintEyeCheckThumbnail,
 * or fills a placeholder when neither exists. connectCropRepaints ties the source's cropReady
 * signal to repaints of the matching on-screen rows of a view.
 */
#include "ui/review/eye_check_thumbnail_delegate.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPointer>

#include "ui/kit/cell_painting.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/kit/style.h"
#include "ui/review/eye_check_thumbnail_painter.h"

namespace kelvora {

EyeCheckThumbnailDelegate::EyeCheckThumbnailDelegate(PaintedImageRequests& images, EyeCheckCropSource& crops,
                                                     QSize cellSize, int thumbnailPixelSize, QObject* parent)
    : QStyledItemDelegate(parent), images_(images), crops_(crops), cellSize_(cellSize),
      thumbnailPixelSize_(thumbnailPixelSize) {}

// Every row gets the same cell size given at construction.
QSize EyeCheckThumbnailDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return cellSize_; }

void EyeCheckThumbnailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    const auto value = index.data(RowRole);
    // Indices without a Row, such as those out of range, paint nothing.
    if (!value.canConvert<EyeCheckCropSource::Row>()) return;
    const auto row = value.value<EyeCheckCropSource::Row>();
    // A 2-pixel inset on each side leaves a gap between neighbouring cells.
    const QRectF rect = QRectF(option.rect).adjusted(2, 2, -2, -2);
    std::optional<QImage> thumbnail;
    if (row.item.previewURL) thumbnail = images_.image(*row.item.previewURL, thumbnailPixelSize_);
    const auto& crop = crops_.crop(row.item.id);
    // With neither a thumbnail nor a crop, the cell gets a faint placeholder fill.
    if (!thumbnail && !crop) {
        painter->fillRect(rect, style::quaternary(option.palette, 0.12));
        return;
    }
    const QImage image = thumbnail.value_or(QImage());
    paintInBands(*painter, rect, [&] {
        // The mode comes from the crop source, so all rows of a view share it.
        paintEyeCheckThumbnail(*painter, rect, image, crops_.mode(), row.analysis, crops_.targetPixelSize(),
                               crop ? &*crop : nullptr);
    });
}

void EyeCheckThumbnailDelegate::connectCropRepaints(EyeCheckCropSource& crops, QAbstractItemView* view,
                                                    int photoIDRole) {
    // The QPointer lets the handler return once the view is gone; the view also serves as the
    // connection's context.
    QPointer<QAbstractItemView> guarded(view);
    QObject::connect(&crops, &EyeCheckCropSource::cropReady, view, [guarded, photoIDRole](const QString& id) {
        if (!guarded || !guarded->model()) return;
        auto* model = guarded->model();
        const QRect visible = guarded->viewport()->rect();
        const QModelIndex first = guarded->indexAt(visible.topLeft());
        // The scan starts at the row under the viewport's top-left, or at row 0 when none is
        // there. It stops at the first row lying wholly below or to the right of the viewport,
        // treating later rows as further down or along.
        for (int row = first.isValid() ? first.row() : 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            const QRect rect = guarded->visualRect(index);
            if (!rect.intersects(visible)) {
                if (rect.top() > visible.bottom() || rect.left() > visible.right()) break;
                continue;
            }
            // Only the rectangle of a visible row whose photo id matches the arrived crop is
            // repainted.
            if (model->data(index, photoIDRole).toString() == id) guarded->viewport()->update(rect);
        }
    });
}

}  // namespace kelvora
