// The import toolbar's real controls at 20,000 photos (2,000-odd bursts, all
// analysed) on a fake scanner, in a window 1600 pixels wide:
//  - ToolbarSizeSliderDrag: the size slider dragged across its range and
//    back, one step per main-loop turn. Figures: the controls' and the
//    settings' main-thread cost per step (the slider's value change up to
//    every control's refresh; mean and worst, ms), and the main thread's
//    worst gap and hitches (80 ms or more) during the drag.
//  - ToolbarRowRedraw: one redraw of every control of the overview, Best
//    Shots and opened-burst rows (each control's refresh, menus included).
//    Figure: the cost of one row's redraw (mean and worst, ms).
//
// Run in Release: ui_benchmarks --benchmark_filter=Toolbar
#include <QApplication>
#include <QSlider>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "base/clock.h"
#include "base/main_thread.h"
#include "engine/runtime/user_defaults.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "ui/app/import_view.h"
#include "ui/toolbar/import_toolbar.h"
#include "ui/toolbar/review_action_controls.h"
#include "ui/toolbar/review_surface_toggle.h"
#include "ui/toolbar/sort_order_control.h"
#include "ui/toolbar/thumbnail_size_control.h"
#include "ui/toolbar/toolbar_filter_controls.h"
#include "ui/toolbar/workflow_guide_control.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_photo_generator.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace {

constexpr std::size_t photoCount = 20000;

