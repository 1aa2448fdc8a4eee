#include "ui/app/workspace_status_hosts.h"

#include <string_view>

#include <QHBoxLayout>

#include "ui/app/import_view.h"
#include "ui/review/import_content_area.h"
#include "ui/toolbar/progress_strips.h"
#include "ui/toolbar/status_strip.h"
#include "workspace/import_onboarding_tour.h"

namespace kelvora {

namespace {

QString targetName(ImportOnboardingTourTarget target) {
    const std::string_view name = toString(target);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

void installWorkspaceStatusStrips(ImportView& view, ImportContentArea& contentArea, WorkspaceController& controller) {
    QWidget* bar = contentArea.importBar();
    auto* row = qobject_cast<QHBoxLayout*>(bar->layout());
    if (!row) {
        delete bar->layout();
        row = new QHBoxLayout(bar);
        row->setContentsMargins(12, 6, 12, 6);
        row->setSpacing(10);
    }
    row->addWidget(new StatusStrip(controller, bar), 1);

    auto* scan = new ScanProgressStrip(controller);
    auto* background = new BackgroundTasksStrip(controller);
    contentArea.footer()->setStrips(scan, background);
    view.tourTargets().registerTarget(targetName(ImportOnboardingTourTarget::scanProgressPanel), scan);
    view.tourTargets().registerTarget(targetName(ImportOnboardingTourTarget::aiProgressPanel), background);
}

}  // namespace kelvora
