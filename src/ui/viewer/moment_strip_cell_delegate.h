#pragma once
// MomentStripCellDelegate paints the cells of the viewer's Moment strip,
// one photo each, from the cell value the model gives under `ItemRole`:
// the thumbnail (decoded at the layout's size through PaintedImageRequests,
// a placeholder until then) with the review-state pill, the rank pill and
// the score overlay over it, then the file name elided in the middle and the
// manual stars; the card's fill, border and shadow follow the review state
// and the selection. Both strip layouts (bottom, left) have their own size.
// The hover help is the cell's help title as plain text. Main thread only;
// reads no file (images come from the memory cache or a background decode).

#include <QStyledItemDelegate>

#include <vector>

#include "workspace/viewer/viewer_strip_model.h"

namespace kelvora {

class PaintedImageRequests;
class RowPreviewRequestMemory;

class MomentStripCellDelegate : public QStyledItemDelegate {
public:
    // The cell value (ImportBurstFilmstripItem) and its preview URL as text
    // (for PaintedImageRequests::repaintRowsShowing).
    static constexpr int ItemRole = ViewerStripModel::ItemRole;
    static constexpr int PreviewURLRole = ViewerStripModel::PreviewURLRole;

    // Where each part of a cell lies, in the cell's coordinates.
    struct Layout {
        QRectF card;
        QRectF thumbnail;
        QRectF nameRow;
        QRectF name;   // the part of the row the name may take
        QRectF stars;
    };
    static Layout layout(const QRectF& cell, const ImportBurstFilmstripItem& item);
    // The cell size of a layout in points.
    static QSize cellSize(ImportBurstFilmstripLayout layout);
    // The plain-text tooltip of a cell (its help title, escaped).
    static QString toolTip(const ImportBurstFilmstripItem& item);

    // The photos of `rows` (rows on screen) that lack a preview URL and were
    // not asked for yet with that URL: what the view asks the workspace to
    // produce (`requestRailRawPreviews`) as the rows come into view.
    static std::vector<ImportMediaItem> itemsLackingPreview(const std::vector<QModelIndex>& rows,
                                                            RowPreviewRequestMemory& asked);

    explicit MomentStripCellDelegate(PaintedImageRequests& images, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Paints one cell into `cell` with `palette`; the name shown (elided) is returned.
    QString paintCell(QPainter& painter, const QRectF& cell, const ImportBurstFilmstripItem& item,
                      const QPalette& palette) const;

private:
    PaintedImageRequests& images_;
};

}  // namespace kelvora
