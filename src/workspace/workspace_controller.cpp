#include "workspace/workspace_controller.h"
#include "workspace/legacy_state.h"
#include "workspace/culling/compare_marks.h"

#include <mutex>
#include <optional>
#include <utility>

#include "base/main_thread.h"
#include "base/work_pools.h"
#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/review/import_workspace_list_orders.h"
#include "workspace/analysis_orchestrator.h"
#include "workspace/best_shots/best_shots.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/bursts/opened_burst_left_out.h"
#include "workspace/bursts/photo_sort.h"
#include "workspace/bursts/review_states_reload.h"
#include "workspace/bursts/moment_stacks_refresh.h"
#include "workspace/bursts/scan_burst_grouping.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_normaliser.h"
#include "workspace/bursts/burst_selection.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/culling/photo_selection.h"
#include "workspace/culling/culling_actions.h"
#include "workspace/culling/viewer_actions.h"
#include "workspace/secondary/secondary_review_sync.h"
#include "workspace/guidance/quickstart_practice.h"
#include "workspace/guidance/shortcut_coach.h"
#include "workspace/guidance/tour_logic.h"
#include "workspace/review_export/review_export.h"
#include "workspace/toolbar/toolbar_actions.h"
#include "workspace/photo_review/primary_photo_focus.h"
#include "workspace/photo_review/photo_review_surface_model.h"
#include "workspace/photo_review/review_rail_actions.h"
#include "workspace/photo_review/primary_photo_loading.h"
#include "workspace/workspace_rail_geometry.h"
#include "workspace/workspace_review_status.h"

namespace kelvora {

// Burst navigation is the burst opening's, the analysis pause the
// orchestrator's; the surface controls belong to the toolbar actions, the
// compare marks, the main photo's focus (its calls traced, as the built
// operations are), the left-out photos and Best Shots.
class WorkspaceController::ActionProviders final : public BurstNavigationActions, public ReviewSurfaceControls {
public:
    explicit ActionProviders(WorkspaceController& c) : c_(c) {}

    void openBurst(const ImportBurstSummary& burst, const std::vector<ImportBurstSummary>& list,
                   const std::string& source, bool preserveTopLimitOverride, bool autoAnalyzeIfNeeded) override {
        c_.bursts_->opening().openBurst(burst, list, source, preserveTopLimitOverride, autoAnalyzeIfNeeded);
    }
    std::optional<ImportBurstMoveTarget> openedBurstMoveTarget(std::int64_t delta) override {
        auto target = c_.bursts_->opening().openedBurstMoveTarget(delta);
        if (!target) return std::nullopt;
        return ImportBurstMoveTarget{std::move(target->first), std::move(target->second)};
    }
    void notePhotoReviewInteractionForAI() override { c_.analysis_.orchestrator().notePhotoReviewInteractionForAI(); }
    void prepareBurstAIForReview(const ImportBurstSummary& burst) override {
        c_.bursts_->opening().prepareBurstAIForReview(burst);
    }
    void adoptOpenedBurst(const ImportBurstSummary& burst) override {
        c_.bursts_->navigation().updateOpenedBurstNavigationContext(burst.id,
                                                                    c_.model().sharedPrimaryReviewBurstSummaries());
        c_.bursts_->navigation().rememberOpenedBurstAnchors(burst);
    }
    ImportSecondaryReviewWindowState secondaryReviewWindowState() override {
        const auto& context = c_.secondary_->context();
        return {.isWindowOpen = context.isWindowOpen(), .mode = context.mode()};
    }

