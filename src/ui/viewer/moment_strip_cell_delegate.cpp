/*
 * Paints each strip cell from the ImportBurstFilmstripItem the model stores under ItemRole, and
 * answers size and tooltip queries from that same value. paint widens the cell by 8 points on
 * every side and hands the drawing to paintCell. paintCell takes its rectangles from the static
 * layout, then draws the card, the clipped thumbnail with its pills and score overlay, and finally
 * the elided name and the stars. Thumbnail pixels come from the shared PaintedImageRequests at the
 * item's decode size, and a placeholder symbol is drawn while there is no image.
 * itemsLackingPreview is a separate pass that uses RowPreviewRequestMemory to pick the rows whose
 * photo still has no preview URL.
 */
#include "ui/viewer/moment_strip_cell_delegate.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include "ui/kit/cell_painting.h"
#include "ui/kit/painted_cell_view.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/review_painters.h"
#include "ui/kit/style.h"

namespace kelvora {

namespace moment_strip_cell {
namespace {

// Inset in points from the card's top-left corner to the thumbnail.
constexpr double padding = 7;
// Vertical gap between the thumbnail's bottom edge and the name row.
constexpr double rowSpacing = 7;
constexpr double cardRadius = 6;
constexpr double thumbnailRadius = 5;
// Star size passed to both manualStarsSize and paintManualStars, so the measured star strip and
// the drawn one agree.
constexpr double starSize = 11;

// Builds the QString from the view's pointer and length, read as UTF-8, so the view needs no
// terminating null.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The score overlay at the bottom of the thumbnail: the score title over the
// quality bar on black at 0.66.
void paintScoreOverlay(QPainter& painter, const QRectF& thumbnail, const ImportBurstFilmstripItem& item,
                       const QPalette& palette) {
    const QFont titleFont = style::font(style::TextStyle::caption2, QFont::ExtraBold);
    const double titleHeight = QFontMetricsF(titleFont).height();
    // The overlay's height is 5 above the title, the title line, 4 between title and bar, the
    // 5-point bar and 5 below it; a 13-point caption line gives 32.
    const double height = 5 + titleHeight + 4 + 5 + 5;
    // The box is inset 7 from the thumbnail's left, right and bottom edges.
    const QRectF box(thumbnail.left() + 7, thumbnail.bottom() - 7 - height, thumbnail.width() - 14, height);
    // Saving here keeps the brush, pen, font and antialiasing set below from reaching the caller;
    // the quality bar is painted after the restore.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.66f));
    painter.drawRoundedRect(box, 6, 6);
    painter.setFont(titleFont);
    painter.setPen(Qt::white);
    const QRectF title(box.left() + 6, box.top() + 5, box.width() - 12, titleHeight);
    // The title is a single line, left-aligned within 6-point side insets.
    painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromStdString(item.scoreTitle()));
    painter.restore();
    // The bar sits 4 below the title, is as wide as the title rect and 5 tall, which matches the
    // terms summed into the height above.
    paintQualityScoreBar(painter, QRectF(title.left(), title.bottom() + 4, title.width(), 5), item.shownScore(), palette);
}

}  // namespace
}  // namespace moment_strip_cell

using namespace moment_strip_cell;

// images is held by reference, so the PaintedImageRequests must outlive the delegate.
MomentStripCellDelegate::MomentStripCellDelegate(PaintedImageRequests& images, QObject* parent)
    : QStyledItemDelegate(parent), images_(images) {}

// The fractional metrics are truncated to whole pixels; a width of 120.6 becomes 120.
QSize MomentStripCellDelegate::cellSize(ImportBurstFilmstripLayout layout) {
    const auto m = layoutMetrics(layout);
    return {static_cast<int>(m.cellWidth), static_cast<int>(m.cellHeight)};
}

