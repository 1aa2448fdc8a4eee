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

bool WorkspaceController::startAutomaticAIAnalysisIfNeeded(std::string_view source) {
    // The default source traces as plain "automaticAI"; any other source is appended in
    // parentheses.
    trace(source == "Automatic AI analysis" ? "automaticAI" : "automaticAI(" + std::string(source) + ")");
    // `orchestrator()` makes the orchestrator on its first call, so `attach` must have run before
    // any of these forwarders.
    return analysis_.orchestrator().startAutomaticAIAnalysisIfNeeded(source);
}

void WorkspaceController::startDeferredOpenedBurstAIIfNeeded() {
    trace("startDeferredOpenedBurstAIIfNeeded");
    analysis_.orchestrator().startDeferredOpenedBurstAIIfNeeded();
}

void WorkspaceController::startQueuedBurstAIAnalysisIfNeeded() {
    trace("startQueuedBurstAIAnalysisIfNeeded");
    analysis_.orchestrator().startQueuedBurstAIAnalysisIfNeeded();
}

// ---------------------------------------------------------------- review states and Photo Review's opening

void WorkspaceController::reloadBurstReviewStates() {
    trace("reloadBurstReviewStates");
    const auto inputs = burstReviewStatesInputs();
    auto& store = ImportBurstReviewStateStore::shared();
    // The reload helper is made on first use and remembers what the last reload read.
    if (!burstReviewStatesReload_) burstReviewStatesReload_ = std::make_unique<BurstReviewStatesReload>();
    auto& reload = *burstReviewStatesReload_;
    // Nothing read moved since the last reload: the states it set still hold.
    if (model_->isMemoizationEnabled() && reload.unchanged(inputs, store, revisions_[BurstsField::burstReviewStates])) return;
    // With a worker, the keys are hashed (and the store's file first read) there.
    if (options_.reviewStatesExecutor) {
        // The controller's liveness goes to the worker as a weak pointer to `alive_`. The Owner
        // callbacks read the current inputs and field revision when they run, not the values
        // captured here.
        reload.readOnWorker(inputs, store, revisions_[BurstsField::burstReviewStates], *options_.reviewStatesExecutor,
                            std::weak_ptr<void>(alive_),
                            BurstReviewStatesReload::Owner{
                                .currentInputs = [this] { return burstReviewStatesInputs(); },
                                .fieldRevision = [this] { return revisions_[BurstsField::burstReviewStates]; },
                                .apply = [this](ImportBurstReviewStates states) {
                                    // The states read on the worker land in the bursts field
                                    // through this callback.
                                    bursts_->set<BurstsField::burstReviewStates>(std::move(states));
                                },
                                .reloadAgain = [this] { reloadBurstReviewStates(); },
                                .replacingLists = [this] { return scanner_.isScanning(); }});
        return;
    }
    // The change count is taken before the read, so a store change made during the read is not
    // recorded as seen.
    const auto changeCount = store.changeCount();
    // Without a worker, the read and the write both happen synchronously on this call.
    bursts_->set<BurstsField::burstReviewStates>(BurstReviewStatesReload::read(inputs, store));
    reload.remember(inputs, store, changeCount, revisions_[BurstsField::burstReviewStates]);
}

BurstReviewStatesReload::Inputs WorkspaceController::burstReviewStatesInputs() const {
    BurstReviewStatesReload::Inputs inputs{.source = model_->sharedSourceReviewBurstSummaries(),
                                           .all = nullptr,
                                           .itemsRevision = scanner_.itemsRevision(),
                                           .rootPath = store_.settings().rootPath};
    // The whole burst list is added only when a date filter or a session selection narrows the
    // scope. Otherwise `all` stays null.
    if (burstsState_.dateFilterMode != ImportDateFilterMode::all || !burstsState_.selectedReviewSessionIDs.empty()) {
        inputs.all = model_->sharedAllBurstSummaries();
    }
    // Records whether each list is the scanner's prepared list.
    inputs.sourceFixed = model_->isScannerPreparedList(inputs.source);
    inputs.allFixed = model_->isScannerPreparedList(inputs.all);
    return inputs;
}

void WorkspaceController::ensurePrimaryPhotoReviewOpenedIfNeeded(bool force, bool allowDuringScan) {
    trace(force ? (allowDuringScan ? "openReview(true,true)" : "openReview(true,false)")
                : (allowDuringScan ? "openReview(false,true)" : "openReview(false,false)"));
    // Without force, the Best Shots surface is left as it is.
    if (!force && burstsState_.reviewSurfaceMode == ImportReviewSurfaceMode::bestShots) return;
    // No photos, a scan in progress (unless allowed), the export screen or a gallery other than
    // bursts each stop the opening.
    if (scanner_.list().empty()) return;
    if (!allowDuringScan && scanner_.isScanning()) return;
    if (burstsState_.showReviewExportScreen) return;
    if (burstsState_.galleryMode != ImportGalleryMode::bursts) return;
    // Read before any write below, and handed to the relink and the opening,
    // which read it before they read a model list again.
    const auto& summaries = model_->primaryReviewBurstSummaries();
    if (summaries.empty()) return;
    // An opened burst that relinks into the current summaries stays open. During a scan its id is
    // also stored as awaiting scan completion.
    if (burstsState_.openedBurstID && bursts_->navigation().relinkOpenedBurstIfNeeded(summaries)) {
        if (scanner_.isScanning() && burstsState_.openedBurstID) {
            bursts_->set<BurstsField::openedBurstAwaitingScanCompletionAI>(burstsState_.openedBurstID);
        }
        return;
    }
    if (burstsState_.openedBurstID) {
        // Otherwise the stale opened burst is cleared, together with its snapshot, navigation
        // context, anchors and photo selection, before a new one opens.
        bursts_->set<BurstsField::openedBurstID>(std::nullopt);
        bursts_->set<BurstsField::openedBurstSnapshot>(std::nullopt);
        bursts_->navigation().clearOpenedBurstNavigationContext();
        bursts_->set<BurstsField::openedBurstAnchorItemIDs>({});
        scanner_.setSelectedID(std::nullopt);
        culling_->set<CullingField::selectedPhotoIDs>({});
        culling_->set<CullingField::photoSelectionAnchorID>(std::nullopt);
    }
    // The target is the selected burst when it is in the list; otherwise it is the first burst.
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
    // Scanning state and the id are read before `openBurst`, so the marker below does not read
    // through `target` afterwards.
    const auto targetID = target->id;
    // The last argument is true only when no scan is running.
    bursts_->opening().openBurst(*target, summaries, "primary_review", true, !scanning);
    // During a scan, the opened burst is recorded as awaiting scan completion.
    if (scanning) bursts_->set<BurstsField::openedBurstAwaitingScanCompletionAI>(targetID);
}

}  // namespace kelvora
