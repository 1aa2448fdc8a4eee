#pragma once
// Puts the status strip and the progress strips where the workspace hosts
// them: the status strip in the import bar's status slot (a placeholder bar
// takes it as its one row), the scan progress and background tasks strips in
// the floating footer, the toolbar's live AI label in the Best Shots empty
// state; and registers the two
// progress strips as the tour's "scanProgressPanel" and "aiProgressPanel",
// the import bar's button as "reviewExportButton" and, on the Review &
// Export screen, the copy row's field and button as "destinationChooser" and
// "copyKeepersButton", the whole copy row as "copyBar" and the copy summary
// as "copySummary".
// Main thread only; the controller must outlive the view.

namespace kelvora {

class ImportContentArea;
class ImportView;
class WorkspaceController;

void installWorkspaceStatusStrips(ImportView& view, ImportContentArea& contentArea, WorkspaceController& controller);

}  // namespace kelvora
