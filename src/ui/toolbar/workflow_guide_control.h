#pragma once
// The workflow guide button: a default push button showing the guide's
// toolbar title and symbol, disabled when the guide is, with the guide's
// detail as tooltip. A click runs `performWorkflowNextStep()`, which reads a
// fresh guide. Refreshes on every workspace change, except while it is
// parked hidden in the toolbar (the guide is read again when it shows).
// Main thread only.

#include <QPushButton>

namespace kelvora {

class WorkspaceController;

class WorkflowGuideControl final : public QPushButton {
public:
    explicit WorkflowGuideControl(WorkspaceController& controller, QWidget* parent = nullptr);
    void refresh();
    // Guide reads since creation (for tests and benchmarks).
    int guideReadCount() const { return guideReads_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    int guideReads_ = 0;
    bool stale_ = false;
    WorkspaceController& controller_;
};

}  // namespace kelvora
