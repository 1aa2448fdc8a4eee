// The controller's side of opening and closing bursts, Photo Review's
// opening check, the review states and analysis scheduling: forwarders to
// BurstOpening, AnalysisOrchestrator and MomentStacksRefresh, and the two
// operations that act on the controller's own state.
#include <span>

#include "base/scheduler.h"
#include "engine/review/import_burst_review_state_store.h"
#include "workspace/analysis_orchestrator.h"
#include "workspace/bursts/review_states_reload.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/bursts/burst_selection.h"
#include "workspace/bursts/moment_stacks_refresh.h"
#include "workspace/rails/review_rail_warmup.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/sessions/session_discovery_flow.h"
#include "workspace/workspace_controller.h"

namespace kelvora {

using F = WorkspaceField;

Scheduler& WorkspaceController::scheduler() const {
    return options_.scheduler ? *options_.scheduler : systemScheduler();
}

BurstOpening& WorkspaceController::burstOpening() {
    if (!burstOpening_) {
        burstOpening_ = std::make_unique<BurstOpening>(*this, scheduler());
        BurstOpening::Hooks hooks;
        hooks.syncSecondaryBurstInspectorForCurrentSelectionIfNeeded = [this](bool autoAnalyzeIfNeeded) {
            burstSelection().syncSecondaryBurstInspectorForCurrentSelectionIfNeeded(autoAnalyzeIfNeeded);
        };
        burstOpening_->setHooks(std::move(hooks));
        burstOpening_->setPreviewWarmup(railWarmupShared());
    }
    return *burstOpening_;
}

std::shared_ptr<ReviewRailWarmup> WorkspaceController::railWarmupShared() {
    if (!railWarmup_) railWarmup_ = std::make_shared<ReviewRailWarmup>(*model_, scheduler());
    return railWarmup_;
}

ReviewRailWarmup& WorkspaceController::railWarmup() { return *railWarmupShared(); }

AnalysisOrchestrator& WorkspaceController::analysisOrchestrator() {
    if (!analysisOrchestrator_) {
        analysisOrchestrator_ = std::make_unique<AnalysisOrchestrator>(*this, scheduler());
        AnalysisOrchestrator::Hooks hooks;
        hooks.reviewAllImportSessions = [this] { sessions_->discovery().reviewAllImportSessions(); };
        hooks.clearImportSessionSelection = [this](bool keepDiscoveryState) {
            sessions_->discovery().clearImportSessionSelection(keepDiscoveryState);
        };
        analysisOrchestrator_->setHooks(std::move(hooks));
    }
    return *analysisOrchestrator_;
}

MomentStacksRefresh& WorkspaceController::momentStacksRefresh() {
    if (!momentStacksRefresh_) momentStacksRefresh_ = std::make_unique<MomentStacksRefresh>(*this, scheduler());
    return *momentStacksRefresh_;
}

// ---------------------------------------------------------------- opening and closing

void WorkspaceController::openBurst(const ImportBurstSummary& burst, const std::vector<ImportBurstSummary>& summaries,
                                    const std::string& source, bool preserveTopLimitOverride,
                                    bool autoAnalyzeIfNeeded) {
    burstOpening().openBurst(burst, summaries, source, preserveTopLimitOverride, autoAnalyzeIfNeeded);
}

void WorkspaceController::openBurst(const std::string& burstID, const std::vector<ImportBurstSummary>& summaries,
                                    bool autoAnalyzeIfNeeded) {
    burstOpening().openBurst(burstID, summaries, autoAnalyzeIfNeeded);
}

void WorkspaceController::openBurst(const std::string& burstID, bool preserveTopLimitOverride,
                                    bool autoAnalyzeIfNeeded) {
    trace("openBurst");
    burstOpening().openBurst(burstID, preserveTopLimitOverride, autoAnalyzeIfNeeded);
}

void WorkspaceController::closeBurst(std::optional<ImportReviewSurfaceMode> returningTo) {
    burstOpening().closeBurst(returningTo);
}

std::optional<std::pair<ImportBurstSummary, std::vector<ImportBurstSummary>>>
WorkspaceController::openedBurstMoveTarget(std::int64_t delta) {
    return burstOpening().openedBurstMoveTarget(delta);
}

void WorkspaceController::prepareBurstAIForReview(const ImportBurstSummary& burst) {
    burstOpening().prepareBurstAIForReview(burst);
}

// ---------------------------------------------------------------- analysis

void WorkspaceController::analyzeAIItems(const std::vector<ImportPhotoID>& ids, bool force, std::string_view source) {
    analysisOrchestrator().analyzeAIItems(ids, force, source);
}

void WorkspaceController::notePhotoReviewInteractionForAI() { analysisOrchestrator().notePhotoReviewInteractionForAI(); }

bool WorkspaceController::startAutomaticAIAnalysisIfNeeded(std::string_view source) {
    trace(source == "Automatic AI analysis" ? "automaticAI" : "automaticAI(" + std::string(source) + ")");
    return analysisOrchestrator().startAutomaticAIAnalysisIfNeeded(source);
}

void WorkspaceController::startDeferredOpenedBurstAIIfNeeded() {
    trace("startDeferredOpenedBurstAIIfNeeded");
    analysisOrchestrator().startDeferredOpenedBurstAIIfNeeded();
}

void WorkspaceController::startQueuedBurstAIAnalysisIfNeeded() {
    trace("startQueuedBurstAIAnalysisIfNeeded");
    analysisOrchestrator().startQueuedBurstAIAnalysisIfNeeded();
}

// ---------------------------------------------------------------- review states and Photo Review's opening

void WorkspaceController::reloadBurstReviewStates() {
    trace("reloadBurstReviewStates");
    const auto inputs = burstReviewStatesInputs();
    auto& store = ImportBurstReviewStateStore::shared();
    if (!burstReviewStatesReload_) burstReviewStatesReload_ = std::make_unique<BurstReviewStatesReload>();
    auto& reload = *burstReviewStatesReload_;
    // Nothing read moved since the last reload: the states it set still hold.
    if (model_->isMemoizationEnabled() && reload.unchanged(inputs, store, revisions_[BurstsField::burstReviewStates])) return;
    // With a worker, the keys are hashed (and the store's file first read) there.
    if (options_.reviewStatesExecutor) {
        reload.readOnWorker(inputs, store, revisions_[BurstsField::burstReviewStates], *options_.reviewStatesExecutor,
                            std::weak_ptr<void>(alive_),
                            BurstReviewStatesReload::Owner{
                                .currentInputs = [this] { return burstReviewStatesInputs(); },
                                .fieldRevision = [this] { return revisions_[BurstsField::burstReviewStates]; },
                                .apply = [this](ImportBurstReviewStates states) {
                                    bursts_->set<BurstsField::burstReviewStates>(std::move(states));
                                },
                                .reloadAgain = [this] { reloadBurstReviewStates(); },
                                .replacingLists = [this] { return scanner_.isScanning(); }});
        return;
    }
    const auto changeCount = store.changeCount();
    bursts_->set<BurstsField::burstReviewStates>(BurstReviewStatesReload::read(inputs, store));
    reload.remember(inputs, store, changeCount, revisions_[BurstsField::burstReviewStates]);
}

BurstReviewStatesReload::Inputs WorkspaceController::burstReviewStatesInputs() const {
    BurstReviewStatesReload::Inputs inputs{.source = model_->sharedSourceReviewBurstSummaries(),
                                           .all = nullptr,
                                           .itemsRevision = scanner_.itemsRevision(),
                                           .rootPath = store_.settings().rootPath};
    if (burstsState_.dateFilterMode != ImportDateFilterMode::all || !burstsState_.selectedReviewSessionIDs.empty()) {
        inputs.all = model_->sharedAllBurstSummaries();
    }
    inputs.sourceFixed = model_->isScannerPreparedList(inputs.source);
    inputs.allFixed = model_->isScannerPreparedList(inputs.all);
    return inputs;
}

void WorkspaceController::ensurePrimaryPhotoReviewOpenedIfNeeded(bool force, bool allowDuringScan) {
    trace(force ? (allowDuringScan ? "openReview(true,true)" : "openReview(true,false)")
                : (allowDuringScan ? "openReview(false,true)" : "openReview(false,false)"));
    if (!force && burstsState_.reviewSurfaceMode == ImportReviewSurfaceMode::bestShots) return;
    if (scanner_.list().empty()) return;
    if (!allowDuringScan && scanner_.isScanning()) return;
    if (burstsState_.showReviewExportScreen) return;
    if (burstsState_.galleryMode != ImportGalleryMode::bursts) return;
    // Read before any write below, and handed to the relink and the opening,
    // which read it before they read a model list again.
    const auto& summaries = model_->primaryReviewBurstSummaries();
    if (summaries.empty()) return;
    if (burstsState_.openedBurstID && relinkOpenedBurstIfNeeded(summaries)) {
        if (scanner_.isScanning() && burstsState_.openedBurstID) {
            bursts_->set<BurstsField::openedBurstAwaitingScanCompletionAI>(burstsState_.openedBurstID);
        }
        return;
    }
    if (burstsState_.openedBurstID) {
        bursts_->set<BurstsField::openedBurstID>(std::nullopt);
        bursts_->set<BurstsField::openedBurstSnapshot>(std::nullopt);
        clearOpenedBurstNavigationContext();
        bursts_->set<BurstsField::openedBurstAnchorItemIDs>({});
        scanner_.setSelectedID(std::nullopt);
        culling_->set<CullingField::selectedPhotoIDs>({});
        culling_->set<CullingField::photoSelectionAnchorID>(std::nullopt);
    }
    const ImportBurstSummary* target = &summaries.front();
    if (burstsState_.selectedBurstID) {
        for (const auto& burst : summaries) {
            if (burst.id == *burstsState_.selectedBurstID) {
                target = &burst;
                break;
            }
        }
    }
    const bool scanning = scanner_.isScanning();
    const auto targetID = target->id;
    burstOpening().openBurst(*target, summaries, "primary_review", true, !scanning);
    if (scanning) bursts_->set<BurstsField::openedBurstAwaitingScanCompletionAI>(targetID);
}

}  // namespace kelvora
