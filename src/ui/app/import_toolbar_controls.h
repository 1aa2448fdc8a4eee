#pragma once
// Builds the toolbar's real controls and installs each in its slot of an
// `ImportToolbar`: the app identity, the source path and Choose Source
// buttons, the review surface toggle, the workflow guide button, the
// thumbnail size controls (full and compact), the sort controls (full and
// compact), the rail focus tools (full and compact), the burst-quality and
// burst photo filters, the Best Shots limit and sort, and the review action
// controls. The window wires each to the workspace: the sort controls to the
// bursts slice's photo sort, the focus tools to the culling slice, the guide
// button to the toolbar's workflow guide, the others to the controller. The
// help menus are the import view's own. Main thread only; the controller,
// chooser, opener and registry must outlive the toolbar.

class QWidget;

namespace kelvora {

class DesktopOpener;
class FolderChooser;
class ImportToolbar;
class TourTargetRegistry;
class WorkspaceController;

struct ImportToolbarControlServices {
    // The folder chooser and file manager (null: the system ones).
    FolderChooser* folderChooser = nullptr;
    DesktopOpener* desktopOpener = nullptr;
    // Gets the spotlight targets of the controls (optional).
    TourTargetRegistry* tourTargets = nullptr;
    // The window the chooser opens over.
    QWidget* dialogParent = nullptr;
};

void installImportToolbarControls(ImportToolbar& toolbar, WorkspaceController& controller,
                                  const ImportToolbarControlServices& services);

}  // namespace kelvora
