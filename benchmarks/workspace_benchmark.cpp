// The workspace state at 20,000 photos (a generated shoot, every photo
// analysed), through the fake scanner:
// - a list signature from scratch (targets: at most 5 ms; yardstick:
//   BM_FloorAnalysisLookups, one analysis-map lookup per photo) and after one mark
//   (the mark itself, then the refreshed signature: at most 0.5 ms);
// - a memoised read with unchanged inputs (at most 5 µs);
// - one field flushed through a table of 27 empty rows (at most 20 µs).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "bench_workspace.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace {

constexpr std::size_t photoCount = 20000;

const testing::GeneratedShoot& shoot() {
    static const auto generated = testing::generateShoot({.photoCount = photoCount, .seed = 20000});
    return generated;
}

// One workspace over a fake scanner holding the shoot; the defaults live in
// a throw-away folder and are never written.
struct Workspace : BenchWorkspace {
    Workspace() : BenchWorkspace("kelvora-workspace-benchmark") {
        makeController(shoot(), {.modelVersion = "bench"});
        mainQueue.runAll();
    }
};

void BM_ListSignatureFromScratch(benchmark::State& state) {
    const auto& source = shoot();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ImportItemListSignature::makeBoth(source.items, source.analyses));
    }
}
BENCHMARK(BM_ListSignatureFromScratch)->Unit(benchmark::kMillisecond);

// Yardstick in the same run: one lookup of every photo in the analysis map,
// the part of a from-scratch signature no hashing can avoid.
void BM_FloorAnalysisLookups(benchmark::State& state) {
    const auto& source = shoot();
    for (auto _ : state) {
        std::size_t found = 0;
        for (const auto& item : source.items) found += source.analyses.count(item.id);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FloorAnalysisLookups)->Unit(benchmark::kMillisecond);

void BM_ListSignatureAfterOneMark(benchmark::State& state) {
    Workspace workspace;
    auto& model = workspace.controller->model();
    (void)model.sourceItemSignatures();
    std::size_t next = 0;
    for (auto _ : state) {
        workspace.scanner.togglePick(workspace.scanner.items()[next].id);
        benchmark::DoNotOptimize(model.sourceItemSignatures());
        next = (next + 7919) % photoCount;
    }
}
BENCHMARK(BM_ListSignatureAfterOneMark)->Unit(benchmark::kMicrosecond);

void BM_MemoisedRead(benchmark::State& state) {
    Workspace workspace;
    auto& model = workspace.controller->model();
    (void)model.sourceItemSignatures();
    for (auto _ : state) benchmark::DoNotOptimize(model.sourceItemSignatures());
}
BENCHMARK(BM_MemoisedRead)->Unit(benchmark::kNanosecond);

void BM_FlushOneFieldThroughEmptyRows(benchmark::State& state) {
    Workspace workspace;
    auto& controller = *workspace.controller;
    // 27 rows on 27 different fields; one of them watches the field written.
    for (std::size_t field = 0; field < 27; ++field) {
        controller.core().flush().addChangeHandler(static_cast<WorkspaceField>(field), [] {});
    }
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        WorkspaceStateTestAccess::set<BurstsField::filter>(controller.bursts(), flip ? ImportFilter::keepers : ImportFilter::all);
        workspace.mainQueue.runAll();  // the posted flush
    }
}
BENCHMARK(BM_FlushOneFieldThroughEmptyRows)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvora

