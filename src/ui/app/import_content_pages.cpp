#include "ui/app/import_content_pages.h"

#include "ui/export/review_export_screen.h"

namespace kelvora {

QWidget* ImportContentPages::makeReviewExportScreen(QWidget* parent) {
    return new ReviewExportScreen(controller_, parent);
}

}  // namespace kelvora
