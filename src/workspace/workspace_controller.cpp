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
        c_.burstOpening().openBurst(burst, list, source, preserveTopLimitOverride, autoAnalyzeIfNeeded);
    }
    std::optional<ImportBurstMoveTarget> openedBurstMoveTarget(std::int64_t delta) override {
        auto target = c_.burstOpening().openedBurstMoveTarget(delta);
        if (!target) return std::nullopt;
        return ImportBurstMoveTarget{std::move(target->first), std::move(target->second)};
    }
    void notePhotoReviewInteractionForAI() override { c_.analysisOrchestrator().notePhotoReviewInteractionForAI(); }
    void prepareBurstAIForReview(const ImportBurstSummary& burst) override {
        c_.burstOpening().prepareBurstAIForReview(burst);
    }
    void adoptOpenedBurst(const ImportBurstSummary& burst) override {
        c_.updateOpenedBurstNavigationContext(burst.id, c_.model().sharedPrimaryReviewBurstSummaries());
        c_.rememberOpenedBurstAnchors(burst);
    }
    ImportSecondaryReviewWindowState secondaryReviewWindowState() override {
        const auto& context = c_.secondaryReviewContext();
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
    void toggleOpenedBurstLeftOutVisibility() override { c_.openedBurstLeftOut().toggleOpenedBurstLeftOutVisibility(); }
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
      analysisProgress_(core_->clock() ? *core_->clock() : systemClock()),
      alive_(std::make_shared<WorkspaceController*>(this)) {
    core_->setScannerChangeObserver([this](const ScannerChange& change) {
        if (analysisOrchestrator_) analysisOrchestrator_->noteItemsChange(change);
        // A scan's final list is signed on the grouping worker as soon as it is published.
        if (change.fields.contains(ScannerField::items) && (change.wholeItems || change.itemRows.empty()) &&
            scanner_.isScanning() && scanner_.preparesFinalListSummaries())
            if (auto* grouping = scanBurstGrouping()) grouping->listPublished();
        // The request's record follows every change of the run's, before anyone reads it.
        if (change.fields.contains(ScannerField::aiProgress)) analysisProgress_.observe(scanner_.aiProgress());
    });
    connect(&core_->flush(), &WorkspaceChangeFlush::changed, this, &WorkspaceController::changed);
    actionProviders_ = std::make_unique<ActionProviders>(*this);
    culling_ = std::make_unique<CullingSlice>(*core_, *bursts_);
    culling_->connectActions(static_cast<BurstNavigationActions*>(actionProviders_.get()));
    culling_->connectActions(static_cast<ReviewSurfaceControls*>(actionProviders_.get()));
    model_ = std::make_unique<WorkspaceModel>(*core_, state_, *bursts_, *culling_);
    SessionDiscoveryHooks discoveryHooks;
    // The analysis orchestration owns the context-change cancel and the scan.
    discoveryHooks.cancelAutomaticAIAnalysisForContextChange = [this](const std::string& status) {
        analysisOrchestrator().cancelAutomaticAIAnalysisForContextChange(status);
    };
    discoveryHooks.scanCurrentSource = [this] { analysisOrchestrator().scanCurrentSource(); };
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
                                        bool analyse) { openBurst(id, preserve, analyse); },
                    .selectBurst = [this](const std::string& id) { selectBurst(id); }},
        .discoveryHooks = std::move(discoveryHooks)});
    toolbar_ = std::make_unique<ToolbarActions>(ToolbarActions::Host{
        .core = *core_,
        .bursts = *bursts_,
        .culling = *culling_,
        .sessions = *sessions_,
        .model = *model_,
        .analysisProgress = analysisProgress_.progress(),
        .burstOpening = [this]() -> BurstOpening& { return burstOpening(); },
        .analysis = [this]() -> AnalysisOrchestrator& { return analysisOrchestrator(); },
        .reviewExport = [this]() -> ReviewExport& { return reviewExport(); },
        .normaliser = [this]() -> WorkspaceNormaliser& { return normaliser(); },
        .notePhotoReviewInteractionForAI = [this] { notePhotoReviewInteractionForAI(); },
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
            openBurst(burstID, list, true);
        },
        .openBurst = [this](const std::string& burstID) { openBurst(burstID, false, true); },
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
    analysisProgress_.observe(scanner_.aiProgress());
    model_->setAnalysisRequestProgress(&analysisProgress_.progress());
    model_->setExecutor(options_.scanGroupingExecutor);
}

BurstSelectionModel& WorkspaceController::burstSelection() {
    if (!burstSelection_) {
        burstSelection_ = std::make_unique<BurstSelectionModel>(*this, culling_->burstNavigation());
        burstSelection_->setVisualState(culling_->visualStateTarget());
    }
    return *burstSelection_;
}

OpenedBurstLeftOut& WorkspaceController::openedBurstLeftOut() {
    if (!openedBurstLeftOut_)
        openedBurstLeftOut_ = std::make_unique<OpenedBurstLeftOut>(OpenedBurstLeftOut::Collaborators{
            .model = *model_,
            .bursts = *bursts_,
            .culling = *culling_,
            .navigation = culling_->burstNavigation(),
            .syncSecondaryReviewContext = [this](bool force) { syncSecondaryReviewContext(force); }});
    return *openedBurstLeftOut_;
}

void WorkspaceController::setImmediateSelectionVisualState(ImportImmediateSelectionVisualState* state) {
    culling_->setImmediateSelectionVisualState(state);
    burstSelection().setVisualState(state);
}

ImportImmediateSelectionVisualState& WorkspaceController::immediateSelectionVisualState() const {
    return culling_->immediateSelectionVisualState();
}


WorkspaceController::~WorkspaceController() { *alive_ = nullptr; }

ReviewExport& WorkspaceController::reviewExport() {
    if (!reviewExport_) reviewExport_ = std::make_unique<ReviewExport>(*this, core_->options().reviewExportExecutor);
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
            .railWarmup = [this]() -> ReviewRailWarmup& { return railWarmup(); },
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
            .burstOpening = [this]() -> BurstOpening& { return burstOpening(); },
            .normaliser = [this]() -> WorkspaceNormaliser& { return normaliser(); },
            .railWarmup = [this]() -> ReviewRailWarmup& { return railWarmup(); }});
    }
    return *reviewRailActions_;
}

}  // namespace kelvora
