// The full-screen viewer's keys through ViewerSession (no widgets) over a
// generated shoot of 20,000 photos whose first 500 form one burst, 0.2 s
// apart, ahead of the rest, opened in the workspace with the viewer on it:
// - BM_ViewerKeysHeldRight: one Right press, a Moment step through the
//   workspace, with the workspace's change flush and the session handed
//   its new inputs (as the import view does); back to the first Moment
//   every 50 presses (untimed);
// - BM_ViewerKeysCtrlLeftIntoLongBurst: one Ctrl+Left press from the second
//   burst into the 500-photo one, its Moments grouped in the press, the
//   toast set; the second burst reopened after each press (untimed).
// Main-thread time per press (at most 16 ms); compare with
// BM_KeysHeldRightArrowInOpenedBurst/20000 in the same run:
//   kelvora_benchmarks --benchmark_filter='ViewerKeys|KeysHeldRightArrowInOpenedBurst/20000'

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "bench_workspace.h"
#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "engine/imaging/image_memory_cache.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/culling/viewer_actions.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"
#include "workspace/position/review_position.h"

namespace kelvora {
namespace {

using Path = std::filesystem::path;
constexpr std::size_t longBurstSize = 500;

struct ViewerKeysWorkspace : BenchWorkspace {
    ManualScheduler viewerTime;
    ManualExecutor pool;
    ImageMemoryCache cache{ImageMemoryCache::Dependencies{
        .physicalMemoryBytes = 1LL << 30,
        .thumbnailDecoder = [](const Path&, int) { return std::optional<Image>{}; },
        .wholeFileDecoder = [](const Path&) { return std::optional<Image>{}; }}};
    ImportViewerSidebarContext context{ImportViewerSidebarContext::Options{
        .exifLane = &pool,
        .readExif = [](const std::string&) { return std::optional<PhotoExifSummary>{}; },
        .scheduler = &viewerTime}};
    std::vector<ImportBurstSummary> bursts;
    std::unique_ptr<ViewerSession> session;

    ViewerKeysWorkspace() : BenchWorkspace("kelvora-viewer-keys-benchmark") {
        ImportPerformanceDiagnostics::setSink([](std::string_view) {});
        auto shoot = testing::generateShoot({.photoCount = 20000, .seed = 60, .maximumBurstSize = 19});
        const Date start = shoot.items[longBurstSize].captureDate.value_or(Date{800000000});
        for (std::size_t i = 0; i < longBurstSize; ++i)
            shoot.items[i].captureDate =
                Date{start.secondsSinceReferenceDate - 200.0 - 0.2 * double(longBurstSize - i)};
        makeController(shoot, {.controllerTimers = true});
        controller->appear();
        settle();
        bursts = controller->model().primaryReviewBurstSummaries();
    }
    ~ViewerKeysWorkspace() { closeViewer(); }

    void settle() {
        controller->flush();
        mainQueue.runAll();
    }
    std::optional<std::size_t> longBurst() const {
        for (std::size_t i = 0; i < bursts.size(); ++i)
            if (bursts[i].items.size() == longBurstSize) return i;
        return std::nullopt;
    }
    ViewerInputs inputs() { return ViewerActions::viewerInputs(controller->culling(), *controller->culling().state().viewerItem); }
    // Opens `burst` and the viewer on its first photo, as a click and Space would.
    void openViewerIn(const ImportBurstSummary& burst) {
        closeViewer();
        controller->bursts().opening().openBurst(burst, bursts, "benchmark", false, false);
        settle();
        ViewerActions::openViewer(controller->culling(), burst.items.front(), std::nullopt, std::nullopt, {});
        settle();
        ViewerImagePipeline::Environment env;
        env.loaders = {.cache = &cache, .scheduler = &viewerTime, .decodePool = &pool};
        env.scheduler = &viewerTime;
        env.preparationPool = &pool;
        env.memoryCache = &cache;
        env.prepareFullPreview = [](const ImportMediaItem&) { return std::optional<Path>{}; };
        env.preheatImages = [](const std::vector<Path>&, int) {};
        env.prefetchFullPreviews = [](const std::vector<ImportMediaItem>&, int) {};
        env.exifPool = &pool;
        env.readExif = [](const Path&) { return std::optional<PhotoExifSummary>{}; };
        session = std::make_unique<ViewerSession>(scanner, context, inputs(), env);
        session->appear();
    }
    void closeViewer() {
        if (!session) return;
        session->disappear();
        session.reset();
        pool.runAll();
    }
    // One key press as the window delivers it, with the flush that follows.
    void press(DoviKey key, ModifierFlags modifiers) {
        benchmark::DoNotOptimize(session->handleViewerKey(key, modifiers));
        settle();
        session->setInputs(inputs());
    }
};

void BM_ViewerKeysHeldRight(benchmark::State& state) {
    ViewerKeysWorkspace w;
    const auto index = w.longBurst();
    if (!index) {
        state.SkipWithError("no burst of 500 photos");
        return;
    }
    w.openViewerIn(w.bursts[*index]);
    if (!w.session->inputs().usesMomentNavigation) {
        state.SkipWithError("the viewer does not step Moments");
        return;
    }
    int presses = 0;
    std::int64_t moved = 0;
    for (auto _ : state) {
        if (presses++ % 50 == 0) {
            state.PauseTiming();
            w.openViewerIn(w.bursts[*index]);
            state.ResumeTiming();
        }
        const auto before = w.session->currentItem().id;
        w.press(DoviKey::right(), {});
        if (w.session->currentItem().id != before) ++moved;
    }
    state.counters["moment_steps"] = static_cast<double>(moved);
    state.SetLabel("per press");
}
BENCHMARK(BM_ViewerKeysHeldRight)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_ViewerKeysCtrlLeftIntoLongBurst(benchmark::State& state) {
    ViewerKeysWorkspace w;
    const auto index = w.longBurst();
    if (!index || *index + 1 >= w.bursts.size()) {
        state.SkipWithError("no burst after the 500-photo one");
        return;
    }
    std::int64_t crossings = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.openViewerIn(w.bursts[*index + 1]);
        state.ResumeTiming();
        w.press(DoviKey::left(), {.command = true});
        if (w.session->navigationToast() && w.controller->position().state().openedBurstID == w.bursts[*index].id)
            ++crossings;
    }
    state.counters["crossings"] = static_cast<double>(crossings);
    state.SetLabel("per press");
}
BENCHMARK(BM_ViewerKeysCtrlLeftIntoLongBurst)->Iterations(30)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvora
