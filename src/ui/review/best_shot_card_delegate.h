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

#include "workspace/review_cell_texts.h"

Q_DECLARE_METATYPE(kelvora::ImportBestShotThumbnailCard)

namespace kelvora {

class PaintedImageRequests;
class RowPreviewRequestMemory;

class BestShotCardDelegate : public QStyledItemDelegate {
public:
    static constexpr int CardRole = Qt::UserRole + 70;
    static constexpr int PreviewURLRole = Qt::UserRole + 71;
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
    static Layout layout(const QRectF& cell, const ImportBestShotThumbnailCard& card);
    // The card's height for a width.
    static double cardHeight(double width);

    // The photos of `rows` (rows on screen) that lack a preview URL and were
    // not asked for yet with that URL: what the view asks the workspace to
    // produce (`requestRailRawPreviews`) as the rows come into view.
    static std::vector<ImportMediaItem> itemsLackingPreview(const std::vector<QModelIndex>& rows,
                                                            RowPreviewRequestMemory& asked);

    explicit BestShotCardDelegate(PaintedImageRequests& images, QObject* parent = nullptr);
    void setCardWidth(int width) { cardWidth_ = width; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Paints one card into `cell`; returns the name shown (elided).
    QString paintCard(QPainter& painter, const QRectF& cell, const ImportBestShotThumbnailCard& card,
                      const QPalette& palette) const;

private:
    PaintedImageRequests& images_;
    int cardWidth_ = defaultCardWidth;
};

}  // namespace kelvora
