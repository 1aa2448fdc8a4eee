/*
 * Connects an `ImportScanner` to an analysis-run controller and a feedback recorder, both built
 * over this object as their `AnalysisRunHost`, so every read or write they make of items,
 * analyses, progress and status goes to the scanner. `install` builds the instance and registers
 * it with the scanner. Before each run and each feedback record, `refreshServices` copies the
 * scanner's current model-pack provider, preloader and analyzer into the controller's services,
 * because the scanner may swap them between calls. `currentCachedAIAnalyses` runs on the scan's
 * background thread and looks up reusable stored analyses through pointers to the list's photos.
 */
#include "scanner/scanner_analysis_runs.h"

#include <algorithm>

#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/analysis/import_scanner_statics.h"

namespace kelvora {

// The scanner keeps a shared owner through `setAIRuns`; the returned pointer lets the caller reach
// the same instance.
std::shared_ptr<ScannerAnalysisRuns> ScannerAnalysisRuns::install(ImportScanner& scanner,
                                                                  AnalysisRunController::Options options,
                                                                  ImportAIFeedbackWriteCoordinator* feedbackCoordinator) {
    auto runs = std::make_shared<ScannerAnalysisRuns>(scanner, options, feedbackCoordinator);
    scanner.setAIRuns(runs);
    return runs;
}

ScannerAnalysisRuns::ScannerAnalysisRuns(ImportScanner& scanner, AnalysisRunController::Options options,
                                         ImportAIFeedbackWriteCoordinator* feedbackCoordinator)
    : scanner_(scanner) {
    // One set of collaborators, taken from the scanner, serves both the controller and the
    // recorder.
    AnalysisRunCollaborators collaborators;
    collaborators.identityRegistry = scanner.identityRegistry();
    collaborators.cullingStateStore = scanner.cullingStateStore();
    collaborators.aiAnalysisStore = scanner.aiAnalysisStore();
    collaborators.clock = &scanner.clock();
    collaborators.feedbackCoordinator = feedbackCoordinator;
    AnalysisRunHost& host = *this;
    controller_ = std::make_unique<AnalysisRunController>(host, collaborators, AnalysisRunServices::defaults(),
                                                          options);
    // Built after the controller because it is handed the controller's own services object;
    // building it first would leave nothing to pass.
    recorder_ = std::make_unique<AnalysisFeedbackRecorder>(host, collaborators, controller_->services());
    // Fills the services before any run, so even the first run sees the scanner's analyzer and
    // provider.
    refreshServices();
}

ScannerAnalysisRuns::~ScannerAnalysisRuns() = default;

void ScannerAnalysisRuns::refreshServices() {
    auto& services = controller_->services();
    services.activeModelPackProvider = scanner_.activeModelPackProvider;
    // Copies the scanner's preloader as it is now; when it is empty the wrapper does nothing. The
    // vector is passed on as a span without copying its paths.
    services.aiModelPreloader = [preloader = scanner_.aiModelPreloader](
                                    const std::vector<std::optional<std::filesystem::path>>& urls) {
        if (preloader) preloader(std::span<const std::optional<std::filesystem::path>>(urls));
    };
    // With no analyzer on the scanner, `services.aiAnalyzer` keeps whatever it held before: the
    // defaults, or the analyzer from an earlier refresh.
    if (!scanner_.aiAnalyzer) return;
    // The pipeline itself is passed as it is, so its runs may start early.
    if (const auto* pipeline = scanner_.aiAnalyzer.target<ImportAIAnalyzer::Pipeline>()) {
        services.aiAnalyzer = *pipeline;
        return;
    }
    // Any other analyzer is wrapped in a lambda that holds a copy of it and forwards all four
    // arguments.
    services.aiAnalyzer = [analyzer = scanner_.aiAnalyzer](const ImportMediaItem& item, const ActiveModelPack& pack,
                                                           ImportPhotoIdentityRegistry& registry,
                                                           const ImportPhotoDecodedVisualHandoff::TokenRef& token) {
        return analyzer(item, pack, registry, token);
    };
}

// Moves the new item over the scanner's record at `index` through `modifyItem`, so the change goes
// through the scanner's own mutation path.
void ScannerAnalysisRuns::replaceItem(std::size_t index, ImportMediaItem item) {
    scanner_.modifyItem(index, [&item](ImportMediaItem& current) { current = std::move(item); });
}

// Services are refreshed first, so the run uses the analyzer set on the scanner at the moment it
// starts.
void ScannerAnalysisRuns::analyzeAI(const std::optional<std::vector<std::filesystem::path>>& ids, bool force) {
    refreshServices();
    controller_->analyzeAI(ids, force);
}

void ScannerAnalysisRuns::analyzeAIFor(const std::vector<std::filesystem::path>& ids, bool force) {
    refreshServices();
    controller_->analyzeAIFor(ids, force);
}

void ScannerAnalysisRuns::cancelAIAnalysis(const std::optional<std::string>& statusMessage, bool recomputeRankings) {
    controller_->cancelAIAnalysis(statusMessage, recomputeRankings);
}

// The scanner argument is unused; this object always works on `scanner_`.
void ScannerAnalysisRuns::recordAIFeedback(ImportScanner&, std::size_t position, ImportAIUserDecision decision,
                                           std::optional<ImportAIDecisionOrigin> origin,
                                           std::optional<ImportPhotoIdentity> preResolvedIdentity,
                                           std::optional<ImportPhotoIdentityStatus> preResolvedIdentityStatus,
                                           bool identityResolutionWasAttempted) {
    refreshServices();
    // The prediction a decision answers includes no-pack records still being made.
    controller_->settlePendingWrites();
    // The recorder takes positions as signed 64-bit values.
    recorder_->recordAIFeedback(static_cast<std::int64_t>(position), decision, origin, std::move(preResolvedIdentity),
                                preResolvedIdentityStatus, identityResolutionWasAttempted);
}

ImportAIAnalysesByID ScannerAnalysisRuns::currentCachedAIAnalyses(const ImportItemList& items,
                                                                  ImportAIAnalysisStore& store,
                                                                  const std::optional<ActiveModelPack>& pack,
                                                                  ImportPhotoIdentityRegistry& identityRegistry,
                                                                  std::stop_token stop,
                                                                  const std::function<void()>& firstFound) {
    // Without a pack nothing is reusable, nor for photos that claim no
    // verified identity (a scan's new records claim none until one is
    // resolved): the photos are then not copied.
    if (stop.stop_requested() || !pack) return {};
    // For example, a rescan whose photos are all still unverified returns an empty map here and
    // builds no pointer list.
    if (std::ranges::none_of(items, [](const ImportMediaItem& item) {
            return item.stablePhotoID && item.identityStatus == ImportPhotoIdentityStatus::verified;
        }))
        return {};
    // The list's own photos, one pointer each: no copy of the photos.
    std::vector<const ImportMediaItem*> photos;
    // The pointers stay valid only while `items` holds its entries; the lookup runs within this
    // call.
    photos.reserve(items.size());
    for (const auto& entry : items.entries()) photos.push_back(entry.get());
    return ImportScannerStatics::currentCachedAIAnalysesOfPointers(photos, store, &*pack, identityRegistry, Date::now(),
                                                                   firstFound, std::move(stop));
}

// Forwards to the controller.
void ScannerAnalysisRuns::cancelAIAnalysisTask() { controller_->cancelAIAnalysisTask(); }

}  // namespace kelvora
