#pragma once
// A probe over the fake scanner with manual time, for the tests of the
// waits, the step recorder and the workflows: the workspace with a probe
// configuration, the probe's monitor, snapshots and driver (drawing a plain
// widget; the memory cache holds the files of `cached`), and helpers to end
// the scan and move time. The run is not continued by itself: the workspace
// is never shown, so a test drives the parts it tests directly.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QWidget>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/runtime/user_defaults.h"
#include "support/temp_dir.h"
#include "support/ui_time_driver.h"
#include "uiprobe/ui_probe_driver.h"
#include "uiprobe/ui_probe_monitor.h"
#include "uiprobe/ui_probe_snapshots.h"
#include "workspace/bursts/moment_stacks_refresh.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/probe/ui_scroll_probe.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_model.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora::test {

class UiProbeRunFixture {
public:
    ImportUIScrollProbeConfiguration configuration() {
        ImportUIScrollProbeConfiguration c;
        c.sourceURL = dir.path() / "card";
        c.outputURL = dir.path() / "reports" / "run.json";
        return c;
    }
    // The workspace and its probe; the probe clock starts now.
    void make(ImportUIScrollProbeConfiguration c) {
        WorkspaceController::Options options;
        options.scheduler = &scheduler;
        options.clock = &scheduler.clock();
        options.currentModelVersion = [] { return std::string(kModelVersion); };
        controller = std::make_unique<WorkspaceController>(store, scanner, nullptr, std::move(c), options);
        // Moment grouping runs when a test says so, never on a worker.
        controller->bursts().momentStacks().setExecutor(&grouping);
        content.resize(320, 200);
        content.show();
        monitor = std::make_unique<UiProbeMonitor>(scheduler);
        snapshots = std::make_unique<UiProbeSnapshots>(*controller, *monitor, [this] { return &content; });
        probeDriver = std::make_unique<UiProbeDriver>(UiProbeDriver::Environment{
            .controller = *controller,
            .monitor = *monitor,
            .snapshots = *snapshots,
            .scheduler = scheduler,
            .quit = {},
            .serveLists = {},
            .cacheLookup = [this](const std::filesystem::path& url, int) { return cached.contains(url); }});
        // A continuation runs what the test gives, never the whole run.
        controller->probe().seams().continueProbe = [this] {
            ++continuations;
            if (onContinue) onContinue();
        };
        monitor->start();
    }
    // Drops the probe (before the workspace).
    void drop() {
        probeDriver.reset();
        snapshots.reset();
        monitor.reset();
    }
    // The scan ended with `items` and their analyses.
    void finishScan(const std::vector<ImportMediaItem>& items) {
        scanner.setItems(items);
        scanner.setAIAnalyses(analysesFor(items));
        scanner.setIsScanning(false);
        time.advance(std::chrono::milliseconds{0});
    }
    // Bursts of the given sizes, ten minutes apart.
    static std::vector<ImportMediaItem> bursts(std::initializer_list<int> sizes) {
        std::vector<ImportMediaItem> items;
        int number = 0;
        for (const int size : sizes) {
            const auto burst = photos("b" + std::to_string(number), size, utc(2026, 3, 10, 12, 10 * number), 0.5);
            items.insert(items.end(), burst.begin(), burst.end());
            ++number;
        }
        return items;
    }
    UiProbeDriver& driver() { return *probeDriver; }
    const ImportUIScrollProbeState& record() const { return controller->probe().state().uiScrollProbe; }
    void selectBurst(const std::string& id) {
        WorkspaceStateTestAccess::set<PositionField::selectedBurstID>(controller->bursts(), id);
        time.advance(std::chrono::milliseconds{0});
    }

    ScopedTempDir dir;
    ScopedEnv storage{"KELVORA_RUNTIME_STORAGE_ROOT", dir.path().string()};
    UserDefaults defaults{dir / "defaults.json"};
    SelvaneSettingsStore store{defaults};
    kelvora::testing::FakeScannerView scanner;
    ManualScheduler scheduler;
    ManualExecutor grouping;
    UiTimeDriver time{scheduler};
    QWidget content;
    std::unique_ptr<WorkspaceController> controller;
    std::unique_ptr<UiProbeMonitor> monitor;
    std::unique_ptr<UiProbeSnapshots> snapshots;
    std::unique_ptr<UiProbeDriver> probeDriver;
    int continuations = 0;
    std::function<void()> onContinue;
    // The preview files the memory cache holds, for the readiness measures.
    std::set<std::filesystem::path> cached;
};

}  // namespace kelvora::test