// Pure geometry from the cell and the item. The card sits at the cell's top-left at the metrics'
// size and the thumbnail is inset by padding. The name row lies below the thumbnail, with the
// stars right-aligned in it and the name taking what is left.
MomentStripCellDelegate::Layout MomentStripCellDelegate::layout(const QRectF& cell,
                                                                const ImportBurstFilmstripItem& item) {
    const auto m = item.metrics();
    Layout l;
    l.card = QRectF(cell.topLeft(), QSizeF(m.cellWidth, m.cellHeight));
    l.thumbnail = QRectF(l.card.left() + padding, l.card.top() + padding, m.thumbnailWidth, m.thumbnailHeight);
    // The row is as tall as the taller of the caption line and the star strip, so neither is
    // clipped.
    const double rowHeight = std::max(QFontMetricsF(style::font(style::TextStyle::caption, QFont::DemiBold)).height(),
                                      manualStarsSize(item.item.rating, true, starSize).height());
    l.nameRow = QRectF(l.thumbnail.left(), l.thumbnail.bottom() + rowSpacing, m.thumbnailWidth, rowHeight);
    const QSizeF stars = manualStarsSize(item.item.rating, true, starSize);
    // The stars sit flush with the row's right edge and are centred on it vertically.
    l.stars = QRectF(l.nameRow.right() - stars.width(), l.nameRow.center().y() - stars.height() / 2, stars.width(),
                     stars.height());
    // The name ends 2 points before the stars, and the width is clamped at 0 when the stars fill
    // the row. Example: a row from 7 to 127 with stars 60 wide puts the stars at 67, so the name
    // is 67 - 2 - 7 = 58 wide.
    l.name = QRectF(l.nameRow.left(), l.nameRow.top(), std::max(0.0, l.stars.left() - 2 - l.nameRow.left()),
                    rowHeight);
    return l;
}

// plainToolTip wraps the help title so it shows as plain text.
QString MomentStripCellDelegate::toolTip(const ImportBurstFilmstripItem& item) {
    return plainToolTip(QString::fromStdString(item.helpTitle()));
}

// A row without an item value still gets the bottom-strip size, so the view can lay it out.
QSize MomentStripCellDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const auto value = index.data(ItemRole);
    if (!value.canConvert<ImportBurstFilmstripItem>()) return cellSize(ImportBurstFilmstripLayout::bottomStrip);
    return cellSize(value.value<ImportBurstFilmstripItem>().layout);
}

void MomentStripCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    const auto value = index.data(ItemRole);
    // A row without an item value paints nothing at all, not even the base delegate's default.
    if (!value.canConvert<ImportBurstFilmstripItem>()) return;
    const auto item = value.value<ImportBurstFilmstripItem>();
    // option.rect is the cell's rectangle in the view's coordinates.
    const QRectF cell(option.rect);
    // The selected cell's shadow reaches past its frame.
    paintInBands(*painter, cell.adjusted(-8, -8, 8, 8), [&] { paintCell(*painter, cell, item, option.palette); });
}

// For a tooltip event on an item row, shows the help title anchored to the cell rect, so Qt hides
// it once the pointer leaves that cell. Any other event or row goes to the base class.
bool MomentStripCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
    const auto value = index.data(ItemRole);
    if (event && event->type() == QEvent::ToolTip && value.canConvert<ImportBurstFilmstripItem>()) {
        QToolTip::showText(event->globalPos(), toolTip(value.value<ImportBurstFilmstripItem>()), view,
                           option.rect);
        // Returning true tells the view the event was handled.
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// The draw order matters: card, then thumbnail, then pills and score overlay over it, then the
// name row. Returns the name as it was actually drawn after eliding.
QString MomentStripCellDelegate::paintCell(QPainter& painter, const QRectF& cell, const ImportBurstFilmstripItem& item,
                                           const QPalette& palette) const {
    const Layout l = layout(cell, item);
    // This outer save is matched by the final restore, so the antialiasing hint stays local to
    // this call.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // Card: shadow (selected only), fill and border.
    paintCardShadow(painter, l.card, cardRadius, style::color(item.shadowColor(), palette), 7, QPointF(0, 1));
    paintRoundedCard(painter, l.card, cardRadius, style::color(item.cardFillColor(), palette),
                     style::color(item.borderColor(), palette), item.borderWidth());

    // Thumbnail, clipped to its rounded rectangle.
    painter.save();
    // The clip intersects any clip already set, and the nested save drops it again before the name
    // row is drawn.
    QPainterPath clip;
    clip.addRoundedRect(l.thumbnail, thumbnailRadius, thumbnailRadius);
    painter.setClipPath(clip, Qt::IntersectClip);
    // The image stays empty when the item has no preview URL, and images_.image can itself return
    // no image.
    std::optional<QImage> image;
    if (item.item.previewURL) image = images_.image(*item.item.previewURL, item.metrics().thumbnailDecodePixelSize);
    // A null image is treated like a missing one and gets the placeholder.
    if (image && !image->isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF source(image->rect());
        // Aspect-fill crop, centred. Example: a 400×200 source into a 100×100 thumbnail gives
        // aspect 1; the source ratio of 2 is greater, so the width becomes 200 and the left edge
        // moves to 100, drawing the middle 200×200.
        const double aspect = l.thumbnail.width() / l.thumbnail.height();
        QRectF fill = source;
        if (source.width() / source.height() > aspect) {
            fill.setWidth(source.height() * aspect);
            fill.moveLeft((source.width() - fill.width()) / 2);
        } else {
            // A source taller than the thumbnail's shape keeps its full width and loses equal
            // bands at the top and bottom.
            fill.setHeight(source.width() / aspect);
            fill.moveTop((source.height() - fill.height()) / 2);
        }
        painter.drawImage(l.thumbnail, *image, fill);
    } else {
        // Placeholder while there is no usable image: a faint quaternary fill under an 18-point
        // secondary symbol.
        painter.fillRect(l.thumbnail, style::quaternary(palette, 0.12 * 0.7));
        paintSymbol(painter, l.thumbnail, text(item.thumbnailPlaceholderIcon()), 18, style::secondary(palette));
    }

    // Top row: the state pill, the rank pill at the right.
    const QPointF topLeft = l.thumbnail.topLeft() + QPointF(7, 7);
    // The status pill starts 7 points in from the thumbnail's top-left and is drawn only when the
    // item asks for it.
    if (item.shouldShowStatusPill()) {
        paintPill(painter, topLeft, text(item.statusIcon()), text(item.statusTitle()),
                  {style::font(style::TextStyle::caption2, QFont::Bold), Qt::white,
                   withAlpha(style::color(item.statusColor(), palette), 0.92)});
    }
    // Drawn only when the item has a rank; the pill has no icon and is anchored 7 points in from
    // the thumbnail's right edge.
    if (const auto rank = item.rank()) {
        paintPill(painter, QPointF(l.thumbnail.right() - 7, topLeft.y()), {},
                  QString::fromStdString(ImportBurstFilmstripItem::rankTitle(*rank)),
                  {style::font(style::TextStyle::caption2, QFont::DemiBold), QColor::fromRgbF(1, 1, 1, 0.9f),
                   QColor::fromRgbF(0, 0, 0, 0.58f)},
                  true);
    }
    // The score overlay is drawn last inside the clip, so it lies over the image and follows the
    // rounded corners.
    paintScoreOverlay(painter, l.thumbnail, item, palette);
    // Drops the thumbnail clip before the name row, which lies outside the thumbnail.
    painter.restore();

    // Name row: the file stem elided in the middle, the stars at their natural width.
    const QString shown = paintElidedText(painter, l.name, QString::fromStdString(item.fileStem()),
                                          style::font(style::TextStyle::caption, QFont::DemiBold),
                                          palette.color(QPalette::WindowText));
    // Uses the same rating, flag and starSize as layout, so the stars exactly fill l.stars.
    paintManualStars(painter, l.stars.topLeft(), item.item.rating, true, starSize, palette);
    // Matches the outer save at the top of paintCell.
    painter.restore();
    return shown;
}

// Rows without an item value are skipped, as are photos that already have a preview URL. Of the
// rest, only items for which asked.firstAsk returns true on the id string are returned, so asked
// decides which ones repeat.
std::vector<ImportMediaItem> MomentStripCellDelegate::itemsLackingPreview(const std::vector<QModelIndex>& rows,
                                                               RowPreviewRequestMemory& asked) {
    std::vector<ImportMediaItem> items;
    for (const auto& index : rows) {
        const auto value = index.data(ItemRole);
        if (!value.canConvert<ImportBurstFilmstripItem>()) continue;
        const auto cell = value.value<ImportBurstFilmstripItem>();
        const auto& item = cell.item;
        if (item.previewURL) continue;
        if (asked.firstAsk(item.id.string(), {})) items.push_back(item);
    }
    return items;
}

}  // namespace kelvora
