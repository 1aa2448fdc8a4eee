// The source controls' seams: the parts of the workspace the toolbar's
// controls drive (see sessions/source_controls.h).
#include "workspace/review_export/review_export.h"
#include "workspace/sessions/sessions_slice.h"
#include "workspace/sessions/source_controls.h"
#include "workspace/workspace_controller.h"

namespace kelvora {

WorkspaceSourceControlSeams& WorkspaceController::sourceControlSeams() {
    if (!sourceControlSeams_) {
        sourceControlSeams_ = std::make_shared<WorkspaceSourceControlSeams>();
        // The parts of the workspace these controls drive; the chooser and
        // the file manager are set by their owners.
        auto& seams = *sourceControlSeams_;
        seams.discoverSessionsThenReviewOrSelect = [this](const std::string& sourcePath) {
            sessions_->discovery().discoverSessionsThenReviewOrSelect(std::filesystem::path(sourcePath));
        };
        seams.closeBurst = [this](ImportReviewSurfaceMode surface) { closeBurst(surface); };
        seams.scanCurrentSource = [this] { scanCurrentSource(); };
        seams.startPendingBurstReview = [this] { startPendingBurstReview(); };
        seams.showReviewExport = [this] { reviewExport().showReviewExport(); };
        seams.setScannerStatus = [this](const std::string& status) { scanner().setStatus(status); };
    }
    return *sourceControlSeams_;
}

}  // namespace kelvora
