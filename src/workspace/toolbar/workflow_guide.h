#pragma once
// WorkflowGuide: the toolbar's view of the culling workflow guide: what the
// guide button shows now (toolbar title, symbol, whether it is enabled, the
// detail as help) and the step it runs. `changed` follows every workspace
// flush and every settings change. The next step is the workspace's; the
// window gives it when it wires the button.
//
// Main thread only. The model, the store and the flush must outlive it.

#include <functional>
#include <string>

#include <QObject>

namespace kelvora {

class SelvaneSettingsStore;
class WorkspaceChangeFlush;
class WorkspaceModel;

class WorkflowGuide final : public QObject {
    Q_OBJECT

public:
    struct Reading {
        std::string toolbarTitle;
        std::string systemImage;
        bool isEnabled = false;
        std::string detail;
    };

    WorkflowGuide(const WorkspaceModel& model, SelvaneSettingsStore& store, WorkspaceChangeFlush& flush,
                  std::function<void()> performNextStep, QObject* parent = nullptr);

    // The guide of this moment.
    Reading read() const;
    // Runs the guide's next step (which reads a fresh guide itself).
    void performNextStep() const;

signals:
    void changed();

private:
    const WorkspaceModel& model_;
    std::function<void()> performNextStep_;
};

}  // namespace kelvora
