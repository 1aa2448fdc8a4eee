// The operations the lifecycle's table runs, traced: the analysis
// requests, the review states' reload, Photo Review's opening check and the
// secondary review's calls.
#include <span>

#include "base/scheduler.h"
#include "engine/review/import_burst_review_state_store.h"
#include "workspace/analysis_orchestrator.h"
#include "workspace/bursts/burst_navigation.h"
#include "workspace/bursts/review_states_reload.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/position/burst_selection.h"
#include "workspace/bursts/moment_stacks_refresh.h"
#include "workspace/bursts/review_rail_warmup.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/sessions/session_discovery_flow.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_lifecycle.h"
#include "workspace/secondary/secondary_review_sync.h"
#include "workspace/position/review_position.h"

namespace kelvora {

using F = WorkspaceField;

// Traces the default source "Automatic AI analysis" as plain "automaticAI" and any other source
// inside parentheses, so a source "x" traces as "automaticAI(x)". The orchestrator's answer is
// returned unchanged.
bool WorkspaceLifecycle::startAutomaticAIAnalysisIfNeeded(std::string_view source) {
    trace(source == "Automatic AI analysis" ? "automaticAI" : "automaticAI(" + std::string(source) + ")");
    return analysis_.orchestrator().startAutomaticAIAnalysisIfNeeded(source);
}

// Traces the step, then leaves the whole decision to start to the analysis orchestrator.
void WorkspaceLifecycle::startDeferredOpenedBurstAIIfNeeded() {
    trace("startDeferredOpenedBurstAIIfNeeded");
    analysis_.orchestrator().startDeferredOpenedBurstAIIfNeeded();
}

void WorkspaceLifecycle::startQueuedBurstAIAnalysisIfNeeded() {
    trace("startQueuedBurstAIAnalysisIfNeeded");
    analysis_.orchestrator().startQueuedBurstAIAnalysisIfNeeded();
}

// ---------------------------------------------------------------- review states and Photo Review's opening

void WorkspaceLifecycle::reloadBurstReviewStates() {
    // The review states are set in one of three ways. If memoisation is on and nothing the last
    // reload read has moved, the states are left as they are. If the core has a worker executor,
    // they are read there. Otherwise they are read here and remembered.
    trace("reloadBurstReviewStates");
    const auto inputs = burstReviewStatesInputs();
    auto& store = ImportBurstReviewStateStore::shared();
    // Made on the first reload. It holds what the previous reload read, which the skip test below
    // compares with.
    if (!burstReviewStatesReload_) burstReviewStatesReload_ = std::make_unique<BurstReviewStatesReload>();
    auto& reload = *burstReviewStatesReload_;
    // Nothing read moved since the last reload: the states it set still hold.
    if (model_.isMemoizationEnabled() &&
        reload.unchanged(inputs, store, core_.flush().revisions()[BurstsField::burstReviewStates]))
        return;
    // With a worker, the keys are hashed (and the store's file first read) there.
    if (core_.options().reviewStatesExecutor) {
        // The owner's callbacks let the worker's result read the inputs and the field's revision
        // as they stand later, apply states through the bursts slice, or run this method again.
        // The weak pointer to `alive_` expires with the lifecycle.
        reload.readOnWorker(
            inputs, store, core_.flush().revisions()[BurstsField::burstReviewStates],
            *core_.options().reviewStatesExecutor, std::weak_ptr<void>(alive_),
            BurstReviewStatesReload::Owner{
                .currentInputs = [this] { return burstReviewStatesInputs(); },
                .fieldRevision = [this] { return core_.flush().revisions()[BurstsField::burstReviewStates]; },
                .apply =
                    [this](ImportBurstReviewStates states) {
                        bursts_.setBurstReviewStates(std::move(states));
                    },
                .reloadAgain = [this] { reloadBurstReviewStates(); },
                .replacingLists = [this] { return scanner_.isScanning(); }});
        return;
    }
    // Taken before the read, so the remembered count is never newer than the store the states were
    // read from.
    const auto changeCount = store.changeCount();
    bursts_.setBurstReviewStates(BurstReviewStatesReload::read(inputs, store));
    // The field's revision is read after the write above, so it already includes that write's own
    // bump.
    reload.remember(inputs, store, changeCount, core_.flush().revisions()[BurstsField::burstReviewStates]);
}

// `all` is filled only when a date filter other than `all` is set or a session is chosen.
// Otherwise it stays null, and `allFixed` is then false because `isScannerPreparedList` rejects a
// null list.
BurstReviewStatesReload::Inputs WorkspaceLifecycle::burstReviewStatesInputs() const {
    BurstReviewStatesReload::Inputs inputs{.source = model_.sharedSourceReviewBurstSummaries(),
                                           .all = nullptr,
                                           .itemsRevision = scanner_.itemsRevision(),
                                           .rootPath = store_.settings().rootPath};
    if (burstsState_.dateFilterMode != ImportDateFilterMode::all || !burstsState_.selectedReviewSessionIDs.empty()) {
        inputs.all = model_.sharedAllBurstSummaries();
    }
    inputs.sourceFixed = model_.isScannerPreparedList(inputs.source);
    inputs.allFixed = model_.isScannerPreparedList(inputs.all);
    return inputs;
}

// Opens Photo Review on a burst when the guards allow it. An open burst that the relink keeps is
// left alone. Otherwise any open burst is closed with its navigation, anchors and photo selection,
// and the selected burst, or else the first one, is opened.
void WorkspaceLifecycle::ensurePrimaryPhotoReviewOpenedIfNeeded(bool force, bool allowDuringScan) {
    trace(force ? (allowDuringScan ? "openReview(true,true)" : "openReview(true,false)")
                : (allowDuringScan ? "openReview(false,true)" : "openReview(false,false)"));
    // `force` overrides only the Best Shots mode test. Every guard after this line holds even when
    // it is set.
    if (!force && burstsState_.reviewSurfaceMode == ImportReviewSurfaceMode::bestShots) return;
    if (scanner_.list().empty()) return;
    if (!allowDuringScan && scanner_.isScanning()) return;
    if (burstsState_.showReviewExportScreen) return;
    if (burstsState_.galleryMode != ImportGalleryMode::bursts) return;
    // Read before any write below, and handed to the relink and the opening,
    // which read it before they read a model list again.
    const auto& summaries = model_.primaryReviewBurstSummaries();
    if (summaries.empty()) return;
    // When the relink returns false, the open burst is closed below and a burst is opened afresh.
    if (positionState_.openedBurstID && bursts_.navigation().relinkOpenedBurstIfNeeded(summaries)) {
        // `openedBurstID` is read again here because the relink ran after the first read.
        if (scanner_.isScanning() && positionState_.openedBurstID) {
            bursts_.setOpenedBurstAwaitingScanCompletionAI(positionState_.openedBurstID);
        }
        return;
    }
    if (positionState_.openedBurstID) {
        position_.closeOpenedBurst();
        bursts_.navigation().clearOpenedBurstNavigationContext();
        bursts_.forgetOpenedBurstAnchors();
        position_.clearPhotoSelection();
    }
    // With summaries [A, B, C], a selected B opens B. A selected id missing from the list, or no
    // selection at all, opens A.
    const ImportBurstSummary* target = &summaries.front();
    if (positionState_.selectedBurstID) {
        for (const auto& burst : summaries) {
            if (burst.id == *positionState_.selectedBurstID) {
                target = &burst;
                break;
            }
        }
    }
    // Read once, so the flag handed to the opening and the awaiting-AI mark agree. The id is
    // copied first because `target` points into a model list, and a reference to that list lasts
    // only until the list is next read.
    const bool scanning = scanner_.isScanning();
    const auto targetID = target->id;
    bursts_.opening().openBurst(*target, summaries, "primary_review", true, !scanning);
    if (scanning) bursts_.setOpenedBurstAwaitingScanCompletionAI(targetID);
}

// ---------------------------------------------------------------- the secondary review's calls, traced

void WorkspaceLifecycle::syncSecondaryReviewContext(bool force) {
    trace(force ? "sync(true)" : "sync(false)");
    secondary_.syncSecondaryReviewContext(force);
}

void WorkspaceLifecycle::setSecondaryReviewContextMode(ImportSecondaryReviewMode mode) {
    // Every mode other than focusSheet is traced as burstInspector.
    trace(mode == ImportSecondaryReviewMode::focusSheet ? "secondaryMode(focusSheet)"
                                                        : "secondaryMode(burstInspector)");
    secondary_.applyModeSetting(mode);
}

void WorkspaceLifecycle::restoreSecondaryReviewWindowIfNeeded() {
    trace("restoreSecondaryReviewWindowIfNeeded");
    secondary_.restoreSecondaryReviewWindowIfNeeded();
}

}  // namespace kelvora
