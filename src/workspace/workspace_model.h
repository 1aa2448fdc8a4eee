#pragma once
// WorkspaceModel: what the import workspace derives from its state, the
// scanner and the settings, with the caches behind it. Every derived value
// is a pure function of those inputs; the memo (WorkspaceMemo) keeps a value
// under the live revisions of the inputs it reads and recomputes it when
// any of them has moved, so a selection change never recomputes a list of
// 20,000 photos, and a read right after a scanner write (before the queued
// flush) already sees the new value.
//
// Owned by WorkspaceController; main thread only.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <vector>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/executor.h"
#include "engine/analysis/import_cull_workflow_guide.h"
#include "engine/core/shared_enumerations.h"
#include "workspace/best_shots/best_shots_candidates.h"
#include "workspace/bursts/burst_score_tools.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/position/position_state.h"
#include "workspace/bursts/opened_burst_values.h"
#include "workspace/import_items_view.h"
#include "workspace/import_signatures.h"
#include "workspace/import_view_caches.h"
#include "workspace/scanner_view.h"
#include "workspace/source_signatures.h"
#include "workspace/workspace_core.h"
#include "workspace/workspace_memo.h"
#include "workspace/bursts/overview.h"
#include "workspace/bursts/overview_metrics_tally.h"
#include "workspace/workspace_state.h"
#include "workspace/toolbar/status_strip.h"

namespace kelvora {

class BurstsSlice;
class CullingSlice;
class ReviewPosition;
class SelvaneSettingsStore;
struct ImportAnalysisRequestProgress;

class WorkspaceModel {
public:
    WorkspaceModel(const WorkspaceCore& core, const WorkspaceState& state, const ReviewPosition& position,
                   const BurstsSlice& bursts, const CullingSlice& culling);
    WorkspaceModel(const WorkspaceModel&) = delete;
    WorkspaceModel& operator=(const WorkspaceModel&) = delete;

    const WorkspaceState& state() const { return state_; }
    const ReviewPosition& position() const { return position_; }
    const PositionState& positionState() const { return positionState_; }
    const BurstsSlice& bursts() const { return bursts_; }
    const CullingSlice& culling() const { return culling_; }
    ScannerView& scanner() const { return scanner_; }
    SelvaneSettingsStore& store() const { return store_; }
    ImportViewCaches& caches() const { return caches_; }
    // The grid's column step for the keys and the logs: its viewport width
    // and the thumbnail size setting.
    std::int64_t gridColumnStep() const;

    // ------------------------------------------------------------ memo
    // Off: every memoised read recomputes (for tests that compare with a rebuild).
    void setMemoizationEnabled(bool enabled) { const_cast<WorkspaceCore&>(core_).setMemoizationEnabled(enabled); }
    bool isMemoizationEnabled() const { return core_.isMemoizationEnabled(); }
    // Summaries of the scanner's prepared lists copied on this thread for a
    // patch (the executor copies them ahead of it; for tests and benchmarks).
    std::size_t preparedSummariesCopiedOnMainThread() const { return preparedSummariesCopiedHere_; }
    WorkspaceMemoKey memoKey(std::initializer_list<WorkspaceMemoInput> inputs) const { return core_.memoKey(inputs); }
    std::uint64_t revision(WorkspaceChangeKey key) const { return core_.flush().revision(key); }

    // The version of the active model pack, asked afresh on every call.
    std::string currentModelVersion() const;

    // ------------------------------------------------------------ signatures
    // The core's signatures of the scanner's photos (SourceSignatures).
    const ImportItemListSignatures& sourceItemSignatures() const { return core_.signatures().sourceItemSignatures(); }
    const ImportAIAnalysisRows* currentAnalysisOfRow() const { return core_.signatures().currentAnalysisOfRow(); }
    std::uint64_t sourceItemSignatureComputeCount() const { return core_.signatures().sourceItemSignatureComputeCount(); }
    const ImportItemListSignatureTracker& sourceSignatureTracker() const { return core_.signatures().sourceSignatureTracker(); }
    // The capture-date scope's tracker (for tests).
    const ImportItemListSignatureTracker& scopeSignatureTracker() const { return scope_.tracker; }
    const ImportItemRowJournal& rowJournal() const { return journal_; }
    const ImportItemRowJournal& analysisRowJournal() const { return analysisJournal_; }
    void takeSignedRows(std::shared_ptr<const ImportItemListSignedRows> rows) const {
        core_.signatures().takeSignedRows(std::move(rows));
    }
    void takeSignedList(std::unique_ptr<ImportItemListSignedList> list) const {
        core_.signatures().takeSignedList(std::move(list));
    }
    // The source's summaries grouped elsewhere (ScanBurstGrouping) from the
    // scanner's list as it stood at the journals' `point`s: read as the
    // source's summaries while that list stands, with the rows written
    // since patched in (as for the scanner's prepared summaries).
    struct SourceGrouping {
        std::shared_ptr<std::vector<ImportBurstSummary>> summaries;
        // Which burst holds each photo, made with the summaries (off this
        // thread where they are made there); it describes `summaries`, or the
        // scanner's summaries until the first patch copies them (a copy keeps
        // every burst in place). Only read: the capture-date order of these
        // summaries moves no burst when one is patched.
        std::shared_ptr<const ImportBurstPhotoIndex> photoIndex;
        std::int64_t analysesRevision = 0;
        std::uint64_t isScanningRevision = 0;
        std::size_t itemCount = 0;
        std::optional<std::filesystem::path> firstID;
        std::optional<std::filesystem::path> lastID;
        ImportItemRowJournal::Point point;
        ImportItemRowJournal::Point analysisPoint;
        // The list's rows signed with the grouping (or null): the signatures
        // of a later list of mostly the same photos take their digests.
        std::shared_ptr<const ImportItemListSignedRows> signedRows;
    };
    void adoptSourceGrouping(SourceGrouping grouping);
    // Capture-day options counted elsewhere over the whole of a scanner list
    // with the given photos signature: `dateOptions` takes them for the
    // scanner's list while it has that signature and no session is chosen.
    void offerDateOptions(std::int64_t photosSignature, std::vector<CaptureDateOption> options) const {
        offeredDateOptions_ = OfferedDateOptions{photosSignature, std::move(options)};
    }

    // ------------------------------------------------------------ sort state
    // A burst is open while `openedBurstID` is present.
    bool isBurstOpen() const { return positionState_.openedBurstID.has_value(); }
    // The burst pair of settings while a burst is open, else the gallery pair.
    ImportPhotoSortOrder activePhotoSortOrder() const;
    bool activeSortReversed() const;
    // "Oldest", "Z-A", "High QV", ...
    std::string activeSortDirectionTitle() const;
    // "Current order: ... Click to switch to ...".
    std::string activeSortReverseHelp() const;
    // The Best Shots surface: bursts gallery, Best Shots mode, and no burst
    // open unless its teardown is being deferred.
    bool isBestShotsSurface() const;
    // The Best Shots surface, or a burst entered from it while the bursts gallery shows.
    bool isBestShotsWorkspaceActive() const;

    static std::string_view sortDirectionTitle(ImportPhotoSortOrder order, bool reversed);
    static std::string_view sortDescription(ImportPhotoSortOrder order, bool reversed);

    // ------------------------------------------------------------ photo and burst lists
    // (workspace_model_lists.cpp) The filter chain and the burst lists, each
    // memoised under the revisions it reads and cached as its list requires.
    // References stay valid until the next read of the same member or the
    // next scanner change.
    // The analysis request's record the status strip shows (the controller's
    // tracker); without one, the scanner's run record is shown as it is.
    void setAnalysisRequestProgress(const ImportAnalysisRequestProgress* progress) { analysisProgress_ = progress; }
    // Where the copy of the scanner's prepared summaries that a later patch
    // needs is made ahead of it (see makeSourceReviewBurstSummaries); none:
    // on this thread, when the patch comes.
    void setExecutor(Executor* executor);
    // The injected clock's time (the system clock without one).
    Date now() const;
    const std::vector<ImportShootSession>& reviewSessionOptions() const;
    std::set<std::string> reviewSessionSelectedIDs() const;
    // Views of the scanner's shared list, or of a list the model holds (see
    // ImportItemsView): valid as long as a reference would be.
    ImportItemsView sessionMatchedItems() const;
    ImportItemsView dateMatchedItems() const;
    // Both signatures of `dateMatchedItems` with the scanner's analyses.
    const ImportItemListSignatures& dateMatchedSignatures() const;
    const std::vector<ImportMediaItem>& dateFilteredItems() const;
    const std::vector<ImportMediaItem>& filteredItems() const;
    // Which of `ids` `filteredItems` holds, found without building or
    // sorting it: each id's scanner row tested against the session and date
    // scope and the photo filter. None for the `aiPending` filter, whose
    // test reads the clock (the memoised list answers for it).
    std::optional<ImportPhotoIDSet> filteredItemsAmong(const ImportPhotoIDSet& ids) const;
    // Whether `dateFilteredItems` is empty, without sorting it.
    bool dateFilteredItemsEmpty() const { return dateMatchedItems().empty(); }
    const std::vector<CaptureDateOption>& dateOptions() const;
    // The scanner's current record of the photo, else the photo itself.
    ImportMediaItem refreshedItem(const ImportMediaItem& item) const;
    bool canUseSourceReviewBurstSummariesForCurrentScope() const;
    const std::vector<ImportBurstSummary>& sourceReviewBurstSummaries() const;
    const std::vector<ImportBurstSummary>& scopedReviewBurstSummaries() const;
    const std::vector<ImportBurstSummary>& primaryReviewBurstSummaries() const;
    const std::vector<ImportBurstSummary>& allBurstSummaries() const;
    const std::vector<ImportBurstSummary>& burstSummaries() const;
    ImportSharedBurstSummaries sharedBurstSummaries() const;
    // The same lists held shared (read-only; valid after any later read).
    ImportSharedBurstSummaries sharedSourceReviewBurstSummaries() const;
    // Whether `list` is the scanner's own prepared summaries, which nobody
    // ever writes (any thread may read them while they are held).
    bool isScannerPreparedList(const ImportSharedBurstSummaries& list) const {
        return list && preparedSource_ && preparedSource_->scannerSummaries.get() == list.get();
    }
    ImportSharedBurstSummaries sharedScopedReviewBurstSummaries() const;
    ImportSharedBurstSummaries sharedPrimaryReviewBurstSummaries() const;
    ImportSharedBurstSummaries sharedAllBurstSummaries() const;
    // The opened burst with the scanner's current records (see WorkspaceCurrentMarks).
    std::optional<ImportBurstSummary> openedBurst() const;

