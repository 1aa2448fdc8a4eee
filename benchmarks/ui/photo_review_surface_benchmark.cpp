// Photo Review's surface over 20,000 photos in about 2,000 bursts.
// BM_PhotoReviewArrows/1: 200 arrow presses that each move the current
// photo (Right through the burst, then Left back) with the surface shown;
// /0 the same presses with it hidden (the ratio of the two
// `press_ms` is the surface's cost per press). Counters: press_ms (mean
// main-thread time from the key to the end of the turn's events), max_press_ms
// and worst_gap_ms of the main thread meanwhile (a gap includes the meter's
// 16 ms beat); the same after the first press (first_press_ms,
// later_max_press_ms, later_worst_gap_ms); moves, the presses timed;
// burst_rows_per_press and photo_rows_per_press, the rails' rows painted.
// BM_PhotoReviewResize: a live resize from 780 to 1920 points in 40 steps;
// step_ms is the layout (resize and the posted layout and refresh events)
// per step, max_step_ms the slowest.
// BM_PhotoPanelCanvasRefresh/1: the canvas's refresh with the intelligence
// panel under a photo without analysis (its texts made again each time);
// /0 the panel given fixed texts. BM_CompletionScreenRefresh/1: the
// surface's refresh with the completion screen (statistics read each time),
// a mark between every two refreshes; /0 the screen given fixed texts.
// Counters: refresh_us (mean), completionCountWalks per mark (1: a mark
// walks the photos once, a redraw never).
//
// Run in Release, under Xvfb for the real platform:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb ui_benchmarks --benchmark_filter=PhotoReview
#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "photo_review_bench.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "ui/review/burst_rail_view.h"
#include "ui/review/photo_rail_view.h"
#include "ui/review/primary_photo_intelligence_panel.h"
#include "ui/review/primary_review_completion_screen.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/photo_review/photo_review_surface_model.h"
#include "workspace/workspace_screens.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace {

using ui_bench::drain;
using ui_bench::msSince;
using ui_bench::SteadyClock;

// A workspace over the generated shoot with the first burst opened and the
// surface in a window (shown or not).
struct SurfaceBench : ui_bench::PhotoReviewBench {
    explicit SurfaceBench(bool shown) : PhotoReviewBench("photo-review", shown) {}
};

void BM_PhotoReviewArrows(benchmark::State& state) {
    const bool shown = state.range(0) != 0;
    SurfaceBench bench(shown);
    double total = 0, worstPress = 0, worstGap = 0, firstPress = 0, worstLaterPress = 0, worstLaterGap = 0;
    int presses = 0, moves = 0;
    auto* burstRail = bench.surface->findChild<BurstRailView*>(QStringLiteral("dovi.import.primary-burst-rail"));
    auto* photoRail = bench.surface->findChild<PhotoRailList*>(QStringLiteral("dovi.import.primary-photo-rail"));
    const auto burstRowsBefore = burstRail ? burstRail->paintedRowCount() : 0;
    const auto photoRowsBefore = photoRail ? photoRail->paintedRowCount() : 0;
    for (auto _ : state) {
        MainThreadStallMeter meter, laterMeter;
        meter.start();
        // Right through the burst and back with Left: a press at either end
        // moves nothing, so it is not counted and the walk turns round.
        bool forward = true;
        for (int stuck = 0; presses < 200 && stuck < 2;) {
            const auto before = bench.controller->screens().photoReviewSurface().currentPhoto();
            const auto start = SteadyClock::now();
            bench.controller->culling().handleImportKey(forward ? DoviKey::right() : DoviKey::left(), ModifierFlags{});
            drain();
            const double ms = msSince(start);
            const auto after = bench.controller->screens().photoReviewSurface().currentPhoto();
            if (before.has_value() == after.has_value() && (!before || before->id == after->id)) {
                forward = !forward;
                ++stuck;
                continue;
            }
            stuck = 0;
            ++moves;
            total += ms;
            worstPress = std::max(worstPress, ms);
            if (presses == 0) {
                firstPress = ms;
                laterMeter.start();
            } else {
                worstLaterPress = std::max(worstLaterPress, ms);
            }
            ++presses;
        }
        meter.stop();
        laterMeter.stop();
        worstGap = std::max(worstGap, meter.worstGapMilliseconds());
        worstLaterGap = std::max(worstLaterGap, laterMeter.worstGapMilliseconds());
    }
    state.counters["press_ms"] = total / std::max(presses, 1);
    state.counters["max_press_ms"] = worstPress;
    state.counters["worst_gap_ms"] = worstGap;
    // The first press after the surface opened fills the workspace's lists
    // of the shoot once (shown or hidden alike); the later ones are the
    // steady cost of a press.
    state.counters["first_press_ms"] = firstPress;
    state.counters["later_max_press_ms"] = worstLaterPress;
    state.counters["later_worst_gap_ms"] = worstLaterGap;
    // Below 200: the walk got stuck (a burst with one photo).
    state.counters["moves"] = moves;
    // Rail rows painted per press (a press repaints the two photo cells whose ring moved).
    if (burstRail)
        state.counters["burst_rows_per_press"] =
            static_cast<double>(burstRail->paintedRowCount() - burstRowsBefore) / std::max(presses, 1);
    if (photoRail)
        state.counters["photo_rows_per_press"] =
            static_cast<double>(photoRail->paintedRowCount() - photoRowsBefore) / std::max(presses, 1);
}
BENCHMARK(BM_PhotoReviewArrows)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PhotoReviewResize(benchmark::State& state) {
    SurfaceBench bench(true);
    double total = 0, worst = 0;
    int steps = 0;
    for (auto _ : state) {
        for (int step = 0; step <= 40; ++step) {
            const int width = 780 + (1920 - 780) * step / 40;
            const auto start = SteadyClock::now();
            bench.window.resize(width, 1000);
            drain();
            const double ms = msSince(start);
            total += ms;
            worst = std::max(worst, ms);
            ++steps;
        }
    }
    state.counters["step_ms"] = total / std::max(steps, 1);
    state.counters["max_step_ms"] = worst;
}
BENCHMARK(BM_PhotoReviewResize)->Iterations(3)->Unit(benchmark::kMillisecond);

