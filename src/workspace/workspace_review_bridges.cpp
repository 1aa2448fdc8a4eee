// The controller's forwarders for compare, the secondary review context and
// the viewer's moments. The lifecycle's calls stay traced, as before these
// operations were built.
#include "workspace/secondary/secondary_review_sync.h"
#include "workspace/bursts/viewer_moments.h"
#include "workspace/workspace_controller.h"

namespace kelvora {

SecondaryReviewSync& WorkspaceController::secondaryReviewSync() {
    // Creates the sync object on first use with its collaborators, then reuses it. Each forwarder
    // below goes through this accessor, so whichever is called first creates it.
    if (!secondaryReviewSync_) secondaryReviewSync_ = std::make_unique<SecondaryReviewSync>(SecondaryReviewSync::Collaborators{
            .flush = core_->flush(), .model = *model_, .culling = *culling_, .store = store_, .scanner = scanner_});
    return *secondaryReviewSync_;
}

// The reference points into the lazily created sync object, which keeps it alive.
ImportSecondaryReviewContext& WorkspaceController::secondaryReviewContext() { return secondaryReviewSync().context(); }

void WorkspaceController::syncSecondaryReviewContext(bool force) {
    // The trace records the force flag before forwarding.
    trace(force ? "sync(true)" : "sync(false)");
    secondaryReviewSync().syncSecondaryReviewContext(force);
}

void WorkspaceController::setSecondaryReviewContextMode(ImportSecondaryReviewMode mode) {
    // Only focusSheet is traced by name; any other mode is traced as burstInspector.
    trace(mode == ImportSecondaryReviewMode::focusSheet ? "secondaryMode(focusSheet)" : "secondaryMode(burstInspector)");
    secondaryReviewSync().applyModeSetting(mode);
}

void WorkspaceController::restoreSecondaryReviewWindowIfNeeded() {
    trace("restoreSecondaryReviewWindowIfNeeded");
    secondaryReviewSync().restoreSecondaryReviewWindowIfNeeded();
}

// Unlike the calls above, closing is not traced.
void WorkspaceController::closeSecondaryReview() { secondaryReviewSync().closeSecondaryReview(); }
std::vector<ImportMediaItem> WorkspaceController::openedBurstViewerNavigationDisplayItems() const {
    return ViewerMoments::openedBurstViewerNavigationDisplayItems(*model_);
}
std::optional<ImportBurstStack> WorkspaceController::viewerDefaultStackContext(const ImportMediaItem& item) const {
    return ViewerMoments::viewerDefaultStackContext(*model_, item);
}
ImportViewerMomentNavigationResult WorkspaceController::setViewerMomentNavigationTarget(
    const ImportBurstStack& stack, const std::optional<ImportViewerBurstCrossing>& burstCrossing) {
    // Receives the controller itself rather than the model, so that it can act through the
    // controller.
    return ViewerMoments::setViewerMomentNavigationTarget(*this, stack, burstCrossing);
}

}  // namespace kelvora
