#pragma once
// Puts the status strip and the progress strips where the workspace hosts
// them: the status strip in the content area's import bar (until the import
// bar of the Review & Export work replaces it), the scan progress and
// background tasks strips in the floating footer; and registers the two
// progress strips as the tour's "scanProgressPanel" and "aiProgressPanel".
// Main thread only; the controller must outlive the view.

namespace kelvora {

class ImportContentArea;
class ImportView;
class WorkspaceController;

void installWorkspaceStatusStrips(ImportView& view, ImportContentArea& contentArea, WorkspaceController& controller);

}  // namespace kelvora
