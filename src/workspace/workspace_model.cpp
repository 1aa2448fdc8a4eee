#include "workspace/workspace_model.h"

#include <cassert>
#include <utility>

#include "workspace/selvane_settings_store.h"

namespace kelvora {

WorkspaceModel::WorkspaceModel(const WorkspaceCore& core, const WorkspaceState& state, const BurstsSlice& bursts,
                               const CullingSlice& culling)
    : core_(core),
      state_(state),
      bursts_(bursts),
      burstsState_(bursts.state()),
      culling_(culling),
      scanner_(core.scanner()),
      store_(core.store()),
      caches_(core.caches()),
      journal_(core.signatures().rowJournal()),
      analysisJournal_(core.signatures().analysisRowJournal()) {}

void WorkspaceModel::setExecutor(Executor* executor) { executor_ = executor; }

std::string WorkspaceModel::currentModelVersion() const { return core_.currentModelVersion(); }

ImportPhotoSortOrder WorkspaceModel::activePhotoSortOrder() const {
    const auto& settings = store_.settings();
    return isBurstOpen() ? settings.importBurstPhotoSortOrder : settings.importPhotoSortOrder;
}

bool WorkspaceModel::activeSortReversed() const {
    const auto& settings = store_.settings();
    return isBurstOpen() ? settings.importBurstPhotoSortReversed : settings.importPhotoSortReversed;
}

std::string_view WorkspaceModel::sortDirectionTitle(ImportPhotoSortOrder order, bool reversed) {
    switch (order) {
    case ImportPhotoSortOrder::captureDate: return reversed ? "Newest" : "Oldest";
    case ImportPhotoSortOrder::filename: return reversed ? "Z-A" : "A-Z";
    case ImportPhotoSortOrder::rating: return reversed ? "Low stars" : "High stars";
    case ImportPhotoSortOrder::aiScore: return reversed ? "Low QV" : "High QV";
    }
    return {};
}

std::string_view WorkspaceModel::sortDescription(ImportPhotoSortOrder order, bool reversed) {
    switch (order) {
    case ImportPhotoSortOrder::captureDate: return reversed ? "newest photos first" : "oldest photos first";
    case ImportPhotoSortOrder::filename: return reversed ? "filename Z to A" : "filename A to Z";
    case ImportPhotoSortOrder::rating: return reversed ? "lowest star rating first" : "highest star rating first";
    case ImportPhotoSortOrder::aiScore:
        return reversed ? "lowest Kelvora score first" : "highest Kelvora score first";
    }
    return {};
}

std::string WorkspaceModel::activeSortDirectionTitle() const {
    return std::string(sortDirectionTitle(activePhotoSortOrder(), activeSortReversed()));
}

std::string WorkspaceModel::activeSortReverseHelp() const {
    const auto order = activePhotoSortOrder();
    const bool reversed = activeSortReversed();
    std::string text = "Current order: ";
    text += sortDescription(order, reversed);
    text += ". Click to switch to ";
    text += sortDescription(order, !reversed);
    text += ".";
    return text;
}

bool WorkspaceModel::isBestShotsSurface() const {
    return burstsState_.galleryMode == ImportGalleryMode::bursts &&
           burstsState_.reviewSurfaceMode == ImportReviewSurfaceMode::bestShots &&
           (!burstsState_.openedBurstID || burstsState_.isDeferringBestShotsOpenedBurstTeardown);
}

bool WorkspaceModel::isBestShotsWorkspaceActive() const {
    if (isBestShotsSurface()) return true;
    return burstsState_.galleryMode == ImportGalleryMode::bursts && burstsState_.openedBurstID.has_value() &&
           burstsState_.returnSurfaceModeAfterOpenedBurst == ImportReviewSurfaceMode::bestShots;
}

}  // namespace kelvora
