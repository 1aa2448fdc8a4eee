/*
 * Shared base of the Photo Review rails. The constructor wires the model, the image requests, the
 * eye-check crop source and a refresh coalescer; subclasses supply `refresh`, `rowClicked`,
 * `previewKey` and `requestPreview`. Rows entering the viewport pass through `rowsInView`, which
 * asks for a row's preview only when its key differs from the last one asked while that row stayed
 * on screen, and tells the crop source which photos are visible. Showing and hiding report to the
 * warm-up and reset that record. Only the left press acts; every other mouse event is swallowed so
 * the list never moves its current index or scrolls.
 */
#include "ui/review/review_rail_view.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>

#include "ui/kit/cell_painting.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/rail_scroll_bridges.h"
#include "ui/kit/refresh_coalescer.h"
#include "ui/kit/style.h"
#include "ui/kit/tour_target_registry.h"
#include "ui/review/eye_check_thumbnail_delegate.h"
#include "workspace/change_flush.h"
#include "workspace/change_mask.h"
#include "workspace/eye_check_crop_source.h"
#include "workspace/photo_review/review_rail_actions.h"
#include "workspace/photo_review/review_rail_models.h"
#include "workspace/workspace_model.h"

namespace kelvora {

void paintRailImagePlaceholder(QPainter& painter, const QRectF& rect, const QPalette& palette) {
    painter.fillRect(rect, style::quaternary(palette, 0.18));
    // The symbol is 30% of the height, capped at 22: a 50-point cell gets 15, a 100-point cell
    // gets 22.
    paintSymbol(painter, rect, QStringLiteral("photo"), std::min(22.0, rect.height() * 0.3), style::secondary(palette));
}

ReviewRailView::ReviewRailView(ReviewRailEnvironment environment, ReviewRailModelBase* model, QWidget* parent)
    : PaintedCellView(ReviewRailModelBase::IdentifierRole, parent), env_(environment), railModel_(model) {
    // The view takes ownership of the model, so the model is deleted with the view.
    model->setParent(this);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    // A current index would scroll the list to it; clicks keep the list still.
    setAutoScroll(false);
    verticalScrollBar()->setSingleStep(24);
    ImportThinRailScrollbars::apply(*this);

    // A shared `PaintedImageRequests` from the environment is used as is; otherwise the view owns
    // one with the rails' start delay on the environment's scheduler.
    if (env_.images) {
        images_ = env_.images;
    } else {
        ownImages_ = std::make_unique<PaintedImageRequests>();
        ownImages_->setStartDelay(imageStartDelay, env_.scheduler);
        images_ = ownImages_.get();
    }
    // Lets the requests drop a decode when no row on screen shows that URL any more; the lambda
    // captures `this`, so the destructor clears it.
    images_->setShownPredicate([this](const std::filesystem::path& url) {
        return PaintedImageRequests::viewShows(*this, ReviewRailModelBase::PreviewURLRole, url);
    });

    const WorkspaceModel& workspace = env_.actions.model();
    // Looks a photo id up in the scanner's list; an unknown id or a stale index past the list's
    // end gives no row, and the rail model's analysis is attached only when it has one.
    crops_ = std::make_unique<EyeCheckCropSource>(
        [this, &workspace](const std::filesystem::path& id) -> std::optional<EyeCheckCropSource::Row> {
            const auto& list = workspace.scanner().list();
            const auto at = workspace.scanner().index(id);
            if (!at || *at >= list.size()) return std::nullopt;
            EyeCheckCropSource::Row row{list[*at], std::nullopt};
            if (const auto* analysis = railModel_->analysis(id)) row.analysis = *analysis;
            return row;
        });

    model->follow(env_.flush);
    setModel(model);
    images_->repaintRowsShowing(this, ReviewRailModelBase::PreviewURLRole);
    EyeCheckThumbnailDelegate::connectCropRepaints(*crops_, this, ReviewRailModelBase::PhotoIDRole);
    setRowsInViewHandler([this](const std::vector<QModelIndex>& rows) { rowsInView(rows); });

    coalescer_ = new RefreshCoalescer(this, [this] { refresh(); });
    // The rows themselves follow every flush (the model); a new list of rows
    // moves the centring and the rows on screen.
    coalescer_->watch(model, &QAbstractItemModel::modelReset);
    coalescer_->watch(model, &QAbstractItemModel::rowsInserted);
    coalescer_->watch(model, &QAbstractItemModel::rowsRemoved);
    // New AI analyses only change the crops' rows, so they refresh the crop source without a full
    // rail refresh.
    connect(&env_.flush, &WorkspaceChangeFlush::changed, this, [this](const WorkspaceChanges& changes) {
        if (changes.contains(ScannerField::aiAnalyses)) crops_->refreshRows();
    });
}

ReviewRailView::~ReviewRailView() {
    // `images_` may be the environment's and outlive this view, so the predicate that captures
    // `this` is removed first.
    images_->setShownPredicate({});
    crops_->removeView(objectName());
}

void ReviewRailView::requestRefresh() { coalescer_->request(); }

void ReviewRailView::refreshOn(const WorkspaceChangeMask& keys) {
    coalescer_->watch(&env_.flush, &WorkspaceChangeFlush::changed, keys);
}

void ReviewRailView::registerTourTarget(TourTargetRegistry& registry, const QString& target) {
    registry.registerTarget(target, this);
}

void ReviewRailView::centre(int row) {
    // Rows outside the model are ignored, so callers may pass a stale row.
    if (!model() || row < 0 || row >= model()->rowCount()) return;
    scrollTo(model()->index(row, 0), QAbstractItemView::PositionAtCenter);
}

void ReviewRailView::repaintRows(std::initializer_list<std::optional<int>> rows) {
    if (!model()) return;
    const QRect visible = viewport()->rect();
    for (const auto& row : rows) {
        // Empty optionals and rows outside the model are skipped; only rows whose rectangle meets
        // the viewport are updated.
        if (!row || *row < 0 || *row >= model()->rowCount()) continue;
        const QRect rect = visualRect(model()->index(*row, 0));
        if (rect.intersects(visible)) viewport()->update(rect);
    }
}

void ReviewRailView::syncCrops(ImportEyeCheckMode mode, double cellWidth, double cellHeight) {
    crops_->setMode(mode);
    // The device pixel ratio lets the crops be sized in pixels for this screen.
    crops_->setCellSize(cellWidth, cellHeight, devicePixelRatioF());
}

void ReviewRailView::rowsInView(const std::vector<QModelIndex>& rows) {
    std::vector<std::filesystem::path> ids;
    std::map<std::string, std::string> stillShown;
    for (const auto& index : rows) {
        // A row's key joins its identifier and its photo id with a newline, so the same identifier
        // showing a different photo counts as a different row.
        const std::string id = index.data(ReviewRailModelBase::IdentifierRole).toString().toStdString() + "\n" +
                               index.data(ReviewRailModelBase::PhotoIDRole).toString().toStdString();
        const QString photo = index.data(ReviewRailModelBase::PhotoIDRole).toString();
        if (!photo.isEmpty()) ids.emplace_back(photo.toStdString());
        const std::string key = previewKey(index.row());
        const auto found = asked_.find(id);
        // An empty key records the row without asking. Example: a row asked with key "a" stays
        // quiet while it keeps "a" on screen; if its key becomes "b" it is asked again.
        if (!key.empty() && (found == asked_.end() || found->second != key)) {
            ++previewRequests_;
            requestPreview(index.row());
        }
        stillShown[id] = key;
    }
    // Rows that left the screen ask again when they come back.
    asked_ = std::move(stillShown);
    crops_->setVisibleRows(objectName(), ids);
}

void ReviewRailView::showEvent(QShowEvent* event) {
    // Consumed once by `takeJustShown` in the subclass's refresh.
    justShown_ = true;
    env_.actions.setBackingScale(devicePixelRatioF());
    if (reportsRailsShown_) env_.actions.setRailsShown(true);
    PaintedCellView::showEvent(event);
    refresh();
}

void ReviewRailView::hideEvent(QHideEvent* event) {
    PaintedCellView::hideEvent(event);
    // Hides sent by the window system (such as minimising) keep the asked record and the crops;
    // only hides made by the application reset them.
    if (event->spontaneous()) return;
    if (reportsRailsShown_) env_.actions.setRailsShown(false);
    asked_.clear();
    crops_->removeView(objectName());
}

void ReviewRailView::mousePressEvent(QMouseEvent* event) {
    // Every press is accepted so the base list never handles it; only a left press on a valid row
    // acts.
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) rowClicked(index.row());
}

// The press did the work; the list's own handling (current index, drag,
// scrolling to the row) stays out.
void ReviewRailView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void ReviewRailView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void ReviewRailView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

bool ReviewRailView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString text = index.isValid() ? index.data(Qt::ToolTipRole).toString() : QString();
        if (text.isEmpty()) {
            QToolTip::hideText();
        } else {
            // Passing the row's rectangle hides the tooltip once the pointer leaves that row.
            QToolTip::showText(help->globalPos(), plainToolTip(text), viewport(), visualRect(index));
        }
        // Returning true keeps the base view from showing its own tooltip for the event.
        return true;
    }
    return PaintedCellView::viewportEvent(event);
}

}  // namespace kelvora
