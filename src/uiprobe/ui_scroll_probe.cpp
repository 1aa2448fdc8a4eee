/*
 * Builds and owns one in-app probe run: the constructor wires the monitor, snapshots and list
 * serving into the driver's environment and installs the driver, and makeUIScrollProbe creates it
 * only for a workspace with a probe configuration.
 */
#include "uiprobe/ui_scroll_probe.h"

#include <utility>

#include <QMainWindow>

#include "ui/app/app_delegate.h"
#include "ui/app/dovi_selvane_app.h"
#include "ui/app/kelvora_main_window.h"
#include "workspace/probe/ui_scroll_probe.h"
#include "workspace/workspace_controller.h"

namespace kelvora {

// Members initialise in declaration order, so monitor_ and snapshots_ exist before the driver
// takes references to them, and listServing_ exists before the serveLists callback can reach it.
InAppUIScrollProbe::InAppUIScrollProbe(WorkspaceController& controller, Scheduler& scheduler,
                                       std::function<QWidget*()> content, std::function<void()> quit,
                                       QObject* parent)
    : QObject(parent),
      controller_(controller),
      monitor_(scheduler),
      snapshots_(controller, monitor_, content),
      listServing_(controller, scheduler, content),
      driver_(UiProbeDriver::Environment{.controller = controller,
                                         .monitor = monitor_,
                                         .snapshots = snapshots_,
                                         .scheduler = scheduler,
                                         .quit = std::move(quit),
                                         .serveLists = [this] { listServing_.serve(); },
                                         .cacheLookup = {}}) {
    driver_.install();
}

// Stops the monitor on destruction too, so it is stopped even when stopMonitor was never called.
InAppUIScrollProbe::~InAppUIScrollProbe() { monitor_.stop(); }

void InAppUIScrollProbe::stopMonitor() {
    monitor_.stop();
    controller_.probe().record(
        [this](ImportUIScrollProbeState& state) { monitor_.writeInto(state); });
}

std::unique_ptr<QObject> makeUIScrollProbe(DoviSelvaneApp& app) {
    WorkspaceController* workspace = app.workspace();
    // No workspace, or a workspace without a probe configuration, yields no probe at all.
    if (!workspace || !workspace->probe().configuration()) return nullptr;
    return std::make_unique<InAppUIScrollProbe>(
        *workspace, *app.services().scheduler,
        [&app]() -> QWidget* {
            QMainWindow* window = app.mainWindow();
            return window ? window->centralWidget() : nullptr;
        },
        // The delegate's quit flushes the feedback, the photo marks and the review states first.
        [&app] { app.delegate().requestQuit(); });
}

}  // namespace kelvora
