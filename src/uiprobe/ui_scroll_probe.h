#pragma once
// InAppUIScrollProbe: the in-app UI workflow probe of one probe launch. It
// owns the run over the main window's workspace: the main-thread monitor
// with the probe clock and phase timing, the window snapshots, the driver
// (which it installs as the workspace's probe seams) and the serving of
// its scroll requests by the window's lists. The application makes it through
// `makeUIScrollProbe` once its main window and workspace exist (a launch
// with a probe configuration only) and owns it; it knows nothing else of it.
//
// Main thread only; the application (window, workspace, scheduler)
// outlives it.

#include <functional>
#include <memory>

#include <QObject>

#include "uiprobe/ui_probe_driver.h"
#include "uiprobe/ui_probe_list_serving.h"
#include "uiprobe/ui_probe_monitor.h"
#include "uiprobe/ui_probe_snapshots.h"

class QWidget;

namespace kelvora {

class DoviSelvaneApp;
class Scheduler;
class WorkspaceController;

class InAppUIScrollProbe final : public QObject {
    Q_OBJECT

public:
    // `content` gives the widget snapshots draw and the lists are found
    // under; null while there is none. `quit` is the application's quit
    // (empty: a run never quits).
    InAppUIScrollProbe(WorkspaceController& controller, Scheduler& scheduler, std::function<QWidget*()> content,
                       std::function<void()> quit = {}, QObject* parent = nullptr);
    ~InAppUIScrollProbe() override;

    WorkspaceController& controller() const { return controller_; }
    UiProbeMonitor& monitor() { return monitor_; }
    UiProbeSnapshots& snapshots() { return snapshots_; }
    UiProbeDriver& driver() { return driver_; }
    UiProbeListServing& listServing() { return listServing_; }

    // The finish's part of the monitor: stops the heartbeat and copies the
    // run's start, counters, stalls and phases into the probe state once.
    void stopMonitor();

private:
    WorkspaceController& controller_;
    UiProbeMonitor monitor_;
    UiProbeSnapshots snapshots_;
    UiProbeListServing listServing_;
    UiProbeDriver driver_;
};

// The probe of `app`'s main window; null when the application has no
// workspace or its workspace holds no probe configuration.
std::unique_ptr<QObject> makeUIScrollProbe(DoviSelvaneApp& app);

}  // namespace kelvora
