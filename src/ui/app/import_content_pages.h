#pragma once
// The application's pages of the workspace's content area: the screens
// built so far in place of the content area's placeholders.
//
// Main thread only.

#include "ui/export/review_export_screen.h"
#include "ui/review/import_content_area.h"

namespace kelvora {

class PhotoReviewSurface;
class TourTargetRegistry;
class WorkspaceController;

// Photo Review's surface wired to the controller's slices, with the
// shortcut coach's toast over its main photo and the burst and photo rails
// in its rails column; the rails and the intelligence panel register as tour
// targets with `tour` when given (it must outlive the surface).
PhotoReviewSurface* makePhotoReviewSurface(WorkspaceController& controller, QWidget* parent,
                                           TourTargetRegistry* tour = nullptr);

// What the content area reads and runs, from the controller's slices.
ImportContentWorkspace importContentWorkspace(WorkspaceController& controller);
// What the Review & Export screen reads and runs, from the controller's slices.
ReviewExportScreen::Workspace reviewExportScreenWorkspace(WorkspaceController& controller);

class ImportContentPages : public ImportContentPageFactory {
public:
    explicit ImportContentPages(WorkspaceController& controller) : controller_(controller) {}
    // The Review & Export screen.
    QWidget* makeReviewExportScreen(QWidget* parent) override;
    // The Best Shots grid (BestShotsGridView) over the workspace's slices.
    QWidget* makeBestShotsContent(QWidget* parent) override;
    // The import bar (ImportBar), kept current with the workspace.
    QWidget* makeImportBar(QWidget* parent) override;
    // Photo Review's surface (PhotoReviewSurface) over the workspace's slices.
    QWidget* makePhotoGridContent(QWidget* parent) override;
    // Where the pages register their tour targets (none: nowhere); it must outlive them.
    void setTourTargets(TourTargetRegistry* tour) { tour_ = tour; }

private:
    WorkspaceController& controller_;
    TourTargetRegistry* tour_ = nullptr;
};

}  // namespace kelvora
