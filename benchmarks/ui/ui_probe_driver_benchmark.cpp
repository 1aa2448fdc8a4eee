// The probe driver's main-thread costs at 20,000 photos (19,500 generated in
// bursts of up to 19 and one burst of 500, opened), in Release:
// BM_UIProbeContinuation: one continuation that only reads (the burst open,
// every target served, a workflow running). Counter continuation_ms
// (target < 2 ms).
// BM_UIProbeReadiness: one readiness snapshot of the grid's warm-up photos
// (the preheat limit) next to the same number of bare memory-cache lookups
// of their previews, in the same run. Counters snapshot_us, lookups_us,
// ratio_to_lookups (target <= 1.3).
// BM_UIProbeWaitPoll: one poll of each readiness wait while nothing is
// ready (analysis running, moments not grouped, no thumbnail or cover in
// the memory cache), next to the preheat limit's bare memory-cache lookups
// of the grid's previews, in the same run. Counters poll_ai_us,
// poll_moments_us, poll_thumbnails_ms, poll_covers_ms (target < 2 ms each),
// lookups_ms, ratio_to_lookups (thumbnail poll to lookups, target <= 1.5),
// and the thumbnail poll while decodes are in flight
// (poll_thumbnails_in_flight_ms, in_flight_ratio_to_lookups).
// BM_UIProbeStepRecorder: a recorded step with no settle time around an
// empty body, next to the empty body alone. Counter overhead_us (target
// < 200 us, no snapshot).
//
//   ui_benchmarks --benchmark_filter=UIProbe
#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/scheduler.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/runtime/user_defaults.h"
#include "ui_bench_timing.h"
#include "uiprobe/ui_probe_driver.h"
#include "uiprobe/ui_probe_monitor.h"
#include "uiprobe/ui_probe_snapshots.h"
#include "uiprobe/ui_probe_step_recorder.h"
#include "uiprobe/ui_probe_waits.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/probe/ui_scroll_probe.h"
#include "workspace/rails/review_rail_warmup.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_model.h"
#include "workspace/workspace_photo_generator.h"

namespace kelvora {
namespace {

constexpr std::size_t openedCount = 500;

const testing::GeneratedShoot& shoot() {
    static const auto generated = [] {
        auto s = testing::generateShoot({.photoCount = 19500, .seed = 2026, .maximumBurstSize = 19});
        const auto last = s.items.back();
        const auto analysis = s.analyses.at(last.id);
        for (std::size_t i = 0; i < openedCount; ++i) {
            auto item = last;
            item.id = "/bench/long-" + std::to_string(i) + ".jpg";
            item.url = item.id;
            item.previewURL = "/bench/previews/long-" + std::to_string(i) + ".jpg";
            item.cacheRevisionKey = "long-" + std::to_string(i);
            item.captureDate = last.captureDate->addingSeconds(6000 + 0.4 * static_cast<double>(i));
            s.analyses[item.id] = analysis;
            s.items.push_back(std::move(item));
        }
        return s;
    }();
    return generated;
}

// A probe launch's workspace over the shoot with the burst of 500 open.
struct ProbeWorkspace {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "kelvora-ui-probe-driver-benchmark";
    ManualScheduler scheduler;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SelvaneSettingsStore> store;
    testing::FakeScannerView scanner;
    std::unique_ptr<WorkspaceController> controller;
    std::unique_ptr<UiProbeMonitor> monitor;
    std::unique_ptr<UiProbeSnapshots> snapshots;
    std::unique_ptr<UiProbeDriver> driver;

    explicit ProbeWorkspace(bool waits = false) {
        ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", folder.c_str(), 1);
        defaults = std::make_unique<UserDefaults>(folder / "defaults.json");
        store = std::make_unique<SelvaneSettingsStore>(*defaults);
        scanner.setItems(shoot().items);
        scanner.setAIAnalyses(shoot().analyses);
        ImportUIScrollProbeConfiguration configuration;
        configuration.sourceURL = "/bench";
        configuration.exerciseWorkflow = true;
        if (waits) {
            configuration.waitForAI = configuration.waitForStacks = configuration.waitForThumbnails = true;
            configuration.aiWaitTimeoutMilliseconds = configuration.stackWaitTimeoutMilliseconds =
                configuration.thumbnailWaitTimeoutMilliseconds = INT64_MAX / 2;
        }
        WorkspaceController::Options options;
        options.scheduler = &scheduler;
        options.clock = &scheduler.clock();
        options.currentModelVersion = [] { return std::string("generated-model"); };
        controller = std::make_unique<WorkspaceController>(*store, scanner, nullptr, configuration, options);
        for (const auto& b : controller->model().allBurstSummaries())
            if (b.items.size() == openedCount) {
                controller->bursts().set<BurstsField::openedBurstID>(b.id);
                controller->bursts().set<BurstsField::openedBurstSnapshot>(b);
            }
        monitor = std::make_unique<UiProbeMonitor>(scheduler);
        snapshots = std::make_unique<UiProbeSnapshots>(*controller, *monitor, [] { return nullptr; });
        driver = std::make_unique<UiProbeDriver>(UiProbeDriver::Environment{
            .controller = *controller, .monitor = *monitor, .snapshots = *snapshots, .scheduler = scheduler});
        const auto targets = driver->makeTargets(controller->model().visibleItems());
        driver->mutateState([&](ImportUIScrollProbeState& s) {
            s.uiScrollProbeDidStart = true;
            s.uiScrollProbeDidOpenBurst = true;
            s.uiScrollProbeTargets = targets;
            s.uiScrollProbeNextStepIndex = static_cast<std::int64_t>(targets.size());
            s.uiScrollProbeDidRunWorkflow = true;
            s.uiScrollProbeWorkflowInProgress = true;
        });
        controller->flush();
    }
    ~ProbeWorkspace() {
        driver.reset();
        controller.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

void BM_UIProbeContinuation(benchmark::State& state) {
    ProbeWorkspace w;
    w.driver->continueIfNeeded();  // the derived lists made once, as in a run
    double total = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        const auto start = systemClock().uptimeNanoseconds();
        w.driver->continueIfNeeded();
        total += ui_bench::since(start);
        ++runs;
    }
    if (!w.controller->model().openedBurst() || w.driver->state().uiScrollProbeCompleted)
        state.SkipWithError("the run did not stay in its workflow");
    state.counters["continuation_ms"] = runs > 0 ? total / static_cast<double>(runs) : 0;
}
BENCHMARK(BM_UIProbeContinuation)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_UIProbeReadiness(benchmark::State& state) {
    ProbeWorkspace w;
    auto& geometry = w.controller->railWarmup().geometry();
    const auto limit = geometry.photoThumbnailPreheatLimit();
    const auto items = geometry.photoPreviewWarmupItems(limit);
    const auto px = static_cast<int>(geometry.photoPreviewWarmupMaxPixelSize());
    UiProbeReadiness readiness(*w.controller);
    double snapshotMs = 0, lookupsMs = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        auto start = systemClock().uptimeNanoseconds();
        benchmark::DoNotOptimize(readiness.snapshot(items, px));
        snapshotMs += ui_bench::since(start);
        start = systemClock().uptimeNanoseconds();
        for (const auto& item : items)
            if (item.previewURL) benchmark::DoNotOptimize(ImageMemoryCache::shared().image(*item.previewURL, px));
        lookupsMs += ui_bench::since(start);
        ++rounds;
    }
    state.counters["photos"] = static_cast<double>(items.size());
    state.counters["snapshot_us"] = snapshotMs * 1000.0 / static_cast<double>(rounds);
    state.counters["lookups_us"] = lookupsMs * 1000.0 / static_cast<double>(rounds);
    state.counters["ratio_to_lookups"] = lookupsMs > 0 ? snapshotMs / lookupsMs : 0;
}
BENCHMARK(BM_UIProbeReadiness)->Unit(benchmark::kMicrosecond)->Iterations(5000);

void BM_UIProbeWaitPoll(benchmark::State& state) {
    ProbeWorkspace w(true);
    const auto& configuration = *w.controller->uiScrollProbeConfiguration();
    ImportAIProgress running;
    running.total = 500;
    running.processed = 120;
    running.isActive = true;
    running.startedAt = systemClock().now();
    w.scanner.setAIProgress(running);
    auto& geometry = w.controller->railWarmup().geometry();
    const auto limit = geometry.photoThumbnailPreheatLimit();
    const auto items = geometry.photoPreviewWarmupItems(limit);
    const auto px = static_cast<int>(geometry.photoPreviewWarmupMaxPixelSize());
    UiProbeWaits& waits = w.driver->waits();
    // The previews here never decode, so every thumbnail poll of the
    // driver's waits finds no decode in flight and warms the grid up again;
    // the same waits with decodes in flight only nudge the RAW previews.
    UiProbeWaits decoding(*w.driver, {.preheat = [](const auto&, int) {}, .preheatingCount = [] { return 1; }});
    waits.waitForThumbnails(configuration);
    double ai = 0, moments = 0, thumbnails = 0, nudges = 0, covers = 0, lookups = 0;
    std::int64_t rounds = 0;
    bool waited = true;
    for (auto _ : state) {
        auto start = systemClock().uptimeNanoseconds();
        waited &= waits.waitForAnalysis(configuration) == UiProbeWaitOutcome::stop;
        ai += ui_bench::since(start);
        start = systemClock().uptimeNanoseconds();
        waited &= waits.waitForMoments(configuration) == UiProbeWaitOutcome::stop;
        moments += ui_bench::since(start);
        start = systemClock().uptimeNanoseconds();
        waited &= waits.waitForThumbnails(configuration) == UiProbeWaitOutcome::stop;
        thumbnails += ui_bench::since(start);
        start = systemClock().uptimeNanoseconds();
        waited &= decoding.waitForThumbnails(configuration) == UiProbeWaitOutcome::stop;
        nudges += ui_bench::since(start);
        start = systemClock().uptimeNanoseconds();
        waited &= waits.waitForOverviewThumbnails(configuration) == UiProbeWaitOutcome::stop;
        covers += ui_bench::since(start);
        start = systemClock().uptimeNanoseconds();
        for (const auto& item : items)
            if (item.previewURL) benchmark::DoNotOptimize(ImageMemoryCache::shared().image(*item.previewURL, px));
        lookups += ui_bench::since(start);
        ++rounds;
    }
    if (!waited || w.driver->state().uiScrollProbeCompleted) state.SkipWithError("a wait stopped waiting");
    const auto per = [&](double ms) { return ms / static_cast<double>(std::max<std::int64_t>(rounds, 1)); };
    state.counters["photos"] = static_cast<double>(items.size());
    state.counters["poll_ai_us"] = per(ai) * 1000.0;
    state.counters["poll_moments_us"] = per(moments) * 1000.0;
    state.counters["poll_thumbnails_ms"] = per(thumbnails);
    state.counters["poll_thumbnails_in_flight_ms"] = per(nudges);
    state.counters["poll_covers_ms"] = per(covers);
    state.counters["lookups_ms"] = per(lookups);
    state.counters["ratio_to_lookups"] = lookups > 0 ? thumbnails / lookups : 0;
    state.counters["in_flight_ratio_to_lookups"] = lookups > 0 ? nudges / lookups : 0;
}
BENCHMARK(BM_UIProbeWaitPoll)->Unit(benchmark::kMicrosecond)->Iterations(1000);

void BM_UIProbeStepRecorder(benchmark::State& state) {
    ProbeWorkspace w;
    UiProbeStepRecorder& recorder = w.driver->stepRecorder();
    int touched = 0;
    const std::function<void()> body = [&touched] { benchmark::DoNotOptimize(++touched); };
    double recorded = 0, bare = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        auto start = systemClock().uptimeNanoseconds();
        recorder.record(UiProbeStepFlavour::workflow, "noop", 0, std::chrono::nanoseconds{0}, body, {});
        recorded += ui_bench::since(start);
        start = systemClock().uptimeNanoseconds();
        body();
        bare += ui_bench::since(start);
        ++rounds;
        // A run records tens of steps, not thousands.
        if (rounds % 50 == 0)
            w.driver->mutateState([](ImportUIScrollProbeState& s) { s.uiScrollProbeWorkflowSteps.clear(); });
    }
    state.counters["overhead_us"] = (recorded - bare) * 1000.0 / static_cast<double>(std::max<std::int64_t>(rounds, 1));
}
BENCHMARK(BM_UIProbeStepRecorder)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
}  // namespace kelvora
