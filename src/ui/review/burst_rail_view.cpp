/*
 * Shows one painted card per burst and a finish marker as the last row, on a ReviewRailView over a
 * BurstRailModel. The nested Delegate reads the view's model, sizes and actions to size and paint
 * each row. refresh derives the card and marker sizes from the actions, relayouts when they change
 * and syncs the crop source. When visible, it centres the opened card and repaints all rows or
 * only the affected ones by comparing against what was last painted. Clicks, preview keys and
 * preview requests go to the rail actions.
 */
#include "ui/review/burst_rail_view.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

#include <cmath>

#include "ui/kit/cell_painting.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/kit/style.h"
#include "ui/review/eye_check_thumbnail_painter.h"
#include "workspace/change_keys.h"
#include "workspace/change_mask.h"
#include "workspace/culling/culling_state.h"
#include "workspace/eye_check_crop_source.h"
#include "workspace/position/position_state.h"
#include "workspace/photo_review/review_rail_actions.h"
#include "workspace/photo_review/review_rail_models.h"

namespace kelvora {
namespace {

// Spacing between rows, given to setSpacing.
constexpr double railSpacing = 8;
// Shared by the card clip, the card ring and the marker's background and border.
constexpr double cornerRadius = 7;

}  // namespace

// As a nested class it reads the view's private model_, sizes and env_ directly.
class BurstRailView::Delegate final : public QStyledItemDelegate {
public:
    explicit Delegate(BurstRailView& view) : QStyledItemDelegate(&view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        // The finish marker row gets markerSize_ and every other row cardSize_; with non-uniform
        // item sizes the view honours both.
        return index.row() == view_.model_->finishMarkerRow() ? view_.markerSize_ : view_.cardSize_;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Counts every row painted.
        ++view_.paintedRows_;
        const BurstRailRow& row = view_.model_->row(index.row());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (row.isFinishMarker) {
            paintMarker(*painter, QRectF(option.rect), option.palette);
        } else {
            paintCard(*painter, QRectF(option.rect), option.palette, row);
        }
        painter->restore();
    }

private:
    // Everything but the ring is clipped to the rounded card shape. The ring is drawn after the
    // clip is restored, so its stroke is not cut at the corners.
    void paintCard(QPainter& painter, const QRectF& rect, const QPalette& palette, const BurstRailRow& row) const {
        const ReviewRailActions& actions = view_.env_.actions;
        // Opened only when an opened burst exists and its id equals this card's burst id.
        const bool opened = actions.openedBurstID() && *actions.openedBurstID() == row.burstID;
        QPainterPath shape;
        shape.addRoundedRect(rect, cornerRadius, cornerRadius);
        painter.save();
        painter.setClipPath(shape);

        std::optional<QImage> image;
        // The thumbnail is looked up only when the cover has a preview URL; the crop is looked up
        // by cover id either way.
        if (row.cover.previewURL) image = view_.images().image(*row.cover.previewURL, actions.thumbnailPixelSize());
        const auto& crop = view_.crops().crop(row.cover.id);
        const ImportEyeCheckMode mode = actions.eyeCheckMode();
        // The placeholder appears only when neither a thumbnail nor a crop is available.
        if (image || crop) {
            std::optional<ImportAIAnalysis> analysis;
            // The analysis is looked up only in an eye-check mode.
            if (mode != ImportEyeCheckMode::off)
                if (const auto* found = view_.railModel().analysis(row.cover.id)) analysis = *found;
            paintEyeCheckThumbnail(painter, rect, image.value_or(QImage()), mode, analysis,
                                   view_.crops().targetPixelSize(), crop ? &*crop : nullptr);
        } else {
            paintRailImagePlaceholder(painter, rect, palette);
        }

        // Caption: symbol and count over the title, white on a dark fade.
        const QFont font = style::font(style::TextStyle::caption2, QFont::Bold);
        const QFontMetricsF metrics(font);
        const double line = metrics.height();
        const double inset = 6;
        // Two text lines, a 2 gap between them and a 6 inset above and below. Example: a line
        // height of 14 gives 6 + 14 + 2 + 14 + 6 = 42.
        const double captionHeight = inset + line + 2 + line + inset;
        const QRectF caption(rect.left(), rect.bottom() - captionHeight, rect.width(), captionHeight);
        // Runs from transparent at the caption's top to black at 0.78 at its bottom, so the white
        // text sits on the darkest part.
        QLinearGradient fade(caption.topLeft(), caption.bottomLeft());
        fade.setColorAt(0, QColor::fromRgbF(0, 0, 0, 0));
        fade.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.78f));
        painter.fillRect(caption, fade);
        painter.setFont(font);
        painter.setPen(Qt::white);
        const double x = caption.left() + inset;
        const double top = caption.top() + inset;
        const QRectF symbol(x, top, line, line);
        // A single-photo symbol for counts under 2, a stack symbol otherwise.
        paintSymbol(painter, symbol, row.photoCount < 2 ? QStringLiteral("photo") : QStringLiteral("rectangle.stack"),
                    line * 0.85, Qt::white);
        // Starts 4 after the symbol; its width is what remains of the caption after both insets,
        // the symbol and that gap.
        const QRectF count(symbol.right() + 4, top, caption.width() - 2 * inset - line - 4, line);
        painter.drawText(count, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QString::number(static_cast<qulonglong>(row.photoCount)));
        const QRectF title(x, top + line + 2, caption.width() - 2 * inset, line);
        // The title is elided at the right to fit its rectangle.
        painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         metrics.elidedText(QString::fromStdString(row.title), Qt::ElideRight, title.width()));

        // The opened card's chevron badge, its trailing edge 9 beyond the
        // card's, cut by the card's shape.
        if (opened) {
            const QFont badgeFont = style::font(style::TextStyle::caption, QFont::Black);
            const double glyph = QFontMetricsF(badgeFont).height();
            const double diameter = glyph + 10;
            // Example: a glyph height of 16 gives a diameter of 26, placed from rect.right() + 9 -
            // 26, so the badge overhangs the card's right edge by 9 and the clip trims that part.
            // It sits flush with the card's bottom.
            const QRectF badge(rect.right() + 9 - diameter, rect.bottom() - diameter, diameter, diameter);
            painter.setPen(Qt::NoPen);
            painter.setBrush(style::accent(palette));
            painter.drawEllipse(badge);
            paintSymbol(painter, badge, QStringLiteral("chevron.right"), glyph * 0.8, Qt::white);
        }
        // Ends the clip so that the ring below is not clipped.
        painter.restore();

        // The ring: accent 3 wide when opened, else a faint hairline.
        const double width = opened ? 3 : 1;
        const QColor colour = opened ? style::accent(palette) : withAlpha(style::secondary(palette), 0.24);
        painter.setPen(QPen(colour, width));
        painter.setBrush(Qt::NoBrush);
        const double half = width / 2;
        // The stroke is inset by half its width so it stays inside the card, and the radius
        // shrinks by the same amount to keep the curves concentric. Example: width 3 gives an
        // inset of 1.5 and a radius of 5.5.
        painter.drawRoundedRect(rect.adjusted(half, half, -half, -half), cornerRadius - half, cornerRadius - half);
    }

    void paintMarker(QPainter& painter, const QRectF& rect, const QPalette& palette) const {
        // Completion switches the marker from a faint secondary look to an accent tint with a
        // 2-wide accent border.
        const bool completion = view_.env_.actions.showsCompletion();
        const QColor accent = style::accent(palette);
        const QColor secondary = style::secondary(palette);
        const QColor fore = completion ? accent : secondary;
        painter.setPen(Qt::NoPen);
        painter.setBrush(completion ? withAlpha(accent, 0.1) : withAlpha(secondary, 0.12));
        painter.drawRoundedRect(rect, cornerRadius, cornerRadius);
        if (completion) {
            painter.setPen(QPen(accent, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), cornerRadius - 1, cornerRadius - 1);
        }
        const QFont symbolFont = style::font(style::TextStyle::title3, QFont::DemiBold);
        const QFont textFont = style::font(style::TextStyle::caption, QFont::DemiBold);
        const double symbolHeight = QFontMetricsF(symbolFont).height();
        const double textHeight = QFontMetricsF(textFont).height();
        // Centres the block of symbol, 8 gap and text on the marker's vertical centre.
        const double top = rect.center().y() - (symbolHeight + 8 + textHeight) / 2;
        paintSymbol(painter, QRectF(rect.left(), top, rect.width(), symbolHeight), QStringLiteral("flag.checkered"),
                    symbolHeight * 0.9, fore);
        painter.setFont(textFont);
        painter.setPen(fore);
        painter.drawText(QRectF(rect.left(), top + symbolHeight + 8, rect.width(), textHeight), Qt::AlignCenter,
                         QStringLiteral("End"));
    }

    BurstRailView& view_;
};

