#pragma once
// The workflow guide button: a default push button showing the guide's
// toolbar title and symbol, disabled when the guide is, with the guide's
// detail as tooltip, all read from the toolbar slice's WorkflowGuide. A click
// runs the guide's next step, which reads a fresh guide. Refreshes on the
// guide's `changed`, except while it is
// parked hidden in the toolbar (the guide is read again when it shows).
// Main thread only.

#include <QPushButton>

namespace kelvora {

class WorkflowGuide;

class WorkflowGuideControl final : public QPushButton {
public:
    explicit WorkflowGuideControl(WorkflowGuide& guide, QWidget* parent = nullptr);
    void refresh();
    // Guide reads since creation (for tests and benchmarks).
    int guideReadCount() const { return guideReads_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    int guideReads_ = 0;
    bool stale_ = false;
    WorkflowGuide& guide_;
};

}  // namespace kelvora
