/*
 * Implements the workflow guide button: the constructor wires a click to the guide's next step and
 * the guide's `changed` to `refresh`, then reads the guide once. `refresh` skips the read while
 * the button has a parent and is hidden, marking it stale, and `showEvent` makes the skipped read
 * when the button appears.
 */
#include "ui/toolbar/workflow_guide_control.h"

#include "ui/toolbar/toolbar_button_labels.h"
#include "workspace/toolbar/workflow_guide.h"

namespace kelvora {

WorkflowGuideControl::WorkflowGuideControl(WorkflowGuide& guide, QWidget* parent)
    : QPushButton(parent), guide_(guide) {
    setObjectName(QStringLiteral("dovi.import.workflow-next"));
    setDefault(true);
    connect(this, &QPushButton::clicked, this, [this] { guide_.performNextStep(); });
    connect(&guide_, &WorkflowGuide::changed, this, &WorkflowGuideControl::refresh);
    refresh();
}

void WorkflowGuideControl::showEvent(QShowEvent* event) {
    QPushButton::showEvent(event);
    // Only a refresh skipped while hidden reads again here; a button that is up to date shows
    // without a read.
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
    const auto guide = guide_.read();
    toolbarButtonLabel(*this, QString::fromStdString(guide.toolbarTitle), QString::fromStdString(guide.systemImage));
    setEnabled(guide.isEnabled);
    setToolTip(QString::fromStdString(guide.detail));
}

}  // namespace kelvora
