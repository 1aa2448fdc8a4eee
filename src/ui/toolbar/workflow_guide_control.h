#pragma once
// The workflow guide button: a default push button showing the guide's
// toolbar title and symbol, disabled when the guide is, with the guide's
// detail as tooltip. A click runs `performWorkflowNextStep()`, which reads a
// fresh guide. Refreshes on every workspace change. Main thread only.

#include <QPushButton>

namespace kelvora {

class WorkspaceController;

class WorkflowGuideControl final : public QPushButton {
public:
    explicit WorkflowGuideControl(WorkspaceController& controller, QWidget* parent = nullptr);
    void refresh();

private:
    WorkspaceController& controller_;
};

}  // namespace kelvora