// The current photo's analysis taken away, so the panel shows.
void withoutCurrentAnalysis(SurfaceBench& bench) {
    const auto item = *bench.controller->screens().photoReviewSurface().currentPhoto();
    auto analyses = bench.scanner.aiAnalyses();
    analyses.erase(item.id);
    bench.scanner.setAIAnalyses(std::move(analyses));
    for (int i = 0; i < 5; ++i) drain();
}

void BM_PhotoPanelCanvasRefresh(benchmark::State& state) {
    const bool live = state.range(0) != 0;
    SurfaceBench bench(true);
    withoutCurrentAnalysis(bench);
    auto* canvas = bench.surface->canvas();
    auto* panel = canvas->intelligencePanel();
    const PrimaryPhotoIntelligencePanelContent fixed = panel->content();
    double total = 0;
    int refreshes = 0;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        for (int i = 0; i < 200; ++i) {
            if (live) {
                canvas->refresh();
            } else {
                panel->setContent(fixed);
            }
        }
        total += msSince(start);
        refreshes += 200;
    }
    state.counters["refresh_us"] = 1000 * total / std::max(refreshes, 1);
    state.counters["panel_shown"] = panel->isVisible() ? 1 : 0;
}
BENCHMARK(BM_PhotoPanelCanvasRefresh)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CompletionScreenRefresh(benchmark::State& state) {
    const bool live = state.range(0) != 0;
    SurfaceBench bench(true);
    auto& c = *bench.controller;
    WorkspaceStateTestAccess::set<CullingField::showPrimaryReviewCompletion>(c.culling(), true);
    for (int i = 0; i < 5; ++i) drain();
    auto* screen = bench.surface->completionScreen();
    const PrimaryReviewCompletionContent fixed = screen->content();
    double total = 0;
    int refreshes = 0, marks = 0;
    const auto walksBefore = c.model().completionCountWalks();
    for (auto _ : state) {
        for (int i = 0; i < 50; ++i) {
            // A mark, then two redraws: only the first walks the photos.
            bench.scanner.modifyItem(static_cast<std::size_t>(i), [](ImportMediaItem& item) {
                item.isPicked = !item.isPicked;
            });
            ++marks;
            for (int redraw = 0; redraw < 2; ++redraw) {
                const auto start = SteadyClock::now();
                if (live) {
                    bench.surface->refresh();
                } else {
                    screen->setContent(fixed);
                }
                total += msSince(start);
                ++refreshes;
            }
        }
    }
    state.counters["refresh_us"] = 1000 * total / std::max(refreshes, 1);
    state.counters["completionCountWalks"] =
        static_cast<double>(c.model().completionCountWalks() - walksBefore) / std::max(marks, 1);
}
BENCHMARK(BM_CompletionScreenRefresh)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvora
