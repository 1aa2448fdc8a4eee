// Copy Keepers on two cards, each side by side with a yardstick doing the same
// work with standard tools in the same run: `cp -r` of the card, `sync`, then
// `sha256sum` of both sides.
//   - 200 photos of 10 MiB random bytes (2 GB): goal within 1.1x of the yardstick;
//   - 2,000 JPEG-sized files of 140 KB (280 MB), the card of small files where
//     flushes, not bytes, cost: goal within 1.5x.
// Sources are warm for both. Copy Keepers does more than the yardstick: it
// reads every copy back from the device (the yardstick's sha256sum reads the
// copies from the page cache) and writes a side file per keeper.
//   build/kelvora_benchmarks --benchmark_filter=CopyKeepers
// Needs about 5 GB free in the temporary folder.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/process_runner.h"
#include "engine/review/import_service.h"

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

// {photos, bytes per photo}
void cards(benchmark::internal::Benchmark* b) {
    b->Args({200, 10 * 1024 * 1024});
    b->Args({2000, 140 * 1000});
}

BENCHMARK(BM_CopyKeepers)->Apply(cards)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CopyKeepersYardstick)->Apply(cards)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
