/*
 * Builds Photo Review's surface and keeps it in step with the workspace. The constructor lays out
 * the rails column (two empty rail slots split by a hairline, with the compact focus panel and its
 * divider under them), a main divider, and both the canvas and the completion slot with stretch 1;
 * only one of the last two is visible at a time. A RefreshCoalescer runs refresh after a matching
 * workspace flush, an image publication or a crop publication. refresh sizes the slots, fills the
 * panel, chooses canvas or completion, restacks the markers and ends in runTasks. runTasks
 * schedules the preview warm-up; a hide cancels it through a generation counter.
 */
#include "ui/review/photo_review_surface.h"

#include <QFrame>
#include <QHideEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

#include "ui/kit/refresh_coalescer.h"
#include "ui/kit/stacking.h"
#include "ui/review/primary_photo_compact_focus_panel.h"
#include "ui/review/primary_review_completion_screen.h"
#include "workspace/bursts/bursts_state.h"
#include "workspace/change_flush.h"
#include "workspace/change_mask.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/culling/culling_state.h"
#include "workspace/guidance/guidance_state.h"
#include "workspace/position/position_state.h"
#include "workspace/photo_review/photo_review_surface_model.h"
#include "workspace/photo_review/primary_photo_loading.h"

namespace kelvora {

namespace {

// What the surface and its canvas show: the scanner's photos and analyses,
// the settings, where the photographer is, the culling state, the burst
// lists and the opened burst, and whether the quickstart is on. Left out:
// Review & Export's own fields, the bursts slice's task handles, the tours
// and the coach, sessions, the detached window, the probe and Copy Keepers.
WorkspaceChangeMask photoReviewKeys() {
    // The constructor watches the flush with this union, so a bursts field in the without list,
    // such as a task handle, is not part of the mask.
    return WorkspaceChangeMask::scanner() | WorkspaceChangeMask::slice(WorkspaceSlice::position) |
           WorkspaceChangeMask::slice(WorkspaceSlice::culling) |
           WorkspaceChangeMask::slice(WorkspaceSlice::bursts).without({
               BurstsField::reviewExportFilter,
               BurstsField::reviewExportSearchText,
               BurstsField::reviewExportKeeperGroupsExpanded,
               BurstsField::reviewExportWarningsExpanded,
               BurstsField::reviewExportNoKeeperGroupsExpanded,
               BurstsField::burstRuleCommitTask,
               BurstsField::automaticAIResumeTask,
               BurstsField::openedBurstBackgroundWarmupTask,
               BurstsField::deferredOpenedBurstCleanupTask,
           }) |
           WorkspaceChangeMask{WorkspaceChangeKey::settings(), WorkspaceChangeKey::userDefaults(),
                               GuidanceField::quickstartState};
}

// A 1-point hairline in the separator's grey (not the text colour).
QFrame* divider(QWidget* parent, bool vertical) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    line->setAutoFillBackground(true);
    QPalette look = line->palette();
    // Black at alpha 38 of 255 (about 15%) tints whatever lies behind the line instead of painting
    // a fixed grey.
    look.setColor(QPalette::Window, QColor(0, 0, 0, 38));
    line->setPalette(look);
    if (vertical) {
        line->setFixedWidth(1);
    } else {
        line->setFixedHeight(1);
    }
    return line;
}

// An empty, named container with a zero-margin vertical layout, so whatever is added to it later
// fills it edge to edge.
QWidget* slot(const char* objectName, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(QString::fromLatin1(objectName));
    (new QVBoxLayout(widget))->setContentsMargins(0, 0, 0, 0);
    return widget;
}

// Rounds to the nearest whole point, halves away from zero: 87.5 gives 88 and 87.4 gives 87.
int points(double width) { return static_cast<int>(std::lround(width)); }

}  // namespace

PhotoReviewSurface::PhotoReviewSurface(PhotoReviewSurfaceServices services, QWidget* parent)
    : QWidget(parent), s_(std::move(services)) {
    setObjectName(QStringLiteral("dovi.import.primary-photo-review"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    railsColumn_ = new QWidget(this);
    railsColumn_->setObjectName(QStringLiteral("dovi.import.primary-review-rails"));
    auto* column = new QVBoxLayout(railsColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* rails = new QHBoxLayout;
    rails->setContentsMargins(0, 0, 0, 0);
    rails->setSpacing(0);
    burstRailSlot_ = slot("dovi.import.primary-burst-rail-slot", railsColumn_);
    railsDivider_ = divider(railsColumn_, true);
    photoRailSlot_ = slot("dovi.import.primary-photo-rail-slot", railsColumn_);
    rails->addWidget(burstRailSlot_);
    rails->addWidget(railsDivider_);
    rails->addWidget(photoRailSlot_);
    column->addLayout(rails, 1);
    panelDivider_ = divider(railsColumn_, false);
    compactPanel_ = new PrimaryPhotoCompactFocusPanel(railsColumn_);
    // The panel's height is fixed by its content type's constant; only its visibility changes in
    // refresh.
    compactPanel_->setFixedHeight(static_cast<int>(PrimaryPhotoCompactFocusPanelContent::panelHeight));
    // Both stay hidden until refresh gets panel content for a current photo.
    panelDivider_->hide();
    compactPanel_->hide();
    column->addWidget(panelDivider_);
    column->addWidget(compactPanel_);
    row->addWidget(railsColumn_);

    mainDivider_ = divider(this, true);
    row->addWidget(mainDivider_);
    canvas_ = new PrimaryPhotoCanvas(s_, this);
    row->addWidget(canvas_, 1);
    completionSlot_ = slot("dovi.import.primary-review-completion-slot", this);
    completionScreen_ = new PrimaryReviewCompletionScreen(completionSlot_);
    completionSlot_->layout()->addWidget(completionScreen_);
    // The completion screen only reports its buttons; the surface model decides what leaving and
    // Review & Export do.
    completionScreen_->onBack = [this] { s_.surface.leavePrimaryReviewCompletion(); };
    completionScreen_->onReviewExport = [this] { s_.surface.showReviewExport(); };
    completionSlot_->hide();
    row->addWidget(completionSlot_, 1);

    for (int i = 0; i < markerCount; ++i) {
        auto* marker = new QWidget(this);
        marker->setObjectName(QString::fromLatin1(markerNames[static_cast<std::size_t>(i)]));
        marker->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Marker i sits at (0, i), so the five occupy one pixel column, one row each; refresh
        // raises them above their siblings.
        marker->setGeometry(0, i, 1, 1);
        markers_[static_cast<std::size_t>(i)] = marker;
    }

    coalescer_ = new RefreshCoalescer(this, [this] { refresh(); });
    coalescer_->watch(&s_.flush, &WorkspaceChangeFlush::changed, photoReviewKeys());
    coalescer_->watch(&s_.loading, &PrimaryPhotoLoading::imagesChanged);
    coalescer_->watch(&s_.surface, &PhotoReviewSurfaceModel::compactFocusCropChanged);
}

PhotoReviewSurface::~PhotoReviewSurface() = default;

void PhotoReviewSurface::requestRefresh() { coalescer_->request(); }

void PhotoReviewSurface::refresh() {
    const int burstWidth = points(s_.surface.burstRailWidth());
    const int photoWidth = points(s_.surface.photoRailWidth());
    const int columnWidth = points(s_.surface.railsColumnWidth());
    // setFixedWidth also sets the minimum width, so minimumWidth reads back the column width last
    // applied here.
    if (burstRailSlot_->width() != burstWidth || railsColumn_->minimumWidth() != columnWidth) {
        burstRailSlot_->setFixedWidth(burstWidth);
        photoRailSlot_->setFixedWidth(photoWidth);
        railsColumn_->setFixedWidth(columnWidth);
    }

    const auto item = s_.surface.currentPhoto();
    std::optional<PrimaryPhotoCompactFocusPanelContent> panel;
    // The column width and device pixel ratio are passed so the panel content is built for the
    // column at the screen's density.
    if (item) panel = s_.surface.compactFocusPanel(*item, columnWidth, devicePixelRatioF());
    panelDivider_->setVisible(panel.has_value());
    compactPanel_->setVisible(panel.has_value());
    if (panel) {
        compactPanel_->setContent(*panel);
        // A hidden surface still fills the panel but asks for no crop; showEvent's refresh makes
        // the request once it is on screen.
        if (isVisible()) s_.surface.requestCompactFocusCrop(*item, panel);
    }

    // The culling state's completion flag picks the completion screen over the canvas.
    const bool completion = s_.culling.state().showPrimaryReviewCompletion;
    canvas_->setVisible(!completion);
    completionSlot_->setVisible(completion);
    if (completion) {
        completionScreen_->setContent(s_.surface.completion());
    } else {
        // Only the visible one is refreshed; the canvas's own refresh also returns at once while
        // it is hidden.
        canvas_->refresh();
    }
    // Runs after every visibility change above so the markers end up above the other children.
    raiseInOrder(markers_);
    runTasks();
}

void PhotoReviewSurface::runTasks() {
    // While hidden nothing is recorded; the task ID is compared again on the next visible refresh.
    if (!isVisible()) return;
    const std::string& warmupID = s_.surface.photoPreviewWarmupTaskID();
    // warmupTaskID_ is empty after construction and after a hide, so the first visible refresh
    // after either always marks the warm-up due.
    if (warmupTaskID_ != warmupID) {
        warmupTaskID_ = warmupID;
        warmupDue_ = true;
    }
    if (!warmupDue_ || tasksPosted_) return;
    // tasksPosted_ keeps at most one run queued; further ID changes before it runs only set
    // warmupDue_ again.
    tasksPosted_ = true;
    const std::uint64_t generation = generation_;
    // Queued, so the warm-up runs on a later event-loop turn, after the current refresh has
    // finished.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            // A hide bumps generation_, so a run queued before the hide returns here and leaves
            // the flags alone.
            if (generation != generation_) return;
            tasksPosted_ = false;
            // The flag is cleared before the warm-up call; if the task ID changes during the call,
            // the next runTasks marks it due again.
            if (std::exchange(warmupDue_, false)) {
                ++warmupRuns_;
                s_.surface.warmUpVisiblePhotoPreviews(std::nullopt);
            }
        },
        Qt::QueuedConnection);
}

void PhotoReviewSurface::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Refreshes that arrived while hidden skipped the crop request and the tasks, so the surface
    // catches up here.
    refresh();
}

void PhotoReviewSurface::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Spontaneous hides (those the window system reports, such as minimizing) keep the queued
    // task; only hides made by the application cancel it.
    if (event->spontaneous()) return;
    // The tasks end with the view; they start again when it returns.
    ++generation_;
    tasksPosted_ = warmupDue_ = false;
    warmupTaskID_.reset();
}

}  // namespace kelvora
