// The status strip and the background tasks strip at 20,000 photos (2,000-odd
// bursts, all analysed, one burst open in Photo Review) on a fake scanner:
// for three seconds an analysis run reports progress 100 times a second and
// the selected photo changes 30 times a second, both on main-thread timers of
// the system scheduler, while the strips refresh as the window does.
// Figures: each strip's refresh cost (mean and worst, ms) and refresh count,
// the main thread's worst gap and hitches (80 ms or more).
//
// Run in Release: ui_benchmarks --benchmark_filter=StatusStrip
#include <QApplication>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "base/clock.h"
#include "base/main_thread_timer.h"
#include "engine/runtime/user_defaults.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "ui/kit/refresh_coalescer.h"
#include "ui/toolbar/progress_strips.h"
#include "ui/toolbar/status_strip.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_photo_generator.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace {

// The number of photos in the generated shoot, also reported as the photos counter.
constexpr std::size_t photoCount = 20000;

// Nanoseconds to milliseconds for the counters, e.g. 2,500,000 ns gives 2.5.
double milliseconds(std::uint64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

// Sums the cost of each refresh a strip ran since the last look.
struct RefreshCost {
    // The strip's refresh count at the last look; a look that finds the same count adds nothing.
    int seen = 0;
    int measured = 0;
    std::uint64_t total = 0;
    std::uint64_t worst = 0;
    // Only the count is compared, so when a strip refreshed several times between two looks, only
    // the last refresh's duration is added and measured rises by one. Example: seen 4, count 6,
    // last 3,000,000 ns gives seen 6, measured +1, total +3 ms.
    void look(int count, std::uint64_t last) {
        if (count == seen) return;
        seen = count;
        ++measured;
        total += last;
        worst = std::max(worst, last);
    }
    // Total milliseconds over measured refreshes, 0 when none was measured; e.g. 9,000,000 ns over
    // 3 gives 3 ms.
    double mean() const { return measured > 0 ? milliseconds(total) / measured : 0; }
};

void BM_StatusStripRefresh(benchmark::State& state) {
    // The process id in the folder name keeps concurrent runs apart; the storage variable is set
    // before any defaults, store or controller is built.
    const auto root = std::filesystem::temp_directory_path() / fmt::format("kelvora-strip-bench-{}", ::getpid());
    std::filesystem::create_directories(root);
    ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", root.c_str(), 1);
    // The shoot is generated once, outside the timed loop.
    const auto shoot = testing::generateShoot({.photoCount = photoCount, .seed = 7, .maximumBurstSize = 19});

    // Declared outside the loop so the counters after it report the last iteration.
    RefreshCost status, background;
    double worstGap = 0;
    int hitches = 0, progressUpdates = 0, selections = 0;
    for (auto _ : state) {
        UserDefaults defaults(root / "defaults.json");
        SelvaneSettingsStore store(defaults);
        // The root path is set before the controller is built on the store.
        store.update([](SelvaneSettings& s) { s.rootPath = "/media/card"; });
        testing::FakeScannerView scanner;
        scanner.setItems(shoot.items);
        scanner.setAIAnalyses(shoot.analyses);
        scanner.setStatus("Scan complete.");
        WorkspaceController controller(store, scanner, nullptr, std::nullopt);
        const auto bursts = controller.model().primaryReviewBurstSummaries();
        // The middle burst is opened through test access, setting its id and snapshot directly
        // rather than through the controller's opening path.
        const auto& opened = bursts[bursts.size() / 2];
        WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller.bursts(), opened.id);
        WorkspaceStateTestAccess::set<PositionField::openedBurstSnapshot>(controller.bursts(), opened);

        QWidget window;
        // The layout and the strips added to it are parented to the window, so they are deleted
        // with it at the end of the iteration.
        auto* layout = new QVBoxLayout(&window);
        auto* backgroundStrip = new BackgroundTasksStrip({controller.model(), controller.analysis().requestProgress(), controller.core().flush()});
        auto* statusStrip = new StatusStrip(controller.model(), controller.core().flush());
        layout->addWidget(backgroundStrip);
        layout->addStretch(1);
        layout->addWidget(statusStrip);
        window.resize(1280, 400);
        // Total equals the photo count; each 10 ms tick adds one processed photo, so three seconds
        // reach only about 300.
        ImportAIProgress progress{.total = static_cast<std::int64_t>(photoCount), .processed = 0, .cached = 0,
                                  .failed = 0, .degraded = 0, .isActive = true,
                                  .startedAt = systemClock().now(), .updatedAt = {}};
        scanner.setAIProgress(progress);
        window.show();
        // Twenty turns let showing, layout and the first refreshes finish before the baselines are
        // read.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        // Baselines are taken after settling, so the refreshes from showing the window are not
        // measured.
        status = {.seen = statusStrip->refresher()->refreshCount()};
        background = {.seen = backgroundStrip->refreshCount()};

        MainThreadTimer progressTimer;
        MainThreadTimer selectionTimer;
        progressUpdates = 0;
        selections = 0;
        // Every 10 ms (100 a second) a new progress with a fresh update time is published.
        progressTimer.startRepeating(std::chrono::milliseconds(10), [&] {
            ++progress.processed;
            progress.updatedAt = systemClock().now();
            scanner.setAIProgress(progress);
            ++progressUpdates;
        });
        selectionTimer.startRepeating(std::chrono::milliseconds(33), [&] {
            const auto& items = opened.items;
            // The modulo wraps the selection round the opened burst; with 12 items the 13th
            // selection returns to the first.
            scanner.setSelectedID(items[static_cast<std::size_t>(selections) % items.size()].id);
            ++selections;
        });
        MainThreadStallMeter meter;
        meter.start();
        // A three-second deadline on the uptime clock.
        const std::uint64_t end = systemClock().uptimeNanoseconds() + 3'000'000'000ULL;
        while (systemClock().uptimeNanoseconds() < end) {
            // Each turn is capped at 5 ms, so the strips are looked at often and the meter sees
            // the turns between timer ticks.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            status.look(statusStrip->refresher()->refreshCount(), statusStrip->lastRefreshNanoseconds());
            background.look(backgroundStrip->refreshCount(), backgroundStrip->lastRefreshNanoseconds());
        }
        meter.stop();
        progressTimer.stop();
        selectionTimer.stop();
        worstGap = meter.worstGapMilliseconds();
        hitches = meter.hitchCount();
    }
    state.counters["photos"] = static_cast<double>(photoCount);
    state.counters["progress_updates"] = progressUpdates;
    state.counters["selections"] = selections;
    state.counters["status_refreshes"] = status.measured;
    state.counters["status_refresh_mean_ms"] = status.mean();
    state.counters["status_refresh_worst_ms"] = milliseconds(status.worst);
    state.counters["tasks_refreshes"] = background.measured;
    state.counters["tasks_refresh_mean_ms"] = background.mean();
    state.counters["tasks_refresh_worst_ms"] = milliseconds(background.worst);
    state.counters["worst_gap_ms"] = worstGap;
    state.counters["hitches"] = hitches;
    // Errors are collected rather than thrown, so a failed cleanup does not abort the run.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_StatusStripRefresh)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kelvora
