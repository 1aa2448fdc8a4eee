// The workspace's lists and counts at 20,000 photos in about 2,000 bursts,
// every photo analysed, through the fake scanner, for the whole source and
// for a one-day scope:
// - the first build after a scan (every list, the metrics, guide and strip);
// - after one mark: the scoped burst list in rating order (target at most
//   5 ms), the sorted photos (at most 3 ms), the metrics (at most 10 ms), and
//   every list and count Photo Review and the toolbar read (at most 12 ms);
// - after one mark, the whole source's bursts alone (the mark patch of the
//   cached grouping, argument 0, and of the scan's prepared summaries, 1);
// - the photo index of the whole source's bursts, made once per grouping
//   (on the grouping's thread) so that a mark reads only its burst;
// - a re-read with unchanged inputs (at most 5 µs).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "bench_workspace.h"
#include "engine/review/import_prepared_review_summaries.h"
#include "workspace/workspace_photo_scopes.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace {

constexpr std::size_t photoCount = 20000;

const testing::GeneratedShoot& shoot() {
    // Bursts of 1 to 19 photos: about 2,000 bursts; sessions every 100 bursts.
    static const auto generated = testing::generateShoot(
        {.photoCount = photoCount, .seed = 2026, .maximumBurstSize = 19, .burstsPerSession = 100});
    return generated;
}

struct Workspace : BenchWorkspace {
    explicit Workspace(bool dayScope, ImportBurstSortOrder burstOrder = ImportBurstSortOrder::captureDate)
        : BenchWorkspace("kelvora-workspace-lists-benchmark") {
        store->update([&](SelvaneSettings& s) {
            s.rootPath = "/media/card";
            s.importBurstSortOrder = burstOrder;
        });
        makeController(shoot(), {});
        if (dayScope) {
            WorkspaceStateTestAccess::set<BurstsField::dateFilterMode>(controller->bursts(), ImportDateFilterMode::day);
            WorkspaceStateTestAccess::set<BurstsField::selectedDateKey>(controller->bursts(),
                ImportPhotoScopes::dateKey(*shoot().items[photoCount / 2].captureDate));
        }
        mainQueue.runAll();
    }
    // Everything Photo Review and the toolbar read.
    void readAll() const {
        const auto& m = model();
        benchmark::DoNotOptimize(m.filteredItems().size());
        benchmark::DoNotOptimize(m.primaryReviewBurstSummaries().size());
        benchmark::DoNotOptimize(m.burstSummaries().size());
        benchmark::DoNotOptimize(m.dateOptions().size());
        benchmark::DoNotOptimize(m.overviewToolbarMetrics(true));
        benchmark::DoNotOptimize(m.workflowGuide());
        benchmark::DoNotOptimize(m.statusStrip());
    }
    std::size_t next = 0;
    void markOne() {
        scanner.togglePick(scanner.items()[next].id);
        next = (next + 7919) % photoCount;
    }
};

void BM_FirstBuildAfterScan(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto workspace = std::make_unique<Workspace>(state.range(0) != 0);
        state.ResumeTiming();
        workspace->readAll();
        state.PauseTiming();
        workspace.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstBuildAfterScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScopedRatingBurstsAfterOneMark(benchmark::State& state) {
    Workspace workspace(true, ImportBurstSortOrder::rating);
    (void)workspace.model().allBurstSummaries();
    for (auto _ : state) {
        workspace.markOne();
        benchmark::DoNotOptimize(workspace.model().allBurstSummaries().size());
    }
}
BENCHMARK(BM_ScopedRatingBurstsAfterOneMark)->Unit(benchmark::kMillisecond);

void BM_SortedPhotosAfterOneMark(benchmark::State& state) {
    Workspace workspace(state.range(0) != 0);
    (void)workspace.model().dateFilteredItems();
    for (auto _ : state) {
        workspace.markOne();
        benchmark::DoNotOptimize(workspace.model().dateFilteredItems().size());
    }
}
BENCHMARK(BM_SortedPhotosAfterOneMark)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MetricsAfterOneMark(benchmark::State& state) {
    Workspace workspace(state.range(0) != 0);
    (void)workspace.model().overviewToolbarMetrics(true);
    for (auto _ : state) {
        workspace.markOne();
        benchmark::DoNotOptimize(workspace.model().overviewToolbarMetrics(true));
    }
}
BENCHMARK(BM_MetricsAfterOneMark)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_EverythingAfterOneMark(benchmark::State& state) {
    Workspace workspace(state.range(0) != 0);
    workspace.readAll();
    for (auto _ : state) {
        workspace.markOne();
        workspace.readAll();
    }
}
BENCHMARK(BM_EverythingAfterOneMark)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SourceBurstsAfterOneMark(benchmark::State& state) {
    Workspace workspace(false);
    if (state.range(0) != 0) {
        // As a scan leaves them: prepared over the scanner's own entries.
        const auto& list = workspace.scanner.list();
        workspace.scanner.storePreparedReviewBurstSummaries(
            ImportScannerStatics::preparedReviewBurstSummariesOfShared(std::span(list.entries()),
                                                                       workspace.scanner.aiAnalyses()),
            workspace.scanner.items());
    }
    (void)workspace.model().sourceReviewBurstSummaries();
    for (auto _ : state) {
        workspace.markOne();
        benchmark::DoNotOptimize(workspace.model().sourceReviewBurstSummaries().size());
    }
}
BENCHMARK(BM_SourceBurstsAfterOneMark)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BurstPhotoIndexOfTheWholeSource(benchmark::State& state) {
    Workspace workspace(false);
    const auto& bursts = workspace.model().sourceReviewBurstSummaries();
    for (auto _ : state) benchmark::DoNotOptimize(ImportBurstPhotoIndex(bursts));
    state.counters["bursts"] = static_cast<double>(bursts.size());
}
BENCHMARK(BM_BurstPhotoIndexOfTheWholeSource)->Unit(benchmark::kMillisecond);

void BM_ReReadUnchanged(benchmark::State& state) {
    Workspace workspace(state.range(0) != 0);
    workspace.readAll();
    for (auto _ : state) workspace.readAll();
}
BENCHMARK(BM_ReReadUnchanged)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvora
