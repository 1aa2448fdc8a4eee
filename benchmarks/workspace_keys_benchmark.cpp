// The workspace's keys over a generated shoot through the fake scanner, the
// lifecycle table on screen:
// - a held Right arrow inside an opened burst of 500 photos: one press with
//   its change flush (the session-position persist restarts there), at 2,000
//   and 20,000 photos (at most 16 ms a press; 20,000 at most 1.5x 2,000);
// - a Down step from burst to burst through 50 bursts (at most 80 ms a step);
// - a Shift-click range over 500 photos (at most 80 ms);
// - a rating key on the current photo with its change flush (the rating is
//   written and the photo advances) and the workspace's timers after it (the
//   idle resume of automatic analysis), at 200 and 20,000 photos (20,000 at
//   most 1.5x 200).
// Opening a burst is provided elsewhere; here its seam sets the opened burst
// the way the real one does at the least (id, snapshot, navigation list).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "bench_workspace.h"
#include "engine/core/dovi_key.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/position/photo_selection.h"
#include "workspace/position/review_position.h"

namespace kelvora {
namespace {

constexpr std::size_t openedBurstSize = 500;

struct KeysWorkspace : BenchWorkspace {
    testing::GeneratedShoot shoot;

    explicit KeysWorkspace(std::size_t photos) : BenchWorkspace("kelvora-keys-benchmark") {
        // The selection lines are formatted as usual but not written.
        ImportPerformanceDiagnostics::setSink([](std::string_view) {});
        shoot = testing::generateShoot({.photoCount = photos, .seed = 60, .maximumBurstSize = 19});
        // The first 500 photos become one long burst, 0.2 s apart, ahead of the rest.
        const Date start = shoot.items[openedBurstSize].captureDate.value_or(Date{800000000});
        for (std::size_t i = 0; i < openedBurstSize; ++i)
            shoot.items[i].captureDate = Date{start.secondsSinceReferenceDate - 200.0 - 0.2 * double(openedBurstSize - i)};
        makeController(shoot, {.controllerTimers = true});
        controller->appear();
        mainQueue.runAll();
    }
    // The real opening, as a click on the burst would do it.
    void open(const ImportBurstSummary& burst, const std::vector<ImportBurstSummary>& list) {
        controller->bursts().opening().openBurst(burst, list, "benchmark", false, false);
    }
    // Opens the burst holding the first photo (the long one).
    bool openLongBurst() {
        const auto& bursts = controller->model().allBurstSummaries();
        for (const auto& burst : bursts) {
            if (burst.items.size() == openedBurstSize) {
                open(burst, bursts);
                controller->flush();
                mainQueue.runAll();
                return controller->model().visibleItems().size() == openedBurstSize;
            }
        }
        return false;
    }
    void settle() {
        controller->flush();
        mainQueue.runAll();
    }
};

void BM_KeysHeldRightArrowInOpenedBurst(benchmark::State& state) {
    KeysWorkspace w(static_cast<std::size_t>(state.range(0)));
    if (!w.openLongBurst()) {
        state.SkipWithError("no burst of 500 photos");
        return;
    }
    const auto& first = w.controller->model().visibleItems().front().id;
    const ImportPhotoID start = first;
    int presses = 0;
    for (auto _ : state) {
        // 200 presses, then back to the start (untimed).
        if (presses++ % 200 == 0) {
            state.PauseTiming();
            w.controller->position().photos().selectSinglePhoto(start, ImportSelectionVisualDelivery::immediate, true);
            w.settle();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(w.controller->culling().handleImportKey(DoviKey::right(), {}));
        w.settle();
    }
    state.SetLabel("per press");
}
BENCHMARK(BM_KeysHeldRightArrowInOpenedBurst)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_KeysDownThroughFiftyBursts(benchmark::State& state) {
    KeysWorkspace w(20000);
    const auto bursts = w.controller->model().allBurstSummaries();
    if (bursts.size() < 60) {
        state.SkipWithError("too few bursts");
        return;
    }
    std::size_t steps = 0;
    for (auto _ : state) {
        if (steps++ % 50 == 0) {
            state.PauseTiming();
            w.open(bursts[1], bursts);
            w.settle();
            state.ResumeTiming();
        }
        w.controller->culling().handleImportKey(DoviKey::down(), {});
        w.settle();
    }
    state.SetLabel("per step");
}
BENCHMARK(BM_KeysDownThroughFiftyBursts)->Unit(benchmark::kMicrosecond);

void BM_KeysShiftClickRangeOf500(benchmark::State& state) {
    KeysWorkspace w(20000);
    if (!w.openLongBurst()) {
        state.SkipWithError("no burst of 500 photos");
        return;
    }
    const auto visible = w.controller->model().visibleItems();
    for (auto _ : state) {
        state.PauseTiming();
        w.controller->position().photos().selectSinglePhoto(visible.front().id, ImportSelectionVisualDelivery::immediate, true);
        w.settle();
        state.ResumeTiming();
        w.controller->position().photos().selectThumbnail(visible.back().id, {.shift = true}, ImportPhotoSelectionOrigin::grid);
        w.settle();
    }
}
BENCHMARK(BM_KeysShiftClickRangeOf500)->Unit(benchmark::kMicrosecond);

void BM_KeysRatingMark(benchmark::State& state) {
    const auto photos = static_cast<std::size_t>(state.range(0));
    BenchWorkspace w("kelvora-rating-benchmark");
    ImportPerformanceDiagnostics::setSink([](std::string_view) {});
    const auto shoot = testing::generateShoot({.photoCount = photos, .seed = 61, .maximumBurstSize = 19});
    w.makeController(shoot, {.controllerTimers = true});
    w.controller->appear();
    const auto settle = [&] {
        w.controller->flush();
        w.mainQueue.runAll();
    };
    settle();
    const auto visible = w.controller->model().visibleItems();
    if (visible.size() < 2) {
        state.SkipWithError("no photos on screen");
        return;
    }
    const ImportPhotoID start = visible.front().id;
    int presses = 0;
    for (auto _ : state) {
        // 50 marks (each advances), then back to the first photo (untimed).
        if (presses++ % 50 == 0) {
            state.PauseTiming();
            w.controller->position().photos().selectSinglePhoto(start, ImportSelectionVisualDelivery::immediate, true);
            settle();
            state.ResumeTiming();
        }
        // Alternating ratings: every press changes the photo's rating.
        benchmark::DoNotOptimize(w.controller->culling().handleImportKey(DoviKey::character(presses % 100 < 50 ? "3" : "4"), {}));
        settle();
        // The photographer pauses: the workspace's timers fire (the idle
        // resume of automatic analysis looks at the marked shoot again).
        w.timers.advance(std::chrono::seconds(3));
        settle();
    }
    state.SetLabel("per mark and the pause after it");
}
BENCHMARK(BM_KeysRatingMark)->Arg(200)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvora
