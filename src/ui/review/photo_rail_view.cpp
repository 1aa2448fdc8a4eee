/*
 * Shows the primary photo rail. PhotoRailList, a ReviewRailView over a PhotoRailModel, draws each
 * photo with its own Delegate: a numbered quality strip, the thumbnail or eye-check crop, a keeper
 * badge and a selection ring. PhotoRailView stacks that list above a "No photos" placeholder with
 * a Clear button and shows exactly one of the two. Both refresh on workspace flushes matching
 * photoRailKeys. The list's refresh recomputes the cell size, syncs eye-check crops, decides
 * whether to centre the current photo and repaints only what changed, remembering what it last
 * painted in paintedLook_ and paintedSelected_. The column also refreshes whenever the model's row
 * count can change.
 */
#include "ui/review/photo_rail_view.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/kit/cell_painting.h"
#include "ui/kit/icons.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/kit/refresh_coalescer.h"
#include "ui/kit/style.h"
#include "ui/review/eye_check_thumbnail_painter.h"
#include "workspace/change_flush.h"
#include "workspace/change_mask.h"
#include "workspace/culling/culling_state.h"
#include "workspace/eye_check_crop_source.h"
#include "workspace/position/position_state.h"
#include "workspace/photo_review/review_rail_actions.h"
#include "workspace/photo_review/review_rail_models.h"

namespace kelvora {
namespace {

constexpr int railSpacing = 7;

// What the photo rail reads beyond its rows: the cell sizes (the thumbnail
// size setting, the eye work), the opened burst, the current photo's ring
// and the keyboard's centring request.
WorkspaceChangeMask photoRailKeys() {
    return {WorkspaceChangeKey::settings(),
            CullingField::eyeCheckMode,
            CullingField::eyeSheetMode,
            PositionField::openedBurstID,
            ScannerField::selectedID,
            PositionField::shouldCenterPrimaryPhotoRailSelectionOnChange};
}
// This is the width of the numbered strip at each cell's leading edge; cell and placeholder widths
// add it to the thumbnail width.
constexpr double stripWidth = 28;
constexpr double cornerRadius = 6;

}  // namespace

// Missing or non-finite scores get the secondary colour at 52 %. Otherwise the score is clamped to
// 0..100 and mapped to a hue from 0 to 0.34: 0 gives red, 50 gives hue 0.17 (about 61°, yellow)
// and 100 about 122°, green, at saturation 0.86 and value 0.9.
QColor PhotoRailList::qualityTint(std::optional<double> score, const QPalette& palette) {
    if (!score || !std::isfinite(*score)) return withAlpha(style::secondary(palette), 0.52);
    const double hue = std::clamp(*score, 0.0, 100.0) / 100.0 * 0.34;
    return QColor::fromHsvF(static_cast<float>(hue), 0.86f, 0.9f);
}

class PhotoRailList::Delegate final : public QStyledItemDelegate {
public:
    explicit Delegate(PhotoRailList& view) : QStyledItemDelegate(&view), view_(view) {}

    // Every cell has the same size, cellSize_, set by refresh; the option and index are ignored.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return view_.cellSize_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Each call bumps the view's paintedRows_, including cells that end up drawing only a
        // placeholder.
        ++view_.paintedRows_;
        const PhotoRailRow& row = view_.model_->row(index.row());
        const ReviewRailActions& actions = view_.env_.actions;
        const QRectF rect(option.rect);
        const QPalette& palette = option.palette;
        // A row counts as selected only when a selection exists and its id equals this row's id.
        const bool selected = actions.selectedID() && *actions.selectedID() == row.item.id;

        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(rect, cornerRadius, cornerRadius);
        // Clipping to the rounded shape keeps the strip, the thumbnail and the badge inside the
        // cell's 6-radius corners.
        painter->setClipPath(shape);

        // The number strip in the quality hue.
        const QRectF strip(rect.left(), rect.top(), stripWidth, rect.height());
        const QColor tint = qualityTint(row.qualityScore, palette);
        painter->fillRect(strip, tint);
        painter->setPen(QPen(withAlpha(tint, 0.95), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(strip.adjusted(0.5, 0.5, -0.5, -0.5));
        const QFont numberFont = style::font(style::TextStyle::caption, QFont::Bold);
        painter->setFont(numberFont);
        // The number is one-based and comes from row.index, not the model row: index 0 shows as
        // "1".
        const QString number = QString::number(static_cast<qulonglong>(row.index + 1));
        // The number is drawn twice, a 45 % black copy one pixel lower and then white on top, so
        // it reads on any strip hue.
        painter->setPen(QColor::fromRgbF(0, 0, 0, 0.45f));
        painter->drawText(strip.translated(0, 1), Qt::AlignCenter, number);
        painter->setPen(Qt::white);
        painter->drawText(strip, Qt::AlignCenter, number);

        // The thumbnail.
        const QRectF media(strip.right(), rect.top(), rect.width() - stripWidth, rect.height());
        std::optional<QImage> image;
        // image stays empty when the row has no preview URL, and also whenever images() returns no
        // image for that URL and size.
        if (row.item.previewURL) image = view_.images().image(*row.item.previewURL, actions.thumbnailPixelSize());
        const auto& crop = view_.crops().crop(row.item.id);
        const bool sheet = actions.isEyeSheetActive();
        // The eye sheet forces the full eye-check mode whatever mode is chosen.
        const ImportEyeCheckMode mode = sheet ? ImportEyeCheckMode::full : actions.eyeCheckMode();
        std::optional<ImportAIAnalysis> analysis;
        // The analysis is looked up only when an eye-check mode is on and there is an image or a
        // crop to draw over.
        if (mode != ImportEyeCheckMode::off && (image || crop))
            if (const auto* found = view_.railModel().analysis(row.item.id)) analysis = *found;
        if (!image && !crop) {
            paintRailImagePlaceholder(*painter, media, palette);
        } else if (sheet) {
            // The whole photo above its full eye-check crop.
            const double h = rect.height();
            // The whole photo takes 40 % of the cell height (at least 42); the crop starts 4 lower
            // and takes 60 % minus 4 (at least 58). For a 200-tall cell that is 80 + 4 + 116 =
            // 200.
            const QRectF whole(media.left(), media.top(), media.width(), std::max(h * 0.4, 42.0));
            const QRectF detail(media.left(), whole.bottom() + 4, media.width(), std::max(h * 0.6 - 4, 58.0));
            if (image) {
                painter->save();
                painter->setClipRect(whole, Qt::IntersectClip);
                painter->setRenderHint(QPainter::SmoothPixmapTransform);
                painter->drawImage(whole, *image, fillSourceRect(QRectF(image->rect()), whole.size()));
                painter->restore();
            } else {
                paintRailImagePlaceholder(*painter, whole, palette);
            }
            painter->save();
            painter->setClipRect(detail, Qt::IntersectClip);
            // An empty QImage is passed when only a crop exists, and a null crop pointer when only
            // the image exists.
            paintEyeCheckThumbnail(*painter, detail, image.value_or(QImage()), mode, analysis,
                                   view_.crops().targetPixelSize(), crop ? &*crop : nullptr);
            painter->restore();
        } else {
            painter->save();
            painter->setClipRect(media, Qt::IntersectClip);
            paintEyeCheckThumbnail(*painter, media, image.value_or(QImage()), mode, analysis,
                                   view_.crops().targetPixelSize(), crop ? &*crop : nullptr);
            painter->restore();
        }

        // The keeper badge, bottom trailing.
        if (row.isKeeper) {
            const QFont badgeFont = style::font(style::TextStyle::caption2, QFont::Bold);
            const double glyph = QFontMetricsF(badgeFont).height();
            const double diameter = glyph + 8;
            // The badge's diameter is the caption2 line height plus 8, inset 4 from the media's
            // bottom trailing corner.
            const QRectF badge(media.right() - 4 - diameter, media.bottom() - 4 - diameter, diameter, diameter);
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor::fromRgbF(0, 0, 0, 0.68f));
            painter->drawEllipse(badge);
            paintSymbol(*painter, badge, QStringLiteral("checkmark.seal.fill"), glyph, style::colors::green());
        }
        painter->restore();

        // The ring: accent 3 wide for the current photo, else a faint hairline.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const double width = selected ? 3 : 1;
        const QColor ring = selected ? style::accent(palette) : withAlpha(style::secondary(palette), 0.22);
        painter->setPen(QPen(ring, width));
        painter->setBrush(Qt::NoBrush);
        const double half = width / 2;
        painter->drawRoundedRect(rect.adjusted(half, half, -half, -half), cornerRadius - half, cornerRadius - half);
        painter->restore();
    }

private:
    PhotoRailList& view_;
};

PhotoRailList::PhotoRailList(ReviewRailEnvironment environment, QWidget* parent)
    : ReviewRailView(environment, new PhotoRailModel(environment.actions.model()), parent) {
    // This downcast holds because the base was constructed with a PhotoRailModel just above.
    model_ = static_cast<PhotoRailModel*>(&railModel());
    reportsRailsShown_ = false;
    setObjectName(QStringLiteral("dovi.import.primary-photo-rail"));
    setSpacing(railSpacing);
    setItemDelegate(new Delegate(*this));
    refreshOn(photoRailKeys());
    refresh();
}

PhotoRailList::~PhotoRailList() = default;

void PhotoRailList::refresh() {
    const ReviewRailActions& actions = env_.actions;
    const double thumbnail = actions.photoThumbnailWidth();
    // A real change of cell size alone triggers doItemsLayout, which lays out every row again.
    const QSize cell(railPoints(thumbnail + stripWidth), railPoints(actions.photoCellHeight()));
    if (cell != cellSize_) {
        cellSize_ = cell;
        doItemsLayout();
    }
    // In the eye sheet the crops are sized for the lower detail area, 60 % of the cell height
    // minus 4 with a floor of 58, matching the delegate's detail rect; otherwise they are sized
    // for the full cell height.
    if (actions.isEyeSheetActive()) {
        syncCrops(ImportEyeCheckMode::full, thumbnail, std::max(cell.height() * 0.6 - 4, 58.0));
    } else {
        syncCrops(actions.eyeCheckMode(), thumbnail, cell.height());
    }
    // A hidden rail only keeps its sizes and crops current; the seen and painted state stays as it
    // was until a visible refresh.
    if (!isVisible()) return;
    const bool shown = takeJustShown();
    const auto& selected = actions.selectedID();
    const auto& burst = model_->burstID();
    // Centring happens on the first refresh after showing, on the first visible refresh ever (no
    // burst seen yet) and whenever the opened burst changes.
    bool centreNow = shown || !seenBurst_ || *seenBurst_ != burst;
    // The keyboard's centring request is taken only when the selection has changed since the last
    // visible refresh.
    if (seenSelected_ && *seenSelected_ != selected) {
        // Only keyboard navigation moves the rail with the selection.
        if (env_.actions.takePhotoRailCentreRequest()) centreNow = true;
    }
    seenBurst_ = burst;
    seenSelected_ = selected;
    // A selection that has no row in this burst is not centred.
    if (centreNow && selected)
        if (const auto row = model_->rowOfPhoto(*selected)) centre(*row);
    // Rows whose data changed repaint themselves; here only what the rows do
    // not hold: the look of every cell, and the ring of the current photo.
    const Look look{actions.thumbnailPixelSize(), actions.eyeCheckMode(), actions.isEyeSheetActive(), cellSize_};
    // A new look (pixel size, eye mode, sheet or cell size) repaints the whole viewport; otherwise
    // a changed selection repaints just the old and new rows, either of which may have no row.
    if (look != paintedLook_) {
        paintedLook_ = look;
        viewport()->update();
    } else if (selected != paintedSelected_) {
        const auto rowOf = [this](const std::optional<std::filesystem::path>& id) {
            return id ? model_->rowOfPhoto(*id) : std::nullopt;
        };
        repaintRows({rowOf(paintedSelected_), rowOf(selected)});
    }
    paintedSelected_ = selected;
    reportRowsInView();
}

// Returns false, without scrolling, when the photo has no row in the rail.
bool PhotoRailList::scrollPhotoToCenter(const std::filesystem::path& id) {
    const auto row = model_->rowOfPhoto(id);
    if (!row) return false;
    centre(*row);
    return true;
}

void PhotoRailList::rowClicked(int row) { env_.actions.selectRailPhoto(model_->row(row).item.id); }

std::string PhotoRailList::previewKey(int row) const {
    const PhotoRailRow& r = model_->row(row);
    // A row with a preview URL gets an empty key and a row without one gets "missing", so the key
    // only tells those two cases apart.
    return r.item.previewURL ? std::string() : std::string("missing");
}

void PhotoRailList::requestPreview(int row) { env_.actions.requestPrimaryPhotoRailPreview(model_->row(row).item); }

// ---------------------------------------------------------------- the column

PhotoRailView::PhotoRailView(ReviewRailEnvironment environment, QWidget* parent)
    : QWidget(parent), env_(environment) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The list is column item 0, empty_ item 1 and the trailing stretch item 2; refresh addresses
    // the stretch by that index.
    list_ = new PhotoRailList(environment, this);
    column->addWidget(list_, 1);

