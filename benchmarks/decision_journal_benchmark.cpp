// Culling decisions through the real scanner and culling-state store, with
// the store's decision journal on an ext4 folder (/var/tmp):
//   build/kelvora_benchmarks --benchmark_filter='BM_Mark|BM_Keep'
// - BM_MarkMainThread/N: the caller's time of one `setRating` with N photos
//   stored (goal: at most 0.5 ms, and /20000 within 1.5x of /200);
// - BM_KeepSuggested50/20000: one `pickItems` of 50 photos; the counter
//   "flushes_per_keep" is the number of journal flushes each took (goal: 1);
// - BM_MarkDurable/20000: a mark until its group commit returned; the
//   counters give the median and 90th percentile in ms (goal: median <= 50).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/composition/kelvora_import_runtime.h"
#include "engine/sources/import_culling_state_store.h"
#include "scanner/import_scanner.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvora;

const fs::path& benchRoot() {
    static const fs::path root = [] {
        const fs::path path = fs::path("/var/tmp") / ("kelvora-bench-journal-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
        ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", (path / "runtime").c_str(), 1);
        std::atexit([] { std::error_code ignored; fs::remove_all(benchRoot(), ignored); });
        return path;
    }();
    return root;
}

// A scanner over `stored` photos whose marks are all in the store already.
struct MarkedShoot {
    std::shared_ptr<ImportCullingStateStore> store;
    std::unique_ptr<ImportScanner> scanner;
    std::vector<ImportMediaItem> items;
};

MarkedShoot& shoot(int stored) {
    static std::map<int, std::unique_ptr<MarkedShoot>> shoots;
    auto& slot = shoots[stored];
    if (slot) return *slot;
    const fs::path folder = benchRoot() / std::to_string(stored);
    auto registry = KelvoraImportRuntime::identityRegistry();
    slot = std::make_unique<MarkedShoot>();
    slot->store = std::make_shared<ImportCullingStateStore>(folder / "ImportCulling" / "culling-state.json", registry);
    auto analysisStore = std::make_shared<ImportAIAnalysisStore>(folder / "ai" / "import-ai.sqlite",
                                                                 std::vector<ImportAIFeedbackSource>{}, registry);
    slot->store->beginBulkUpdates();
    for (int i = 0; i < stored; ++i) {
        ImportMediaItem item;
        item.id = item.url = "/photos/card/DCIM/100NCZ_9/DSC_" + std::to_string(10000 + i) + ".NEF";
        item.cacheRevisionKey = "cache-revision-v2:legacy-" + std::to_string(i) + ":" + std::string(64, 'a');
        item.captureDate = Date{1000.0 + i};
        item.rating = i % 6;
        slot->items.push_back(item);
        ImportCullingState state;
        state.sourceCacheKey = item.cacheRevisionKey;
        state.sourcePath = item.url.string();
        state.rating = item.rating;
        state.updatedAt = Date{1000.0 + i};
        state.isAuthoritative = true;
        state.identityStatus = ImportPhotoIdentityStatus::unknown;
        slot->store->recordMarks(state, true);
    }
    slot->store->endBulkUpdates();
    (void)slot->store->flush();  // the shoot starts from a snapshot of all its marks
    ImportScannerOptions options;
    options.thumbnailCacheURL = folder / "ImportPreviews";
    slot->scanner = std::make_unique<ImportScanner>(registry, slot->store, analysisStore, options);
    slot->scanner->setItems(slot->items);
    return *slot;
}

// Key presses come in bursts (a held key repeats at about 30 per second; here
// as fast as the caller can go): 16 marks, then the journal catches up
// (untimed). Each call is timed on the calling thread alone, so the writer
// thread's work and the feedback recording's background work are not
// counted; the median is the figure (the mean also holds rare lock waits
// behind a snapshot copy).
// The photos rated are 64 spread over the shoot, each looked up once before
// (the scanner's position cache is warm, as for photos on screen; a photo's
// very first lookup scans the list, which is not the journal's cost).
void BM_MarkMainThread(benchmark::State& state) {
    auto& s = shoot(static_cast<int>(state.range(0)));
    std::vector<std::filesystem::path> rated;
    for (std::size_t i = 0; i < 64; ++i) rated.push_back(s.items[i * s.items.size() / 64].id);
    for (const auto& id : rated) benchmark::DoNotOptimize(s.scanner->index(id));
    std::vector<double> microseconds;
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& item = s.items[(next % 64) * s.items.size() / 64];
        const auto start = std::chrono::steady_clock::now();
        s.scanner->setRating(static_cast<std::int64_t>(next % 5) + 1, item.id);
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        microseconds.push_back(elapsed * 1e6);
        if (++next % 16 == 0) (void)s.store->waitUntilDurable();
    }
    std::ranges::sort(microseconds);
    if (!microseconds.empty()) {
        state.counters["median_us"] = microseconds[microseconds.size() / 2];
        state.counters["p99_us"] = microseconds[microseconds.size() * 99 / 100];
    }
    (void)s.store->waitUntilDurable();
}
BENCHMARK(BM_MarkMainThread)->Arg(200)->Arg(20000)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3000);

void BM_KeepSuggested50(benchmark::State& state) {
    auto& s = shoot(static_cast<int>(state.range(0)));
    std::uint64_t flushes = 0, keeps = 0;
    std::size_t burst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::filesystem::path> ids;
        // The same burst of 50 each time, unkept again between runs.
        for (std::size_t i = 0; i < 50; ++i) ids.push_back(s.items[5000 + i].id);
        s.scanner->unpickItems(ids, "photos");
        (void)s.store->waitUntilDurable();
        const auto before = s.store->journalStatistics().groupsWritten;
        state.ResumeTiming();

        benchmark::DoNotOptimize(s.scanner->pickItems(ids, "suggested keepers"));

        state.PauseTiming();
        (void)s.store->waitUntilDurable();
        flushes += s.store->journalStatistics().groupsWritten - before;
        ++keeps;
        ++burst;
        state.ResumeTiming();
    }
    state.counters["flushes_per_keep"] = static_cast<double>(flushes) / static_cast<double>(std::max<std::uint64_t>(keeps, 1));
}
BENCHMARK(BM_KeepSuggested50)->Arg(20000)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_MarkDurable(benchmark::State& state) {
    auto& s = shoot(static_cast<int>(state.range(0)));
    std::vector<double> milliseconds;
    std::size_t next = 0;
    for (std::size_t i = 0; i < 64; ++i) benchmark::DoNotOptimize(s.scanner->index(s.items[i * 311].id));
    for (auto _ : state) {
        const auto& item = s.items[(next % 64) * 311];
        const auto start = std::chrono::steady_clock::now();
        s.scanner->setRating(static_cast<std::int64_t>(next % 5) + 1, item.id);
        if (!s.store->waitUntilDurable()) state.SkipWithError("the journal write failed");
        milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        ++next;
    }
    std::ranges::sort(milliseconds);
    if (!milliseconds.empty()) {
        state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
        state.counters["p90_ms"] = milliseconds[milliseconds.size() * 9 / 10];
        state.counters["max_ms"] = milliseconds.back();
    }
}
BENCHMARK(BM_MarkDurable)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
