/*
 * Holds the bursts part of the workspace state and builds the parts that work on it. attach stores
 * the collaborators and builds navigation right away; opening, the rail warm-up, the moment
 * stacks, the scan grouping and the left-out section are built from those collaborators on first
 * use, so attach must come first. The paired setters write fields that belong together in one
 * call. commitFlushed hands large replaced values to the background pool, so the main thread does
 * not free them.
 */
#include "workspace/bursts/bursts_slice.h"

#include <utility>

#include "base/work_pools.h"
#include "engine/review/import_workspace_list_orders.h"
#include "workspace/bursts/burst_navigation.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/position/burst_selection.h"
#include "workspace/position/review_position.h"
#include "workspace/bursts/moment_stacks_refresh.h"
#include "workspace/bursts/opened_burst_left_out.h"
#include "workspace/bursts/review_rail_warmup.h"
#include "workspace/bursts/scan_burst_grouping.h"

namespace kelvora {

// The state starts with both ends of the date range at the start of the capture day of `now`.
BurstsSlice::BurstsSlice(WorkspaceChangeFlush& flush, ReviewPosition& position, Date now)
    : WorkspaceSliceState(flush, initialState(now)), position_(position) {}

BurstsSlice::~BurstsSlice() = default;

void BurstsSlice::attach(Collaborators collaborators) {
    c_ = std::make_unique<Collaborators>(std::move(collaborators));
    navigation_ = std::make_unique<BurstNavigation>(BurstNavigation::Collaborators{
        .bursts = *this,
        .model = c_->model,
        .scanner = c_->scanner,
        .scanGrouping = [this]() -> const ScanBurstGrouping* { return scanGrouping_.get(); }});
}

// Resets every built part, with navigation last. `c_` itself stays set.
void BurstsSlice::detach() {
    leftOut_.reset();
    scanGrouping_.reset();
    momentStacks_.reset();
    opening_.reset();
    railWarmup_.reset();
    navigation_.reset();
}

BurstOpening& BurstsSlice::opening() {
    if (!opening_) {
        opening_ = std::make_unique<BurstOpening>(BurstOpening::Collaborators{.bursts = *this,
                                                                              .model = c_->model,
                                                                              .scanner = c_->scanner,
                                                                              .store = c_->store,
                                                                              .caches = c_->caches,
                                                                              .railWarmup = [this]() -> ReviewRailWarmup& {
                                                                                  return railWarmup();
                                                                              }},
                                                  c_->scheduler);
        opening_->setHooks(BurstOpening::Hooks{
            .syncSecondaryBurstInspectorForCurrentSelectionIfNeeded =
                [this](bool autoAnalyzeIfNeeded) {
                    // The inspector sync goes through the position's burst selection, so opening
                    // and clicking share one path.
                    position_.burstSelection().syncSecondaryBurstInspectorForCurrentSelectionIfNeeded(autoAnalyzeIfNeeded);
                },
            .notePhotoReviewInteractionForAI = c_->notePhotoReviewInteractionForAI,
            .startAutomaticAIAnalysis = c_->startAutomaticAIAnalysis,
            .analyzeAIItems = c_->analyzeAIItems,
            .ensurePrimaryPhotoReviewOpened = c_->ensurePrimaryPhotoReviewOpened});
        // The opening's preview warm-up is the same shared instance that `railWarmup()` returns.
        opening_->setPreviewWarmup(railWarmupShared());
    }
    return *opening_;
}

// Built on the first call and shared, so the opening's copy of the pointer keeps it alive as long
// as the opening needs it.
std::shared_ptr<ReviewRailWarmup> BurstsSlice::railWarmupShared() {
    if (!railWarmup_) railWarmup_ = std::make_shared<ReviewRailWarmup>(c_->model, c_->scheduler);
    return railWarmup_;
}

ReviewRailWarmup& BurstsSlice::railWarmup() { return *railWarmupShared(); }

MomentStacksRefresh& BurstsSlice::momentStacks() {
    if (!momentStacks_)
        momentStacks_ = std::make_unique<MomentStacksRefresh>(
            MomentStacksRefresh::Collaborators{.model = c_->model,
                                               .bursts = *this,
                                               .scanner = c_->scanner,
                                               .stacksChanged = [this] { c_->syncSecondaryReviewContext(true); }},
            c_->scheduler);
    return *momentStacks_;
}

ScanBurstGrouping* BurstsSlice::scanGrouping() {
    // Returns null before attach, or when no executor was given; in those cases nothing is built.
    if (!c_ || !c_->scanGroupingExecutor) return nullptr;
    if (!scanGrouping_)
        scanGrouping_ = std::make_unique<ScanBurstGrouping>(
            ScanBurstGrouping::Collaborators{.model = c_->model,
                                             .bursts = *this,
                                             .scanner = c_->scanner,
                                             .openPrimaryReview = [this] { c_->ensurePrimaryPhotoReviewOpened(false, true); }},
            *c_->scanGroupingExecutor);
    return scanGrouping_.get();
}

OpenedBurstLeftOut& BurstsSlice::leftOut() {
    if (!leftOut_)
        leftOut_ = std::make_unique<OpenedBurstLeftOut>(OpenedBurstLeftOut::Collaborators{
            .model = c_->model,
            .bursts = *this,
            .syncSecondaryReviewContext = c_->syncSecondaryReviewContext});
    return *leftOut_;
}

void BurstsSlice::rememberSurfaceToReturnTo() {
    // Records the surface only when no burst is open, so opening a burst from inside an opened
    // burst keeps the surface the first one was opened from.
    if (!position_.state().openedBurstID) set<BurstsField::returnSurfaceModeAfterOpenedBurst>(state().reviewSurfaceMode);
}

void BurstsSlice::setDateRange(Date start, Date end) {
    set<BurstsField::rangeStart>(start);
    set<BurstsField::rangeEnd>(end);
}

void BurstsSlice::restartBestShotsDisplay(std::int64_t limit) {
    set<BurstsField::bestShotsVisibleCandidateLimit>(limit);
    set<BurstsField::bestShotsGridHasUserScrolled>(false);
}

void BurstsSlice::recordBurstReviewState(const std::string& key, ImportBurstReviewState state) {
    // Inserts the state for this key or replaces the one already there.
    update<BurstsField::burstReviewStates>([&](ImportBurstReviewStates& states) { states[key] = state; });
}

void BurstsSlice::installOpenedBurstStacks(ImportBurstStackComputationKey key, ImportBurstStackList stacks) {
    set<BurstsField::openedBurstStackKey>(std::move(key));
    set<BurstsField::openedBurstStacks>(std::move(stacks));
}

void BurstsSlice::resetBurstTopLimit(ImportBurstTopLimit limit) {
    set<BurstsField::burstTopLimit>(limit);
    set<BurstsField::burstTopLimitUserOverride>(false);
}

BurstsState BurstsSlice::initialState(Date now) {
    BurstsState state;
    // The day is taken from `now` by captureDayStart, so both ends start at the same day boundary.
    const Date today = ImportWorkspaceListOrders::captureDayStart(now);
    state.rangeStart = today;
    state.rangeEnd = today;
    return state;
}

// Other fields simply use the base commit.
void BurstsSlice::commitFlushed(std::size_t field) {
    auto& flushed = flushedStateForCommit();
    if (static_cast<BurstsField>(field) == BurstsField::openedBurstNavigationSummaries) {
        // The old summaries are moved out before the base commit writes the new ones into the
        // flushed copy.
        auto replaced = std::exchange(flushed.openedBurstNavigationSummaries, {});
        WorkspaceSliceState::commitFlushed(field);
        // The old value is handed off only when this is its last reference and it really was
        // replaced. The posted empty lambda owns it, so the list is destroyed on the pool when the
        // task ends.
        if (replaced && replaced.use_count() == 1 && replaced != flushed.openedBurstNavigationSummaries)
            backgroundPool().post([replaced = std::move(replaced)] {});
        return;
    }
    if (static_cast<BurstsField>(field) == BurstsField::openedBurstNavigationIDs) {
        auto replaced = std::exchange(flushed.openedBurstNavigationIDs, {});
        WorkspaceSliceState::commitFlushed(field);
        // Any non-empty replaced id list is destroyed on a worker in the same way.
        if (!replaced.empty()) backgroundPool().post([replaced = std::move(replaced)] {});
        return;
    }
    WorkspaceSliceState::commitFlushed(field);
}

}  // namespace kelvora
