// The guidance widgets at 20,000 photos (2,000-odd bursts, all analysed) on
// a fake scanner, in the workspace frame with its content area: the
// first-use header appearing (its hidden setting cleared, after being set),
// the quickstart card appearing (the practice started, which opens the first
// burst, then skipped), and a coach toast showing over a stand-in photo
// area; 20 of each, one change per main-loop turn.
// Figures: for each kind the worst time from the call to the end of the turn
// that shows it (ms), and the main thread's worst gap and hitches (80 ms or
// more) over the whole run.
//
// Run in Release: ui_benchmarks --benchmark_filter=Guidance
#include <QApplication>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "base/clock.h"
#include "engine/runtime/user_defaults.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "workspace_bench_window.h"
#include "ui/app/import_view.h"
#include "ui/app/import_content_pages.h"
#include "ui/review/import_content_area.h"
#include "ui/review/import_quickstart_card.h"
#include "ui/review/shortcut_coach_toast.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/guidance/quickstart_practice.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/guidance/shortcut_coach.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_photo_generator.h"

namespace kelvora {
namespace {

constexpr std::size_t photoCount = 20000;
constexpr int rounds = 20;

double milliseconds(std::uint64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

void turn() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

void BM_Guidance(benchmark::State& state) {
    const auto root = benchmarks::benchmarkStorageRoot("guidance");
    const auto shoot = testing::generateShoot({.photoCount = photoCount, .seed = 7, .maximumBurstSize = 19});

    double headerWorst = 0, cardWorst = 0, toastWorst = 0, worstGap = 0;
    int hitches = 0;
    bool shown = true;
    for (auto _ : state) {
        benchmarks::WorkspaceBenchWindow bench(root, shoot);
        WorkspaceController& controller = *bench.controller;
        QWidget& window = bench.window;
        SelvaneSettingsStore& store = bench.store;
        ImportView* view = bench.view;
        auto* area = new ImportContentArea(importContentWorkspace(controller));
        view->setContentArea(area);
        auto* card = new ImportQuickstartCard(controller.guidance());
        view->setOverlay(ImportView::Overlay::quickstart, card);
        auto* photoArea = new QWidget(area);  // stands in for the main photo area
        photoArea->resize(900, 600);
        auto* toast = new ShortcutCoachToastView(controller.guidance(), photoArea);
        window.resize(1440, 900);
        window.show();
        controller.appear();
        turn();

        MainThreadStallMeter meter;
        meter.start();
        const auto timed = [](const std::function<void()>& change) {
            const std::uint64_t start = systemClock().uptimeNanoseconds();
            change();
            turn();
            return milliseconds(systemClock().uptimeNanoseconds() - start);
        };
        for (int i = 0; i < rounds; ++i) {
            // The header: hidden, then shown again.
            store.update([](SelvaneSettings& s) { s.importFirstUseGuideHidden = true; });
            turn();
            headerWorst = std::max(headerWorst, timed([&] {
                store.update([](SelvaneSettings& s) { s.importFirstUseGuideHidden = false; });
            }));
            // The card: the practice starts, then is skipped.
            cardWorst = std::max(cardWorst, timed([&] { controller.guidance().quickstartPractice().startQuickstart(); }));
            shown = shown && card->isVisible();
            controller.guidance().quickstartPractice().stopQuickstart(true);
            turn();
            controller.bursts().opening().closeBurst(std::nullopt);
            turn();
            // A toast of a new action each round (the 30 s limit is per action).
            toastWorst = std::max(toastWorst, timed([&] {
                controller.guidance().shortcutCoach().showShortcutCoach(fmt::format("bench_{}", i), "E", "to cycle rail views");
            }));
            shown = shown && toast->isVisible();
        }
        meter.stop();
        worstGap = meter.worstGapMilliseconds();
        hitches = meter.hitchCount();
        controller.disappear();
    }
    if (!shown) state.SkipWithError("a guidance widget did not show");
    state.counters["photos"] = static_cast<double>(photoCount);
    state.counters["header_show_worst_ms"] = headerWorst;
    state.counters["card_show_worst_ms"] = cardWorst;
    state.counters["toast_show_worst_ms"] = toastWorst;
    state.counters["worst_gap_ms"] = worstGap;
    state.counters["hitches"] = hitches;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_Guidance)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kelvora
