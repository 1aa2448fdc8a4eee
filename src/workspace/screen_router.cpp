/*
 * Chooses which workspace screen to show from a flat set of inputs, checked in a fixed order of
 * priority. It also fills those inputs from the workspace model and the sessions state. The costly
 * checks are callbacks, so routeScreen runs one only when it reaches the branch that needs it. A
 * few smaller queries decide the photo-review content, the best-shots grid and the session footer.
 */
#include "workspace/screen_router.h"

#include "workspace/sessions/sessions_state.h"
#include "workspace/workspace_model.h"
#include "workspace/position/review_position.h"

namespace kelvora {

std::string_view toString(WorkspaceScreen screen) {
    switch (screen) {
    case WorkspaceScreen::reviewExport: return "reviewExport";
    case WorkspaceScreen::sessionDiscovery: return "sessionDiscovery";
    case WorkspaceScreen::sessionSelection: return "sessionSelection";
    case WorkspaceScreen::noPhotos: return "noPhotos";
    case WorkspaceScreen::bestShotsScanning: return "bestShotsScanning";
    case WorkspaceScreen::bestShotsWithOpenedBurst: return "bestShotsWithOpenedBurst";
    case WorkspaceScreen::bestShotsGrid: return "bestShotsGrid";
    case WorkspaceScreen::bestShotsEmpty: return "bestShotsEmpty";
    case WorkspaceScreen::noDateMatches: return "noDateMatches";
    case WorkspaceScreen::photoReviewContent: return "photoReviewContent";
    case WorkspaceScreen::primaryPhotoReviewOpening: return "primaryPhotoReviewOpening";
    case WorkspaceScreen::primaryPhotoReviewEmpty: return "primaryPhotoReviewEmpty";
    }
    return "?";
}

// The first match wins, in this order: export, discovery, session choice, no photos, then the
// best-shots branches, date filter, review content and primary review. For example, an active
// best-shots workspace that is still scanning shows bestShotsScanning even with a burst opened.
WorkspaceScreen routeScreen(const ScreenRouterInputs& in) {
    using S = WorkspaceScreen;
    if (in.showReviewExportScreen) return S::reviewExport;
    if (in.isDiscoveringImportSessions) return S::sessionDiscovery;
    if (in.hasSessionSelectionResult) return S::sessionSelection;
    if (!in.scannerHasItems) return S::noPhotos;
    if (in.isBestShotsWorkspaceActive) {
        if (in.isScanning) return S::bestShotsScanning;
        if (in.isBurstOpened) return S::bestShotsWithOpenedBurst;
        // A missing callback counts as no candidates and gives bestShotsEmpty.
        return in.hasBestShotCandidates && in.hasBestShotCandidates() ? S::bestShotsGrid : S::bestShotsEmpty;
    }
    // The date filter is consulted only when no burst is open; an opened burst always reaches
    // photoReviewContent.
    if (!in.isBurstOpened && in.dateFilteredItemsEmpty && in.dateFilteredItemsEmpty()) return S::noDateMatches;
    if (in.galleryMode == ImportGalleryMode::photos || in.reviewSurfaceMode == ImportReviewSurfaceMode::bestShots ||
        in.isBurstOpened) {
        return S::photoReviewContent;
    }
    return in.hasPrimaryReviewBursts && in.hasPrimaryReviewBursts() ? S::primaryPhotoReviewOpening
                                                                     : S::primaryPhotoReviewEmpty;
}

// The callbacks capture `model` by reference, so the returned inputs must be used while the model
// is alive.
ScreenRouterInputs screenRouterInputs(const WorkspaceModel& model, const SessionsState& sessions) {
    ScreenRouterInputs in;
    in.showReviewExportScreen = model.bursts().state().showReviewExportScreen;
    in.isDiscoveringImportSessions = sessions.isDiscoveringImportSessions;
    in.hasSessionSelectionResult = sessions.importSessionSelectionResult != nullptr;
    // Tests emptiness on list() rather than items(), per the header, to avoid asking for the
    // vector form.
    in.scannerHasItems = !model.scanner().list().empty();
    in.isScanning = model.scanner().isScanning();
    in.isBestShotsWorkspaceActive = model.isBestShotsWorkspaceActive();
    in.isBurstOpened = model.position().state().openedBurstID.has_value();
    in.galleryMode = model.bursts().state().galleryMode;
    in.reviewSurfaceMode = model.bursts().state().reviewSurfaceMode;
    // Builds the whole candidate set just to test whether it is empty, and only when routeScreen
    // reaches the best-shots grid branch.
    in.hasBestShotCandidates = [&model] { return !model.bestShotsCandidates().makeBestShotCandidates().empty(); };
    in.dateFilteredItemsEmpty = [&model] { return model.dateFilteredItemsEmpty(); };
    in.hasPrimaryReviewBursts = [&model] { return !model.primaryReviewBurstSummaries().empty(); };
    return in;
}

WorkspaceScreen routeScreen(const WorkspaceModel& model, const SessionsState& sessions) {
    return routeScreen(screenRouterInputs(model, sessions));
}

// With no burst open, the placeholder is returned before the visible items are examined.
PhotoReviewContentScreen routePhotoReviewContent(const WorkspaceModel& model) {
    if (!model.position().state().openedBurstID) return PhotoReviewContentScreen::openingPlaceholder;
    if (model.visibleItems().empty()) return PhotoReviewContentScreen::gridEmptyState;
    return PhotoReviewContentScreen::photoGrid;
}

// The grid stays visible while a burst is open only when tearing that burst down is being
// deferred.
bool bestShotsWorkspaceShowsGrid(const WorkspaceModel& model) {
    return !model.position().state().openedBurstID || model.bursts().state().isDeferringBestShotsOpenedBurstTeardown;
}

// The footer is hidden on the export screen; otherwise it shows while a scan or any background
// task runs.
bool showsSessionFooter(const WorkspaceModel& model) {
    if (model.bursts().state().showReviewExportScreen) return false;
    return model.scanner().isScanning() || model.hasBackgroundTasks();
}

}  // namespace kelvora
