// A held Right arrow inside an opened burst of 500 photos at 20,000
// generated photos, with the detached review window open (range 1) and
// closed (range 0) in one run: with the window open every selection change
// runs a full sync of the secondary review context with its preview
// requests. Reports the scanner's preview requests per press. Target: a
// press stays within a frame (16 ms) with the window open.

#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench_workspace.h"
#include "engine/core/dovi_key.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/position/photo_selection.h"
#include "workspace/secondary/secondary_review_sync.h"
#include "workspace/position/review_position.h"

namespace kelvora {
namespace {

constexpr std::size_t openedBurstSize = 500;

struct NoWindow final : ImportSecondaryReviewWindowController {
    void performClose() override {}
};

void BM_SecondaryWindowOpenHeldRightArrow(benchmark::State& state) {
    BenchWorkspace w("kelvora-secondary-window-benchmark");
    ImportPerformanceDiagnostics::setSink([](std::string_view) {});
    auto shoot = testing::generateShoot({.photoCount = 20000, .seed = 60, .maximumBurstSize = 19});
    // The first 500 photos become one long burst, 0.2 s apart, ahead of the rest.
    const Date start = shoot.items[openedBurstSize].captureDate.value_or(Date{800000000});
    for (std::size_t i = 0; i < openedBurstSize; ++i)
        shoot.items[i].captureDate = Date{start.secondsSinceReferenceDate - 200.0 - 0.2 * double(openedBurstSize - i)};
    w.makeController(shoot, {.controllerTimers = true});
    w.controller->appear();
    w.mainQueue.runAll();
    const auto settle = [&w] {
        w.controller->flush();
        w.mainQueue.runAll();
    };
    const auto& bursts = w.controller->model().allBurstSummaries();
    const auto longBurst = std::ranges::find_if(bursts, [](const auto& b) { return b.items.size() == openedBurstSize; });
    if (longBurst == bursts.end()) {
        state.SkipWithError("no burst of 500 photos");
        return;
    }
    w.controller->bursts().opening().openBurst(*longBurst, bursts, "benchmark", false, false);
    settle();
    NoWindow window;
    if (state.range(0) == 1) w.controller->secondary().noteSecondaryReviewWindowOpened(&window);
    settle();
    const ImportPhotoID first = w.controller->model().visibleItems().front().id;
    std::size_t requests = 0;
    std::int64_t presses = 0;
    for (auto _ : state) {
        // 200 presses, then back to the start (untimed).
        if (presses++ % 200 == 0) {
            state.PauseTiming();
            w.controller->position().photos().selectSinglePhoto(first, ImportSelectionVisualDelivery::immediate,
                                                                       true);
            settle();
            w.scanner.previewRequests.clear();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(w.controller->culling().handleImportKey(DoviKey::right(), {}));
        settle();
        state.PauseTiming();
        requests += w.scanner.previewRequests.size();
        w.scanner.previewRequests.clear();
        state.ResumeTiming();
    }
    state.counters["preview_requests_per_press"] = double(requests) / double(std::max<std::int64_t>(presses, 1));
    state.SetLabel(state.range(0) == 1 ? "window open, per press" : "window closed, per press");
}
BENCHMARK(BM_SecondaryWindowOpenHeldRightArrow)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvora
