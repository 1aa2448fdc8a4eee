// The Best Shots grid over 20,000 photos in 2,000 bursts with Top 3 (about
// 6,000 cards), in a 1600 x 1000 window. Reported, not asserted:
// - ArrowMove: one Right arrow through the key table to the repainted grid;
//   cards_repainted_per_move (2 expected: the old and the new focus) and
//   candidate_builds (0 expected: the candidate cache serves every press).
// - GrowOneBatch: 72 cards appended, laid out and the views' own repaints
//   done (the bottom row's growth, the grid at its top), against appending
//   72 rows to a QStringListModel list laid out the same way in the same
//   run; ratio_to_plain_list, cards_painted_per_batch.
// - FullScroll: scrolling from the top to the bottom a page per turn, the
//   grid growing on the way; worst_gap_ms and hitches (gaps of 80 ms or
//   more) of the main thread, rows at the end.
//
// Run in Release, under Xvfb for the real platform:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb ui_benchmarks --benchmark_filter=BestShots
#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>

#include "engine/core/dovi_key.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "ui/review/best_shots_grid_view.h"
#include "ui_bench_timing.h"
#include "workspace/best_shots/best_shots.h"
#include "workspace/best_shots/best_shots_grid_model.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/culling/culling_slice.h"
#include "workspace_bench_window.h"
#include "workspace/workspace_screens.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace {

using benchmarks::WorkspaceBenchWindow;

const testing::GeneratedShoot& shoot() {
    static const auto generated = testing::generateShoot({.photoCount = 20000, .seed = 67, .maximumBurstSize = 19});
    return generated;
}

struct GridBench {
    GridBench()
        : root(benchmarks::benchmarkStorageRoot("best-shots-grid")), bench(root, shoot()) {
        auto& controller = *bench.controller;
        // On Best Shots from the start, so Photo Review opens no burst.
        WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller.bursts(), ImportReviewSurfaceMode::bestShots);
        WorkspaceStateTestAccess::set<BurstsField::bestShotsLimit>(controller.bursts(), ImportBestShotsLimit::top3);
        controller.appear();
        controller.flush();
        if (controller.position().state().openedBurstID) controller.bursts().opening().closeBurst(ImportReviewSurfaceMode::bestShots);
        controller.flush();
        grid = std::make_unique<BestShotsGridView>(
            BestShotsGridView::Environment{.bestShots = controller.screens().bestShots(),
                                           .model = controller.model(),
                                           .culling = controller.culling(),
                                           .flush = &controller.core().flush()});
        grid->resize(1600, 1000);
        grid->show();
        ui_bench::runFor(std::chrono::milliseconds(300));
    }
    ~GridBench() {
        grid.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::size_t candidates() const { return bench.controller->model().bestShotsCandidates().makeBestShotCandidates().size(); }

    std::filesystem::path root;
    WorkspaceBenchWindow bench;
    std::unique_ptr<BestShotsGridView> grid;
};

void BM_BestShotsArrowMove(benchmark::State& state) {
    GridBench b;
    auto& controller = *b.bench.controller;
    const auto builds = controller.model().bestShotsCandidates().bestShotCandidateBuildCount();
    const auto painted = b.grid->paintedCardCount();
    std::int64_t moves = 0;
    for (auto _ : state) {
        controller.culling().handleImportKey(DoviKey::right(), {});
        QCoreApplication::processEvents();
        ++moves;
    }
    ui_bench::runFor(std::chrono::milliseconds(50));
    state.counters["candidates"] = static_cast<double>(b.candidates());
    state.counters["cards_repainted_per_move"] =
        moves ? static_cast<double>(b.grid->paintedCardCount() - painted) / static_cast<double>(moves) : 0.0;
    state.counters["candidate_builds"] = static_cast<double>(controller.model().bestShotsCandidates().bestShotCandidateBuildCount() - builds);
}
BENCHMARK(BM_BestShotsArrowMove)->Unit(benchmark::kMicrosecond)->Iterations(100);

void BM_BestShotsGrowOneBatch(benchmark::State& state) {
    GridBench b;
    auto& bestShots = b.bench.controller->screens().bestShots();
    // The plain list: the same cell size, mode and wrapping, no painting of cards.
    QStringListModel plainModel;
    QListView plain;
    plain.setFlow(QListView::LeftToRight);
    plain.setWrapping(true);
    plain.setUniformItemSizes(true);
    plain.setResizeMode(QListView::Adjust);
    plain.setModel(&plainModel);
    plain.resize(1600, 1000);
    plain.show();
    ui_bench::runFor(std::chrono::milliseconds(100));
    std::vector<double> grid, list;
    const auto painted = b.grid->paintedCardCount();
    std::int64_t batches = 0;
    const auto total = static_cast<std::int64_t>(b.candidates());
    bestShots.noteBestShotsScrollOffset(BestShots::userScrollThreshold + 1);
    for (auto _ : state) {
        if (b.grid->gridModel().rowCount() + 72 > total) {
            state.SkipWithError("ran out of cards");
            break;
        }
        auto start = systemClock().uptimeNanoseconds();
        bestShots.expandBestShotsDisplayIfNeeded(total, true);
        b.bench.controller->flush();
        b.grid->refresh();
        ui_bench::turn();
        grid.push_back(ui_bench::since(start));

        start = systemClock().uptimeNanoseconds();
        const int rows = plainModel.rowCount();
        plainModel.insertRows(rows, 72);
        for (int i = rows; i < rows + 72; ++i) plainModel.setData(plainModel.index(i), QString::number(i));
        ui_bench::turn();
        list.push_back(ui_bench::since(start));
        ++batches;
    }
    const double gridMedian = ui_bench::percentile(grid, 0.5);
    const double listMedian = ui_bench::percentile(list, 0.5);
    state.counters["grid_batch_ms"] = gridMedian;
    state.counters["plain_list_batch_ms"] = listMedian;
    state.counters["ratio_to_plain_list"] = listMedian > 0 ? gridMedian / listMedian : 0.0;
    state.counters["rows"] = b.grid->gridModel().rowCount();
    state.counters["cards_painted_per_batch"] =
        batches ? static_cast<double>(b.grid->paintedCardCount() - painted) / static_cast<double>(batches) : 0.0;
}
BENCHMARK(BM_BestShotsGrowOneBatch)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_BestShotsFullScroll(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        GridBench b;
        MainThreadStallMeter meter;
        state.ResumeTiming();
        meter.start();
        auto* bar = b.grid->verticalScrollBar();
        int turns = 0;
        while (turns < 100000) {
            const int before = bar->maximum();
            bar->setValue(bar->value() + bar->pageStep());
            ui_bench::turn();
            ++turns;
            if (bar->value() >= bar->maximum() && bar->maximum() == before &&
                b.grid->gridModel().rowCount() == static_cast<int>(b.candidates()))
                break;
        }
        meter.stop();
        state.counters["worst_gap_ms"] = meter.worstGapMilliseconds();
        state.counters["hitches"] = meter.hitchCount();
        state.counters["rows"] = b.grid->gridModel().rowCount();
        state.counters["turns"] = turns;
    }
}
BENCHMARK(BM_BestShotsFullScroll)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kelvora
