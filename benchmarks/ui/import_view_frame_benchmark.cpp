// The import workspace frame at 20,000 photos (2,000-odd bursts, all
// analysed) on a fake scanner: 200 selection changes and 50 scan-state
// flips, one per main-loop turn, then a live resize from 780 to 1920 pixels
// in 20-pixel steps, with fixed-size controls in every toolbar slot.
// Figures: the frame's refresh cost (mean and worst, ms) over the changes
// that refreshed it, refreshes, guide reads, the main thread's worst gap and
// hitches (80 ms or more) during the changes, and the layout time per
// resize step (mean and worst, ms).
//
// Run in Release: ui_benchmarks --benchmark_filter=ImportViewFrame
#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/main_thread.h"
#include "engine/runtime/user_defaults.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "workspace_bench_window.h"
#include "ui/app/import_view.h"
#include "ui/kit/first_fit_container.h"
#include "ui/kit/refresh_coalescer.h"
#include "ui/toolbar/import_toolbar.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_photo_generator.h"

namespace kelvora {
namespace {

constexpr std::size_t photoCount = 20000;

double milliseconds(std::uint64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

// A toolbar control of a fixed size.
void BM_ImportViewFrame(benchmark::State& state) {
    const auto root = benchmarks::benchmarkStorageRoot("frame");
    const auto shoot = testing::generateShoot({.photoCount = photoCount, .seed = 7, .maximumBurstSize = 19});

    double paintMean = 0, refreshMean = 0, refreshWorst = 0, resizeMean = 0, resizeWorst = 0, worstGap = 0;
    int hitches = 0, refreshes = 0, guideReads = 0, layoutMisses = 0, arrangementSwitches = 0;
    for (auto _ : state) {
        benchmarks::WorkspaceBenchWindow bench(root, shoot);
        testing::FakeScannerView& scanner = bench.scanner;
        QWidget& window = bench.window;
        ImportView* view = bench.view;
        bench.fillToolbarWithStandIns();
        window.resize(1280, 820);
        window.show();
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

        // The changes, one per turn, after the previous one was handled.
        std::uint64_t refreshTotal = 0;
        std::uint64_t refreshMax = 0;
        int measured = 0;
        const int before = view->refresher()->refreshCount();
        const int guideBefore = view->guideReadCount();
        MainThreadStallMeter meter;
        meter.start();
        bool done = false;
        std::function<void(int)> step = [&](int i) {
            if (i > 0) {
                const int count = view->refresher()->refreshCount();
                if (count != before + measured) {
                    refreshTotal += view->lastRefreshNanoseconds();
                    refreshMax = std::max(refreshMax, view->lastRefreshNanoseconds());
                    measured = count - before;
                }
            }
            if (i == 250) {
                done = true;
                return;
            }
            if (i < 200) {
                scanner.setSelectedID(shoot.items[static_cast<std::size_t>(i) * 97 % photoCount].id);
            } else {
                scanner.setIsScanning((i - 200) % 2 == 0);
            }
            postToMainThread([&step, i] { postToMainThread([&step, i] { step(i + 1); }); });
        };
        postToMainThread([&] { step(0); });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents);
        meter.stop();
        // The last change's refresh may still be queued.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        refreshes = view->refresher()->refreshCount() - before;
        guideReads = view->guideReadCount() - guideBefore;
        refreshMean = measured > 0 ? milliseconds(refreshTotal) / measured : 0;
        refreshWorst = milliseconds(refreshMax);
        worstGap = meter.worstGapMilliseconds();
        hitches = meter.hitchCount();

        // The live resize, as a drag does: each step is laid out (timed: the
        // resize and the layout requests it posts, until none is left), then
        // painted (timed apart, with everything else the turn does).
        std::uint64_t resizeTotal = 0;
        std::uint64_t resizeMax = 0;
        std::uint64_t paintTotal = 0;
        int steps = 0;
        int lastArrangement = view->toolbar()->arrangements()->chosenArrangement();
        for (int width = 780; width <= 1920; width += 20) {
            const std::uint64_t start = systemClock().uptimeNanoseconds();
            window.resize(width, 820);
            for (int round = 0; round < 6; ++round) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const std::uint64_t laidOut = systemClock().uptimeNanoseconds();
            if (view->toolbar()->width() != width ||
                view->toolbar()->arrangements()->chosenArrangement() !=
                    view->toolbar()->arrangements()->arrangementFor(view->toolbar()->arrangements()->width()))
                layoutMisses += 1;
            QCoreApplication::processEvents();
            paintTotal += systemClock().uptimeNanoseconds() - laidOut;
            const std::uint64_t took = laidOut - start;
            arrangementSwitches += view->toolbar()->arrangements()->chosenArrangement() != lastArrangement ? 1 : 0;
            lastArrangement = view->toolbar()->arrangements()->chosenArrangement();
            resizeTotal += took;
            resizeMax = std::max(resizeMax, took);
            ++steps;
        }
        paintMean = milliseconds(paintTotal) / steps;
        resizeMean = milliseconds(resizeTotal) / steps;
        resizeWorst = milliseconds(resizeMax);
    }
    state.counters["photos"] = static_cast<double>(photoCount);
    state.counters["refreshes"] = refreshes;
    state.counters["guide_reads"] = guideReads;
    state.counters["refresh_mean_ms"] = refreshMean;
    state.counters["refresh_worst_ms"] = refreshWorst;
    state.counters["worst_gap_ms"] = worstGap;
    state.counters["hitches"] = hitches;
    state.counters["resize_step_mean_ms"] = resizeMean;
    state.counters["resize_step_worst_ms"] = resizeWorst;
    state.counters["resize_paint_mean_ms"] = paintMean;
    // Steps whose toolbar was not at the new width, or not in the arrangement
    // that width chooses, right after the timed layout (0 when every step was
    // laid out inside the measurement), and how often
    // the toolbar changed arrangement on the way (1: two lines to one line).
    state.counters["resize_layout_misses"] = layoutMisses;
    state.counters["arrangement_switches"] = arrangementSwitches;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_ImportViewFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kelvora