    void keepOpenedBurstShortlist() override { c_.toolbar_->keepOpenedBurstShortlist(); }
    void openTopBurstCompare(std::int64_t limit) override { c_.culling_->compare().openTopBurstCompare(limit); }
    void openPrimaryPhotoReviewFromGrid() override { c_.toolbar_->openPrimaryPhotoReviewFromGrid(); }
    void showBestShotsSurface() override { c_.toolbar_->showBestShotsSurface(); }
    void cyclePrimaryPhotoFocusMode() override {
        c_.trace("cyclePrimaryPhotoFocusMode");
        c_.primaryPhotoFocus().cyclePrimaryPhotoFocusMode();
    }
    void togglePrimaryPhotoZoom() override {
        c_.trace("togglePrimaryPhotoZoom");
        c_.primaryPhotoFocus().togglePrimaryPhotoZoom();
    }
    void togglePrimaryAIIndicators() override {
        c_.trace("togglePrimaryAIIndicators");
        c_.primaryPhotoFocus().togglePrimaryAIIndicators();
    }
    void toggleOpenedBurstLeftOutVisibility() override { c_.bursts_->leftOut().toggleOpenedBurstLeftOutVisibility(); }
    void moveBestShotsFocusByKeyboard(std::int64_t step) override { c_.bestShots().moveBestShotsFocusByKeyboard(step); }

private:
    WorkspaceController& c_;
};

WorkspaceController::WorkspaceController(SelvaneSettingsStore& store, ScannerView& scanner,
                                         ImportViewerSidebarContext* viewerSidebarContext,
                                         std::optional<ImportUIScrollProbeConfiguration> uiScrollProbeConfiguration,
                                         Options options, QObject* parent)
    : QObject(parent),
      store_(store),
      scanner_(scanner),
      viewerSidebarContext_(viewerSidebarContext),
      core_(std::make_unique<WorkspaceCore>(store, scanner, viewerSidebarContext, std::move(options))),
      options_(core_->options()),
      legacy_(std::make_unique<WorkspaceLegacyState>(core_->flush(), WorkspaceState{})),
      bursts_(std::make_unique<BurstsSlice>(core_->flush(), core_->now())),
      probe_(std::make_unique<UIScrollProbe>(core_->flush(), core_->scheduler(), std::move(uiScrollProbeConfiguration),
                                             [this](std::string_view name) { trace(name); })),
      burstsState_(bursts_->state()),
      state_(legacy_->state()),
      revisions_(core_->flush().revisions()),
      analysis_(core_->clock() ? *core_->clock() : systemClock()),
      alive_(std::make_shared<WorkspaceController*>(this)) {
    core_->setScannerChangeObserver([this](const ScannerChange& change) {
        if (auto* orchestrator = analysis_.madeOrchestrator()) orchestrator->noteItemsChange(change);
        // A scan's final list is signed on the grouping worker as soon as it is published.
        if (change.fields.contains(ScannerField::items) && (change.wholeItems || change.itemRows.empty()) &&
            scanner_.isScanning() && scanner_.preparesFinalListSummaries())
            if (auto* grouping = bursts_->scanGrouping()) grouping->listPublished();
        // The request's record follows every change of the run's, before anyone reads it.
        if (change.fields.contains(ScannerField::aiProgress)) analysis_.progressTracker().observe(scanner_.aiProgress());
    });
    connect(&core_->flush(), &WorkspaceChangeFlush::changed, this, &WorkspaceController::changed);
    actionProviders_ = std::make_unique<ActionProviders>(*this);
    culling_ = std::make_unique<CullingSlice>(*core_, *bursts_);
    culling_->connectActions(static_cast<BurstNavigationActions*>(actionProviders_.get()));
    culling_->connectActions(static_cast<ReviewSurfaceControls*>(actionProviders_.get()));
    model_ = std::make_unique<WorkspaceModel>(*core_, state_, *bursts_, *culling_);
    secondary_ = std::make_unique<SecondaryReviewSync>(SecondaryReviewSync::Collaborators{
        .flush = core_->flush(), .model = *model_, .culling = *culling_, .store = store_, .scanner = scanner_});
    bursts_->attach(BurstsSlice::Collaborators{
        .culling = *culling_,
        .model = *model_,
        .scanner = scanner_,
        .store = store_,
        .caches = core_->caches(),
        .scheduler = core_->scheduler(),
        .scanGroupingExecutor = options_.scanGroupingExecutor,
        .syncSecondaryReviewContext = [this](bool force) { syncSecondaryReviewContext(force); },
        .ensurePrimaryPhotoReviewOpened = [this](bool force,
                                                 bool allowDuringScan) {
            ensurePrimaryPhotoReviewOpenedIfNeeded(force, allowDuringScan);
        },
        .notePhotoReviewInteractionForAI = [this] { analysis_.orchestrator().notePhotoReviewInteractionForAI(); },
        .startAutomaticAIAnalysis = [this](std::string_view source) { return startAutomaticAIAnalysisIfNeeded(source); },
        .analyzeAIItems = [this](const std::vector<ImportPhotoID>& ids, bool force,
                                 std::string_view source) { analysis_.orchestrator().analyzeAIItems(ids, force, source); }});
    SessionDiscoveryHooks discoveryHooks;
    // The analysis orchestration owns the context-change cancel and the scan.
    discoveryHooks.cancelAutomaticAIAnalysisForContextChange = [this](const std::string& status) {
        analysis_.orchestrator().cancelAutomaticAIAnalysisForContextChange(status);
    };
    discoveryHooks.scanCurrentSource = [this] { analysis_.orchestrator().scanCurrentSource(); };
    discoveryHooks.startImportTour = [this](ImportOnboardingTourKind kind, bool automatic) {
        guidance_->tourLogic().startImportTour(kind, automatic);
    };
    sessions_ = std::make_unique<SessionsSlice>(SessionsSlice::Host{
        .core = *core_,
        .bursts = *bursts_,
        .culling = *culling_,
        .model = *model_,
        .legacy = *legacy_,
        .restore = {.openBurst = [this](const std::string& id, bool preserve,
                                        bool analyse) {
                        trace("openBurst");
                        bursts_->opening().openBurst(id, preserve, analyse);
                    },
                    .selectBurst = [this](const std::string& id) { bursts_->selection().selectBurst(id, {}); }},
        .discoveryHooks = std::move(discoveryHooks)});
    analysis_.attach(
        AnalysisOrchestrator::Collaborators{
            .bursts = *bursts_,
            .culling = *culling_,
            .sessions = *sessions_,
            .model = *model_,
            .scanner = scanner_,
            .store = store_,
            .progress = analysis_.progressTracker(),
            .revisions = revisions_,
            .probe = probe_->configuration(),
            .startAutomaticAIAnalysis = [this](std::string_view source) { return startAutomaticAIAnalysisIfNeeded(source); },
            .prepareBurstAIForReview = [this](const ImportBurstSummary& burst) {
                bursts_->opening().prepareBurstAIForReview(burst);
            }},
        AnalysisOrchestrator::Hooks{
            .reviewAllImportSessions = [this] { sessions_->discovery().reviewAllImportSessions(); },
            .clearImportSessionSelection = [this](bool keepDiscoveryState) {
                sessions_->discovery().clearImportSessionSelection(keepDiscoveryState);
            }},
        core_->scheduler());
    toolbar_ = std::make_unique<ToolbarActions>(ToolbarActions::Host{
        .core = *core_,
        .bursts = *bursts_,
        .culling = *culling_,
        .sessions = *sessions_,
        .model = *model_,
        .analysisProgress = analysis_.requestProgress(),
        .burstOpening = [this]() -> BurstOpening& { return bursts_->opening(); },
        .analysis = [this]() -> AnalysisOrchestrator& { return analysis_.orchestrator(); },
        .reviewExport = [this]() -> ReviewExport& { return reviewExport(); },
        .normaliser = [this]() -> WorkspaceNormaliser& { return normaliser(); },
        .notePhotoReviewInteractionForAI = [this] { analysis_.orchestrator().notePhotoReviewInteractionForAI(); },
        .ensurePrimaryPhotoReviewOpened = [this](bool force, bool allowDuringScan) {
            ensurePrimaryPhotoReviewOpenedIfNeeded(force, allowDuringScan);
        },
        .startAutomaticAIAnalysis = [this](std::string_view source) { return startAutomaticAIAnalysisIfNeeded(source); }});
    guidance_ = std::make_unique<GuidanceSlice>(GuidanceSlice::Host{
        .core = *core_,
        .legacy = state_,
        .sessions = sessions_->state(),
        .bursts = *bursts_,
        .culling = *culling_,
        .model = *model_,
        .underProbe = probe_->configuration().has_value(),
        .chooseSource = [this] { sessions_->chooseSource(); },
        .showReviewExport = [this] { reviewExport().showReviewExport(); },
        .ensurePrimaryPhotoReviewOpened = [this](bool force, bool allowDuringScan) {
            ensurePrimaryPhotoReviewOpenedIfNeeded(force, allowDuringScan);
        },
        .openBurstInList = [this](const std::string& burstID, const std::vector<ImportBurstSummary>& list) {
            bursts_->opening().openBurst(burstID, list, true);
        },
        .openBurst = [this](const std::string& burstID) {
            trace("openBurst");
            bursts_->opening().openBurst(burstID, false, true);
        },
        .reviewExport = [this]() -> ReviewExport& { return reviewExport(); },
        .normalizeSelection = [this] { normaliser().normalizeSelection(); }});
    culling_->connectActions(static_cast<GuidanceActions*>(guidance_.get()));
    const auto& probeConfiguration = probe_->configuration();
    culling_->connectPeers({.model = model_.get(),
                            .sessions = sessions_.get(),
                            .guidance = guidance_.get(),
                            .bestShots = [this]() -> BestShots& { return bestShots(); },
                            .autoAnalyzeOpenings = probeConfiguration ? probeConfiguration->autoAnalyze : true});
    photoSort_ = std::make_unique<PhotoSort>(*model_, store_, core_->flush());
    // A run already going counts from here, as a request of its own.
    analysis_.progressTracker().observe(scanner_.aiProgress());
    model_->setAnalysisRequestProgress(&analysis_.requestProgress());
    model_->setExecutor(options_.scanGroupingExecutor);
}


void WorkspaceController::setImmediateSelectionVisualState(ImportImmediateSelectionVisualState* state) {
    culling_->setImmediateSelectionVisualState(state);
    bursts_->selection().setVisualState(state);
}

ImportImmediateSelectionVisualState& WorkspaceController::immediateSelectionVisualState() const {
    return culling_->immediateSelectionVisualState();
}


WorkspaceController::~WorkspaceController() { *alive_ = nullptr; }

ReviewExport& WorkspaceController::reviewExport() {
    if (!reviewExport_)
        reviewExport_ = std::make_unique<ReviewExport>(
            ReviewExport::Host{
                .scanner = scanner_,
                .bursts = *bursts_,
                .culling = *culling_,
                .model = *model_,
                .store = store_,
                .sessions = *sessions_,
                .legacy = *legacy_,
                .reloadBurstReviewStates = [this] { reloadBurstReviewStates(); },
                .openBurst = [this](const std::string& burstID,
                                    const std::vector<ImportBurstSummary>& summaries) {
                    bursts_->opening().openBurst(burstID, summaries, false);
                },
                .openViewer = [this](const ImportMediaItem& item, const std::optional<std::vector<ImportMediaItem>>& items,
                                     const std::optional<ImportBurstStack>& stack, const ImportPhotoIDSet& leftOut) {
                    ViewerActions::openViewer(*culling_, item, items, stack, leftOut);
                }},
            core_->options().reviewExportExecutor);
    return *reviewExport_;
}

PrimaryPhotoLoading& WorkspaceController::primaryPhotoLoading() {
    if (!primaryPhotoLoading_) {
        primaryPhotoLoading_ = std::make_unique<PrimaryPhotoLoading>(*culling_, scanner_, PrimaryPhotoLoading::Environment{});
        primaryPhotoLoading_->watch(core_->flush());
    }
    return *primaryPhotoLoading_;
}

BestShots& WorkspaceController::bestShots() {
    if (!bestShots_) bestShots_ = std::make_unique<BestShots>(*bursts_, *culling_, *model_);
    return *bestShots_;
}

PrimaryPhotoFocus& WorkspaceController::primaryPhotoFocus() {
    if (!primaryPhotoFocus_) {
        PrimaryPhotoFocus::Inputs inputs;
        inputs.currentPhoto = [this]() -> std::optional<ImportMediaItem> {
            const auto burst = model_->openedBurst();
            if (!burst) return std::nullopt;
            return ImportReviewStatus::primarySelectedPhoto(*model_, *burst);
        };
        inputs.focusShortcutTitle = [this] {
            return ImportRailGeometry::mainPhotoFocusShortcutTitle(store_.settings().importShortcutFocus);
        };
        primaryPhotoFocus_ = std::make_unique<PrimaryPhotoFocus>(*culling_, scanner_, primaryPhotoLoading(),
                                                                 culling_->guidanceActions(), std::move(inputs));
    }
    return *primaryPhotoFocus_;
}

PhotoReviewSurfaceModel& WorkspaceController::photoReviewSurface() {
    if (!photoReviewSurface_) {
        photoReviewSurface_ = std::make_unique<PhotoReviewSurfaceModel>(PhotoReviewSurfaceModel::Collaborators{
            .model = *model_,
            .bursts = *bursts_,
            .culling = *culling_,
            .guidance = *guidance_,
            .loading = primaryPhotoLoading(),
            .focus = primaryPhotoFocus(),
            .railWarmup = [this]() -> ReviewRailWarmup& { return bursts_->railWarmup(); },
            .normaliser = [this]() -> WorkspaceNormaliser& { return normaliser(); },
            // The same seam the tour's Review & Export step calls.
            .showReviewExport = [this] { guidance_->host().showReviewExport(); }});
    }
    return *photoReviewSurface_;
}

ReviewRailActions& WorkspaceController::reviewRailActions() {
    if (!reviewRailActions_) {
        reviewRailActions_ = std::make_unique<ReviewRailActions>(ReviewRailActions::Collaborators{
            .model = *model_,
            .culling = *culling_,
            .bursts = *bursts_,
            .burstOpening = [this]() -> BurstOpening& { return bursts_->opening(); },
            .normaliser = [this]() -> WorkspaceNormaliser& { return normaliser(); },
            .railWarmup = [this]() -> ReviewRailWarmup& { return bursts_->railWarmup(); }});
    }
    return *reviewRailActions_;
}

}  // namespace kelvora
