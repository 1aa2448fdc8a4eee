#include "ui/app/import_toolbar_controls.h"

#include <QToolButton>

#include "ui/kit/desktop_opener.h"
#include "ui/kit/folder_chooser.h"
#include "ui/toolbar/focus_tool_controls.h"
#include "ui/toolbar/import_toolbar.h"
#include "ui/toolbar/review_action_controls.h"
#include "ui/toolbar/review_surface_toggle.h"
#include "ui/toolbar/sort_order_control.h"
#include "ui/toolbar/source_controls.h"
#include "ui/toolbar/thumbnail_size_control.h"
#include "ui/toolbar/toolbar_filter_controls.h"
#include "ui/toolbar/workflow_guide_control.h"
#include "workspace/bursts/photo_sort.h"
#include "workspace/folder_access.h"
#include "workspace/toolbar/toolbar_actions.h"
#include "workspace/toolbar/workflow_guide.h"
#include "workspace/workspace_controller.h"

namespace kelvora {

void installImportToolbarControls(ImportToolbar& toolbar, WorkspaceController& controller,
                                  const ImportToolbarControlServices& services) {
    using C = ImportToolbarControl;
    FolderChooser& chooser = services.folderChooser ? *services.folderChooser : FolderChooser::system();
    DesktopOpener& opener = services.desktopOpener ? *services.desktopOpener : DesktopOpener::system();
    installDesktopFolderAccess(controller.sessions(), chooser, opener, services.dialogParent ? services.dialogParent : &toolbar);

    toolbar.setControl(C::appIdentity, new AppIdentity);
    // The two source buttons go into their own slots (the Review & Export
    // toolbar shows the path button alone); their owner stays behind hidden
    // and keeps them in step with `rootPath`. The toolbar's source group is
    // the spotlight target, registered by the view.
    auto* source = new SourceControls(controller.sessions(), nullptr, &toolbar);
    source->hide();
    toolbar.setControl(C::sourcePathButton, source->sourcePathButton());
    toolbar.setControl(C::chooseSourceButton, source->chooseSourceButton());

    toolbar.setControl(C::reviewSurfaceToggle, new ReviewSurfaceToggle(controller.toolbarActions()));
    toolbar.setControl(C::sortOrder, new SortOrderControl(controller.photoSort(), services.tourTargets));
    toolbar.setControl(C::sortMenuCompact, new SortMenuCompactControl(controller.photoSort(), services.tourTargets));
    toolbar.setControl(C::thumbnailSize,
                       new ThumbnailSizeControl(controller.store(), ThumbnailSizeControl::Form::full));
    toolbar.setControl(C::thumbnailSizeCompact,
                       new ThumbnailSizeControl(controller.store(), ThumbnailSizeControl::Form::compact));
    auto* guide = new WorkflowGuide(controller.model(), controller.store(), controller.core().flush(),
                                    [&controller] { controller.toolbarActions().performWorkflowNextStep(); });
    auto* guideButton = new WorkflowGuideControl(*guide);
    // The button owns its guide.
    guide->setParent(guideButton);
    toolbar.setControl(C::workflowGuide, guideButton);
    toolbar.setControl(C::burstQualityFilter, new BurstTypeControl(controller.toolbarActions()));
    toolbar.setControl(C::bestShotsLimit, new BestShotsLimitControl(controller.toolbarActions()));
    toolbar.setControl(C::bestShotsSort, new BestShotsSortControl(controller.toolbarActions()));
    toolbar.setControl(C::burstPhotoFilterCompact, new BurstPhotoFilterCompactControl(controller.toolbarActions(), services.tourTargets));
    toolbar.setControl(C::reviewActions, new ReviewActionControls(controller.toolbarActions()));
    // Only one form of the sort and focus controls is placed at a time; both
    // are tour targets, and the one on screen stands for its name.
    toolbar.setControl(C::focusTools,
                       new FocusToolControls(controller.culling(), controller.core().flush(), controller.store(),
                                             FocusToolControls::Form::full, services.tourTargets));
    toolbar.setControl(C::focusToolsCompact,
                       new FocusToolControls(controller.culling(), controller.core().flush(), controller.store(),
                                             FocusToolControls::Form::compact, services.tourTargets));
}

}  // namespace kelvora
