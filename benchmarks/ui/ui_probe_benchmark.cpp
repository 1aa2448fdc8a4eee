// The UI probe's instruments, measured against what they would disturb.
//
// BM_UIProbeMonitorBeat: one beat of the probe's monitor (the kit meter's
// beat plus the probe's recording) against a bare meter's beat, each driven
// through the main-thread hook on a manual scheduler. Figures: beat_us (the
// probe's beat) and ratio_to_bare.
// BM_UIProbeIdleGap: a shown workspace window left idle for 3 s with a bare
// meter and the probe's monitor beating side by side. Figures:
// max_gap_bare_ms, max_gap_probe_ms and their ratio.
// BM_UIProbeSnapshot: one snapshot of that window at 1280 x 820 and at
// 1920 x 1200 (offscreen). Figures: capture_ms, png_bytes (reported only:
// a capture's cost lands in the monitor's stalls by design).
//
// Run in Release: ui_benchmarks --benchmark_filter=UIProbe
#include <QCoreApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "base/clock.h"
#include "base/scheduler.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "ui_bench_timing.h"
#include "uiprobe/ui_scroll_probe.h"
#include "workspace/probe/ui_scroll_probe.h"
#include "workspace_bench_window.h"

namespace kelvora {
namespace {

using namespace std::chrono_literals;

// Microseconds per beat of `beats` beats of whatever beats on `scheduler`.
double microsecondsPerBeat(ManualScheduler& scheduler, int beats) {
    const auto start = systemClock().uptimeNanoseconds();
    for (int i = 0; i < beats; ++i) {
        scheduler.advance(MainThreadStallMeter::beat);
        QCoreApplication::sendPostedEvents();
    }
    return ui_bench::since(start) * 1000.0 / beats;
}

void BM_UIProbeMonitorBeat(benchmark::State& state) {
    constexpr int beats = 20000;
    double probeUs = 0, bareUs = 0;
    for (auto _ : state) {
        {
            ManualScheduler scheduler;
            MainThreadStallMeter bare(scheduler);
            bare.start();
            bareUs = microsecondsPerBeat(scheduler, beats);
            bare.stop();
        }
        {
            ManualScheduler scheduler;
            UiProbeMonitor probe(scheduler);
            probe.start();
            probeUs = microsecondsPerBeat(scheduler, beats);
            probe.stop();
            if (probe.tickCount() != beats) state.SkipWithError("a beat went missing");
        }
    }
    state.counters["beat_us"] = probeUs;
    state.counters["bare_beat_us"] = bareUs;
    state.counters["ratio_to_bare"] = bareUs > 0 ? probeUs / bareUs : 0;
}
BENCHMARK(BM_UIProbeMonitorBeat)->Unit(benchmark::kMillisecond)->Iterations(3);

// A workspace window over a generated shoot, shown at `size`, with a probe
// configured for snapshots into `root`.
struct ProbeWindow {
    ProbeWindow(const std::filesystem::path& root, QSize size)
        : bench(root, testing::generateShoot({.photoCount = 2000, .seed = 3})) {
        ImportUIScrollProbeConfiguration configuration;
        configuration.sourceURL = root / "card";
        configuration.outputURL = root / "probe" / "run.json";
        configuration.captureSnapshots = true;
        controller = std::make_unique<WorkspaceController>(bench.store, bench.scanner, nullptr, configuration);
        probe = std::make_unique<InAppUIScrollProbe>(*controller, systemScheduler(), [this] { return &bench.window; });
        bench.window.resize(size);
        bench.window.show();
        ui_bench::runFor(300ms);
    }
    benchmarks::WorkspaceBenchWindow bench;
    std::unique_ptr<WorkspaceController> controller;
    std::unique_ptr<InAppUIScrollProbe> probe;
};

void BM_UIProbeIdleGap(benchmark::State& state) {
    const auto root = benchmarks::benchmarkStorageRoot("uiprobe-idle");
    double bareMs = 0, probeMs = 0;
    for (auto _ : state) {
        ProbeWindow window(root, QSize(1280, 820));
        MainThreadStallMeter bare;
        bare.start();
        window.probe->monitor().start();
        ui_bench::runFor(3s);
        window.probe->monitor().stop();
        bare.stop();
        bareMs = bare.worstGapMilliseconds();
        probeMs = static_cast<double>(window.probe->monitor().maxGapMilliseconds());
    }
    state.counters["max_gap_bare_ms"] = bareMs;
    state.counters["max_gap_probe_ms"] = probeMs;
    state.counters["ratio"] = bareMs > 0 ? probeMs / bareMs : 0;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_UIProbeIdleGap)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_UIProbeSnapshot(benchmark::State& state) {
    const QSize size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto root = benchmarks::benchmarkStorageRoot("uiprobe-snapshot");
    ProbeWindow window(root, size);
    double captureMs = 0;
    std::int64_t bytes = 0;
    int captures = 0;
    for (auto _ : state) {
        const auto start = systemClock().uptimeNanoseconds();
        window.probe->snapshots().captureSnapshot("benchmark");
        captureMs += ui_bench::since(start);
        ++captures;
    }
    const auto& snapshots = window.controller->probe().state().uiScrollProbe.uiScrollProbeSnapshots;
    if (snapshots.empty()) {
        state.SkipWithError("no snapshot was recorded");
    } else {
        bytes = snapshots.back().byteCount;
    }
    state.counters["capture_ms"] = captures > 0 ? captureMs / captures : 0;
    state.counters["png_bytes"] = static_cast<double>(bytes);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_UIProbeSnapshot)->Args({1280, 820})->Args({1920, 1200})->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace kelvora
