/*
 * Places the workspace's status and progress widgets into their hosts and registers the onboarding
 * tour's spotlight targets. A real ImportBar gets the status strip in its status slot and
 * registers its Review & Export button. Any other bar gets the strip as its one row. When a Review
 * & Export screen is among the content area's children, its copy controls and summary are
 * registered too. The Best Shots empty state gets a factory for the toolbar's AI label. The two
 * footer strips are built from shared inputs and registered as tour panels.
 */
#include "ui/app/workspace_status_hosts.h"

#include <string_view>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "ui/app/import_view.h"
#include "ui/export/copy_keepers_views.h"
#include "ui/export/import_bar.h"
#include "ui/export/review_export_screen.h"
#include "ui/review/import_content_area.h"
#include "ui/review/import_empty_state_view.h"
#include "ui/toolbar/ai_progress_status.h"
#include "ui/toolbar/progress_strips.h"
#include "ui/toolbar/status_strip.h"
#include "workspace/toolbar/toolbar_actions.h"
#include "workspace/workspace_controller.h"
#include "workspace/onboarding_tour.h"

namespace kelvora {

namespace {

// toString yields a string_view, and it is copied with an explicit length, so it needs no
// terminating zero.
QString targetName(ImportOnboardingTourTarget target) {
    const std::string_view name = toString(target);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// A bar without a status slot (a factory's placeholder): the strip fills it.
void installInPlaceholderBar(QWidget* bar, WorkspaceController& controller) {
    // A bar that already lays out a horizontal row keeps that layout and only gains the strip. Any
    // other layout is deleted first, because a widget holds one layout and the new QHBoxLayout
    // installs itself on the bar in its constructor.
    auto* row = qobject_cast<QHBoxLayout*>(bar->layout());
    if (!row) {
        delete bar->layout();
        row = new QHBoxLayout(bar);
        row->setContentsMargins(12, 6, 12, 6);
        row->setSpacing(10);
    }
    // Stretch 1 lets the strip take all spare width in the row.
    row->addWidget(new StatusStrip(controller.model(), controller.core().flush(), bar), 1);
}

}  // namespace

void installWorkspaceStatusStrips(ImportView& view, ImportContentArea& contentArea, WorkspaceController& controller) {
    QWidget* bar = contentArea.importBar();
    // Only a real ImportBar has a status slot and a Review & Export button. The placeholder path
    // registers no button target.
    if (auto* importBar = dynamic_cast<ImportBar*>(bar)) {
        importBar->statusSlot()->addWidget(new StatusStrip(controller.model(), controller.core().flush(), importBar));
        view.tourTargets().registerTarget(targetName(ImportOnboardingTourTarget::reviewExportButton),
                                          importBar->reviewExportButton());
    } else {
        installInPlaceholderBar(bar, controller);
    }

    // The copy row's spotlight targets on the Review & Export screen.
    if (auto* screen = contentArea.findChild<ReviewExportScreen*>()) {
        view.tourTargets().registerTarget(targetName(ImportOnboardingTourTarget::destinationChooser),
                                          screen->copyControls()->destination());
        view.tourTargets().registerTarget(targetName(ImportOnboardingTourTarget::copyKeepersButton),
                                          screen->copyControls()->copyButton());
        view.tourTargets().registerTarget(targetName(ImportOnboardingTourTarget::copyBar), screen->copyControls());
        view.tourTargets().registerTarget(targetName(ImportOnboardingTourTarget::copySummary), screen->copySummary());
    }

    // The Best Shots empty state's live AI label is the toolbar's.
    if (ImportEmptyStateView* empty = contentArea.emptyState()) {
        ToolbarActions& toolbar = controller.toolbarActions();
        // The lambda holds a reference to the controller's toolbar actions. Every label the empty
        // state creates later therefore depends on the controller still being alive.
        empty->makeAIProgressStatus = [&toolbar](QWidget* parent) -> QWidget* {
            return new AIProgressStatusLabel(toolbar, parent);
        };
    }

    // Both footer strips read the same model, request progress and flush. They are handed to the
    // footer and then registered under their tour panel names.
    const ProgressStripInputs inputs{controller.model(), controller.analysis().requestProgress(), controller.core().flush()};
    auto* scan = new ScanProgressStrip(inputs);
    auto* background = new BackgroundTasksStrip(inputs);
    contentArea.footer()->setStrips(scan, background);
    view.tourTargets().registerTarget(targetName(ImportOnboardingTourTarget::scanProgressPanel), scan);
    view.tourTargets().registerTarget(targetName(ImportOnboardingTourTarget::aiProgressPanel), background);
}

}  // namespace kelvora
