/*
 * Counts and classifies the cull's remaining work. Each photo is judged by
 * ImportPhotoScopes::needsAIAnalysis against its stored analysis, or a null pointer when it has
 * none. The per-burst helpers (pendingCount, pendingItems, reviewGroupNeedsMainReview) feed the
 * source-wide lists, the review readiness and the workflow guide. The toolbar metrics come from a
 * freshly built ImportOverviewMetricsTally, so they follow the same rule as the incremental tally.
 * No state is kept between calls; every result depends only on the arguments passed.
 */
#include "workspace/bursts/overview.h"

#include <algorithm>

#include "base/blank_text.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/review/import_burst_review_state_store.h"
#include "workspace/bursts/overview_metrics_tally.h"
#include "workspace/workspace_photo_scopes.h"

namespace kelvora::ImportOverview {

namespace {

// A photo absent from the map reaches needsAIAnalysis as a null pointer. A found pointer is
// borrowed from the map's entry, so it is valid only while analysesByID keeps that entry.
const ImportAIAnalysis* analysisOf(const ImportMediaItem& item, const ImportAIAnalysesByID& analysesByID) {
    const auto found = analysesByID.find(item.id);
    return found == analysesByID.end() ? nullptr : found->second.get();
}

}  // namespace

// The same test as pendingItems, counted without copying any photo.
std::int64_t pendingCount(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID,
                          const std::string& modelVersion, Date now) {
    std::int64_t count = 0;
    for (const auto& item : burst.items)
        if (ImportPhotoScopes::needsAIAnalysis(analysisOf(item, analysesByID), modelVersion, now)) ++count;
    return count;
}

ImportBurstReviewState reviewState(const ImportBurstSummary& burst, const ImportBurstReviewStates& states,
                                   const std::string& sourceRootPath) {
    // The early return skips building the record key, which is made from every item of the burst.
    if (states.empty()) return ImportBurstReviewState::notReviewed;
    // The key is built from the burst's items and the source root. A burst whose photos differ
    // from the stored record's therefore misses and reads as notReviewed.
    const auto found = states.find(ImportBurstReviewStateStore::key(burst.items, sourceRootPath));
    return found == states.end() ? ImportBurstReviewState::notReviewed : found->second;
}

std::vector<ImportMediaItem> pendingItems(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID,
                                          const std::string& modelVersion, Date now) {
    // The reuse rule itself, so that what the overview counts as pending is
    // exactly what an analysis run would take on.
    std::vector<ImportMediaItem> pending;
    for (const auto& item : burst.items)
        if (ImportPhotoScopes::needsAIAnalysis(analysisOf(item, analysesByID), modelVersion, now))
            pending.push_back(item);
    return pending;
}

bool reviewGroupNeedsMainReview(const ImportBurstSummary& burst, ImportBurstReviewState state,
                                const ImportAIAnalysesByID& analysesByID, const std::string& modelVersion, Date now) {
    // Any state other than reviewed needs review at once. A reviewed burst needs it again as soon
    // as one photo is pending; the loop stops at the first such photo.
    if (state != ImportBurstReviewState::reviewed) return true;
    for (const auto& item : burst.items)
        if (ImportPhotoScopes::needsAIAnalysis(analysisOf(item, analysesByID), modelVersion, now)) return true;
    return false;
}

ImportOverviewToolbarMetrics emptyMetrics() { return {}; }

ImportOverviewToolbarMetrics makeMetrics(std::int64_t totalPhotoCount, const std::vector<ImportBurstSummary>& allBursts,
                                         ImportItemsView allItems, const ImportAIAnalysesByID& analysesByID,
                                         const std::string& modelVersion, const ReviewStateLookup& reviewStateOf,
                                         Date now) {
    // One rule for the counts: the tally's, counted afresh and not kept.
    ImportOverviewMetricsTally tally;
    // The empty RowOf makes rebuild stop after the keeper count, with no row-to-burst map. This
    // tally is read once and dropped.
    tally.rebuild({totalPhotoCount, allBursts, allItems, analysesByID, modelVersion, reviewStateOf, now}, {});
    return tally.metrics();
}

std::vector<ImportMediaItem> allPendingAIItems(bool isScanning, const std::vector<ImportBurstSummary>& allBursts,
                                               const ImportAIAnalysesByID& analysesByID,
                                               const std::string& modelVersion, Date now) {
    // During a scan the result is empty rather than a partial list.
    if (isScanning) return {};
    std::vector<ImportMediaItem> pending;
    for (const auto& burst : allBursts) {
        auto items = pendingItems(burst, analysesByID, modelVersion, now);
        // Each burst's pending list is a fresh local, so its items are moved rather than copied.
        pending.insert(pending.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    }
    return pending;
}

std::int64_t currentAIReadyCount(ImportItemsView items, bool isScanning,
                                 const ImportAIAnalysesByID& analysesByID, const std::string& modelVersion, Date now) {
    if (items.empty()) return 0;
    // During a scan the photos are not judged one by one. The count is the size of the analysis
    // map, which may hold analyses of photos outside `items`.
    if (isScanning) return static_cast<std::int64_t>(analysesByID.size());
    std::int64_t ready = 0;
    for (const auto& item : items)
        if (!ImportPhotoScopes::needsAIAnalysis(analysisOf(item, analysesByID), modelVersion, now)) ++ready;
    return ready;
}

std::vector<ImportBurstSummary> pendingReviewBursts(bool isScanning, const std::vector<ImportBurstSummary>& allBursts,
                                                    const ReviewStateLookup& reviewStateOf,
                                                    const ImportAIAnalysesByID& analysesByID,
                                                    const std::string& modelVersion, Date now) {
    if (isScanning) return {};
    std::vector<ImportBurstSummary> pending;
    for (const auto& burst : allBursts)
        if (reviewGroupNeedsMainReview(burst, reviewStateOf(burst), analysesByID, modelVersion, now))
            pending.push_back(burst);
    return pending;
}

// The first matching case wins, in this order: no source, scanning, an active run, pending
// analysis, bursts pending review, keepers, and finally done.
ImportCullWorkflowGuide workflowGuide(const WorkflowGuideInputs& inputs) {
    using Guide = ImportCullWorkflowGuide;
    // A blank stored root path counts as no source at all.
    const bool hasSource = !isBlankText(inputs.rootPath);
    if (!inputs.hasItems) {
        if (!hasSource) return Guide::chooseSourceStep();
        return inputs.isScanning ? Guide::scanningStep() : Guide::scanStep();
    }
    // With photos present, a running scan takes precedence over any analysis run.
    if (inputs.isScanning) return hasSource ? Guide::scanningStep() : Guide::chooseSourceStep();
    if (inputs.aiProgress.isActive) {
        if (!hasSource) return Guide::chooseSourceStep();
        const std::int64_t left = inputs.aiProgress.total - inputs.aiProgress.processed;
        // For example, 40 total and 25 processed leaves 15. The ready callback runs only when at
        // least one photo is left and the callback is set; otherwise R is 0.
        const std::int64_t ready = left >= 1 && inputs.readyCountDuringRun ? inputs.readyCountDuringRun() : 0;
        return Guide::analyzingStep(left, ready);
    }
    // The metrics callback is read before the source check, so it runs even when the source is
    // blank.
    const auto metrics = inputs.metrics ? inputs.metrics() : std::nullopt;
    if (!hasSource) return Guide::chooseSourceStep();
    // Neither a scan nor a run is active, so the metrics exist; without them
    // there is nothing to count, as for a scope without photos.
    if (!metrics || metrics->totalPhotoCount == 0) return Guide::scanStep();
    if (metrics->pendingAIPhotoCount >= 1) {
        // If nothing is analysed yet, the run starts from scratch. Otherwise, for example, 12
        // pending with 30 analysed gives aiFinishingStep(12, 30).
        if (metrics->rankingScorecard.analyzedPhotoCount <= 0)
            return Guide::aiStartingStep(metrics->pendingAIPhotoCount);
        return Guide::aiFinishingStep(metrics->pendingAIPhotoCount, metrics->rankingScorecard.analyzedPhotoCount);
    }
    // Review outranks export. The keeper count is shown only once every burst is reviewed and
    // fully analysed.
    if (metrics->pendingReviewBurstCount >= 1) return Guide::startReviewStep();
    if (metrics->keeperCount >= 1) return Guide::reviewAndExportStep(metrics->keeperCount);
    return Guide::cullCompleteStep();
}

ImportBurstReviewReadiness reviewReadiness(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID,
                                           const std::string& modelVersion, Date now,
                                           const std::optional<std::string>& queuedBurstID, bool aiRunActive) {
    using Kind = ImportBurstReviewReadiness::Kind;
    const std::int64_t pending = pendingCount(burst, analysesByID, modelVersion, now);
    // With nothing pending the burst is ready, whether or not it is queued.
    if (pending == 0) return {Kind::ready, 0};
    // A queued burst matched by id reads as queued even while another run is active.
    if (queuedBurstID && *queuedBurstID == burst.id) return {Kind::queued, pending};
    if (aiRunActive) return {Kind::analyzing, pending};
    return {Kind::needsAnalysis, pending};
}

std::optional<std::string> burstAnalysisProgressTitle(const std::optional<ImportBurstSummary>& openedBurst) {
    if (!openedBurst) return std::nullopt;
    const auto count = static_cast<std::int64_t>(openedBurst->items.size());
    const std::int64_t analyzed = openedBurst->analyzedCount;
    // For example, 8 photos with none analysed give "8 AI pending", 3 of 8 analysed give "5 AI
    // left", and all 8 give none. An empty burst also gives none.
    if (analyzed == 0 && count > 0) return std::to_string(count) + " AI pending";
    if (analyzed > 0 && analyzed < count) return std::to_string(count - analyzed) + " AI left";
    return std::nullopt;
}

ImportBurstAnalysisProgressColor burstAnalysisProgressColor(const std::optional<ImportBurstSummary>& openedBurst) {
    if (!openedBurst) return ImportBurstAnalysisProgressColor::secondary;
    // Unlike the title, an empty burst with nothing analysed shows orange rather than nothing.
    if (openedBurst->analyzedCount == 0) return ImportBurstAnalysisProgressColor::orange;
    if (openedBurst->analyzedCount < static_cast<std::int64_t>(openedBurst->items.size()))
        return ImportBurstAnalysisProgressColor::yellow;
    return ImportBurstAnalysisProgressColor::green;
}

}  // namespace kelvora::ImportOverview
