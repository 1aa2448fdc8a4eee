// The first read of the photographer's state files, on /var/tmp:
//   build/kelvora_benchmarks --benchmark_filter='BM_SettingsLoad|BM_CullingStoreFirstLoad'
// - BM_SettingsLoad/N: creating the defaults domain over a "defaults.json" of
//   N keys (the window waits for it at start); goal: /80000 within 5x of
//   /20000 (n log n), not the 20x of a quadratic read;
// - BM_SettingsLoadHostile16MB: a 16 MB file of "[" is refused; goal < 1 s;
// - BM_CullingStoreFirstLoad/20000: the first read of a culling store of
//   20,000 marks on a worker (counter "first_load_ms", the longest of the
//   runs); "main_mark_ms" is the longest time a main-thread mark made during
//   that read took (goal: well under 16 ms: the main thread never waits for
//   the read). The iteration's own time includes 20 marks 5 ms apart.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "base/executor.h"
#include "base/main_thread.h"
#include "engine/composition/kelvora_import_runtime.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/runtime/user_defaults.h"
#include "engine/sources/import_culling_state_store.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvora;

const fs::path& benchRoot() {
    static const fs::path root = [] {
        const fs::path path = fs::path("/var/tmp") / ("kelvora-bench-first-load-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
        ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", (path / "runtime").c_str(), 1);
        std::atexit([] { std::error_code ignored; fs::remove_all(benchRoot(), ignored); });
        return path;
    }();
    return root;
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

void BM_SettingsLoad(benchmark::State& state) {
    const auto keys = static_cast<int>(state.range(0));
    const fs::path file = benchRoot() / ("settings-" + std::to_string(keys)) / "defaults.json";
    std::string bytes = "{";
    for (int i = 0; i < keys; ++i) {
        if (i) bytes += ',';
        // Keys that share a long prefix, as the workspace's "dovi.import." keys do.
        bytes += "\"dovi.import.remembered-" + std::to_string(i) + "\":" + std::to_string(i);
    }
    bytes += "}";
    writeBytes(file, bytes);
    for (auto _ : state) {
        UserDefaults defaults(file, UserDefaults::Options{});
        benchmark::DoNotOptimize(defaults.contains("dovi.import.remembered-0"));
    }
    state.counters["file_mb"] = static_cast<double>(bytes.size()) / (1 << 20);
}
BENCHMARK(BM_SettingsLoad)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SettingsLoadHostile16MB(benchmark::State& state) {
    const fs::path file = benchRoot() / "settings-hostile" / "defaults.json";
    writeBytes(file, std::string(UserDefaults::maximumFileBytes, '['));
    for (auto _ : state) {
        UserDefaults defaults(file, UserDefaults::Options{});
        benchmark::DoNotOptimize(defaults.contains("a"));
    }
}
BENCHMARK(BM_SettingsLoadHostile16MB)->Unit(benchmark::kMillisecond)->Iterations(3);

ImportCullingState mark(int i, std::int64_t rating) {
    ImportCullingState s;
    s.sourceCacheKey = "cache-revision-v2:legacy-" + std::to_string(i) + ":" + std::string(64, 'a');
    s.sourcePath = "/photos/card/DCIM/100NCZ_9/DSC_" + std::to_string(10000 + i) + ".NEF";
    s.rating = rating;
    s.updatedAt = Date{1000.0 + i};
    s.isAuthoritative = true;
    s.identityStatus = ImportPhotoIdentityStatus::verified;
    s.assetSHA256 = std::string(64, 'b');
    s.identityAlgorithmVersion = "canonical-visual-v1";
    s.fileSize = 25'000'000;
    return s;
}

void BM_CullingStoreFirstLoad(benchmark::State& state) {
    const auto marks = static_cast<int>(state.range(0));
    const fs::path file = benchRoot() / ("culling-" + std::to_string(marks)) / "ImportCulling" / "culling-state.json";
    auto registry = KelvoraImportRuntime::identityRegistry();
    {
        // Each mark under its key and under its photo id, as a shoot whose
        // identities were confirmed stores it.
        ImportCullingStateStore store(file, registry);
        store.beginBulkUpdates();
        for (int i = 0; i < marks; ++i) store.recordMarks(mark(i, i % 6), true);
        store.endBulkUpdates();
        (void)store.flush();
    }
    state.counters["file_mb"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
    double longestMainMark = 0;
    double longestLoad = 0;
    for (auto _ : state) {
        ImportCullingStateStore store(file, registry);
        std::thread worker([&] {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(store.load(mark(0, 0).sourceCacheKey, "/nowhere"));
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            longestLoad = std::max(longestLoad, took.count());
        });
        {
            // Marks on the main thread while the worker reads the store.
            ManualExecutor mainQueue;
            ScopedMainThreadHook mainThread(mainQueue);
            for (int i = 0; i < 20; ++i) {
                const auto start = std::chrono::steady_clock::now();
                store.recordMarks(mark(i, 5), false);
                const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
                longestMainMark = std::max(longestMainMark, took.count());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        worker.join();
        state.PauseTiming();
        (void)store.flush();
        state.ResumeTiming();
    }
    state.counters["main_mark_ms"] = longestMainMark;
    state.counters["first_load_ms"] = longestLoad;
}
BENCHMARK(BM_CullingStoreFirstLoad)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
