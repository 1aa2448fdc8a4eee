// The store-file side of one verified feedback export on a 233 MB database,
// as the export runs it without a hook: the first source manifest with the
// private snapshot copied during it, then side by side the copy's proof (its
// flush and manifest), the copy's manifest after reading and the last source
// manifest (SQLite's read and the rows' checks would run beside them), the
// removal and the release of the copy's pages. Each iteration also times one streamed SHA-256 of the same file
// right before, so load disturbs both alike; "timesSha256" is the ratio of the
// sums. The content does not matter here, so the file is random bytes.
//   build/kelvora_benchmarks --benchmark_filter=VerifiedFeedbackSnapshot
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/sha256.h"
#include "base/unique_fd.h"
#include "base/write_all.h"
#include "cli/verified_feedback_export/feedback_database_snapshot.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvora;
namespace Exporter = ImportAIVerifiedFeedbackV2Exporter;

constexpr std::size_t kDatabaseBytes = 233u << 20;

fs::path snapshotBenchDatabase() {
    const fs::path folder = "/var/tmp/kelvora-bench-verified-snapshot";
    const fs::path database = folder / "import-ai.sqlite";
    std::error_code error;
    if (fs::exists(folder / "complete", error) && fs::file_size(database, error) == kDatabaseBytes) return database;
    fs::remove_all(folder, error);
    fs::create_directories(folder, error);
    UniqueFd fd(::open(database.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return {};
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> chunk((1u << 20) / sizeof(std::uint64_t));
    for (std::size_t written = 0; written < kDatabaseBytes; written += 1u << 20) {
        for (auto& word : chunk) word = random();
        if (!writeAll(fd.get(), std::string_view(reinterpret_cast<const char*>(chunk.data()), 1u << 20))) return {};
    }
    fd.reset();
    UniqueFd marker(::open((folder / "complete").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    return database;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_VerifiedFeedbackSnapshot(benchmark::State& state) {
    const fs::path database = snapshotBenchDatabase();
    if (database.empty()) {
        state.SkipWithError("could not write the database");
        return;
    }
    const auto& fileManager = RuntimeFileManager::defaultManager();
    double baseline = 0;
    double snapshotSide = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        {
            UniqueFd fd(::open(database.c_str(), O_RDONLY | O_CLOEXEC));
            benchmark::DoNotOptimize(sha256OfDescriptor(fd.get()));
        }
        baseline += secondsSince(start);

        start = std::chrono::steady_clock::now();
        // As the export does without a hook between manifest and copy.
        auto both =
            Exporter::storeManifestWithEarlySnapshot(database, fileManager, Exporter::EarlySnapshotProof::beside);
        auto& before = both.manifest;
        if (!before) {
            state.SkipWithError(before.error().description().c_str());
            break;
        }
        auto early = both.takeSnapshot();
        if (!early || !*early) {
            state.SkipWithError(early ? (*early).error().description().c_str() : "no early copy");
            break;
        }
        auto& snapshot = **early;
        Exporter::StoreManifestReading sourceAfterReading(database, true);
        Exporter::StoreManifestReading copyAfterReading(snapshot.databaseURL, true);
        both.waitBeforeOpen();
        const bool proved = both.finishProof(snapshot).has_value();
        auto copyAfter = copyAfterReading.finish();
        auto after = sourceAfterReading.finish();
        const bool removed = Exporter::removeSnapshotDirectory(snapshot.directoryURL).has_value();
        copyAfterReading.closeFiles();
        snapshotSide += secondsSince(start);
        if (!proved || !copyAfter || !after || *copyAfter != *before || *after != *before || !removed) {
            state.SkipWithError("a manifest differs or the snapshot stayed");
            break;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["sha256Seconds"] = baseline / iterations;
    state.counters["snapshotSideSeconds"] = snapshotSide / iterations;
    state.counters["timesSha256"] = baseline > 0 ? snapshotSide / baseline : 0;
}
BENCHMARK(BM_VerifiedFeedbackSnapshot)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
