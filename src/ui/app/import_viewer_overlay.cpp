/*
 * Keeps one ViewerSession alive while the culling state's viewer item is set, driven by the
 * controller's `changed` flushes. The constructor installs the viewer widget in the view's viewer
 * slot and subscribes; each flush then either tears the session down (item cleared), creates and
 * shows one (item set, no session yet), hands it rebuilt inputs when a viewer input key changed,
 * or has it refresh when only the scanner's items or analyses changed.
 */
#include "ui/app/import_viewer_overlay.h"

#include "ui/app/import_view.h"
#include "ui/viewer/import_viewer.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/culling/viewer_actions.h"
#include "workspace/workspace_controller.h"
#include "workspace/position/position_state.h"

namespace kelvora {

namespace {

// The fields the viewer's inputs are built from.
constexpr WorkspaceChangeKey inputFields[] = {CullingField::viewerItem, CullingField::viewerItemsSnapshot,
                                              CullingField::viewerStackContext, CullingField::viewerStackLeftOutIDs,
                                              PositionField::openedBurstID, WorkspaceChangeKey::settings()};

}  // namespace

ImportViewerOverlay::ImportViewerOverlay(WorkspaceController& controller, ImportView& view,
                                         ViewerImagePipeline::Environment environment)
    : QObject(&view), controller_(controller), environment_(std::move(environment)), viewer_(new ImportViewer) {
    // From here the view owns the viewer widget, so it can be deleted with the view before this
    // overlay.
    view.setOverlay(ImportView::Overlay::viewer, viewer_);
    connect(&controller_, &WorkspaceController::changed, this,
            [this](const WorkspaceChanges& changes) { noteChanges(changes); });
}

ImportViewerOverlay::~ImportViewerOverlay() {
    if (session_) {
        session_->disappear();
        // The viewer may already be gone with the view.
        if (viewer_ && viewer_->session() == session_.get()) viewer_->setSession(nullptr);
    }
}

// Teardown detaches the session from the viewer before disappear() and reset, so the viewer never
// points at a freed session.
void ImportViewerOverlay::noteChanges(const WorkspaceChanges& changes) {
    const auto& item = controller_.culling().state().viewerItem;
    if (!item) {
        if (!session_) return;
        viewer_->setSession(nullptr);
        session_->disappear();
        session_.reset();
        return;
    }
    ImportViewerSidebarContext* context = controller_.core().viewerSidebarContext();
    // Without a sidebar context no session is made; the next flush tries again while the item
    // stays set.
    if (!context) return;
    if (!session_) {
        session_ = std::make_unique<ViewerSession>(controller_.scanner(), *context,
                                                   ViewerActions::viewerInputs(controller_.culling(), *item),
                                                   environment_);
        session_->appear();
        viewer_->setSession(session_.get());
        // The new session was built from the current state, so this flush's keys need no further
        // handling.
        return;
    }
    bool inputs = false;
    // Any one key is enough: a flush carrying only the settings key rebuilds the inputs.
    for (WorkspaceChangeKey key : inputFields) inputs = inputs || changes.contains(key);
    if (inputs) {
        session_->setInputs(ViewerActions::viewerInputs(controller_.culling(), *item));
    } else if (changes.contains(ScannerField::items) || changes.contains(ScannerField::aiAnalyses)) {
        session_->refresh();
    }
}

}  // namespace kelvora
