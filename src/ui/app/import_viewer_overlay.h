#pragma once
// ImportViewerOverlay: the full-screen viewer in the import view's viewer
// slot, with one ViewerSession per presentation. When the workspace's viewer
// photo becomes set it makes a fresh session from the workspace's viewer
// inputs and shows it; each later flush that changes the viewer's fields (or
// the opened burst or the settings) hands the session fresh inputs, and a
// flush that changes the scanner's photos or analyses has it look at its
// live copies; when the viewer photo is cleared the session disappears and
// goes. The import view shows and hides the slot, moves the keyboard focus
// and trims the image cache on close.
//
// Main thread only. The controller (and its sidebar context) must outlive
// the overlay, which is a child of the view.

#include <memory>

#include <QObject>

#include "workspace/viewer/viewer_session.h"

namespace kelvora {

class ImportView;
class ImportViewer;
class WorkspaceChanges;
class WorkspaceController;

class ImportViewerOverlay final : public QObject {
    Q_OBJECT

public:
    // `environment`: the sessions' image pipeline (tests inject theirs).
    ImportViewerOverlay(WorkspaceController& controller, ImportView& view,
                        ViewerImagePipeline::Environment environment = {});
    ~ImportViewerOverlay() override;

    ImportViewer* viewer() const { return viewer_; }
    ViewerSession* session() const { return session_.get(); }

private:
    void noteChanges(const WorkspaceChanges& changes);

    WorkspaceController& controller_;
    ViewerImagePipeline::Environment environment_;
    ImportViewer* viewer_;
    std::unique_ptr<ViewerSession> session_;
};

}  // namespace kelvora
