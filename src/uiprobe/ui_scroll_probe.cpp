#include "uiprobe/ui_scroll_probe.h"

#include <utility>

#include <QMainWindow>

#include "ui/app/dovi_selvane_app.h"
#include "ui/app/kelvora_main_window.h"
#include "workspace/probe/ui_scroll_probe.h"
#include "workspace/workspace_controller.h"

namespace kelvora {

InAppUIScrollProbe::InAppUIScrollProbe(WorkspaceController& controller, Scheduler& scheduler,
                                       std::function<QWidget*()> content, QObject* parent)
    : QObject(parent),
      controller_(controller),
      monitor_(scheduler),
      snapshots_(controller, monitor_, std::move(content)) {}

InAppUIScrollProbe::~InAppUIScrollProbe() { monitor_.stop(); }

void InAppUIScrollProbe::stopMonitor() {
    monitor_.stop();
    controller_.probe().mutate<ProbeField::uiScrollProbe>(
        [this](ImportUIScrollProbeState& state) { monitor_.writeInto(state); });
}

std::unique_ptr<QObject> makeUIScrollProbe(DoviSelvaneApp& app) {
    WorkspaceController* workspace = app.workspace();
    if (!workspace || !workspace->uiScrollProbeConfiguration()) return nullptr;
    return std::make_unique<InAppUIScrollProbe>(*workspace, *app.services().scheduler, [&app]() -> QWidget* {
        QMainWindow* window = app.mainWindow();
        return window ? window->centralWidget() : nullptr;
    });
}

}  // namespace kelvora
