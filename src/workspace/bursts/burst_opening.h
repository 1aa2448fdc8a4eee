#pragma once
// BurstOpening: opening and closing the workspace's one opened burst, the
// 900 ms background warm-up that follows an opening, the preparation of the
// burst's analysis (start it, queue it behind a running run, or wait for the
// scan to end) and the two performance lines of an opening.
//
// Opening selects the burst's first photo to review, freezes the order of
// previous/next moves, asks for the previews of the first 24 rail photos at
// once and schedules the warm-up of the rest. Closing returns to Photo
// Review (whose opening check decides what stays open) or to Best Shots,
// which shows at once while the opened-burst state is dismantled 2.5 s
// later (an opening within those 2.5 s cancels the teardown).
//
// Main thread only. The waits are Scheduler tasks that re-check their
// handle on the main thread. Owned by the bursts slice; its collaborators
// must outlive it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_burst_top_limit.h"
#include "engine/core/import_media_item.h"
#include "base/main_thread_timer.h"
#include "engine/sources/import_preview_work.h"
#include "workspace/import_view_values.h"

namespace kelvora {

class BurstsSlice;
class ImportViewCaches;
class ReviewRailWarmup;
class Scheduler;
class ScannerView;
class SelvaneSettingsStore;
class WorkspaceModel;

// The Photo Review surfaces' preview work that the warm-up waits for: the
// batched rail requests and the neighbouring bursts' rails. Both call `done`
// on the main thread when they finish or stop. The default does nothing and
// calls `done` at once.
class OpenedBurstPreviewWarmup {
public:
    virtual ~OpenedBurstPreviewWarmup() = default;
    virtual void requestRailRawPreviewsInBatches(const std::vector<ImportMediaItem>& items,
                                                 ImportTaskPriority priority, std::stop_token stop,
                                                 std::function<void()> done);
    virtual void warmUpNeighborPhotoRailsForKeyboardNavigation(std::stop_token stop, std::function<void()> done);
};

class BurstOpening {
public:
    static constexpr std::size_t openingPreviewCount = 24;
    static constexpr std::size_t leftOutExpandedMaximumPhotos = 80;
    static constexpr std::chrono::nanoseconds warmupDelay{900'000'000};
    static constexpr std::chrono::nanoseconds teardownDelay{2'500'000'000};

    struct Collaborators {
        BurstsSlice& bursts;
        WorkspaceModel& model;
        ScannerView& scanner;
        SelvaneSettingsStore& store;
        ImportViewCaches& caches;
        // The rails' geometry (made on first use by its owner).
        std::function<ReviewRailWarmup&()> railWarmup;
    };

    // What opening asks of other parts of the workspace; empty functions do nothing.
    struct Hooks {
        // The secondary review's burst inspector follows the new selection.
        std::function<void(bool autoAnalyzeIfNeeded)> syncSecondaryBurstInspectorForCurrentSelectionIfNeeded;
        // The analysis scheduling: an opening is an interaction, and its
        // burst's analysis starts as automatic analysis or as a request of its own.
        std::function<void()> notePhotoReviewInteractionForAI;
        std::function<bool(std::string_view source)> startAutomaticAIAnalysis;
        std::function<void(const std::vector<ImportPhotoID>& ids, bool force, std::string_view source)> analyzeAIItems;
        // Photo Review's opening check (closing back to Photo Review runs it, forced).
        std::function<void(bool force, bool allowDuringScan)> ensurePrimaryPhotoReviewOpened;
    };

    BurstOpening(Collaborators collaborators, Scheduler& scheduler);
    ~BurstOpening();
    BurstOpening(const BurstOpening&) = delete;
    BurstOpening& operator=(const BurstOpening&) = delete;

    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    // Replaces the preview warm-up (null: the default that does nothing).
    void setPreviewWarmup(std::shared_ptr<OpenedBurstPreviewWarmup> warmup);

    // Opens `burst`; `summaries` is the list previous/next moves follow.
    void openBurst(const ImportBurstSummary& burst, const std::vector<ImportBurstSummary>& summaries,
                   const std::string& source, bool preserveTopLimitOverride, bool autoAnalyzeIfNeeded);
    // A keyboard move's opening (source "open", the top-limit override kept,
    // analysis prepared). A move within `heldKeyPause` of the previous one
    // is a held key: its burst opens at once, but the analysis preparation
    // (which restarts a paused run over every pending photo) waits until the
    // keys pause, then runs once for the burst open then. The navigation
    // note still pauses a running analysis at the first key, so no results
    // arrive while the keys repeat.
    void openBurstByKey(const ImportBurstSummary& burst, const std::vector<ImportBurstSummary>& summaries);
    static constexpr std::chrono::milliseconds heldKeyPause{150};
    // By id in `summaries` (source "queue"); nothing when no summary has the id.
    void openBurst(const std::string& burstID, const std::vector<ImportBurstSummary>& summaries,
                   bool autoAnalyzeIfNeeded);
    // By id in Photo Review's burst list (source "open").
    void openBurst(const std::string& burstID, bool preserveTopLimitOverride, bool autoAnalyzeIfNeeded);
    // Towards `returningTo`, or the surface the burst was opened from.
    void closeBurst(std::optional<ImportReviewSurfaceMode> returningTo);
    // Opens the first burst that still needs review ("No bursts need review." otherwise).
    void startPendingBurstReview();
    // The burst `delta` places from the opened one in its navigation list, with that list.
    std::optional<std::pair<ImportBurstSummary, std::vector<ImportBurstSummary>>> openedBurstMoveTarget(
        std::int64_t delta) const;

    void scheduleOpenedBurstBackgroundWarmup(std::vector<ImportMediaItem> items, const std::string& burstID);
    void cancelOpenedBurstBackgroundWarmup();
    void prepareBurstAIForReview(const ImportBurstSummary& burst);
    // Asks the scanner for the preview of each distinct photo whose current
    // copy has none yet; returns how many were asked for.
    std::int64_t requestRailRawPreviews(const std::vector<ImportMediaItem>& items, ImportTaskPriority priority);

    void logOpenedBurstPerformance(const ImportBurstSummary& burst, const std::string& source);
    void logOpenedBurstTransition(const ImportBurstSummary& burst, const std::string& source,
                                  const std::optional<std::string>& previousID, std::int64_t summaryCount,
                                  std::uint64_t startedAtUptimeNanoseconds);

private:
    void closeBurstBackToBestShots();
    void scheduleDeferredOpenedBurstCleanup();
    void cancelDeferredOpenedBurstCleanup();
    ImportBurstTopLimit storedBurstTopLimit() const;
    std::vector<ImportMediaItem> photoRailItems(const ImportBurstSummary& burst) const;
    std::int64_t visibleCountForLog(const ImportBurstSummary& burst) const;

    Collaborators c_;
    Scheduler& scheduler_;
    Hooks hooks_;
    std::shared_ptr<OpenedBurstPreviewWarmup> warmup_;
    // The analysis preparation a held key left for the pause, and when the
    // last keyboard move opened its burst.
    MainThreadTimer heldPreparation_;
    std::optional<std::uint64_t> lastKeyOpeningNs_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelvora
