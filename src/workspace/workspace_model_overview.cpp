// WorkspaceModel: the overview metrics and pending-work counts, the
// next-step guide, burst readiness and the status strip.
#include "workspace/workspace_model.h"

#include "engine/review/import_burst_type_classifier.h"
#include "engine/runtime/build_info.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_photo_scopes.h"
#include "workspace/position/position_state.h"

namespace kelvora {

// Returns the cached metrics when the key still matches. With allowBuild false a stale key yields
// nullopt, so a caller can show only what is already counted. Otherwise the tally is updated in
// place or rebuilt, and the result is stored as the new cached value.
std::optional<ImportOverviewToolbarMetrics> WorkspaceModel::overviewToolbarMetrics(bool allowBuild) const {
    // No metrics while a scan or an analysis run is active, cached or not.
    if (scanner_.aiProgress().isActive || scanner_.isScanning()) return std::nullopt;
    // An empty list gives the empty metrics, not nullopt, and leaves the cache and the tally
    // untouched.
    if (scanner_.list().empty()) return ImportOverview::emptyMetrics();
    const std::string modelVersion = currentModelVersion();
    const auto& settings = store_.settings();
    // The summary signature signs the scope's photos with their analyses, the
    // very list the overview's bursts are grouped from, so a mark or an
    // analysis reaches the metrics at once, whichever list was grouped last.
    const ImportOverviewToolbarMetricsCache::CacheKey key{dateMatchedSignatures().list,
                                                          ImportReviewStateSignature::make(burstsState_.burstReviewStates),
                                                          burstsState_.filter, settings.rootPath, modelVersion};
    auto& cache = caches_.overviewToolbarMetricsCache;
    // A hit needs both an equal key and stored metrics, so a key saved without metrics still
    // counts again.
    if (cache.cachedKey == key && cache.cachedMetrics) return cache.cachedMetrics;
    if (!allowBuild) return std::nullopt;
    const auto& bursts = allBurstSummaries();
    const ImportItemsView items = scanner_.list();
    // The tally calls this per burst. Review states come from burstsState_ keyed by the configured
    // root path, the same data that the key's review-state signature is made from.
    const ImportOverview::ReviewStateLookup reviewStateOf = [this](const ImportBurstSummary& burst) {
        return reviewState(burst);
    };
    // The first input is the date-matched item count, converted to a signed 64-bit value.
    const ImportOverviewMetricsTally::Inputs inputs{static_cast<std::int64_t>(dateMatchedItems().size()),
                                                    bursts,
                                                    items,
                                                    scanner_.aiAnalyses(),
                                                    modelVersion,
                                                    reviewStateOf,
                                                    now()};
    // The basis records both journals' current points, so that the next call can ask which rows
    // changed after this one.
    MetricsBasis basis{dateMatchedSignatures().photos,
                       key.reviewStatesSignature,
                       key.filter,
                       key.sourceRootPath,
                       modelVersion,
                       journal_.now(),
                       analysisJournal_.now()};
    // The same photos grouped into the same bursts at the same places, with
    // every other input unchanged: only the bursts holding rows marked or
    // analysed since are counted again (and every burst's review state when
    // those changed). Anything else counts afresh.
    bool counted = false;
    // The review-state signature is left out of this test on purpose. A change there keeps the
    // incremental path and only triggers the review-state recount below.
    if (const auto& held = metricsBasis_; core_.isMemoizationEnabled() && held && held->photos == basis.photos &&
                                          held->filter == basis.filter &&
                                          held->sourceRootPath == basis.sourceRootPath &&
                                          held->modelVersion == basis.modelVersion &&
                                          metricsTally_.describes(bursts, items)) {
        // Both journals must answer for the held points. If either yields nothing, the update is
        // dropped and a full rebuild follows.
        const auto marked = journal_.rowsSince(held->point);
        const auto analysed = analysisJournal_.rowsSince(held->analysisPoint);
        if (marked && analysed) {
            metricsTally_.update(inputs, *marked, *analysed);
            if (held->reviewStatesSignature != basis.reviewStatesSignature) metricsTally_.recountReviewStates(inputs);
            counted = true;
        }
    }
    // A full rebuild gets a lookup from photo id to scanner index, because it cannot rely on the
    // row positions the tally held.
    if (!counted)
        metricsTally_.rebuild(inputs, [this](const std::filesystem::path& id) { return scanner_.index(id); });
    // The basis is replaced on both paths, so the next call's rowsSince starts from this point.
    metricsBasis_ = std::move(basis);
    cache.cachedKey = key;
    cache.cachedMetrics = metricsTally_.metrics();
    return cache.cachedMetrics;
}

// Prefers the metrics' counts and builds them if needed. When no metrics exist (a scan or run is
// active), the classifier counts directly. During a scan it gets an empty burst list from the
// static empty vector.
std::map<ImportBurstTriageBucket, std::int64_t> WorkspaceModel::burstTypeCounts() const {
    if (auto metrics = overviewToolbarMetrics(true)) return metrics->burstTypeCounts;
    static const std::vector<ImportBurstSummary> none;
    return ImportBurstTypeClassifier::counts(scanner_.isScanning() ? none : allBurstSummaries(), scanner_.aiAnalyses(),
                                             currentModelVersion());
}

// Empty while scanning, because the burst grouping is not final then.
std::vector<ImportMediaItem> WorkspaceModel::allPendingAIItems() const {
    if (scanner_.isScanning()) return {};
    return ImportOverview::allPendingAIItems(false, allBurstSummaries(), scanner_.aiAnalyses(), currentModelVersion(),
                                             now());
}

std::int64_t WorkspaceModel::currentAIReadyCount() const { return primaryReviewCompletionCounts().aiReadyCount; }

// Memoised through core_ against the scanner's items, analyses, scanning flag and the model
// version. countCompletion runs only when this memo decides those inputs moved.
const WorkspaceModel::PrimaryReviewCompletionCounts& WorkspaceModel::primaryReviewCompletionCounts() const {
    return completionCounts_.get(
        core_, {ScannerField::items, ScannerField::aiAnalyses, ScannerField::isScanning, WorkspaceMemoInput::modelVersion()},
        [this] { return countCompletion(); });
}

// Keeps a 0/1 keeper flag and a 0/1 ready flag per row in completionRows_, and moves the totals by
// the difference whenever a row's flags are read again.
WorkspaceModel::PrimaryReviewCompletionCounts WorkspaceModel::countCompletion() const {
    const auto& items = scanner_.list();
    // During a scan or with no items, the per-row state is discarded so the next full count starts
    // clean. Keepers are tallied directly, and the ready count is taken from ImportOverview with
    // an empty model version.
    if (items.empty() || scanner_.isScanning()) {
        completionRows_.reset();
        PrimaryReviewCompletionCounts counts;
        for (const auto& item : items)
            if (item.isKeeper()) ++counts.keeperCount;
        counts.aiReadyCount = ImportOverview::currentAIReadyCount(items, scanner_.isScanning(), scanner_.aiAnalyses(),
                                                                  std::string(), now());
        return counts;
    }
    const std::string modelVersion = currentModelVersion();
    const Date at = now();
    const auto& analyses = scanner_.aiAnalyses();
    auto& rows = completionRows_;
    // Adds the new flag minus the stored one. For example, a row stored as keeper 1 that is no
    // longer a keeper moves keeperCount by 0 - 1 = -1. Recounting a row twice therefore never
    // double-counts it.
    const auto recount = [&](std::size_t row) {
        const auto& item = items[row];
        const auto found = analyses.find(item.id);
        const std::uint8_t keeper = item.isKeeper() ? 1 : 0;
        // Ready means no analysis is needed for the current model. A row without an analysis
        // passes nullptr.
        const std::uint8_t ready =
            ImportPhotoScopes::needsAIAnalysis(found == analyses.end() ? nullptr : found->second.get(), modelVersion, at)
                ? 0
                : 1;
        rows->counts.keeperCount += static_cast<std::int64_t>(keeper) - rows->keeper[row];
        rows->counts.aiReadyCount += static_cast<std::int64_t>(ready) - rows->ready[row];
        rows->keeper[row] = keeper;
        rows->ready[row] = ready;
    };
    // The same rows for the same model: only the rows marked or analysed since are read.
    if (core_.isMemoizationEnabled() && rows && rows->modelVersion == modelVersion &&
        rows->keeper.size() == items.size()) {
        const auto marked = journal_.rowsSince(rows->point);
        const auto analysed = analysisJournal_.rowsSince(rows->analysisPoint);
        if (marked && analysed) {
            // A row listed by both journals is read twice, which the delta update makes harmless.
            // Indices outside the current list are skipped.
            for (const auto& changed : {*marked, *analysed})
                for (const int row : changed)
                    if (row >= 0 && static_cast<std::size_t>(row) < items.size()) recount(static_cast<std::size_t>(row));
            // The points move forward so that the next call sees only rows changed after this one.
            rows->point = journal_.now();
            rows->analysisPoint = analysisJournal_.now();
            return rows->counts;
        }
    }
    // All flags and totals start at zero, so each recount adds a row's flags exactly once. For
    // example, three rows with two keepers give keeperCount 2.
    rows = CompletionRows{std::vector<std::uint8_t>(items.size(), 0), std::vector<std::uint8_t>(items.size(), 0), {},
                          modelVersion, journal_.now(), analysisJournal_.now()};
    for (std::size_t row = 0; row < items.size(); ++row) recount(row);
    return rows->counts;
}

ImportBurstReviewState WorkspaceModel::reviewState(const ImportBurstSummary& burst) const {
    return ImportOverview::reviewState(burst, burstsState_.burstReviewStates, store_.settings().rootPath);
}

bool WorkspaceModel::reviewGroupNeedsMainReview(const ImportBurstSummary& burst,
                                                const std::string& currentAIModelVersion) const {
    return ImportOverview::reviewGroupNeedsMainReview(burst, reviewState(burst), scanner_.aiAnalyses(),
                                                      currentAIModelVersion, now());
}

// The current model version is read again for each burst. The result keeps the order of
// allBurstSummaries.
std::vector<ImportBurstSummary> WorkspaceModel::pendingReviewBursts() const {
    if (scanner_.isScanning()) return {};
    std::vector<ImportBurstSummary> pending;
    for (const auto& burst : allBurstSummaries())
        if (reviewGroupNeedsMainReview(burst, currentModelVersion())) pending.push_back(burst);
    return pending;
}

// Inputs that are costly to compute are passed as closures, so ImportOverview::workflowGuide
// decides whether to count metrics or the ready figure at all.
ImportCullWorkflowGuide WorkspaceModel::workflowGuide() const {
    ImportOverview::WorkflowGuideInputs inputs;
    const std::string& rootPath = store_.settings().rootPath;
    inputs.rootPath = rootPath;
    inputs.hasItems = !scanner_.list().empty();
    inputs.isScanning = scanner_.isScanning();
    inputs.aiProgress = scanner_.aiProgress();
    // While a run is active no metrics exist; R is the completion screen's "AI ready" figure.
    inputs.readyCountDuringRun = [this] { return currentAIReadyCount(); };
    // Passes allowBuild true, so the guide may trigger a full count when the cache is stale.
    inputs.metrics = [this] { return overviewToolbarMetrics(true); };
    return ImportOverview::workflowGuide(inputs);
}

// The queued burst id is passed only when an analysis is queued, and the active-run flag is passed
// alongside it.
ImportBurstReviewReadiness WorkspaceModel::reviewReadiness(const ImportBurstSummary& burst) const {
    const auto& queued = burstsState_.queuedBurstAIAnalysis;
    return ImportOverview::reviewReadiness(burst, scanner_.aiAnalyses(), currentModelVersion(), now(),
                                           queued ? std::optional<std::string>(queued->burstID) : std::nullopt,
                                           scanner_.aiProgress().isActive);
}

// Both the title and the color are derived from the opened burst alone.
std::optional<std::string> WorkspaceModel::burstAnalysisProgressTitle() const {
    return ImportOverview::burstAnalysisProgressTitle(openedBurst());
}

ImportBurstAnalysisProgressColor WorkspaceModel::burstAnalysisProgressColor() const {
    return ImportOverview::burstAnalysisProgressColor(openedBurst());
}

// Outside a scan or run, the strip is memoised on the listed scanner fields, the settings and the
// opened burst id.
ImportStatusStrip WorkspaceModel::statusStrip() const {
    // The progress lines of a scan or a run read the clock: those are built afresh.
    if (scanner_.isScanning() || scanner_.aiProgress().isActive) return makeStatusStrip();
    return statusStrip_.get(core_,
                            {ScannerField::items, ScannerField::aiAnalyses, ScannerField::isScanning,
                             ScannerField::status, ScannerField::previewProgress, ScannerField::aiProgress,
                             WorkspaceMemoInput::settings(), PositionField::openedBurstID},
                            [this] { return makeStatusStrip(); });
}

// Stamps now() into the inputs, so a memoised strip keeps the time of its build until one of the
// memo inputs changes.
ImportStatusStrip WorkspaceModel::makeStatusStrip() const {
    ImportStatusStripInputs inputs;
    inputs.photos = scanner_.list();
    inputs.analysisCount = static_cast<std::int64_t>(scanner_.aiAnalyses().size());
    inputs.isScanning = scanner_.isScanning();
    inputs.status = scanner_.status();
    inputs.scanProgress = scanner_.scanProgress();
    inputs.previewProgress = scanner_.previewProgress();
    inputs.aiProgress = scanner_.aiProgress();
    inputs.analysisProgress = analysisProgress_;
    inputs.rootPath = store_.settings().rootPath;
    inputs.hasOpenedBurst = positionState_.openedBurstID.has_value();
    inputs.appName = BuildInfo::appName();
    inputs.now = now();
    return ImportStatusStripTexts::make(inputs);
}

// Only preview and analysis progress count as background tasks. A scan alone does not make this
// return true.
bool WorkspaceModel::hasBackgroundTasks() const {
    return ImportStatusStripTexts::hasBackgroundTasks(scanner_.previewProgress(), scanner_.aiProgress());
}

}  // namespace kelvora