double milliseconds(std::uint64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

// A shown window holding an ImportView over a generated shoot. Members are destroyed in reverse
// order, so the window goes before the controller, and the controller before the store and
// defaults it was built on.
struct Bench {
    std::filesystem::path root;
    testing::GeneratedShoot shoot;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SelvaneSettingsStore> store;
    testing::FakeScannerView scanner;
    std::unique_ptr<WorkspaceController> controller;
    QWidget window;
    ImportView* view = nullptr;

    // Order matters here: the storage variable is set before the defaults are opened, the store
    // exists before the controller, and the view is built last on the finished controller.
    Bench() {
        root = std::filesystem::temp_directory_path() / fmt::format("kelvora-toolbar-bench-{}", ::getpid());
        std::filesystem::create_directories(root);
        ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", root.c_str(), 1);
        shoot = testing::generateShoot({.photoCount = photoCount, .seed = 7, .maximumBurstSize = 19});
        defaults = std::make_unique<UserDefaults>(root / "defaults.json");
        store = std::make_unique<SelvaneSettingsStore>(*defaults);
        store->update([](SelvaneSettings& s) { s.rootPath = "/media/card"; });
        scanner.setItems(shoot.items);
        scanner.setAIAnalyses(shoot.analyses);
        controller = std::make_unique<WorkspaceController>(*store, scanner, nullptr, std::nullopt);
        // The layout and the view added to it become children of the window.
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new ImportView(*controller);
        layout->addWidget(view);
        window.resize(1600, 820);
        window.show();
        // Lets the window's show, layout and first refreshes run before any measurement.
        settle();
    }
    ~Bench() {
        // The view is deleted in the destructor body, which runs before the window and the
        // controller are destroyed.
        delete view;
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    static void settle() {
        // Twenty event-loop turns with no time limit; static so a row change can settle without a
        // Bench.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
    // The refresh of every visible control of the toolbar's current row.
    std::vector<std::function<void()>> rowRefreshes() {
        std::vector<std::function<void()>> out;
        // dynamic_cast: the controls carry no meta-object of their own.
        const auto widgets = view->toolbar()->findChildren<QWidget*>();
        // A generic lambda whose null pointer argument only selects T. Each child of the toolbar
        // that is a T and visible in the window contributes a closure calling its refresh, so
        // controls of other rows are left out. The list is grouped by type in the order of the
        // calls below.
        auto collect = [&]<class T>(T*) {
            for (QWidget* widget : widgets)
                if (auto* control = dynamic_cast<T*>(widget); control && control->isVisibleTo(&window))
                    out.push_back([control] { control->refresh(); });
        };
        // These types decide which controls a row's redraw covers.
        collect(static_cast<ReviewSurfaceToggle*>(nullptr));
        collect(static_cast<BurstTypeControl*>(nullptr));
        collect(static_cast<SortOrderControl*>(nullptr));
        collect(static_cast<SortMenuCompactControl*>(nullptr));
        collect(static_cast<ThumbnailSizeControl*>(nullptr));
        collect(static_cast<BestShotsLimitControl*>(nullptr));
        collect(static_cast<BestShotsSortControl*>(nullptr));
        collect(static_cast<BurstPhotoFilterCompactControl*>(nullptr));
        collect(static_cast<WorkflowGuideControl*>(nullptr));
        collect(static_cast<ReviewActionControls*>(nullptr));
        return out;
    }
};

void BM_ToolbarSizeSliderDrag(benchmark::State& state) {
    double stepMean = 0, stepWorst = 0, worstGap = 0;
    int hitches = 0, steps = 0;
    for (auto _ : state) {
        Bench bench;
        QSlider* slider = nullptr;
        // The last visible slider among the toolbar's children is taken.
        for (auto* s : bench.view->toolbar()->findChildren<QSlider*>())
            if (s->isVisibleTo(&bench.window)) slider = s;
        if (!slider) {
            // Without a slider nothing can be dragged, so the benchmark reports an error and
            // stops.
            state.SkipWithError("no visible size slider");
            return;
        }
        // Up then back down without repeating the top; a range of 1 to 5 gives 1,2,3,4,5,4,3,2,1,
        // that is 2 × (max − min) + 1 steps.
        std::vector<int> values;
        for (int v = slider->minimum(); v <= slider->maximum(); ++v) values.push_back(v);
        for (int v = slider->maximum() - 1; v >= slider->minimum(); --v) values.push_back(v);

        std::uint64_t total = 0, worst = 0;
        MainThreadStallMeter meter;
        meter.start();
        bool done = false;
        // Only setValue is timed, which includes whatever handlers run synchronously on the value
        // change. The next step is posted twice over, so work queued by this change has at least
        // two trips through the event queue before the next value is set.
        std::function<void(std::size_t)> step = [&](std::size_t i) {
            // Past the last value the flag ends the loop that drives the events.
            if (i == values.size()) {
                done = true;
                return;
            }
            const std::uint64_t start = systemClock().uptimeNanoseconds();
            slider->setValue(values[i]);
            const std::uint64_t took = systemClock().uptimeNanoseconds() - start;
            total += took;
            worst = std::max(worst, took);
            // step is captured by reference; it stays alive because this function waits in the
            // loop until done is set.
            postToMainThread([&step, i] { postToMainThread([&step, i] { step(i + 1); }); });
        };
        // The first step is posted too, so the drag runs wholly inside the event loop while the
        // meter is running.
        postToMainThread([&] { step(0); });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents);
        meter.stop();
        steps = int(values.size());
        // Mean over every value set; e.g. 18 ms over 9 steps gives 2 ms.
        stepMean = milliseconds(total) / steps;
        stepWorst = milliseconds(worst);
        worstGap = meter.worstGapMilliseconds();
        hitches = meter.hitchCount();
    }
    state.counters["photos"] = static_cast<double>(photoCount);
    state.counters["steps"] = steps;
    state.counters["step_mean_ms"] = stepMean;
    state.counters["step_worst_ms"] = stepWorst;
    state.counters["worst_gap_ms"] = worstGap;
    state.counters["hitches"] = hitches;
}
BENCHMARK(BM_ToolbarSizeSliderDrag)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ToolbarRowRedraw(benchmark::State& state) {
    // Indexed by row: 0 the overview, 1 Best Shots, 2 the opened burst.
    double means[3] = {}, worsts[3] = {}, controls[3] = {};
    for (auto _ : state) {
        Bench bench;
        auto& c = *bench.controller;
        const auto bursts = c.model().allBurstSummaries();
        for (int row = 0; row < 3; ++row) {
            // Rows 0 and 2 are in photo review and row 1 in Best Shots; only row 2 opens a burst,
            // the middle one of all summaries, set through test access.
            WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(c.bursts(), row == 1 ? ImportReviewSurfaceMode::bestShots
                                                              : ImportReviewSurfaceMode::photoReview);
            // With no bursts, row 2 stays unopened and measures the photo review row as it is.
            if (row == 2 && !bursts.empty()) {
                WorkspaceStateTestAccess::set<PositionField::openedBurstID>(c.bursts(), bursts[bursts.size() / 2].id);
                WorkspaceStateTestAccess::set<PositionField::openedBurstSnapshot>(c.bursts(), bursts[bursts.size() / 2]);
            }
            // The row's controls must be shown before they are collected, since collection keeps
            // only visible controls.
            Bench::settle();
            const auto refreshes = bench.rowRefreshes();
            controls[row] = double(refreshes.size());
            auto redraw = [&] {
                for (const auto& refresh : refreshes) refresh();
            };
            // An untimed redraw first, so one-off work of the first refresh stays out of the
            // figures.
            redraw();  // warm
            std::uint64_t total = 0, worst = 0;
            // The mean is the total over 200 redraws; e.g. 300 ms in all gives 1.5 ms.
            constexpr int rounds = 200;
            for (int i = 0; i < rounds; ++i) {
                const std::uint64_t start = systemClock().uptimeNanoseconds();
                redraw();
                const std::uint64_t took = systemClock().uptimeNanoseconds() - start;
                total += took;
                worst = std::max(worst, took);
            }
            means[row] = milliseconds(total) / rounds;
            worsts[row] = milliseconds(worst);
        }
    }
    // The counters report the last iteration's rows.
    state.counters["photos"] = static_cast<double>(photoCount);
    state.counters["overview_controls"] = controls[0];
    state.counters["best_shots_controls"] = controls[1];
    state.counters["opened_burst_controls"] = controls[2];
    state.counters["overview_mean_ms"] = means[0];
    state.counters["overview_worst_ms"] = worsts[0];
    state.counters["best_shots_mean_ms"] = means[1];
    state.counters["best_shots_worst_ms"] = worsts[1];
    state.counters["opened_burst_mean_ms"] = means[2];
    state.counters["opened_burst_worst_ms"] = worsts[2];
}
BENCHMARK(BM_ToolbarRowRedraw)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kelvora
