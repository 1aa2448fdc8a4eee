#pragma once
// The overview's counts of work still to do (pending analyses, bursts that
// still need review, keepers, burst-type counts), the next-step guide of the
// cull and each burst's readiness for review, as pure functions over the
// scanner's photos and analyses, the burst lists and the review states. The
// workspace model caches the metrics and calls the rest on each read.
// Pure; main thread in practice. Every call that judges an analysis takes
// the current model version and `now` from its caller.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/analysis/import_cull_workflow_guide.h"
#include "engine/core/import_burst_triage_bucket.h"
#include "engine/core/import_media_item.h"
#include "engine/core/import_progress.h"
#include "engine/review/import_burst_review_state_store.h"
#include "workspace/import_items_view.h"
#include "workspace/import_view_caches.h"

namespace kelvora {

// Review states the workspace loaded, by review-state record key.
using ImportBurstReviewStates = std::map<std::string, ImportBurstReviewState>;

// A burst's readiness for review: ready, or its pending photo count with
// whether it is queued for analysis, being analysed or waiting.
struct ImportBurstReviewReadiness {
    enum class Kind { needsAnalysis, queued, analyzing, ready };
    Kind kind = Kind::ready;
    std::int64_t pendingCount = 0;

    bool isReady() const { return kind == Kind::ready; }
    bool operator==(const ImportBurstReviewReadiness&) const = default;
};

// The opened burst's analysis progress colour, as a role the widget layer
// maps onto its palette.
enum class ImportBurstAnalysisProgressColor { secondary, orange, yellow, green };

namespace ImportOverview {

using ReviewStateLookup = std::function<ImportBurstReviewState(const ImportBurstSummary&)>;

// The review state of a burst: the entry of `states` under the burst's
// record key with `sourceRootPath` as the source identity, else notReviewed.
// Hashes nothing when `states` is empty.
ImportBurstReviewState reviewState(const ImportBurstSummary& burst, const ImportBurstReviewStates& states,
                                   const std::string& sourceRootPath);

// The number of the burst's photos that still need an analysis (force off).
std::int64_t pendingCount(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID,
                          const std::string& modelVersion, Date now);

// The burst's photos that still need an analysis (force off), in burst order.
std::vector<ImportMediaItem> pendingItems(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID,
                                          const std::string& modelVersion, Date now);

// True unless the burst is reviewed and none of its photos still needs an
// analysis for `modelVersion`.
bool reviewGroupNeedsMainReview(const ImportBurstSummary& burst, ImportBurstReviewState state,
                                const ImportAIAnalysesByID& analysesByID, const std::string& modelVersion, Date now);

// Zero counts and empty burst-type counts: the metrics of an empty source.
ImportOverviewToolbarMetrics emptyMetrics();

// Counts the metrics: `totalPhotoCount` photos in the scope, the bursts of
// the overview (`allBursts`), the keepers of `allItems` (the whole source).
ImportOverviewToolbarMetrics makeMetrics(std::int64_t totalPhotoCount, const std::vector<ImportBurstSummary>& allBursts,
                                         ImportItemsView allItems, const ImportAIAnalysesByID& analysesByID,
                                         const std::string& modelVersion, const ReviewStateLookup& reviewStateOf,
                                         Date now);

// The pending photos of every burst, burst after burst; empty while scanning.
std::vector<ImportMediaItem> allPendingAIItems(bool isScanning, const std::vector<ImportBurstSummary>& allBursts,
                                               const ImportAIAnalysesByID& analysesByID,
                                               const std::string& modelVersion, Date now);

// Photos whose analysis is ready for the current model: 0 without photos;
// while scanning, the number of stored analyses; otherwise the photos whose
// analysis can be reused (force off).
std::int64_t currentAIReadyCount(ImportItemsView items, bool isScanning,
                                 const ImportAIAnalysesByID& analysesByID, const std::string& modelVersion, Date now);

// The bursts that still need the main review, in order; empty while scanning.
std::vector<ImportBurstSummary> pendingReviewBursts(bool isScanning, const std::vector<ImportBurstSummary>& allBursts,
                                                    const ReviewStateLookup& reviewStateOf,
                                                    const ImportAIAnalysesByID& analysesByID,
                                                    const std::string& modelVersion, Date now);

// ---------------------------------------------------------------- guide
struct WorkflowGuideInputs {
    std::string_view rootPath;  // the settings' source, as stored
    bool hasItems = false;
    bool isScanning = false;
    ImportAIProgress aiProgress;
    // Read only while a run is active: the R of "N photos left; R ready".
    std::function<std::int64_t()> readyCountDuringRun;
    // Read only when neither a scan nor a run is active; always present then.
    std::function<std::optional<ImportOverviewToolbarMetrics>()> metrics;
};

// The next step of the cull.
ImportCullWorkflowGuide workflowGuide(const WorkflowGuideInputs& inputs);

// The burst's readiness: ready without pending photos; else queued when it is
// the queued burst, analysing while a run is active, else needs analysis.
ImportBurstReviewReadiness reviewReadiness(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID,
                                           const std::string& modelVersion, Date now,
                                           const std::optional<std::string>& queuedBurstID, bool aiRunActive);

// "N AI pending" with nothing analysed, "N AI left" part way; none without an
// opened burst or with every photo analysed.
std::optional<std::string> burstAnalysisProgressTitle(const std::optional<ImportBurstSummary>& openedBurst);
ImportBurstAnalysisProgressColor burstAnalysisProgressColor(const std::optional<ImportBurstSummary>& openedBurst);

}  // namespace ImportOverview

}  // namespace kelvora
