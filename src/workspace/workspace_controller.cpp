/*
 * Assembles one import workspace from the settings store and the scanner view. The initialiser
 * list builds the core first, then the legacy state, position, bursts slice, probe and analysis;
 * the body builds the culling slice, model, secondary sync, sessions, toolbar, guidance, lifecycle
 * and screens, in that order. Each part gets references to parts built before it. It gets lambdas
 * capturing this for parts built after it, and those lambdas dereference the member only when
 * called, so they need it to exist by then. ActionProviders applies the same deferral through
 * interfaces for the culling slice, and the lifecycle methods simply forward.
 */
#include "workspace/workspace_controller.h"
#include "workspace/bursts/burst_navigation.h"
#include "workspace/copy/legacy_state.h"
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
#include "workspace/sessions/session_discovery_flow.h"
#include "workspace/workspace_normaliser.h"
#include "workspace/position/burst_selection.h"
#include "workspace/position/review_position.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/position/photo_selection.h"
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
#include "workspace/workspace_lifecycle.h"
#include "workspace/workspace_screens.h"

namespace kelvora {

// Built before the culling slice, which takes it as its providers; each
// call goes to its owner, built by the time a call can come. The guidance
// is the guidance slice's; burst navigation is the burst opening's, the
// analysis pause the orchestrator's; the surface controls belong to the
// toolbar actions, the compare marks, the main photo's focus (its calls
// traced, as the built operations are), the left-out photos and Best Shots.
class WorkspaceController::ActionProviders final : public GuidanceActions,
                                                   public BurstNavigationActions,
                                                   public ReviewSurfaceControls {
public:
    // Keeps only a reference to the controller, which owns this object through actionProviders_
    // and so outlives it.
    explicit ActionProviders(WorkspaceController& c) : c_(c) {}

    // guidance_ is only made near the end of the constructor, after the culling slice has received
    // this object, so these calls must not come during construction.
    void noteShortcutUsed(const std::string& action) override { c_.guidance_->noteShortcutUsed(action); }
    void markQuickstartAction(ImportQuickstartStep step) override { c_.guidance_->markQuickstartAction(step); }
    void markPracticeKeeper(const std::optional<ImportPhotoID>& id) override {
        c_.guidance_->markPracticeKeeper(id);
    }
    void showShortcutCoach(const std::string& action, const std::string& keyTitle,
                           const std::string& detail) override {
        c_.guidance_->showShortcutCoach(action, keyTitle, detail);
    }
    void maybeStartMiniTour(ImportOnboardingTourKind kind) override { c_.guidance_->maybeStartMiniTour(kind); }
    void startImportTour(std::optional<ImportOnboardingTourKind> kind, bool automatic) override {
        c_.guidance_->startImportTour(kind, automatic);
    }

    // Passes all five arguments unchanged to the burst opening held by the bursts slice.
    void openBurst(const ImportBurstSummary& burst, const std::vector<ImportBurstSummary>& list,
                   const std::string& source, bool preserveTopLimitOverride, bool autoAnalyzeIfNeeded) override {
        c_.bursts_->opening().openBurst(burst, list, source, preserveTopLimitOverride, autoAnalyzeIfNeeded);
    }
    void openBurstByKey(const ImportBurstSummary& burst, const std::vector<ImportBurstSummary>& list) override {
        c_.bursts_->opening().openBurstByKey(burst, list);
    }
    std::optional<ImportBurstMoveTarget> openedBurstMoveTarget(std::int64_t delta) override {
        // The opening answers with a pair; both halves are moved out of the local result into an
        // ImportBurstMoveTarget, and no target gives none.
        auto target = c_.bursts_->opening().openedBurstMoveTarget(delta);
        if (!target) return std::nullopt;
        return ImportBurstMoveTarget{std::move(target->first), std::move(target->second)};
    }
    // Reaches the orchestrator through analysis_ on each call rather than holding it.
    void notePhotoReviewInteractionForAI() override { c_.analysis_.orchestrator().notePhotoReviewInteractionForAI(); }
    void prepareBurstAIForReview(const ImportBurstSummary& burst) override {
        c_.bursts_->opening().prepareBurstAIForReview(burst);
    }
    // Refreshes the navigation context against the model's shared primary review bursts before
    // remembering the burst's anchors.
    void adoptOpenedBurst(const ImportBurstSummary& burst) override {
        c_.bursts_->navigation().updateOpenedBurstNavigationContext(burst.id,
                                                                    c_.model().sharedPrimaryReviewBurstSummaries());
        c_.bursts_->navigation().rememberOpenedBurstAnchors(burst);
    }
    // Reads the secondary window's open flag and mode afresh on each call; the position hook built
    // below does the same.
    ImportSecondaryReviewWindowState secondaryReviewWindowState() override {
        const auto& context = c_.secondary_->context();
        return {.isWindowOpen = context.isWindowOpen(), .mode = context.mode()};
    }

    // The toolbar's actions are built after the culling slice, which is why this forwards instead
    // of taking the toolbar directly.
    void keepOpenedBurstShortlist() override { c_.toolbar_->keepOpenedBurstShortlist(); }
    // Goes back into the culling slice's own compare, which holds this object as a provider.
    void openTopBurstCompare(std::int64_t limit) override { c_.culling_->compare().openTopBurstCompare(limit); }
    void openPrimaryPhotoReviewFromGrid() override { c_.toolbar_->openPrimaryPhotoReviewFromGrid(); }
    void showBestShotsSurface() override { c_.toolbar_->showBestShotsSurface(); }
    // Only the three primary-photo focus operations are traced, each under its own method name,
    // before going to the screens' focus model.
    void cyclePrimaryPhotoFocusMode() override {
        c_.trace("cyclePrimaryPhotoFocusMode");
        c_.screens_->primaryPhotoFocus().cyclePrimaryPhotoFocusMode();
    }
    void togglePrimaryPhotoZoom() override {
        c_.trace("togglePrimaryPhotoZoom");
        c_.screens_->primaryPhotoFocus().togglePrimaryPhotoZoom();
    }
    void togglePrimaryAIIndicators() override {
        c_.trace("togglePrimaryAIIndicators");
        c_.screens_->primaryPhotoFocus().togglePrimaryAIIndicators();
    }
    // The left-out visibility belongs to the bursts slice, not to the screens.
    void toggleOpenedBurstLeftOutVisibility() override { c_.bursts_->leftOut().toggleOpenedBurstLeftOutVisibility(); }
    // The step is passed as given, with no range check here.
    void moveBestShotsFocusByKeyboard(std::int64_t step) override {
        c_.screens_->bestShots().moveBestShotsFocusByKeyboard(step);
    }

private:
    // Bound once at construction and never reseated.
    WorkspaceController& c_;
};

// Members are initialised in declaration order, so core_ comes first and legacy_, position_,
// bursts_ and probe_ can take its flush, scheduler and clock; analysis_ uses the core's clock when
// one was given, else the system clock.
WorkspaceController::WorkspaceController(SelvaneSettingsStore& store, ScannerView& scanner,
                                         ImportViewerSidebarContext* viewerSidebarContext,
                                         std::optional<ImportUIScrollProbeConfiguration> uiScrollProbeConfiguration,
                                         Options options, QObject* parent)
    : QObject(parent),
      store_(store),
      scanner_(scanner),
      core_(std::make_unique<WorkspaceCore>(store, scanner, viewerSidebarContext, std::move(options))),
      legacy_(std::make_unique<WorkspaceLegacyState>(core_->flush(), WorkspaceState{})),
      position_(std::make_unique<ReviewPosition>(*core_)),
      bursts_(std::make_unique<BurstsSlice>(core_->flush(), *position_, core_->now())),
      probe_(std::make_unique<UIScrollProbe>(core_->flush(), core_->scheduler(), std::move(uiScrollProbeConfiguration),
                                             [this](std::string_view name) { trace(name); })),
      analysis_(core_->clock() ? *core_->clock() : systemClock()) {
    // Read back from the core because `options` was moved into it above.
    const auto& workspaceOptions = core_->options();
    // The orchestrator is made on demand, so changes before it exists are not forwarded to it; the
    // grouping and progress steps still run.
    core_->setScannerChangeObserver([this](const ScannerChange& change) {
        if (auto* orchestrator = analysis_.madeOrchestrator()) orchestrator->noteItemsChange(change);
        // A scan's final list is signed on the grouping worker as soon as it is published.
        if (change.fields.contains(ScannerField::items) && (change.wholeItems || change.itemRows.empty()) &&
            scanner_.isScanning() && scanner_.preparesFinalListSummaries())
            if (auto* grouping = bursts_->scanGrouping()) grouping->listPublished();
        // The request's record follows every change of the run's, before anyone reads it.
        if (change.fields.contains(ScannerField::aiProgress)) analysis_.progressTracker().observe(scanner_.aiProgress());
    });
    // Signal-to-signal connection: each flush's changed is re-emitted by the controller with the
    // same argument.
    connect(&core_->flush(), &WorkspaceChangeFlush::changed, this, &WorkspaceController::changed);
    // Made before the culling slice so that it can be passed as all three of its provider
    // interfaces at once.
    actionProviders_ = std::make_unique<ActionProviders>(*this);
    culling_ = std::make_unique<CullingSlice>(
        *core_, *position_, *bursts_,
        CullingSlice::Actions{*actionProviders_, *actionProviders_, *actionProviders_});
    // Built after the culling slice, so the slice gets the model only later, through connectPeers.
    model_ = std::make_unique<WorkspaceModel>(*core_, legacy_->state(), *position_, *bursts_, *culling_);
    // The secondary sync sees the model and culling slice by reference and keeps the store and
    // scanner it is given.
    secondary_ = std::make_unique<SecondaryReviewSync>(SecondaryReviewSync::Collaborators{
        .flush = core_->flush(), .model = *model_, .culling = *culling_, .store = store_, .scanner = scanner_});
    // bursts_ was built without these collaborators; attach supplies them now that the model
    // exists, and the destructor's CollaboratorsDetach undoes it.
    bursts_->attach(BurstsSlice::Collaborators{
        .model = *model_,
        .scanner = scanner_,
        .store = store_,
        .caches = core_->caches(),
        .scheduler = core_->scheduler(),
        .scanGroupingExecutor = workspaceOptions.scanGroupingExecutor,
        .syncSecondaryReviewContext = [this](bool force) { lifecycle_->syncSecondaryReviewContext(force); },
        .ensurePrimaryPhotoReviewOpened =
            [this](bool force, bool allowDuringScan) {
                lifecycle_->ensurePrimaryPhotoReviewOpenedIfNeeded(force, allowDuringScan);
            },
        .notePhotoReviewInteractionForAI = [this] { analysis_.orchestrator().notePhotoReviewInteractionForAI(); },
        .startAutomaticAIAnalysis =
            [this](std::string_view source) { return lifecycle_->startAutomaticAIAnalysisIfNeeded(source); },
        .analyzeAIItems =
            [this](const std::vector<ImportPhotoID>& ids, bool force, std::string_view source) {
                analysis_.orchestrator().analyzeAIItems(ids, force, source);
            },
        .showInViewer =
            [this](ImportMediaItem item, ImportMediaItemList items, std::optional<ImportBurstStack> stack,
                   ImportPhotoIDSet leftOutIDs) {
                culling_->showInViewer(std::move(item), std::move(items), std::move(stack), std::move(leftOutIDs));
            },
        .setShowsReviewCompletion = [this](bool shows) { culling_->setShowsReviewCompletion(shows); }});
    // Filled field by field and then moved into the sessions host; its tour hook reaches
    // guidance_, made later.
    SessionDiscoveryHooks discoveryHooks;
    // The analysis orchestration owns the context-change cancel and the scan.
    discoveryHooks.cancelAutomaticAIAnalysisForContextChange = [this](const std::string& status) {
        analysis_.orchestrator().cancelAutomaticAIAnalysisForContextChange(status);
    };
    discoveryHooks.scanCurrentSource = [this] { analysis_.orchestrator().scanCurrentSource(); };
    discoveryHooks.startImportTour = [this](ImportOnboardingTourKind kind, bool automatic) {
        guidance_->tourLogic().startImportTour(kind, automatic);
    };
    // The restore callbacks let sessions reopen or reselect a burst by id; selectBurst passes
    // empty options.
    sessions_ = std::make_unique<SessionsSlice>(SessionsSlice::Host{
        .core = *core_,
        .bursts = *bursts_,
        .culling = *culling_,
        .model = *model_,
        .legacy = *legacy_,
        .restore = {.openBurst = [this](const std::string& id, bool preserve,
                                        bool analyse) {
                        // Traced under the same name as the guidance's openBurst below.
                        trace("openBurst");
                        bursts_->opening().openBurst(id, preserve, analyse);
                    },
                    .selectBurst = [this](const std::string& id) { position_->burstSelection().selectBurst(id, {}); }},
        .discoveryHooks = std::move(discoveryHooks)});
    // Attached after sessions_ exists because the sessions slice is one of its collaborators; its
    // hooks call back into sessions discovery.
    analysis_.attach(
        AnalysisOrchestrator::Collaborators{
            .bursts = *bursts_,
            .culling = *culling_,
            .sessions = *sessions_,
            .model = *model_,
            .scanner = scanner_,
            .store = store_,
            .progress = analysis_.progressTracker(),
            .revisions = core_->flush().revisions(),
            .probe = probe_->configuration(),
            .startAutomaticAIAnalysis =
                [this](std::string_view source) { return lifecycle_->startAutomaticAIAnalysisIfNeeded(source); },
            .prepareBurstAIForReview =
                [this](const ImportBurstSummary& burst) { bursts_->opening().prepareBurstAIForReview(burst); }},
        AnalysisOrchestrator::Hooks{
            .reviewAllImportSessions = [this] { sessions_->discovery().reviewAllImportSessions(); },
            .clearImportSessionSelection =
                [this](bool keepDiscoveryState) {
                    sessions_->discovery().clearImportSessionSelection(keepDiscoveryState);
                }},
        core_->scheduler());
    // The burst opening, orchestrator, review export and normaliser are given as accessor lambdas
    // and looked up per call, since screens_ and lifecycle_ are not built yet.
    toolbar_ = std::make_unique<ToolbarActions>(ToolbarActions::Host{
        .core = *core_,
        .bursts = *bursts_,
        .culling = *culling_,
        .sessions = *sessions_,
        .model = *model_,
        .analysisProgress = analysis_.requestProgress(),
        .burstOpening = [this]() -> BurstOpening& { return bursts_->opening(); },
        .analysis = [this]() -> AnalysisOrchestrator& { return analysis_.orchestrator(); },
        .reviewExport = [this]() -> ReviewExport& { return screens_->reviewExport(); },
        .normaliser = [this]() -> WorkspaceNormaliser& { return lifecycle_->normaliser(); },
        .notePhotoReviewInteractionForAI = [this] { analysis_.orchestrator().notePhotoReviewInteractionForAI(); },
        .ensurePrimaryPhotoReviewOpened =
            [this](bool force, bool allowDuringScan) {
                lifecycle_->ensurePrimaryPhotoReviewOpenedIfNeeded(force, allowDuringScan);
            },
        .startAutomaticAIAnalysis =
            [this](std::string_view source) { return lifecycle_->startAutomaticAIAnalysisIfNeeded(source); }});
    // openBurstInList passes true as the third argument; openBurst passes false and true, the two
    // flags the restore callback calls preserve and analyse.
    guidance_ = std::make_unique<GuidanceSlice>(
        GuidanceSlice::Host{.core = *core_,
                            .legacy = legacy_->state(),
                            .sessions = sessions_->state(),
                            .bursts = *bursts_,
                            .culling = *culling_,
                            .model = *model_,
                            .underProbe = probe_->configuration().has_value(),
                            .chooseSource = [this] { sessions_->chooseSource(); },
                            .showReviewExport = [this] { screens_->reviewExport().showReviewExport(); },
                            .ensurePrimaryPhotoReviewOpened =
                                [this](bool force, bool allowDuringScan) {
                                    lifecycle_->ensurePrimaryPhotoReviewOpenedIfNeeded(force, allowDuringScan);
                                },
                            .openBurstInList =
                                [this](const std::string& burstID, const std::vector<ImportBurstSummary>& list) {
                                    bursts_->opening().openBurst(burstID, list, true);
                                },
                            .openBurst =
                                [this](const std::string& burstID) {
                                    trace("openBurst");
                                    bursts_->opening().openBurst(burstID, false, true);
                                },
                            .reviewExport = [this]() -> ReviewExport& { return screens_->reviewExport(); },
                            .normalizeSelection = [this] { lifecycle_->normaliser().normalizeSelection(); }});
    // Under a probe, opening analysis follows the probe's autoAnalyze setting; without one it is
    // on.
    const auto& probeConfiguration = probe_->configuration();
    // The model arrives here as a pointer because the culling slice was built before it.
    culling_->connectPeers({.model = model_.get(),
                            .noteBurstReviewed = [this] { sessions_->noteBurstReviewed(); },
                            .quickstartActive = [this] { return guidance_->state().quickstartState.isActive; },
                            .bestShots = [this]() -> BestShotsFocus& { return screens_->bestShots(); },
                            .autoAnalyzeOpenings = probeConfiguration ? probeConfiguration->autoAnalyze : true});
    // Connected only now because position_ was built before the model; its hooks read the
    // secondary window state live.
    position_->connect(*model_,
                       ReviewPosition::Hooks{
                           .notePhotoReviewInteractionForAI =
                               [this] { analysis_.orchestrator().notePhotoReviewInteractionForAI(); },
                           .secondaryReviewWindowState =
                               [this]() -> ImportSecondaryReviewWindowState {
                                   const auto& context = secondary_->context();
                                   return {.isWindowOpen = context.isWindowOpen(), .mode = context.mode()};
                               },
                           .syncSecondaryReviewContext =
                               [this](bool force) { lifecycle_->syncSecondaryReviewContext(force); },
                           .prepareBurstAIForReview =
                               [this](const ImportBurstSummary& burst) {
                                   bursts_->opening().prepareBurstAIForReview(burst);
                               }});
    // Built after the model, which it takes together with the store and the flush.
    photoSort_ = std::make_unique<PhotoSort>(*model_, store_, core_->flush());
    // A run already going counts from here, as a request of its own.
    analysis_.progressTracker().observe(scanner_.aiProgress());
    // A pointer to a record inside analysis_, a member that lives as long as the model.
    model_->setAnalysisRequestProgress(&analysis_.requestProgress());
    // The same executor the bursts slice was given for scan grouping.
    model_->setExecutor(workspaceOptions.scanGroupingExecutor);
    // From here on, the lambdas above that call lifecycle_ have a target.
    lifecycle_ = std::make_unique<WorkspaceLifecycle>(*this);
    // Built last: it takes the guidance and the lifecycle, and it gives the review export and Best
    // Shots lambdas above their target.
    screens_ = std::make_unique<WorkspaceScreens>(WorkspaceScreens::Host{.core = *core_,
                                                                         .scanner = scanner_,
                                                                         .store = store_,
                                                                         .legacy = *legacy_,
                                                                         .bursts = *bursts_,
                                                                         .culling = *culling_,
                                                                         .model = *model_,
                                                                         .sessions = *sessions_,
                                                                         .guidance = *guidance_,
                                                                         .lifecycle = *lifecycle_});
}

// The pointer is handed to the position slice unchanged.
void WorkspaceController::setImmediateSelectionVisualState(ImportImmediateSelectionVisualState* state) {
    position_->setImmediateSelectionVisualState(state);
}

// Defaulted here, where the forward-declared types are complete. Members are destroyed in reverse
// order: toolbar, guidance, screens, lifecycle, then collaboratorsDetach_ detaches analysis and
// bursts before the secondary sync, sessions, culling slice and model go.
WorkspaceController::~WorkspaceController() = default;

// Forwards to the lifecycle, which runs the change handlers while on screen.
void WorkspaceController::appear() { lifecycle_->appear(); }

void WorkspaceController::disappear() { lifecycle_->disappear(); }

bool WorkspaceController::isOnScreen() const { return lifecycle_->isOnScreen(); }

}  // namespace kelvora