    empty_ = new QWidget(this);
    empty_->setObjectName(QStringLiteral("dovi.import.primary-photo-rail-empty"));
    auto* stack = new QVBoxLayout(empty_);
    stack->setContentsMargins(0, 12, 0, 12);
    stack->setSpacing(8);
    stack->addStretch(1);
    // The muted palette makes the symbol and the "No photos" text use the secondary colour.
    QPalette muted = empty_->palette();
    muted.setColor(QPalette::WindowText, style::secondary(muted));
    empty_->setPalette(muted);
    auto* symbol = new QLabel(empty_);
    symbol->setAlignment(Qt::AlignCenter);
    const int symbolSize = style::pixelSize(style::TextStyle::title3) + 4;
    symbol->setPixmap(iconPixmap(QStringLiteral("line.3.horizontal.decrease.circle"), symbolSize,
                                 devicePixelRatioF(), style::secondary(muted)));
    auto* text = new QLabel(QStringLiteral("No photos"), empty_);
    text->setAlignment(Qt::AlignCenter);
    text->setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
    clear_ = new QPushButton(QStringLiteral("Clear"), empty_);
    clear_->setObjectName(QStringLiteral("dovi.import.primary-photo-rail-empty.clear"));
    clear_->setFont(style::font(style::TextStyle::caption2));
    clear_->setFocusPolicy(Qt::NoFocus);
    // The placeholder's only action clears the rail's photo filter, the way back to a non-empty
    // rail.
    connect(clear_, &QPushButton::clicked, this, [this] { env_.actions.clearRailPhotoFilter(); });
    stack->addWidget(symbol);
    stack->addWidget(text);
    stack->addWidget(clear_, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    column->addWidget(empty_);
    // With factor 0 this stretch takes no space while the list shows; refresh raises it to 1 when
    // empty so the placeholder stays at the top.
    column->addStretch(0);

    auto* coalescer = new RefreshCoalescer(this, [this] { refresh(); });
    // Watching the same keys as the list keeps the placeholder's size in step with the cell size.
    coalescer->watch(&env_.flush, &WorkspaceChangeFlush::changed, photoRailKeys());
    // Empty or not: the rows' count.
    coalescer->watch(&list_->railModel(), &QAbstractItemModel::modelReset);
    coalescer->watch(&list_->railModel(), &QAbstractItemModel::rowsInserted);
    coalescer->watch(&list_->railModel(), &QAbstractItemModel::rowsRemoved);
    refresh();
}

void PhotoRailView::refresh() {
    const bool empty = list_->railModel().rowCount() == 0;
    const ReviewRailActions& actions = env_.actions;
    // The placeholder is one cell wide; its height is the cell height but at least 130, plus 24
    // for the stack's 12-point top and bottom margins.
    empty_->setFixedSize(railPoints(actions.photoThumbnailWidth() + stripWidth),
                         std::max(railPoints(actions.photoCellHeight()), 130) + 24);
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->setStretch(2, empty ? 1 : 0);
    column->setAlignment(empty_, Qt::AlignHCenter | Qt::AlignTop);
    // Exactly one of the list and the placeholder is visible after each refresh.
    list_->setVisible(!empty);
    empty_->setVisible(empty);
}

}  // namespace kelvora