    // ------------------------------------------------------------ overview, guide, status
    // (workspace_model_overview.cpp)
    std::optional<ImportOverviewToolbarMetrics> overviewToolbarMetrics(bool allowBuild) const;
    std::map<ImportBurstTriageBucket, std::int64_t> burstTypeCounts() const;
    std::vector<ImportMediaItem> allPendingAIItems() const;
    // Photos whose analysis can be reused for the current model version
    // (every analysis while a scan runs); read from the completion counts.
    std::int64_t currentAIReadyCount() const;
    // The keepers and AI-ready photos of the source, walked once per change
    // of the photos, the analyses, the scan flag or the model version.
    struct PrimaryReviewCompletionCounts {
        std::int64_t keeperCount = 0;
        std::int64_t aiReadyCount = 0;
        bool operator==(const PrimaryReviewCompletionCounts&) const = default;
    };
    const PrimaryReviewCompletionCounts& primaryReviewCompletionCounts() const;
    // Walks of the photos made for those counts since creation.
    std::uint64_t completionCountWalks() const { return completionCounts_.computeCount(); }
    // How many times the overview metrics counted every burst afresh.
    std::uint64_t overviewMetricsRebuilds() const { return metricsTally_.rebuildCount(); }
    ImportBurstReviewState reviewState(const ImportBurstSummary& burst) const;
    bool reviewGroupNeedsMainReview(const ImportBurstSummary& burst, const std::string& currentAIModelVersion) const;
    std::vector<ImportBurstSummary> pendingReviewBursts() const;
    ImportCullWorkflowGuide workflowGuide() const;
    std::string workflowGuideToolbarTitle(const ImportCullWorkflowGuide& guide) const { return guide.toolbarTitle(); }
    ImportBurstReviewReadiness reviewReadiness(const ImportBurstSummary& burst) const;
    std::optional<std::string> burstAnalysisProgressTitle() const;
    ImportBurstAnalysisProgressColor burstAnalysisProgressColor() const;
    ImportStatusStrip statusStrip() const;
    bool hasBackgroundTasks() const;

    // ------------------------------------------------------------ values of one slice
    // Derived values whose inputs one slice owns, each offered by its owner
    // (which reads the lists above where it needs them).
    const BestShotsCandidates& bestShotsCandidates() const { return bestShotsCandidates_; }
    const BurstScoreTools& scoreTools() const { return scoreTools_; }
    const OpenedBurstValues& openedBurstValues() const { return openedBurstValues_; }

    // ------------------------------------------------------------ shown photos and selection
    const std::vector<ImportMediaItem>& visibleItems() const;
    std::vector<ImportMediaItem> aiAnalysisTargetItems() const;
    bool scoreSortAvailableInCurrentContext() const;

    // ------------------------------------------------------------ burst navigation
    // (workspace_model_lists.cpp; the writes are the controller's)
    std::optional<ImportBurstSummary> selectedBurst() const;
    std::vector<ImportBurstSummary> openedBurstNavigationSummariesForCurrentFilter(
        const std::vector<ImportBurstSummary>& visibleSummaries) const;
    // The same list, shared: `visibleSummaries` itself unless the frozen order applies.
    ImportSharedBurstSummaries sharedOpenedBurstNavigationSummariesForCurrentFilter(
        const ImportSharedBurstSummaries& visibleSummaries) const;

private:
    const WorkspaceCore& core_;
    const WorkspaceState& state_;
    const ReviewPosition& position_;
    const PositionState& positionState_;
    const BurstsSlice& bursts_;
    const BurstsState& burstsState_;
    const CullingSlice& culling_;
    ScannerView& scanner_;
    SelvaneSettingsStore& store_;
    ImportViewCaches& caches_;
    const ImportItemRowJournal& journal_;
    const ImportItemRowJournal& analysisJournal_;
    struct OfferedDateOptions {
        std::int64_t photosSignature = 0;
        std::vector<CaptureDateOption> options;
    };
    mutable std::optional<OfferedDateOptions> offeredDateOptions_;

