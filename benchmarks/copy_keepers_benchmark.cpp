// Copy Keepers on two cards, each side by side with a yardstick doing the same
// work with standard tools in the same run: `cp -r` of the card, `sync`, then
// `sha256sum` of both sides.
//   - 200 photos of 10 MiB random bytes (2 GB): goal within 1.1x of the yardstick;
//   - 2,000 JPEG-sized files of 140 KB (280 MB), the card of small files where
//     flushes, not bytes, cost: goal within 1.5x.
// Sources are warm for both. Copy Keepers does more than the yardstick: it
// reads every copy back from the device (the yardstick's sha256sum reads the
// copies from the page cache) and writes a side file per keeper.
// BM_CopyKeepersThroughWindow runs the small-file card through the window's
// Copy Keepers (the controller over the fake scanner, the real copy on its
// own thread, the main-thread queue drained in turns as an event loop
// would): goal within 1.05x of BM_CopyKeepers on the same card. Counters:
// main-thread time per applied report (goal <= 0.2 ms), the longest turn,
// the reports applied and the turns (applied <= turns).
//   build/kelvora_benchmarks --benchmark_filter=CopyKeepers
// Needs about 5 GB free in the temporary folder.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/process_runner.h"
#include "bench_workspace.h"
#include "engine/review/import_service.h"
#include "workspace/copy/copy_keepers_run.h"
#include "workspace/review_export/review_export.h"
#include "workspace/review_export/review_export_model.h"
#include "workspace/workspace_screens.h"

namespace {

namespace fs = std::filesystem;

struct Card {
    int photos;
    std::size_t bytes;
    const char* extension;
};

Card cardFor(const benchmark::State& state) {
    return Card{static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)),
                state.range(1) > 1024 * 1024 ? "NEF" : "JPG"};
}

fs::path benchRoot() { return fs::temp_directory_path() / "kelvora-bench-copy-keepers"; }

std::string fileName(const Card& card, int i) { return fmt::format("DSC_{:04}.{}", i, card.extension); }

fs::path sourceFolder(const Card& card) {
    const fs::path source = benchRoot() / fmt::format("CARD-{}x{}", card.photos, card.bytes);
    const fs::path done = source / ".complete";
    if (fs::exists(done)) return source;
    fs::remove_all(source);
    fs::create_directories(source);
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> words((card.bytes + 7) / sizeof(std::uint64_t));
    for (int i = 0; i < card.photos; ++i) {
        for (auto& w : words) w = rng();
        std::ofstream(source / fileName(card, i), std::ios::binary)
            .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(card.bytes));
    }
    std::ofstream(done) << "";
    return source;
}

std::vector<kelvora::ImportMediaItem> keepers(const Card& card, const fs::path& source) {
    std::vector<kelvora::ImportMediaItem> items;
    for (int i = 0; i < card.photos; ++i) {
        kelvora::ImportMediaItem item;
        item.url = item.id = source / fileName(card, i);
        item.rating = 3;
        items.push_back(item);
    }
    return items;
}

bool runShell(const std::string& script, const std::vector<std::string>& arguments) {
    kelvora::ProcessRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c", script};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.limits.timeout = std::chrono::minutes(10);
    auto result = kelvora::ProcessRunner::run(request);
    return result && result->succeeded();
}

// Reads the card into the page cache and flushes whatever an earlier
// iteration left dirty, so every timed run starts alike.
void prepare(const fs::path& source, const fs::path& destination) {
    fs::remove_all(destination);
    (void)runShell("cat \"$0\"/DSC_* > /dev/null; sync", {source.string()});
}

void BM_CopyKeepers(benchmark::State& state) {
    const Card card = cardFor(state);
    const auto source = sourceFolder(card);
    const auto items = keepers(card, source);
    const fs::path destination = benchRoot() / "out";
    kelvora::ImportCopyOptions options;
    options.removableVolumeRoots = std::vector<fs::path>{};
    for (auto _ : state) {
        state.PauseTiming();
        prepare(source, destination);
        state.ResumeTiming();
        auto result = kelvora::ImportService::importKeepers(items, source.string(), destination.string(), {}, options);
        if (!result) {
            state.SkipWithError(result.error().description().c_str());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * card.photos *
                            static_cast<std::int64_t>(card.bytes));
    fs::remove_all(destination);
}

void BM_CopyKeepersYardstick(benchmark::State& state) {
    const Card card = cardFor(state);
    const auto source = sourceFolder(card);
    const fs::path destination = benchRoot() / "yardstick";
    const std::string script =
        "cp -r \"$0\" \"$1\" && sync && sha256sum \"$0\"/DSC_* > /dev/null && sha256sum \"$1\"/DSC_* > /dev/null";
    for (auto _ : state) {
        state.PauseTiming();
        prepare(source, destination);
        state.ResumeTiming();
        if (!runShell(script, {source.string(), destination.string()})) {
            state.SkipWithError("yardstick failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * card.photos *
                            static_cast<std::int64_t>(card.bytes));
    fs::remove_all(destination);
}

void BM_CopyKeepersThroughWindow(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const Card card = cardFor(state);
    const auto source = sourceFolder(card);
    const fs::path destination = benchRoot() / "window-out";
    kelvora::testing::GeneratedShoot shoot;
    shoot.items = keepers(card, source);
    for (std::size_t i = 0; i < shoot.items.size(); ++i) {
        shoot.items[i].captureDate = kelvora::Date::fromUnixTime(1.7e9 + 3600.0 * static_cast<double>(i));
        shoot.items[i].captureDateSource = kelvora::ImportCaptureDateSource::metadata;
    }
    kelvora::BenchWorkspace workspace("kelvora-bench-copy-keepers-window");
    workspace.store->update([&](kelvora::SelvaneSettings& s) {
        s.rootPath = source.string();
        s.importDestinationPath = destination.string();
        s.importIntoLightroom = false;
    });
    workspace.makeController(shoot, {});
    auto& controller = *workspace.controller;
    controller.screens().reviewExport().model().setRemovableVolumeRoots(std::vector<fs::path>{});
    controller.appear();
    workspace.mainQueue.runAll();
    kelvora::CopyKeepersRun::Options options;
    options.copy.removableVolumeRoots = std::vector<fs::path>{};
    controller.screens().reviewExport().copyKeepers().setOptions(options);
    double mainSeconds = 0;
    double worstTurn = 0;
    std::uint64_t turns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare(source, destination);
        (void)controller.screens().reviewExport().model().summary();
        state.ResumeTiming();
        const auto started = Clock::now();
        controller.screens().reviewExport().copyKeepers().importKeepers();
        mainSeconds += std::chrono::duration<double>(Clock::now() - started).count();
        while (controller.state().isImporting) {
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
            const auto turn = Clock::now();
            workspace.mainQueue.runAll();
            const double took = std::chrono::duration<double>(Clock::now() - turn).count();
            mainSeconds += took;
            worstTurn = std::max(worstTurn, took);
            ++turns;
        }
        if (!controller.state().importSummary || !controller.state().importSummary->failures.empty() ||
            controller.state().importSummary->verifiedOriginals != card.photos) {
            state.SkipWithError(controller.state().importStatus.c_str());
            return;
        }
    }
    const auto applied = static_cast<double>(controller.screens().reviewExport().copyKeepers().reportsApplied());
    state.counters["reportsApplied"] = applied;
    state.counters["turns"] = static_cast<double>(turns);
    state.counters["mainMsPerReport"] = applied > 0 ? mainSeconds * 1000 / applied : 0;
    state.counters["worstTurnMs"] = worstTurn * 1000;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * card.photos *
                            static_cast<std::int64_t>(card.bytes));
    fs::remove_all(destination);
}

// {photos, bytes per photo}
void cards(benchmark::internal::Benchmark* b) {
    b->Args({200, 10 * 1024 * 1024});
    b->Args({2000, 140 * 1000});
}

BENCHMARK(BM_CopyKeepers)->Apply(cards)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CopyKeepersYardstick)->Apply(cards)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CopyKeepersThroughWindow)
    ->Args({2000, 140 * 1000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
