// The probe driver's main-thread costs at 20,000 photos (19,500 generated in
// bursts of up to 19 and one burst of 500, opened), in Release:
// BM_UIProbeContinuation: one continuation that only reads (the burst open,
// every target served, a workflow running). Counter continuation_ms
// (target < 2 ms).
// BM_UIProbeReadiness: one readiness snapshot of the grid's warm-up photos
// (the preheat limit) next to the same number of bare memory-cache lookups
// of their previews, in the same run. Counters snapshot_us, lookups_us,
// ratio_to_lookups (target <= 1.3).
//
//   ui_benchmarks --benchmark_filter=UIProbe
#include <benchmark/benchmark.h>

#include <chrono>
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

    ProbeWorkspace() {
        ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", folder.c_str(), 1);
        defaults = std::make_unique<UserDefaults>(folder / "defaults.json");
        store = std::make_unique<SelvaneSettingsStore>(*defaults);
        scanner.setItems(shoot().items);
        scanner.setAIAnalyses(shoot().analyses);
        ImportUIScrollProbeConfiguration configuration;
        configuration.sourceURL = "/bench";
        configuration.exerciseWorkflow = true;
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

}  // namespace
}  // namespace kelvora
