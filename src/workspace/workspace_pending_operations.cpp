// Operations of later stages that the lifecycle table already calls. Each is
// a no-op that only reports its name to the trace until its stage is built;
// the stage that builds one replaces its definition here.
#include "workspace/burst_selection_model.h"
#include "workspace/workspace_controller.h"

namespace kelvora {

void WorkspaceController::reloadBurstReviewStates() { trace("reloadBurstReviewStates"); }
void WorkspaceController::maybeStartAutomaticImportTour() { trace("maybeStartAutomaticImportTour"); }
void WorkspaceController::ensurePrimaryPhotoReviewOpenedIfNeeded(bool force, bool allowDuringScan) {
    trace(force ? (allowDuringScan ? "openReview(true,true)" : "openReview(true,false)")
                : (allowDuringScan ? "openReview(false,true)" : "openReview(false,false)"));
}
void WorkspaceController::startDeferredOpenedBurstAIIfNeeded() { trace("startDeferredOpenedBurstAIIfNeeded"); }
void WorkspaceController::startQueuedBurstAIAnalysisIfNeeded() { trace("startQueuedBurstAIAnalysisIfNeeded"); }
void WorkspaceController::closeAutomaticReviewExportTourIfNeeded(bool isShowingReviewExportScreen) {
    trace(isShowingReviewExportScreen ? "closeAutomaticReviewExportTour(true)" : "closeAutomaticReviewExportTour(false)");
}
void WorkspaceController::syncSecondaryReviewContext(bool force) { trace(force ? "sync(true)" : "sync(false)"); }
void WorkspaceController::setSecondaryReviewContextMode(ImportSecondaryReviewMode mode) {
    trace(mode == ImportSecondaryReviewMode::focusSheet ? "secondaryMode(focusSheet)" : "secondaryMode(burstInspector)");
}
void WorkspaceController::restoreSecondaryReviewWindowIfNeeded() { trace("restoreSecondaryReviewWindowIfNeeded"); }
void WorkspaceController::startAutomaticAIAnalysisIfNeeded(std::string_view source) {
    trace(source == "Automatic AI analysis" ? "automaticAI" : "automaticAI(" + std::string(source) + ")");
}
void WorkspaceController::scheduleUIScrollProbeContinuation(double) {
    if (uiScrollProbeConfiguration_) trace("probe");
}
void WorkspaceController::openBurst(const std::string&, bool, bool) { trace("openBurst"); }
void WorkspaceController::selectBurst(const std::string& burstID) { burstSelection().selectBurst(burstID, {}); }
void WorkspaceController::publishActivePhotoSelectionVisualState() { trace("publishPhotoSelection"); }

}  // namespace kelvora