    // Lists and counts (workspace_model_lists.cpp, workspace_model_overview.cpp).
    const ImportAnalysisRequestProgress* analysisProgress_ = nullptr;
    mutable WorkspaceMemo<std::vector<ImportMediaItem>> sessionMatched_;
    mutable WorkspaceMemo<bool> dateMatched_;
    // The capture-date scope: its photos, the scanner row of each, and the
    // inputs it was made for. A mark-only change (the source's structure
    // unchanged) replaces the records of the rows written since instead of
    // filtering again; the scope's signatures are refreshed for those rows.
    struct ScopeList {
        bool valid = false;
        ImportDateFilterMode mode = ImportDateFilterMode::all;
        std::string selectedDateKey;
        Date rangeStart;
        Date rangeEnd;
        ImportTextSet sessions;
        std::int64_t sourceStructure = 0;
        ImportItemRowJournal::Point point;
        std::vector<ImportMediaItem> items;
        std::vector<int> positionOfRow;  // -1: outside the scope
        std::uint64_t generation = 0;    // rises with every rebuild
        std::vector<int> patchedPositions;
        ImportItemListSignatureTracker tracker;
        std::uint64_t signedGeneration = 0;
        std::uint64_t signedAnalysesRevision = 0;
        // The analysis journal when signed: the rows whose analysis changed
        // since are those refreshed (photos outside the list change none).
        ImportItemRowJournal::Point signedAnalysisPoint;
    };
    mutable ScopeList scope_;
    void refreshScope() const;
    // The whole source's prepared summaries, kept with current records.
    // `summaries` stays empty while the scanner's own list is read, until a
    // patch needs a copy of its own.
    // A copy of the scanner's list made on the executor, for the first patch,
    // in chunks: workers and this thread claim chunks one at a time, so a
    // patch that comes before the workers are done copies only the chunks
    // no worker has taken yet. Each chunk is copied into its own places of
    // one list, sized by the first thread that copies: no second list of
    // the parts is held or joined.
    struct SpareSummaries {
        std::shared_ptr<const std::vector<ImportBurstSummary>> source;
        std::size_t chunkSize = 0;
        // Set before any task is posted and never changed.
        std::size_t chunkCount = 0;
        std::atomic<std::size_t> nextChunk{0};
        std::once_flag sized;
        // The copy, as long as the source once sized; each chunk writes only its own places.
        std::shared_ptr<std::vector<ImportBurstSummary>> whole;
        std::mutex mutex;
        std::condition_variable allCopied;
        std::size_t copiedChunks = 0;
        // Claims and copies the next chunk; returns its summaries, none when no chunk was left.
        std::optional<std::size_t> copyChunk();
        // Copies chunks until none is left unclaimed; returns how many summaries it copied.
        std::size_t copyUnclaimedChunks();
        // Waits for chunks other threads are copying; takes the whole copy.
        std::shared_ptr<std::vector<ImportBurstSummary>> joined();
    };
    struct PreparedSource : SourceGrouping {
        ImportSharedBurstSummaries scannerSummaries;
        std::shared_ptr<SpareSummaries> spare;
        // The scan's own copy of the scanner's list, made on its thread:
        // when there is one, no spare is made and the first patch takes it.
        std::shared_ptr<std::vector<ImportBurstSummary>> scanCopy;
    };
    Executor* executor_ = nullptr;
    // Summaries of a prepared list copied on this thread (the rest came from the executor).
    mutable std::size_t preparedSummariesCopiedHere_ = 0;
    // Takes the scan's copy of the held scanner list, else starts the spare
    // copy (with an executor).
    void prepareSpare(PreparedSource& held) const;
    // The held scanner list's copy: the spare's chunks, those no worker took copied now.
    std::shared_ptr<std::vector<ImportBurstSummary>> copyOfScannerSummaries(PreparedSource& held) const;
    // Drops the held prepared source; a spare it made is freed on the executor.
    void releasePreparedSource() const;
    mutable std::optional<PreparedSource> preparedSource_;
    ImportSharedBurstSummaries makeSourceReviewBurstSummaries() const;
    // The cached grouping of `items` (signed `signatures`) in an overview
    // order; a mark-only change patches a stored grouping of the same photos.
    ImportSharedBurstSummaries cachedGrouping(const ImportItemListSignatures& signatures,
                                              ImportItemsView items, ImportBurstSortOrder order,
                                              bool isReversed) const;
    // The scanner's current records of `rows` (each once).
    std::vector<ImportMediaItem> currentRecords(std::span<const int> rows) const;
    // The ids of the scanner's photos at `rows`, as views of the list's own
    // ids (valid while the list stands); a row given twice is named twice.
    std::vector<std::string_view> photoIDs(std::span<const int> rows) const;
    // Brings a stored grouping up to date with the item rows and analysis
    // rows written since (marks patched, touched bursts summarised again,
    // sorted again when the order reads what moved).
    // `photoIndex`: the list's photo index, or null (every burst is read);
    // `movedIndex`: the same index where a resort must move it along (null
    // when the order never moves a patched burst).
    void patchGrouping(std::vector<ImportBurstSummary>& summaries, const ImportBurstPhotoIndex* photoIndex,
                       ImportBurstPhotoIndex* movedIndex, std::span<const int> itemRows,
                       std::span<const int> analysisRows, ImportBurstSortOrder order, bool isReversed) const;
    // Lets go of `held` on the executor (where it may be the last holder of
    // a list of every burst), here without one.
    void releaseElsewhere(std::shared_ptr<const void> held) const;
    // Drops every other cached entry that shares `list` before it is patched in place.
    void releaseAliases(const std::vector<ImportBurstSummary>* list) const;
    mutable std::optional<ImportItemRowJournal::Point> sortedItemsPoint_;
    mutable WorkspaceMemo<ImportItemListSignatures> dateMatchedSignatures_;
    mutable WorkspaceMemo<std::shared_ptr<const std::vector<ImportMediaItem>>> dateFiltered_;
    mutable WorkspaceMemo<std::vector<ImportMediaItem>> filtered_;
    mutable WorkspaceMemo<ImportSharedBurstSummaries> sourceBursts_;
    mutable WorkspaceMemo<ImportSharedBurstSummaries> scopedBursts_;
    mutable WorkspaceMemo<ImportSharedBurstSummaries> primaryBursts_;
    mutable WorkspaceMemo<ImportSharedBurstSummaries> allBursts_;
    mutable WorkspaceMemo<ImportSharedBurstSummaries> filteredBursts_;
    mutable WorkspaceMemo<ImportStatusStrip> statusStrip_;
    mutable WorkspaceMemo<PrimaryReviewCompletionCounts> completionCounts_;
    // The structure signature the sorted photo list was last sorted for.
    mutable std::optional<std::int64_t> sortedItemsStructure_;
    // The photos signature (marks and analyses left out) of the same list.
    mutable std::optional<std::int64_t> sortedItemsPhotos_;
    // The overview metrics burst by burst, with what they were counted over:
    // a change of photos or analyses counts again only the bursts it touches.
    struct MetricsBasis {
        std::int64_t photos = 0;  // the scope's photos signature
        std::int64_t reviewStatesSignature = 0;
        ImportFilter filter = ImportFilter::all;
        std::string sourceRootPath;
        std::string modelVersion;
        ImportItemRowJournal::Point point;
        ImportItemRowJournal::Point analysisPoint;
    };
    mutable ImportOverviewMetricsTally metricsTally_;
    mutable std::optional<MetricsBasis> metricsBasis_;
    // The completion counts row by row (keeper, ready for the model counted
    // for), so that marks and analyses written since recount only their rows.
    struct CompletionRows {
        std::vector<std::uint8_t> keeper;
        std::vector<std::uint8_t> ready;
        PrimaryReviewCompletionCounts counts;
        std::string modelVersion;
        ImportItemRowJournal::Point point;
        ImportItemRowJournal::Point analysisPoint;
    };
    mutable std::optional<CompletionRows> completionRows_;
    PrimaryReviewCompletionCounts countCompletion() const;
    ImportStatusStrip makeStatusStrip() const;

    // Shown photos and the values of one slice.
    mutable WorkspaceMemo<std::vector<ImportMediaItem>> visibleItems_;
    BestShotsCandidates bestShotsCandidates_;
    BurstScoreTools scoreTools_;
    OpenedBurstValues openedBurstValues_;
};

}  // namespace kelvora
