// Opening bursts, navigation and automatic analysis requests over the fake
// scanner: 20,000 photos in 2,000 bursts, the opened burst of 200 photos,
// every photo analysed. Each figure stays under 80 ms on CI:
// - `openBurst` of the 200-photo burst with the change flush after it;
// - one Down step inside the opened burst (the selection, the navigation
//   note that restarts the idle resume, the flush);
// - the scan-end automatic request with 20,000 unchanged keys.
// And the main thread's share of grouping a 500-photo burst into moments
// (counters main_ms, grouping_ms and main_share).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>

#include "bench_workspace.h"
#include "engine/core/import_ai_analysis.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/bursts/moment_stacks_refresh.h"
#include "workspace/workspace_lifecycle.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace {

using namespace std::chrono_literals;

// Burst 0 holds `openedSize` photos; the rest of `photos` fill 1,999 more bursts.
testing::GeneratedShoot burstShoot(std::size_t photos, std::size_t openedSize, std::size_t bursts) {
    std::mt19937_64 random(58);
    testing::GeneratedShoot shoot;
    const std::size_t rest = photos - openedSize;
    const std::size_t others = bursts - 1;
    double time = 800'000'000;
    std::size_t index = 0;
    for (std::size_t b = 0; b < bursts; ++b) {
        const std::size_t size = b == 0 ? openedSize : rest / others + (b - 1 < rest % others ? 1 : 0);
        time += 8;
        for (std::size_t i = 0; i < size; ++i, ++index) {
            time += 0.4;
            ImportMediaItem item;
            item.url = item.id = fmt::format("/shoot/{:03}/IMG_{:06}.NEF", index / 1000, index);
            item.cacheRevisionKey = fmt::format("key-{:06}-{:016x}", index, random());
            item.captureDate = Date{time};
            item.captureDateSource = ImportCaptureDateSource::metadata;
            shoot.items.push_back(item);
            shoot.analyses.emplace(item.id, std::make_shared<const ImportAIAnalysis>(
                                                testing::generatedAnalysis(item, random)));
        }
    }
    return shoot;
}

struct BurstsWorkspace : BenchWorkspace {
    ManualExecutor grouping;
    testing::GeneratedShoot shoot;
    std::int64_t lines = 0;

    BurstsWorkspace(std::size_t photos, std::size_t openedSize, std::size_t bursts) : BenchWorkspace("kelvora-bursts-benchmark") {
        ImportPerformanceDiagnostics::setSink([this](std::string_view) { ++lines; });
        shoot = burstShoot(photos, openedSize, bursts);
        makeController(shoot, {.controllerTimers = true});
        controller->bursts().momentStacks().setExecutor(&grouping);
        controller->appear();
        settle();
    }
    ~BurstsWorkspace() {
        // The controller goes before the grouping queue its refresh was handed.
        controller.reset();
        ImportPerformanceDiagnostics::setSink({});
    }
    void settle() {
        mainQueue.runAll();
        grouping.runAll();
        mainQueue.runAll();
    }
    const ImportBurstSummary& burst(std::size_t index) { return controller->model().primaryReviewBurstSummaries().at(index); }
};

void BM_OpenBurstWithFlush(benchmark::State& state) {
    BurstsWorkspace w(20000, 200, 2000);
    const auto opened = w.burst(0);
    const auto other = w.burst(1);
    for (auto _ : state) {
        state.PauseTiming();
        w.controller->bursts().opening().openBurst(other.id, false, true);
        w.settle();
        w.scanner.previewRequests.clear();
        state.ResumeTiming();
        w.controller->bursts().opening().openBurst(opened.id, false, true);
        w.controller->flush();
        w.mainQueue.runAll();
    }
    state.counters["photos"] = static_cast<double>(opened.items.size());
}
BENCHMARK(BM_OpenBurstWithFlush)->Unit(benchmark::kMillisecond);

void BM_OpenedBurstDownStep(benchmark::State& state) {
    BurstsWorkspace w(20000, 200, 2000);
    w.controller->bursts().opening().openBurst(w.burst(0).id, false, true);
    w.settle();
    const auto items = w.controller->model().openedBurst()->items;
    std::size_t step = 0;
    for (auto _ : state) {
        // One Down step: the next photo of the burst becomes the selection.
        const auto& id = items[++step % items.size()].id;
        w.scanner.setSelectedID(id);
        WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(w.controller->culling(), ImportPhotoIDSet{id});
        WorkspaceStateTestAccess::set<PositionField::photoSelectionAnchorID>(w.controller->culling(), id);
        w.controller->analysis().orchestrator().notePhotoReviewInteractionForAI();
        w.controller->flush();
    }
}
BENCHMARK(BM_OpenedBurstDownStep)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_ScanEndAutomaticRequestUnchanged(benchmark::State& state) {
    BurstsWorkspace w(20000, 200, 2000);
    w.controller->lifecycle().startAutomaticAIAnalysisIfNeeded("Automatic AI analysis");
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.controller->lifecycle().startAutomaticAIAnalysisIfNeeded("Automatic AI analysis"));
    }
}
BENCHMARK(BM_ScanEndAutomaticRequestUnchanged)->Unit(benchmark::kMillisecond);

// The main thread's part of one grouping (the key check, copying the
// burst's analyses, storing the result) against the grouping itself.
void BM_MomentGroupingMainThreadShare(benchmark::State& state) {
    BurstsWorkspace w(20000, 500, 2000);
    w.controller->bursts().opening().openBurst(w.burst(0).id, false, false);
    w.settle();
    auto analyses = w.shoot.analyses;
    const auto items = w.controller->model().openedBurst()->items;
    double mainSeconds = 0;
    double groupingSeconds = 0;
    std::size_t step = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        // A changed analysis of the burst gives a new key.
        auto copy = std::make_shared<ImportAIAnalysis>(*analyses.at(items[step % items.size()].id));
        copy->burstPickScore = copy->burstPickScore.value_or(0.5) + 0.001 * static_cast<double>(++step);
        analyses[items[step % items.size()].id] = copy;
        w.scanner.setAIAnalysis(items[step % items.size()].id, copy);
        w.controller->flush();  // the key restarts the refresh
        auto t0 = Clock::now();
        w.timers.advance(120ms);
        w.mainQueue.runAll();  // after the wait: checks and copies
        auto t1 = Clock::now();
        w.grouping.runAll();  // the grouping (off the main thread in the application)
        auto t2 = Clock::now();
        w.mainQueue.runAll();  // the result is stored
        auto t3 = Clock::now();
        w.controller->flush();
        mainSeconds += std::chrono::duration<double>((t1 - t0) + (t3 - t2)).count();
        groupingSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["main_ms"] = mainSeconds * 1000 / n;
    state.counters["grouping_ms"] = groupingSeconds * 1000 / n;
    state.counters["main_share"] = mainSeconds / (mainSeconds + groupingSeconds);
    state.counters["groupings"] = static_cast<double>(w.controller->bursts().momentStacks().groupingCount());
}
BENCHMARK(BM_MomentGroupingMainThreadShare)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace kelvora
