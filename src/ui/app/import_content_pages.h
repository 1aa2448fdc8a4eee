#pragma once
// The application's pages of the workspace's content area: the screens
// built so far in place of the content area's placeholders.
//
// Main thread only.

#include "ui/review/import_content_area.h"

namespace kelvora {

class WorkspaceController;

class ImportContentPages : public ImportContentPageFactory {
public:
    explicit ImportContentPages(WorkspaceController& controller) : controller_(controller) {}
    // The Review & Export screen.
    QWidget* makeReviewExportScreen(QWidget* parent) override;
    // The import bar (ImportBar), kept current with the workspace.
    QWidget* makeImportBar(QWidget* parent) override;

private:
    WorkspaceController& controller_;
};

}  // namespace kelvora
