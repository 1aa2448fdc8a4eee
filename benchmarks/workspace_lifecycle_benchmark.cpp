// The workspace's change flush with the lifecycle table on screen, over a
// generated shoot (about 10 photos a burst) through the fake scanner:
// - after a change of the scanner's selected photo, at 2,000 and 20,000
//   photos (at most 80 ms; 20,000 at most 1.5x the 2,000 figure: a key press
//   does no work that grows with the source);
// - after a commit of 96 analyses (row 16; at most 80 ms), and after one
//   followed by the run's refresh of the rankings;
// - after a scan's end with the restore of the last position (row 8; at most 80 ms).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "bench_workspace.h"
#include "engine/analysis/import_ai_ranker.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace {

struct LifecycleWorkspace : BenchWorkspace {
    testing::GeneratedShoot shoot;

    explicit LifecycleWorkspace(std::size_t photos) : BenchWorkspace("kelvora-lifecycle-benchmark") {
        shoot = testing::generateShoot({.photoCount = photos, .seed = 54, .maximumBurstSize = 19});
        makeController(shoot, {.controllerTimers = true});
        controller->appear();
        mainQueue.runAll();
    }
};

void BM_LifecycleSelectionFlush(benchmark::State& state) {
    LifecycleWorkspace w(static_cast<std::size_t>(state.range(0)));
    std::size_t step = 0;
    for (auto _ : state) {
        w.scanner.setSelectedID(w.shoot.items[(step++ * 7) % w.shoot.items.size()].id);
        w.controller->flush();
    }
}
BENCHMARK(BM_LifecycleSelectionFlush)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_LifecycleAnalysesCommitFlush(benchmark::State& state) {
    LifecycleWorkspace w(20000);
    std::size_t start = 0;
    for (auto _ : state) {
        // The commit itself is the scanner's; the flush after it is measured.
        state.PauseTiming();
        for (std::size_t i = 0; i < 96; ++i) {
            const auto& item = w.shoot.items[(start + i) % w.shoot.items.size()];
            auto copy = std::make_shared<ImportAIAnalysis>(*w.shoot.analyses.at(item.id));
            copy->burstPickScore = copy->burstPickScore.value_or(0.5) + 0.001;
            w.scanner.setAIAnalysis(item.id, copy);
        }
        start += 96;
        state.ResumeTiming();
        w.controller->flush();
    }
}
BENCHMARK(BM_LifecycleAnalysesCommitFlush)->Unit(benchmark::kMillisecond);

// The same commit followed by the run's refresh of the rankings (a whole
// replacement of the analyses that keeps the objects it leaves alone).
void BM_LifecycleAnalysesCommitWithRankingsFlush(benchmark::State& state) {
    LifecycleWorkspace w(20000);
    std::size_t start = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < 96; ++i) {
            const auto& item = w.shoot.items[(start + i) % w.shoot.items.size()];
            auto copy = std::make_shared<ImportAIAnalysis>(*w.scanner.aiAnalyses().at(item.id));
            copy->scores.technicalScore = copy->scores.technicalScore.value_or(50) + 0.5;
            w.scanner.setAIAnalysis(item.id, copy);
        }
        w.scanner.setAIAnalyses(ImportAIRanker::rankedAnalyses(w.scanner.items(), w.scanner.aiAnalyses()));
        start += 96;
        state.ResumeTiming();
        w.controller->flush();
    }
}
BENCHMARK(BM_LifecycleAnalysesCommitWithRankingsFlush)->Unit(benchmark::kMillisecond);

void BM_LifecycleScanEndFlush(benchmark::State& state) {
    LifecycleWorkspace w(20000);
    w.store->update([&](SelvaneSettings& s) { s.importLastSelectedSourceCacheKey = w.shoot.items[777].cacheRevisionKey; });
    for (auto _ : state) {
        state.PauseTiming();
        WorkspaceStateTestAccess::set<SessionsField::didRestoreImportSession>(w.controller->sessions(), false);
        w.scanner.setSelectedID(std::nullopt);
        w.scanner.setIsScanning(true);
        w.controller->flush();
        state.ResumeTiming();
        w.scanner.setIsScanning(false);
        w.controller->flush();
    }
}
BENCHMARK(BM_LifecycleScanEndFlush)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvora
