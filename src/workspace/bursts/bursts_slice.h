#pragma once
// BurstsSlice: the bursts part of the workspace state (bursts_state.h): the
// filters and review surfaces, the opened burst and its display, its
// keep-rule draft, the burst selection, Review & Export, Best Shots, the
// analysis scheduling and the rail layout. The collaborators that open,
// move through and group bursts write it through its setters; the slice
// holds them once `attach` gave it what they read: the opened burst's
// navigation, the moments' refresh and the scan's burst grouping.
//
// Main thread only. The flush and the attached collaborators must outlive
// the slice.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "workspace/bursts/bursts_state.h"

namespace kelvora {

class BurstNavigation;
class BurstOpening;
class Executor;
class ImportViewCaches;
class MomentStacksRefresh;
class OpenedBurstLeftOut;
class ReviewPosition;
class ReviewRailWarmup;
class ScanBurstGrouping;
class ScannerView;
class Scheduler;
class SelvaneSettingsStore;
class WorkspaceModel;

class BurstsSlice final : public WorkspaceSliceState<BurstsField> {
public:
    // `now` is the time the workspace was made: the date range starts at its local day.
    BurstsSlice(WorkspaceChangeFlush& flush, ReviewPosition& position, Date now);
    ~BurstsSlice();

    // What the slice's collaborators read and call beyond the slice; the
    // model is made after it.
    struct Collaborators {
        WorkspaceModel& model;
        ScannerView& scanner;
        SelvaneSettingsStore& store;
        ImportViewCaches& caches;
        Scheduler& scheduler;
        // Groups a scan's bursts on a worker (null: nothing is deferred).
        Executor* scanGroupingExecutor = nullptr;
        // The secondary review context's sync (`force`): it follows the
        // burst selection, the opened burst's moments and its left-out photos.
        std::function<void(bool force)> syncSecondaryReviewContext;
        // Photo Review's opening check.
        std::function<void(bool force, bool allowDuringScan)> ensurePrimaryPhotoReviewOpened;
        // The analysis scheduling an opening asks for: an opening is an
        // interaction, and its burst's analysis starts as automatic
        // analysis or as a request of its own.
        std::function<void()> notePhotoReviewInteractionForAI;
        std::function<bool(std::string_view source)> startAutomaticAIAnalysis;
        std::function<void(const std::vector<ImportPhotoID>& ids, bool force, std::string_view source)> analyzeAIItems;
        // What the viewer shows: `item` among `items`, inside `stack` (a
        // Moment) when set (the culling slice's viewer).
        std::function<void(ImportMediaItem item, ImportMediaItemList items, std::optional<ImportBurstStack> stack,
                           ImportPhotoIDSet leftOutIDs)>
            showInViewer;
        // Whether Photo Review shows its review-completion panel (the culling slice's).
        std::function<void(bool shows)> setShowsReviewCompletion;
    };
    // Once, before any collaborator below is asked for.
    void attach(Collaborators collaborators);
    // Drops the collaborators (their owner goes before what they read).
    void detach();
    // What `attach` gave (for the slice's free functions, viewer_moments.h).
    const Collaborators& collaborators() const { return *c_; }

    // Where the photographer is: the opened and selected bursts are the position's.
    ReviewPosition& position() const { return position_; }
    BurstNavigation& navigation() { return *navigation_; }
    // Opening and closing bursts (made on first use).
    BurstOpening& opening();
    // The rails' preview and crop warm-up (made on first use); it is the
    // opened burst's preview warm-up too.
    ReviewRailWarmup& railWarmup();
    // The warm-up when it was made (null otherwise).
    ReviewRailWarmup* madeRailWarmup() { return railWarmup_.get(); }
    // The opened burst's moments, regrouped off the main thread (made on first use).
    MomentStacksRefresh& momentStacks();
    // The scan's burst grouping on a worker (made on first use); null without its executor.
    ScanBurstGrouping* scanGrouping();
    // The key that shows or minimises the opened burst's "Not prioritized"
    // section (made on first use).
    OpenedBurstLeftOut& leftOut();

    // ------------------------------------------------------------ verbs
    // The slice's fields are written here and by its own folder's parts;
    // everything else asks through these.
    // Filters and surfaces.
    void setFilter(ImportFilter filter) { set<BurstsField::filter>(filter); }
    void setBurstTypeFilters(ImportBurstTypeFilterSet filters) { set<BurstsField::burstTypeFilters>(std::move(filters)); }
    void setDateFilterMode(ImportDateFilterMode mode) { set<BurstsField::dateFilterMode>(mode); }
    void setBurstPhotoFilter(std::optional<ImportBurstPhotoFilter> filter) {
        set<BurstsField::burstPhotoFilter>(filter);
    }
    void setGalleryMode(ImportGalleryMode mode) { set<BurstsField::galleryMode>(mode); }
    void setReviewSurfaceMode(ImportReviewSurfaceMode mode) { set<BurstsField::reviewSurfaceMode>(mode); }
    // Before a burst opens: the surface shown now is the one to return to
    // (an opened burst keeps the one it was opened from).
    void rememberSurfaceToReturnTo();
    void setShowsReviewExport(bool shows) { set<BurstsField::showReviewExportScreen>(shows); }
    // The session filter and the capture days.
    void setSelectedReviewSessionIDs(ImportTextSet ids) { set<BurstsField::selectedReviewSessionIDs>(std::move(ids)); }
    void setSelectedDateKey(std::string key) { set<BurstsField::selectedDateKey>(std::move(key)); }
    void setDateRange(Date start, Date end);
    // Best Shots and the grid.
    void setBestShotsLimit(ImportBestShotsLimit limit) { set<BurstsField::bestShotsLimit>(limit); }
    void setBestShotsSortOrder(ImportBestShotsSortOrder order) { set<BurstsField::bestShotsSortOrder>(order); }
    void setBestShotsVisibleCandidateLimit(std::int64_t limit) {
        set<BurstsField::bestShotsVisibleCandidateLimit>(limit);
    }
    // The grid starts again with `limit` cards, not scrolled by the photographer.
    void restartBestShotsDisplay(std::int64_t limit);
    void noteBestShotsGridScrolled() { set<BurstsField::bestShotsGridHasUserScrolled>(true); }
    void setGridViewportWidth(double width) { set<BurstsField::gridViewportWidth>(width); }
    // Review & Export's own controls, and the bursts' review states.
    void setReviewExportFilter(ImportReviewExportFilter filter) { set<BurstsField::reviewExportFilter>(filter); }
    void setReviewExportSearchText(std::string text) { set<BurstsField::reviewExportSearchText>(std::move(text)); }
    void setReviewExportKeeperGroupsExpanded(bool expanded) {
        set<BurstsField::reviewExportKeeperGroupsExpanded>(expanded);
    }
    void setReviewExportWarningsExpanded(bool expanded) { set<BurstsField::reviewExportWarningsExpanded>(expanded); }
    void setReviewExportNoKeeperGroupsExpanded(bool expanded) {
        set<BurstsField::reviewExportNoKeeperGroupsExpanded>(expanded);
    }
    void setBurstReviewStates(ImportBurstReviewStates states) { set<BurstsField::burstReviewStates>(std::move(states)); }
    void recordBurstReviewState(const std::string& key, ImportBurstReviewState state);
    // The opened burst's display.
    void setShowsOpenedBurstLeftOut(bool shows) { set<BurstsField::showOpenedBurstLeftOut>(shows); }
    void setShowsOpenedBurstScoreLockedAll(bool shows) { set<BurstsField::showOpenedBurstScoreLockedAll>(shows); }
    void setActiveOpenedBurstStackID(std::optional<std::string> id) {
        set<BurstsField::activeOpenedBurstStackID>(std::move(id));
    }
    // Moments grouped elsewhere for the opened burst, under their computation's key.
    void installOpenedBurstStacks(ImportBurstStackComputationKey key, ImportBurstStackList stacks);
    void forgetOpenedBurstAnchors() { set<BurstsField::openedBurstAnchorItemIDs>({}); }
    // The stored top limit, with no override of the photographer's.
    void resetBurstTopLimit(ImportBurstTopLimit limit);
    // Analysis scheduling.
    void setQueuedBurstAIAnalysis(std::optional<QueuedBurstAIAnalysis> queued) {
        set<BurstsField::queuedBurstAIAnalysis>(std::move(queued));
    }
    void setAutomaticAIAnalysisSignature(std::optional<ImportAutomaticAIAnalysisSignature> signature) {
        set<BurstsField::automaticAIAnalysisSignature>(std::move(signature));
    }
    void setAutomaticAIResumeTask(std::optional<ImportViewTaskHandle> task) {
        set<BurstsField::automaticAIResumeTask>(std::move(task));
    }
    void setOpenedBurstAwaitingScanCompletionAI(std::optional<std::string> burstID) {
        set<BurstsField::openedBurstAwaitingScanCompletionAI>(std::move(burstID));
    }

    // The defaults, with the date range at the local day of `now`.
    static BurstsState initialState(Date now);

private:
    // The flushed copy may hold the last reference to a replaced burst list
    // (20,000 summaries after a big scan), or to ids read in place from one:
    // a replaced copy is freed on a worker.
    void commitFlushed(std::size_t field) override;

    ReviewPosition& position_;
    std::unique_ptr<Collaborators> c_;
    std::shared_ptr<ReviewRailWarmup> railWarmupShared();

    std::unique_ptr<BurstNavigation> navigation_;
    std::shared_ptr<ReviewRailWarmup> railWarmup_;
    std::unique_ptr<BurstOpening> opening_;
    std::unique_ptr<MomentStacksRefresh> momentStacks_;
    std::unique_ptr<ScanBurstGrouping> scanGrouping_;
    std::unique_ptr<OpenedBurstLeftOut> leftOut_;
};

}  // namespace kelvora
