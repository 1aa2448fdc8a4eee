// The Review & Export audit (built on the calling thread) at 20,000 photos in about 2,000 bursts, every photo
// analysed, through the fake scanner:
// - the first build (moments of every burst, the audit);
// - after one mark (targets: at most 15 ms), moments reused;
// - a re-read with unchanged inputs (at most 1 ms);
// - the secondary snapshot of a 500-photo burst that is not open (at most 3 ms).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "bench_workspace.h"
#include "workspace/review_export/review_export_model.h"
#include "workspace/workspace_secondary_snapshots.h"

namespace kelvora {
namespace {

// Times the Review & Export audit model over generated shoots in a test workspace. Each benchmark
// builds a Workspace on a fixture shoot and lets its main queue drain. It then measures
// ReviewExportModel::summary() in one of three states (first build, after one pick toggle,
// unchanged re-read) or WorkspaceSecondarySnapshots on a single long burst.
constexpr std::size_t photoCount = 20000;

// Both fixtures are function statics declared before the return, so the first call of either kind
// generates both. 19 selects the 20,000-photo shoot; any other value selects the 500-photo one.
const testing::GeneratedShoot& shoot(int maximumBurstSize) {
    static const auto bursts = testing::generateShoot(
        {.photoCount = photoCount, .seed = 2026, .maximumBurstSize = 19, .burstsPerSession = 100});
    // 500 photos 0.4 s apart: one long burst.
    static const auto oneLong = [] {
        // This needs the generated shoot to have a first item with a capture date. All dates are
        // then rewritten from that start, so item 10 lands at start + 4.0 s and item 499 at start
        // + 199.6 s.
        auto generated = testing::generateShoot({.photoCount = 500, .seed = 7});
        const Date start = *generated.items.front().captureDate;
        for (std::size_t i = 0; i < generated.items.size(); ++i)
            generated.items[i].captureDate = start.addingSeconds(0.4 * static_cast<double>(i));
        return generated;
    }();
    return maximumBurstSize == 19 ? bursts : oneLong;
}

struct Workspace : BenchWorkspace {
    std::unique_ptr<ReviewExportModel> inputs;

    explicit Workspace(const testing::GeneratedShoot& generated) : BenchWorkspace("kelvora-review-inputs-benchmark") {
        store->update([&](SelvaneSettings& s) {
            s.rootPath = "/media/card";
            s.importDestinationPath = "/backup/keepers";
        });
        makeController(generated, {});
        // The audit model reads the controller's model. The queue is drained after it so that work
        // posted during construction is done before any measure.
        inputs = std::make_unique<ReviewExportModel>(controller->model(), nullptr);
        mainQueue.runAll();
    }
    ~Workspace() { inputs.reset(); }
    std::size_t next = 0;
    // Toggles one pick per call, then steps by 7919, which shares no factor with 20,000. The walk
    // 0, 7919, 15838, 3757, … therefore reaches every photo once before any repeats.
    void markOne() {
        scanner.togglePick(scanner.items()[next].id);
        next = (next + 7919) % scanner.items().size();
    }
};

void BM_ReviewExportFirstBuild(benchmark::State& state) {
    for (auto _ : state) {
        // Workspace setup, the burst summaries and the teardown are all outside the timed span, so
        // only the first summary() build is measured.
        state.PauseTiming();
        auto workspace = std::make_unique<Workspace>(shoot(19));
        (void)workspace->controller->model().sourceReviewBurstSummaries();
        state.ResumeTiming();
        benchmark::DoNotOptimize(workspace->inputs->summary()->groups.size());
        state.PauseTiming();
        workspace.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReviewExportFirstBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReviewExportAfterOneMark(benchmark::State& state) {
    Workspace workspace(shoot(19));
    (void)workspace.inputs->summary();
    for (auto _ : state) {
        workspace.markOne();
        benchmark::DoNotOptimize(workspace.inputs->summary()->groups.size());
    }
}
BENCHMARK(BM_ReviewExportAfterOneMark)->Unit(benchmark::kMillisecond);

void BM_ReviewExportReReadUnchanged(benchmark::State& state) {
    Workspace workspace(shoot(19));
    (void)workspace.inputs->summary();
    for (auto _ : state) benchmark::DoNotOptimize(workspace.inputs->summary()->groups.size());
}
BENCHMARK(BM_ReviewExportReReadUnchanged)->Unit(benchmark::kMicrosecond);

void BM_SecondarySnapshotOf500PhotoBurst(benchmark::State& state) {
    Workspace workspace(shoot(500));
    const auto& bursts = workspace.controller->model().allBurstSummaries();
    // Strict > keeps the first of equally sized bursts. front() needs the burst list to be
    // non-empty.
    const ImportBurstSummary* largest = &bursts.front();
    for (const auto& burst : bursts)
        if (burst.items.size() > largest->items.size()) largest = &burst;
    // Declared before snapshots so that the reference visibleItems returns outlives it. The
    // providers select nothing and open no burst, and keeperPreviewItems needs the burst's
    // rankedItems to be non-empty.
    const std::vector<ImportMediaItem> none;
    WorkspaceSecondarySnapshots snapshots(
        workspace.controller->model(),
        {.selectedItem = [] { return std::optional<ImportMediaItem>(); },
         .visibleItems = [&]() -> const std::vector<ImportMediaItem>& { return none; },
         .selectedPhotoIDsInVisibleOrder = [] { return std::vector<ImportPhotoID>(); },
         .comparePair = [] { return std::optional<ImportCompareSelection>(); },
         .firstReviewItem = [](const ImportBurstSummary&) { return std::optional<ImportMediaItem>(); },
         .scoreToolsEnabled = [](const ImportBurstSummary&) { return true; },
         .autoKeepRules = [](const ImportBurstSummary&) { return ImportAutoKeepRules{}; },
         .keeperPreviewItems = [](const ImportBurstSummary& b) { return std::vector{b.rankedItems.front()}; },
         .openedBurstLists = [] { return WorkspaceSecondarySnapshots::OpenedBurstLists{}; }});
    state.counters["photos"] = static_cast<double>(largest->items.size());
    for (auto _ : state) benchmark::DoNotOptimize(snapshots.makeSecondaryBurstReviewSnapshot(*largest));
}
BENCHMARK(BM_SecondarySnapshotOf500PhotoBurst)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvora
