/*
 * Paints one best-shot card per model row. Each card has a rounded frame, a 3:2 thumbnail or its
 * placeholder, pick and reject marks, the compare letter, the best-focus pill, the score strip,
 * the file name and five stars. layout derives every rectangle from the cell width and the card's
 * flags. sizeHint and paintCard both go through cardHeight, so cell size and painting agree.
 * Thumbnails come from the shared PaintedImageRequests, and itemsLackingPreview lists rows that
 * still have no preview URL.
 */
#include "ui/review/best_shot_card_delegate.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "ui/kit/cell_painting.h"
#include "ui/kit/painted_cell_view.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/kit/review_painters.h"
#include "ui/kit/style.h"

namespace kelvora {

namespace best_shot_card {
namespace {

constexpr double padding = 8;
constexpr double spacing = 6;
constexpr double cardRadius = 8;
constexpr double badgeSize = 22;

QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Rounded up so the name row, and with it the card height, is a whole number of pixels.
double nameRowHeight() { return std::ceil(QFontMetricsF(style::font(style::TextStyle::caption, QFont::DemiBold)).height()); }
// Marks and stars follow the text styles: 15 + 2 = 17 px for a mark, 10 + 1 = 11 px for a star.
double markSize() { return style::pixelSize(style::TextStyle::title3) + 2; }
double starGlyph() { return style::pixelSize(style::TextStyle::caption2) + 1; }

PillStyle bestFocusStyle() {
    // The fill is the highlight colour at 0.96 with black text; the trailing numbers are handed to
    // PillStyle in order.
    return {style::font(style::TextStyle::caption, QFont::ExtraBold), Qt::black, withAlpha(style::colors::highlight(), 0.96), 8, 5,
            5, 6};
}

}  // namespace
}  // namespace best_shot_card

using namespace best_shot_card;

BestShotCardDelegate::BestShotCardDelegate(PaintedImageRequests& images, QObject* parent)
    : QStyledItemDelegate(parent), images_(images) {}

double BestShotCardDelegate::cardHeight(double width) {
    // For a 200-wide cell: inner 184, thumbnail 184 / 1.5 ≈ 122.67, plus padding, both gaps, the
    // strip and the name row, rounded up once at the end.
    const double inner = width - 2 * padding;
    return std::ceil(padding + inner / 1.5 + spacing + bestShotScoreStripHeight + spacing + nameRowHeight() + padding);
}

BestShotCardDelegate::Layout BestShotCardDelegate::layout(const QRectF& cell, const ImportBestShotThumbnailCard& card,
                                                          double topLeftReserve) {
    Layout l;
    l.card = QRectF(cell.topLeft(), QSizeF(cell.width(), cardHeight(cell.width())));
    const double inner = cell.width() - 2 * padding;
    l.thumbnail = QRectF(l.card.left() + padding, l.card.top() + padding, inner, inner / 1.5);
    // Zero, one or two marks; with both, the block is 2 × 17 + 5 = 39 wide, set 6 px in from the
    // thumbnail's top right.
    const int marks = (card.item.isPicked ? 1 : 0) + (card.item.isRejected ? 1 : 0);
    if (marks > 0) {
        const double width = marks * markSize() + (marks - 1) * 5;
        l.marks = QRectF(l.thumbnail.right() - 6 - width, l.thumbnail.top() + 6, width, markSize());
    }
    // The compare badge and the pill share the thumbnail's top left, both pushed down by
    // topLeftReserve; paintCard draws the pill last, over the letter.
    if (card.compareLetter())
        l.compareBadge = QRectF(l.thumbnail.left() + 6, l.thumbnail.top() + 6 + topLeftReserve, badgeSize, badgeSize);
    if (card.isTopPick()) {
        const auto style = bestFocusStyle();
        QSizeF size = pillSize(QStringLiteral("sparkles"), QStringLiteral("Best focus"), style);
        // The pill is kept within the thumbnail less 6 px on each side; paintCard then shrinks its
        // text if it no longer fits.
        size.setWidth(std::min(size.width(), l.thumbnail.width() - 12));
        l.bestFocusBadge = QRectF(l.thumbnail.topLeft() + QPointF(6, 6 + topLeftReserve), size);
    }
    l.scoreStrip = QRectF(l.thumbnail.left(), l.thumbnail.bottom() + spacing, bestShotScoreStripWidth,
                          bestShotScoreStripHeight);
    const double rowTop = l.scoreStrip.bottom() + spacing;
    // Five 11 px stars with 3 px gaps take 67 px, or 81 with the reject glyph and its gap.
    const double stars = 5 * starGlyph() + 4 * 3 + (card.item.isRejected ? 3 + starGlyph() : 0);
    l.rating = QRectF(l.thumbnail.right() - stars, rowTop, stars, nameRowHeight());
    // The name gets the room left of the rating, less a 4 px gap, and never a negative width.
    l.name = QRectF(l.thumbnail.left(), rowTop, std::max(0.0, l.rating.left() - 4 - l.thumbnail.left()), nameRowHeight());
    return l;
}

QSize BestShotCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The rounded-up card height is truncated to int for the cell size.
    return {cardWidth_, static_cast<int>(cardHeight(cardWidth_))};
}

void BestShotCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const auto value = index.data(CardRole);
    // A row without a card value paints nothing.
    if (!value.canConvert<ImportBestShotThumbnailCard>()) return;
    const auto card = value.value<ImportBestShotThumbnailCard>();
    const QRectF cell(option.rect);
    paintInBands(*painter, cell, [&] { paintCard(*painter, cell, card, option.palette); });
}

ImportBestShotPlaceholder BestShotCardDelegate::placeholderFor(const ImportBestShotThumbnailCard& card) const {
    // A preview that could not be decoded ends in the no-preview state.
    return card.placeholder(card.item.previewURL && images_.hasFailed(*card.item.previewURL, thumbnailPixelSize));
}

QString BestShotCardDelegate::paintCard(QPainter& painter, const QRectF& cell, const ImportBestShotThumbnailCard& card,
                                        const QPalette& palette) const {
    const Layout l = layout(cell, card, topLeftReserve_);
    const bool top = card.isTopPick();
    // The outer save covers the whole card; the nested one keeps the thumbnail clip on for the
    // image, the marks and both badges.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A top pick gets a highlight-tinted fill and a 2.2 px highlight border; any other card a
    // button-coloured fill and a thin secondary border.
    if (top) {
        paintRoundedCard(painter, l.card, cardRadius, withAlpha(style::colors::highlight(), 0.075),
                         withAlpha(style::colors::highlight(), 0.96), 2.2);
    } else {
        paintRoundedCard(painter, l.card, cardRadius, withAlpha(palette.color(QPalette::Button), 0.92),
                         withAlpha(style::secondary(palette), 0.18), 1);
    }

    // Thumbnail (or its placeholder), clipped to its frame.
    painter.save();
    painter.setClipRect(l.thumbnail, Qt::IntersectClip);
    std::optional<QImage> image;
    if (card.item.previewURL) image = images_.image(*card.item.previewURL, thumbnailPixelSize);
    // A null image counts as no image, so the placeholder is drawn instead.
    if (image && !image->isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QRectF source(image->rect());
        const double aspect = 1.5;
        // Centre-crops the source to 3:2 so the thumbnail is filled without stretching: a
        // 4000×3000 image keeps a 4000×2667 band starting at y 167.
        if (source.width() / source.height() > aspect) {
            const double width = source.height() * aspect;
            source = QRectF(source.left() + (source.width() - width) / 2, source.top(), width, source.height());
        } else {
            const double height = source.width() / aspect;
            source = QRectF(source.left(), source.top() + (source.height() - height) / 2, source.width(), height);
        }
        painter.drawImage(l.thumbnail, *image, source);
    } else {
        const auto placeholder = placeholderFor(card);
        painter.fillRect(l.thumbnail, style::quaternary(palette, 0.12));
        const QFont labelFont = style::font(style::TextStyle::caption2, QFont::DemiBold);
        const double labelHeight = QFontMetricsF(labelFont).height();
        const double symbol = 22;
        // The 22 px symbol, a 6 px gap and the label are centred together as one block in the
        // thumbnail.
        const double top = l.thumbnail.center().y() - (symbol + 6 + labelHeight) / 2;
        paintSymbol(painter, QRectF(l.thumbnail.left(), top, l.thumbnail.width(), symbol), text(placeholder.symbol),
                    symbol, style::secondary(palette));
        painter.setFont(labelFont);
        painter.setPen(style::secondary(palette));
        painter.drawText(QRectF(l.thumbnail.left() + 8, top + symbol + 6, l.thumbnail.width() - 16, labelHeight),
                         Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, text(placeholder.label));
    }

    // Marks at the top right: keep, then reject.
    double x = l.marks.left();
    if (card.item.isPicked) {
        paintSymbol(painter, QRectF(x, l.marks.top(), markSize(), markSize()), QStringLiteral("checkmark.circle.fill"),
                    markSize(), style::colors::green());
        // Steps past the keep mark so the reject mark sits to its right, matching the width layout
        // reserved.
        x += markSize() + 5;
    }
    if (card.item.isRejected)
        paintSymbol(painter, QRectF(x, l.marks.top(), markSize(), markSize()), QStringLiteral("xmark.circle.fill"),
                    markSize(), style::colors::red());

    // The compare letter, then the best-focus badge over it.
    if (const auto letter = card.compareLetter()) {
        const bool left = card.compareSlot == GalleryCompareSlot::left;
        painter.setPen(Qt::NoPen);
        // Two translucent ellipses, one and two pixels larger and shifted down by 1 px, stack into
        // a soft shadow under the badge.
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.35f / 3));
        for (int grow = 1; grow <= 2; ++grow)
            painter.drawEllipse(l.compareBadge.translated(0, 1).adjusted(-grow, -grow, grow, grow));
        // The left slot is cyan and any other slot orange.
        painter.setBrush(left ? style::colors::cyan() : style::colors::orange());
        painter.drawEllipse(l.compareBadge);
        painter.setFont(style::font(style::TextStyle::caption, QFont::Bold));
        painter.setPen(Qt::black);
        painter.drawText(l.compareBadge, Qt::AlignCenter, text(*letter));
    }
    if (top) {
        auto style = bestFocusStyle();
        const QSizeF natural = pillSize(QStringLiteral("sparkles"), QStringLiteral("Best focus"), style);
        // Short of room: the text shrinks to 0.8 of its size.
        if (natural.width() > l.bestFocusBadge.width() && style.font.pixelSize() > 0)
            style.font.setPixelSize(std::max(1, static_cast<int>(std::lround(style.font.pixelSize() * 0.8))));
        paintPill(painter, l.bestFocusBadge.topLeft(), QStringLiteral("sparkles"), QStringLiteral("Best focus"), style);
    }
    painter.restore();

    // Drawn after the restore, so the strip and the text below lie outside the thumbnail clip.
    paintBestShotScoreStrip(painter, l.scoreStrip.topLeft(), card.displayScore(), palette);

    // File name with its extension, then the rating row.
    const QString shown =
        paintElidedText(painter, l.name, QString::fromStdString(card.item.url.filename().string()),
                        style::font(style::TextStyle::caption, QFont::DemiBold), palette.color(QPalette::WindowText));
    double sx = l.rating.left();
    for (int i = 1; i <= 5; ++i) {
        // A star is filled when the rating reaches its position: a rating of 3 fills the first
        // three and outlines the other two.
        const bool earned = card.item.rating >= i;
        paintSymbol(painter, QRectF(sx, l.rating.top(), starGlyph(), l.rating.height()),
                    earned ? QStringLiteral("star.fill") : QStringLiteral("star"), starGlyph(),
                    earned ? style::colors::yellow() : style::secondary(palette));
        sx += starGlyph() + 3;
    }
    if (card.item.isRejected)
        paintSymbol(painter, QRectF(sx, l.rating.top(), starGlyph(), l.rating.height()),
                    QStringLiteral("xmark.circle.fill"), starGlyph(), style::colors::red());
    painter.restore();
    // Returns the name as actually drawn, which may be elided.
    return shown;
}

std::vector<ImportMediaItem> BestShotCardDelegate::itemsLackingPreview(const std::vector<QModelIndex>& rows,
                                                               RowPreviewRequestMemory& asked) {
    std::vector<ImportMediaItem> items;
    for (const auto& index : rows) {
        const auto value = index.data(CardRole);
        if (!value.canConvert<ImportBestShotThumbnailCard>()) continue;
        const auto cell = value.value<ImportBestShotThumbnailCard>();
        const auto& item = cell.item;
        // Items that already have a preview URL are skipped; the rest are collected only when
        // firstAsk returns true for their id, so the shared memory decides whether a row is asked
        // for again.
        if (item.previewURL) continue;
        if (asked.firstAsk(item.id.string(), {})) items.push_back(item);
    }
    return items;
}

}  // namespace kelvora
