// WorkspaceModel: the overview metrics and pending-work counts, the
// next-step guide, burst readiness and the status strip.
#include "workspace/workspace_model.h"

#include "engine/review/import_burst_type_classifier.h"
#include "engine/runtime/build_info.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/position/position_state.h"

namespace kelvora {

std::optional<ImportOverviewToolbarMetrics> WorkspaceModel::overviewToolbarMetrics(bool allowBuild) const {
    // No metrics while a scan or an analysis run is active, cached or not.
    if (scanner_.aiProgress().isActive || scanner_.isScanning()) return std::nullopt;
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
    if (cache.cachedKey == key && cache.cachedMetrics) return cache.cachedMetrics;
    if (!allowBuild) return std::nullopt;
    // The burst-type counts read no marks: after a mark-only change (the
    // scope's structure and every other key part unchanged) they are kept.
    const std::int64_t structure = dateMatchedSignatures().structure;
    const std::map<ImportBurstTriageBucket, std::int64_t>* knownCounts = nullptr;
    if (core_.isMemoizationEnabled() && cache.cachedKey && cache.cachedMetrics && metricsStructure_ == structure &&
        cache.cachedKey->reviewStatesSignature == key.reviewStatesSignature && cache.cachedKey->filter == key.filter &&
        cache.cachedKey->sourceRootPath == key.sourceRootPath && cache.cachedKey->modelVersion == key.modelVersion)
        knownCounts = &cache.cachedMetrics->burstTypeCounts;
    auto metrics = ImportOverview::makeMetrics(
        static_cast<std::int64_t>(dateMatchedItems().size()), allBurstSummaries(), scanner_.list(),
        scanner_.aiAnalyses(), modelVersion, [this](const ImportBurstSummary& burst) { return reviewState(burst); },
        now(), knownCounts);
    cache.cachedKey = key;
    cache.cachedMetrics = std::move(metrics);
    metricsStructure_ = structure;
    return cache.cachedMetrics;
}

std::map<ImportBurstTriageBucket, std::int64_t> WorkspaceModel::burstTypeCounts() const {
    if (auto metrics = overviewToolbarMetrics(true)) return metrics->burstTypeCounts;
    static const std::vector<ImportBurstSummary> none;
    return ImportBurstTypeClassifier::counts(scanner_.isScanning() ? none : allBurstSummaries(), scanner_.aiAnalyses(),
                                             currentModelVersion());
}

std::vector<ImportMediaItem> WorkspaceModel::allPendingAIItems() const {
    if (scanner_.isScanning()) return {};
    return ImportOverview::allPendingAIItems(false, allBurstSummaries(), scanner_.aiAnalyses(), currentModelVersion(),
                                             now());
}

std::int64_t WorkspaceModel::currentAIReadyCount() const { return primaryReviewCompletionCounts().aiReadyCount; }

const WorkspaceModel::PrimaryReviewCompletionCounts& WorkspaceModel::primaryReviewCompletionCounts() const {
    return completionCounts_.get(
        core_, {ScannerField::items, ScannerField::aiAnalyses, ScannerField::isScanning, WorkspaceMemoInput::modelVersion()},
        [this] {
            PrimaryReviewCompletionCounts counts;
            const auto& items = scanner_.list();
            if (items.empty()) return counts;
            for (const auto& item : items)
                if (item.isKeeper()) ++counts.keeperCount;
            counts.aiReadyCount = ImportOverview::currentAIReadyCount(
                items, scanner_.isScanning(), scanner_.aiAnalyses(),
                scanner_.isScanning() ? std::string() : currentModelVersion(), now());
            return counts;
        });
}

ImportBurstReviewState WorkspaceModel::reviewState(const ImportBurstSummary& burst) const {
    return ImportOverview::reviewState(burst, burstsState_.burstReviewStates, store_.settings().rootPath);
}

bool WorkspaceModel::reviewGroupNeedsMainReview(const ImportBurstSummary& burst,
                                                const std::string& currentAIModelVersion) const {
    return ImportOverview::reviewGroupNeedsMainReview(burst, reviewState(burst), scanner_.aiAnalyses(),
                                                      currentAIModelVersion, now());
}

std::vector<ImportBurstSummary> WorkspaceModel::pendingReviewBursts() const {
    if (scanner_.isScanning()) return {};
    std::vector<ImportBurstSummary> pending;
    for (const auto& burst : allBurstSummaries())
        if (reviewGroupNeedsMainReview(burst, currentModelVersion())) pending.push_back(burst);
    return pending;
}

ImportCullWorkflowGuide WorkspaceModel::workflowGuide() const {
    ImportOverview::WorkflowGuideInputs inputs;
    const std::string& rootPath = store_.settings().rootPath;
    inputs.rootPath = rootPath;
    inputs.hasItems = !scanner_.list().empty();
    inputs.isScanning = scanner_.isScanning();
    inputs.aiProgress = scanner_.aiProgress();
    // While a run is active no metrics exist; R is the completion screen's "AI ready" figure.
    inputs.readyCountDuringRun = [this] { return currentAIReadyCount(); };
    inputs.metrics = [this] { return overviewToolbarMetrics(true); };
    return ImportOverview::workflowGuide(inputs);
}

ImportBurstReviewReadiness WorkspaceModel::reviewReadiness(const ImportBurstSummary& burst) const {
    const auto& queued = burstsState_.queuedBurstAIAnalysis;
    return ImportOverview::reviewReadiness(burst, scanner_.aiAnalyses(), currentModelVersion(), now(),
                                           queued ? std::optional<std::string>(queued->burstID) : std::nullopt,
                                           scanner_.aiProgress().isActive);
}

std::optional<std::string> WorkspaceModel::burstAnalysisProgressTitle() const {
    return ImportOverview::burstAnalysisProgressTitle(openedBurst());
}

ImportBurstAnalysisProgressColor WorkspaceModel::burstAnalysisProgressColor() const {
    return ImportOverview::burstAnalysisProgressColor(openedBurst());
}

ImportStatusStrip WorkspaceModel::statusStrip() const {
    // The progress lines of a scan or a run read the clock: those are built afresh.
    if (scanner_.isScanning() || scanner_.aiProgress().isActive) return makeStatusStrip();
    return statusStrip_.get(core_,
                            {ScannerField::items, ScannerField::aiAnalyses, ScannerField::isScanning,
                             ScannerField::status, ScannerField::previewProgress, ScannerField::aiProgress,
                             WorkspaceMemoInput::settings(), PositionField::openedBurstID},
                            [this] { return makeStatusStrip(); });
}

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

bool WorkspaceModel::hasBackgroundTasks() const {
    return ImportStatusStripTexts::hasBackgroundTasks(scanner_.previewProgress(), scanner_.aiProgress());
}

}  // namespace kelvora
