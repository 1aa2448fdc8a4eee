#pragma once
// The application's pages of the workspace's content area: the screens
// built so far in place of the content area's placeholders.
//
// Main thread only.

#include "ui/review/import_content_area.h"

namespace kelvora {

class PhotoReviewSurface;
class WorkspaceController;

// Photo Review's surface wired to the controller's slices, with the
// shortcut coach's toast over its main photo.
PhotoReviewSurface* makePhotoReviewSurface(WorkspaceController& controller, QWidget* parent);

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

private:
    WorkspaceController& controller_;
};

}  // namespace kelvora
