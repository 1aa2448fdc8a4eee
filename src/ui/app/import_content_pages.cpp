#include "ui/app/import_content_pages.h"

#include "ui/export/import_bar.h"
#include "ui/export/review_export_screen.h"
#include "ui/kit/refresh_coalescer.h"
#include "workspace/review_export/review_export.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_controller.h"

namespace kelvora {

QWidget* ImportContentPages::makeReviewExportScreen(QWidget* parent) {
    return new ReviewExportScreen(controller_, parent);
}

QWidget* ImportContentPages::makeImportBar(QWidget* parent) {
    auto* bar = new ImportBar(parent);
    WorkspaceController& controller = controller_;
    bar->onReviewExport = [&controller] { controller.reviewExport().showReviewExport(); };
    auto refresh = [bar, &controller] {
        bar->refresh(!controller.scanner().list().empty(), controller.state().importStatus);
    };
    auto* coalescer = new RefreshCoalescer(bar, refresh);
    coalescer->watch(&controller, &WorkspaceController::changed);
    refresh();
    return bar;
}

}  // namespace kelvora
