// A held Right arrow in a window over 20,000 photos: 200 auto-repeated
// presses enter the window as the platform delivers them, pass the key
// monitor and move the current photo; the keyboard's highlight is published
// on the next main-queue turn. Reported, not asserted:
// main_turn_mean_ms / main_turn_max_ms (from the press entering the window
// to that highlight), worst_gap_ms and hitches of the main thread meanwhile,
// and list_build_ms, the one-time build of the shown list before the presses.
// The window is activated (told so when no window manager does it), and a
// press that publishes no highlight within 2 s ends the run with an error.
//
// Run in Release, under Xvfb for the real platform:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb ui_benchmarks --benchmark_filter=HeldArrow
#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "engine/runtime/user_defaults.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "ui/kit/key_event_monitor.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/position/immediate_selection_visual_state.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_photo_generator.h"
#include "ui_bench_timing.h"

namespace kelvora {
namespace {

using SteadyClock = std::chrono::steady_clock;

void BM_HeldArrowMainTurn(benchmark::State& state) {
    const auto root = std::filesystem::temp_directory_path() / fmt::format("kelvora-held-arrow-{}", ::getpid());
    ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", root.c_str(), 1);
    // The storage root goes however the run ends (a failed press ends it early).
    struct RemovedAtEnd {
        std::filesystem::path path;
        ~RemovedAtEnd() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removed{root};
    UserDefaults defaults(root / "defaults.json");
    SelvaneSettingsStore store(defaults);
    testing::FakeScannerView scanner;
    const auto shoot = testing::generateShoot({.photoCount = 20000, .seed = 61, .maximumBurstSize = 19});
    scanner.setItems(shoot.items);
    scanner.setAIAnalyses(shoot.analyses);
    WorkspaceController::Options options;
    options.currentModelVersion = [] { return std::string("generated-model"); };
    WorkspaceController controller(store, scanner, nullptr, std::nullopt, options);
    controller.appear();

    QWidget window;
    auto* surface = new QWidget(&window);
    surface->setFocusPolicy(Qt::StrongFocus);
    (new QVBoxLayout(&window))->addWidget(surface);
    window.resize(640, 400);
    new LocalKeyEventMonitor(&window, true, true, [&controller](QKeyEvent& event) {
        return controller.culling().handleImportKey(doviKey(event), modifierFlags(event));
    });
    if (!ui_bench::activateWindow(window)) {
        state.SkipWithError("the window cannot be activated: no key would reach it");
        return;
    }
    surface->setFocus();

    // The shown list is built once, before the presses (its first build is
    // the list's cost, not a key's).
    const auto warmStart = SteadyClock::now();
    benchmark::DoNotOptimize(controller.model().visibleItems().size());
    const double firstBuild = std::chrono::duration<double, std::milli>(SteadyClock::now() - warmStart).count();
    bool published = false;
    // The state is the process's own: the connection goes with this row, so
    // a later row's changes never reach this row's gone local.
    struct Disconnected {
        QMetaObject::Connection connection;
        ~Disconnected() { QObject::disconnect(connection); }
    } publishedWatch{QObject::connect(&ImportImmediateSelectionVisualState::shared(),
                                      &ImportImmediateSelectionVisualState::didChange,
                                      [&published] { published = true; })};
    double total = 0;
    double worstTurn = 0;
    int presses = 0;
    MainThreadStallMeter meter;
    for (auto _ : state) {
        scanner.setSelectedID(shoot.items.front().id);
        QApplication::processEvents();
        meter.start();
        for (int press = 0; press < 200; ++press) {
            // The opened burst's last photo moves nothing further: the held
            // key starts over at its first photo (untimed).
            const auto& visible = controller.model().visibleItems();
            if (!visible.empty() && scanner.selectedID() == visible.back().id) {
                scanner.setSelectedID(visible.front().id);
                QApplication::processEvents();
            }
            published = false;
            const auto start = SteadyClock::now();
            QKeyEvent event(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), press > 0);
            QCoreApplication::sendEvent(window.windowHandle(), &event);
            // Every press moves the photo, so it publishes: wait at most 2 s.
            while (!published && SteadyClock::now() - start < std::chrono::seconds(2))
                QApplication::processEvents(QEventLoop::AllEvents);
            const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
            if (!published) {
                state.SkipWithError(fmt::format("press {} published no highlight", press + 1).c_str());
                return;
            }
            total += ms;
            worstTurn = std::max(worstTurn, ms);
            ++presses;
        }
        meter.stop();
    }
    state.counters["main_turn_mean_ms"] = presses ? total / presses : 0;
    state.counters["main_turn_max_ms"] = worstTurn;
    state.counters["worst_gap_ms"] = meter.worstGapMilliseconds();
    state.counters["hitches"] = meter.hitchCount();
    state.counters["list_build_ms"] = firstBuild;
    controller.disappear();
}
BENCHMARK(BM_HeldArrowMainTurn)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvora
