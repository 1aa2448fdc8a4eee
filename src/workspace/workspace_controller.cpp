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
#include "workspace/workspace_action_seams.h"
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

namespace {

}  // namespace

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
    installActionSeams();
    culling_ = std::make_unique<CullingSlice>(*core_, *this, *actionSeams_);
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
        .actionSeams = *actionSeams_,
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
    photoSort_ = std::make_unique<PhotoSort>(*model_, store_, core_->flush());
    // A run already going counts from here, as a request of its own.
    analysisProgress_.observe(scanner_.aiProgress());
    model_->setAnalysisRequestProgress(&analysisProgress_.progress());
    model_->setExecutor(options_.scanGroupingExecutor);
}

void WorkspaceController::installActionSeams() {
    {
        actionSeams_ = std::make_unique<WorkspaceActionSeams>();
        actionSeams_->trace = [this](std::string_view name) { trace(name); };
        // Burst navigation is the burst opening's.
        actionSeams_->openBurst = [this](const ImportBurstSummary& burst, const std::vector<ImportBurstSummary>& list,
                                         const std::string& source, bool preserveTopLimitOverride,
                                         bool autoAnalyzeIfNeeded) {
            openBurst(burst, list, source, preserveTopLimitOverride, autoAnalyzeIfNeeded);
        };
        actionSeams_->openedBurstMoveTarget = [this](std::int64_t delta) -> std::optional<ImportBurstMoveTarget> {
            auto target = openedBurstMoveTarget(delta);
            if (!target) return std::nullopt;
            return ImportBurstMoveTarget{std::move(target->first), std::move(target->second)};
        };
        actionSeams_->notePhotoReviewInteractionForAI = [this] { notePhotoReviewInteractionForAI(); };
        actionSeams_->prepareBurstAIForReview = [this](const ImportBurstSummary& burst) { prepareBurstAIForReview(burst); };
        actionSeams_->openPrimaryPhotoReviewFromGrid = [this] { toolbar_->openPrimaryPhotoReviewFromGrid(); };
        actionSeams_->showBestShotsSurface = [this] { toolbar_->showBestShotsSurface(); };
        // The quickstart practice and the shortcut coach.
        installGuidanceSeams(*actionSeams_);
        actionSeams_->maybeStartMiniTour = [this](ImportOnboardingTourKind kind) {
            guidance_->tourLogic().maybeStartMiniTour(kind);
        };
        actionSeams_->startImportTour = [this](std::optional<ImportOnboardingTourKind> kind, bool automatic) {
            guidance_->tourLogic().startImportTour(kind, automatic);
        };
        actionSeams_->keepOpenedBurstShortlist = [this] { toolbar_->keepOpenedBurstShortlist(); };
        actionSeams_->openTopBurstCompare = [this](std::int64_t limit) { culling_->compare().openTopBurstCompare(limit); };
        // The main photo's keys (photo_review/), built and still traced.
        PrimaryPhotoFocus::installSeams(
            *actionSeams_, [this]() -> PrimaryPhotoFocus& { return primaryPhotoFocus(); },
            [this](std::string_view name) { trace(name); });
        actionSeams_->toggleOpenedBurstLeftOutVisibility = [this] {
            openedBurstLeftOut().toggleOpenedBurstLeftOutVisibility();
        };
        actionSeams_->moveBestShotsFocusByKeyboard = [this](std::int64_t step) {
            bestShots().moveBestShotsFocusByKeyboard(step);
        };
        actionSeams_->secondaryReviewWindowState = [this] {
            const auto& context = secondaryReviewContext();
            return ImportSecondaryReviewWindowState{.isWindowOpen = context.isWindowOpen(), .mode = context.mode()};
        };
    }
}


BurstSelectionModel& WorkspaceController::burstSelection() {
    if (!burstSelection_) {
        burstSelection_ = std::make_unique<BurstSelectionModel>(*this, actionSeams());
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
            .seams = *actionSeams_,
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


void WorkspaceController::installGuidanceSeams(WorkspaceActionSeams& seams) {
    // Built, and still traced (as the lifecycle's built operations are).
    seams.noteShortcutUsed = [this](const std::string& action) {
        trace("noteShortcutUsed");
        guidance_->shortcutCoach().noteShortcutUsed(action);
    };
    seams.showShortcutCoach = [this](const std::string& action, const std::string& keyTitle,
                                     const std::string& detail) {
        trace("showShortcutCoach");
        guidance_->shortcutCoach().showShortcutCoach(action, keyTitle, detail);
    };
    seams.markQuickstartAction = [this](ImportQuickstartStep step) {
        trace("markQuickstartAction");
        guidance_->quickstartPractice().markQuickstartAction(step);
    };
    seams.markPracticeKeeper = [this](const std::optional<ImportPhotoID>& id) {
        trace("markPracticeKeeper");
        guidance_->quickstartPractice().markPracticeKeeper(id);
    };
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
                                                                 *actionSeams_, std::move(inputs));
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
            .seams = actionSeams(),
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
