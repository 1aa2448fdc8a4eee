// Photo Review's burst rail over 20,000 photos in about 2,000 bursts.
// BM_ReviewRailsFling/1: the rail flung end to end in half-viewport steps,
// each step's events drained, with real preview JPEGs (60 small files
// shared by the photos) decoded through the rail's delayed image requests;
// /0 the same fling over the same shoot without previews (every card paints
// its placeholder). Counters: step_ms (mean main-thread time per step),
// max_step_ms, worst_gap_ms of the main thread (MainThreadStallMeter),
// row_paint_ms (painting time per painted row, from the delegates' count
// over the whole fling's time: an upper bound), requests_per_row (preview
// requests per row seen on screen), decodes_started and decodes_dropped
// (delayed decodes given up because their row had scrolled away).
//
// Run in Release, under Xvfb for the real platform:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb ui_benchmarks --benchmark_filter=ReviewRails
#include <QApplication>
#include <QScrollBar>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "photo_review_bench.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/review/burst_rail_view.h"

namespace kelvora {
namespace {

using ui_bench::drain;
using ui_bench::msSince;
using ui_bench::SteadyClock;

// The Photo Review setup with or without previews, and its burst rail.
struct RailsBench : ui_bench::PhotoReviewBench {
    explicit RailsBench(bool previews)
        : PhotoReviewBench("review-rails", true, previews ? 60 : 0),
          rail(surface->findChild<BurstRailView*>(QStringLiteral("dovi.import.primary-burst-rail"))) {}
    BurstRailView* rail;
};

void BM_ReviewRailsFling(benchmark::State& state) {
    RailsBench bench(state.range(0) != 0);
    auto& rail = *bench.rail;
    double total = 0, worstStep = 0, worstGap = 0;
    int steps = 0;
    std::set<int> rowsSeen;
    const auto paintedBefore = rail.paintedRowCount();
    const auto requestsBefore = rail.previewRequestCount();
    for (auto _ : state) {
        MainThreadStallMeter meter;
        meter.start();
        auto* bar = rail.verticalScrollBar();
        const int step = std::max(1, rail.viewport()->height() / 2);
        for (int value = 0; value <= bar->maximum(); value += step) {
            const auto start = SteadyClock::now();
            bar->setValue(value);
            drain();
            const double ms = msSince(start);
            total += ms;
            worstStep = std::max(worstStep, ms);
            ++steps;
            for (const auto& index : rail.rowsOnScreen()) rowsSeen.insert(index.row());
        }
        meter.stop();
        worstGap = std::max(worstGap, meter.worstGapMilliseconds());
    }
    const auto painted = rail.paintedRowCount() - paintedBefore;
    state.counters["step_ms"] = total / std::max(steps, 1);
    state.counters["max_step_ms"] = worstStep;
    state.counters["worst_gap_ms"] = worstGap;
    state.counters["row_paint_ms"] = painted ? total / static_cast<double>(painted) : 0.0;
    state.counters["requests_per_row"] =
        static_cast<double>(rail.previewRequestCount() - requestsBefore) / std::max<std::size_t>(rowsSeen.size(), 1);
    state.counters["decodes_started"] = static_cast<double>(rail.images().startedDecodeCount());
    state.counters["decodes_dropped"] = static_cast<double>(rail.images().droppedDelayedCount());
}
BENCHMARK(BM_ReviewRailsFling)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvora
