#include "ui/toolbar/workflow_guide_control.h"

#include "ui/toolbar/toolbar_button_labels.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"

namespace kelvora {

WorkflowGuideControl::WorkflowGuideControl(WorkspaceController& controller, QWidget* parent)
    : QPushButton(parent), controller_(controller) {
    setObjectName(QStringLiteral("dovi.import.workflow-next"));
    setDefault(true);
    connect(this, &QPushButton::clicked, this, [this] { controller_.performWorkflowNextStep(); });
    connect(&controller_, &WorkspaceController::changed, this, &WorkflowGuideControl::refresh);
    connect(&controller_.store(), &SelvaneSettingsStore::settingsChanged, this, &WorkflowGuideControl::refresh);
    refresh();
}

void WorkflowGuideControl::showEvent(QShowEvent* event) {
    QPushButton::showEvent(event);
    if (stale_) refresh();
}

void WorkflowGuideControl::refresh() {
    // The guide walks the bursts: not while the toolbar keeps this hidden.
    if (parentWidget() && isHidden()) {
        stale_ = true;
        return;
    }
    stale_ = false;
    ++guideReads_;
    const auto& model = controller_.model();
    const auto guide = model.workflowGuide();
    toolbarButtonLabel(*this, QString::fromStdString(model.workflowGuideToolbarTitle(guide)),
                       QString::fromStdString(guide.systemImage));
    setEnabled(guide.isEnabled);
    setToolTip(QString::fromStdString(guide.detail));
}

}  // namespace kelvora