BurstRailView::BurstRailView(ReviewRailEnvironment environment, QWidget* parent)
    : ReviewRailView(environment, new BurstRailModel(environment.actions.model()), parent) {
    // The static_cast relies on the base's rail model being the BurstRailModel created just above.
    model_ = static_cast<BurstRailModel*>(&railModel());
    setObjectName(QStringLiteral("dovi.import.primary-burst-rail"));
    // The marker row is shorter than the cards.
    setUniformItemSizes(false);
    setSpacing(static_cast<int>(railSpacing));
    // The delegate is parented to the view through its QStyledItemDelegate base.
    setItemDelegate(new Delegate(*this));
    // What refresh reads beyond the rows: the card sizes (the thumbnail size
    // setting, the eye work), the opened card and the finish marker.
    refreshOn({WorkspaceChangeKey::settings(), CullingField::eyeCheckMode, CullingField::eyeSheetMode,
               PositionField::openedBurstID, CullingField::showPrimaryReviewCompletion});
    // Sets the card and marker sizes before the first layout.
    refresh();
}

BurstRailView::~BurstRailView() = default;

void BurstRailView::refresh() {
    const ReviewRailActions& actions = env_.actions;
    const QSize card(railPoints(actions.burstCardWidth()), railPoints(actions.burstCardHeight()));
    const QSize marker(card.width(), railPoints(actions.finishMarkerHeight()));
    // Item size hints come from these fields, so a change needs a full relayout; unchanged sizes
    // skip it.
    if (card != cardSize_ || marker != markerSize_) {
        cardSize_ = card;
        markerSize_ = marker;
        doItemsLayout();
    }
    // Crops are synced before the visibility check, so a hidden rail still keeps them in step with
    // the mode and card size.
    syncCrops(actions.eyeCheckMode(), card.width(), card.height());
    if (!isVisible()) return;
    const bool shown = takeJustShown();
    const auto& opened = actions.openedBurstID();
    // seenOpened_ is empty until the first visible refresh, so that pass always centres. The inner
    // optional tells "no opened burst" apart from a burst id. Centring happens when the rail was
    // just shown or the opened burst changed; an id with no row moves nothing.
    if (shown || !seenOpened_ || *seenOpened_ != opened) {
        seenOpened_ = opened;
        if (opened)
            if (const auto row = model_->rowOfBurst(*opened)) centre(*row);
    }
    // Rows whose data changed repaint themselves; here only what the rows do
    // not hold: the look of every card, the opened card's ring and the marker.
    const Look look{actions.thumbnailPixelSize(), actions.eyeCheckMode(), cardSize_, markerSize_};
    const bool completion = actions.showsCompletion();
    // A change of Look repaints the whole viewport. Otherwise only the rows of the old and new
    // opened card and the marker row repaint. Example: opening B at row 5 after A at row 2
    // repaints rows 2 and 5.
    if (look != paintedLook_) {
        paintedLook_ = look;
        viewport()->update();
    } else {
        if (opened != paintedOpened_) {
            const auto rowOf = [this](const std::optional<std::string>& id) {
                // Maps no opened burst, or a burst not in the list, to nullopt.
                return id ? model_->rowOfBurst(*id) : std::nullopt;
            };
            repaintRows({rowOf(paintedOpened_), rowOf(opened)});
        }
        if (completion != paintedCompletion_) repaintRows({model_->finishMarkerRow()});
    }
    // Recorded after either branch, so the next refresh compares against what is now painted.
    paintedOpened_ = opened;
    paintedCompletion_ = completion;
    reportRowsInView();
}

void BurstRailView::rowClicked(int row) {
    const BurstRailRow& clicked = model_->row(row);
    // The marker finishes the review; any other row opens its burst.
    if (clicked.isFinishMarker) {
        env_.actions.finishPrimaryReview();
    } else {
        env_.actions.openRailBurst(clicked.burstID);
    }
}

std::string BurstRailView::previewKey(int row) const {
    const BurstRailRow& r = model_->row(row);
    // The finish marker and covers that already have a preview URL get an empty key. Only a cover
    // without a preview is keyed, by its preview task id.
    return r.isFinishMarker || r.cover.previewURL ? std::string() : r.previewTaskID;
}

void BurstRailView::requestPreview(int row) {
    const BurstRailRow& r = model_->row(row);
    // Sends the burst id, the cover and its status.
    env_.actions.requestPrimaryBurstRailPreviews(r.burstID, r.cover, r.coverStatus);
}

}  // namespace kelvora
