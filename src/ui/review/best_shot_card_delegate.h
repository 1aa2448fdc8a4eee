#pragma once
// BestShotCardDelegate paints the cards of the Best Shots grid from the card
// value the model gives under `CardRole`: a 3:2 thumbnail (decoded at 320
// pixels through PaintedImageRequests; a placeholder that follows the
// preview state until then) with the keep and reject marks at its top right,
// the compare slot letter and, for the AI's top pick, the "Best focus"
// badge over it at its top left; under it the score strip, then the file
// name elided in the middle with the star rating. Models emit `dataChanged`
// only for rows whose card changed (the card's equality). Main thread only;
// reads no file.

#include <QStyledItemDelegate>

#include <vector>

#include "workspace/best_shots/best_shots_grid_model.h"
#include "workspace/review_cell_texts.h"

namespace kelvora {

class PaintedImageRequests;
class RowPreviewRequestMemory;

class BestShotCardDelegate : public QStyledItemDelegate {
public:
    static constexpr int CardRole = BestShotsGridModel::CardRole;
    static constexpr int PreviewURLRole = BestShotsGridModel::PreviewURLRole;
    static constexpr int thumbnailPixelSize = 320;
    static constexpr int defaultCardWidth = 232;

    // Where each part of a card lies.
    struct Layout {
        QRectF card;
        QRectF thumbnail;
        QRectF marks;          // the keep / reject marks (empty without either)
        QRectF compareBadge;   // empty outside both compare slots
        QRectF bestFocusBadge; // empty unless a top pick
        QRectF scoreStrip;
        QRectF name;
        QRectF rating;
    };
    // `topLeftReserve`: how far the compare letter and the "Best focus"
    // badge move down to leave the thumbnail's top left to the grid's own
    // badge (0: none).
    static Layout layout(const QRectF& cell, const ImportBestShotThumbnailCard& card, double topLeftReserve = 0);
    // The card's height for a width.
    static double cardHeight(double width);

    // The photos of `rows` (rows on screen) that lack a preview URL and were
    // not asked for yet with that URL: what the view asks the workspace to
    // produce (`requestRailRawPreviews`) as the rows come into view.
    static std::vector<ImportMediaItem> itemsLackingPreview(const std::vector<QModelIndex>& rows,
                                                            RowPreviewRequestMemory& asked);

    explicit BestShotCardDelegate(PaintedImageRequests& images, QObject* parent = nullptr);
    void setCardWidth(int width) { cardWidth_ = width; }
    void setTopLeftReserve(double reserve) { topLeftReserve_ = reserve; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // What the card shows while its thumbnail has no image: by the preview
    // state, and "Preview unavailable" once the preview failed to decode.
    ImportBestShotPlaceholder placeholderFor(const ImportBestShotThumbnailCard& card) const;

    // Paints one card into `cell`; returns the name shown (elided).
    QString paintCard(QPainter& painter, const QRectF& cell, const ImportBestShotThumbnailCard& card,
                      const QPalette& palette) const;

private:
    PaintedImageRequests& images_;
    int cardWidth_ = defaultCardWidth;
    double topLeftReserve_ = 0;
};

}  // namespace kelvora
