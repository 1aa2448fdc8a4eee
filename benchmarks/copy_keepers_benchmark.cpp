// Copy Keepers on 200 photos of 10 MiB random bytes (2 GB, sources warm),
// side by side with a yardstick doing the same work with standard tools in
// the same run: cp, sync, dropping the copies from the page cache with
// `dd iflag=nocache count=0`, then `openssl dgst -sha256` over sources and
// copies.
//   build/kelvora_benchmarks --benchmark_filter=CopyKeepers
// The goal is the copy within 1.1x of the yardstick. Needs about 6 GB free in
// the temporary folder.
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

constexpr int kPhotos = 200;
constexpr std::size_t kPhotoBytes = 10 * 1024 * 1024;

fs::path benchRoot() { return fs::temp_directory_path() / "kelvora-bench-copy-keepers"; }

fs::path sourceFolder() {
    const fs::path source = benchRoot() / "CARD";
    const fs::path done = source / ".complete";
    if (fs::exists(done)) return source;
    fs::remove_all(source);
    fs::create_directories(source);
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> words(kPhotoBytes / sizeof(std::uint64_t));
    for (int i = 0; i < kPhotos; ++i) {
        for (auto& w : words) w = rng();
        std::ofstream(source / fmt::format("DSC_{:04}.NEF", i), std::ios::binary)
            .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(kPhotoBytes));
    }
    std::ofstream(done) << "";
    return source;
}

std::vector<kelvora::ImportMediaItem> keepers(const fs::path& source) {
    std::vector<kelvora::ImportMediaItem> items;
    for (int i = 0; i < kPhotos; ++i) {
        kelvora::ImportMediaItem item;
        item.url = item.id = source / fmt::format("DSC_{:04}.NEF", i);
        item.rating = 3;
        items.push_back(item);
    }
    return items;
}

void warm(const fs::path& source) {
    kelvora::ProcessRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c", "cat \"$0\"/*.NEF > /dev/null", source.string()};
    request.limits.timeout = std::chrono::minutes(10);
    (void)kelvora::ProcessRunner::run(request);
}

void BM_CopyKeepers(benchmark::State& state) {
    const auto source = sourceFolder();
    const auto items = keepers(source);
    const fs::path destination = benchRoot() / "out";
    kelvora::ImportCopyOptions options;
    options.removableVolumeRoots = std::vector<fs::path>{};
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(destination);
        warm(source);
        state.ResumeTiming();
        auto result = kelvora::ImportService::importKeepers(items, source.string(), destination.string(), {}, options);
        if (!result) {
            state.SkipWithError(result.error().description().c_str());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPhotos * kPhotoBytes);
}
BENCHMARK(BM_CopyKeepers)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CopyKeepersYardstick(benchmark::State& state) {
    const auto source = sourceFolder();
    const fs::path destination = benchRoot() / "yardstick";
    const std::string script =
        "cp \"$0\"/*.NEF \"$1\"/ && sync && for f in \"$1\"/*.NEF; do dd if=\"$f\" iflag=nocache count=0 "
        "status=none || exit 1; done && openssl dgst -sha256 \"$0\"/*.NEF \"$1\"/*.NEF > /dev/null";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(destination);
        fs::create_directories(destination);
        warm(source);
        state.ResumeTiming();
        kelvora::ProcessRequest request;
        request.program = "/bin/sh";
        request.arguments = {"-c", script, source.string(), destination.string()};
        request.limits.timeout = std::chrono::minutes(10);
        auto result = kelvora::ProcessRunner::run(request);
        if (!result || !result->succeeded()) {
            state.SkipWithError("yardstick failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPhotos * kPhotoBytes);
}
BENCHMARK(BM_CopyKeepersYardstick)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
