// One verified feedback export of a 200 MB analysis database holding 100,000
// feedback events, against one streamed SHA-256 of the same file (the export
// hashes the database about four times: the first manifest with the copy, the
// copy's two manifests and the last one, most of it beside SQLite's read and
// the rows' checks). The counter "timesSha256" is the ratio.
//   build/kelvora_benchmarks --benchmark_filter=VerifiedFeedbackExport
// BM_FeedbackEventDecode times one stored payload read by the direct reader
// (/1) and by the general parser (/0).
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "base/sha256.h"
#include "base/unique_fd.h"
#include "cli/verified_feedback_export/verified_feedback_exporter.h"
#include "engine/analysis/import_ai_analysis_database.h"
#include "engine/core/import_ai_feedback_event_decoding.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvora;

// These are the rows inserted into feedback_events_v3, numbered 1 through 100,000. The export
// benchmark fails unless it reports exactly this many exported events.
constexpr int kEvents = 100'000;
// 200u << 20 is 209,715,200 bytes (200 MiB), the least size the filler loop grows the file to.
constexpr std::uintmax_t kDatabaseBytes = 200u << 20;

// Every identity verifies, so every event is written.
class VerifyingRegistry final : public ImportPhotoIdentityRegistry {
public:
    // Resolution and binding proof come back empty, while every status query, including proof
    // validation, answers verified through the helper below.
    ImportPhotoIdentityResolution resolveResolution(const ImportPhotoIdentityRequest&) override { return {}; }
    std::optional<ImportPhotoIdentity> resolve(const ImportPhotoIdentityRequest&) override { return std::nullopt; }
    ImportPhotoIdentityStatus status(const std::optional<std::string>&) override { return verified(); }
    ImportPhotoIdentityStatus status(const std::optional<std::string>&, const std::optional<std::string>&) override {
        return verified();
    }
    ImportPhotoIdentityStatus readOnlyStatus(const std::optional<std::string>&,
                                             const std::optional<std::string>&) override {
        return verified();
    }
    std::optional<ImportPhotoIdentityBindingProof> bindingProof(const ImportPhotoIdentityRequest&,
                                                                const std::optional<std::string>&,
                                                                const std::optional<std::string>&) override {
        return std::nullopt;
    }
    ImportPhotoIdentityStatus validateBindingProof(const ImportPhotoIdentityBindingProof&,
                                                   const ImportPhotoIdentityRequest&, const std::optional<std::string>&,
                                                   const std::optional<std::string>&) override {
        return verified();
    }
    ImportPhotoIdentityStatus verifyCurrentAssetBinding(const ImportPhotoIdentityRequest&,
                                                        const std::optional<std::string>&,
                                                        const std::optional<std::string>&) override {
        return verified();
    }

private:
    static ImportPhotoIdentityStatus verified() { return ImportPhotoIdentityStatus::verified; }
};

// Builds the n-th event from n alone, so the stored rows and the decode benchmark's payload are
// the same on every run. For n = 13 it gives rating 1, aiScore 0.513, aiRankInBurst 1, aiBurstID
// "burst-1" and createdAt 700000003.25.
ImportAIFeedbackEvent benchEvent(int n) {
    const std::string digest = sha256Hex("photo-" + std::to_string(n));
    ImportAIFeedbackEvent e;
    e.sourceCacheKey = "cache-revision-v2:key-" + std::to_string(n);
    e.sourcePath = "/media/card/DCIM/100CANON/IMG_" + std::to_string(n) + ".CR3";
    e.decision = ImportAIUserDecision::picked;
    e.rating = n % 6;
    e.picked = true;
    e.aiSuggestion = ImportAISuggestionStatus::keeperCandidate;
    e.aiScore = 0.5 + (n % 100) / 1000.0;
    e.aiRankInBurst = n % 12;
    // Integer division groups consecutive n into bursts of twelve: n = 12 to 23 share burst-1,
    // while n = 1 to 11 form burst-0.
    e.aiBurstID = "burst-" + std::to_string(n / 12);
    e.aiModelVersion = "zuzazade-zidev-2026.1";
    e.createdAt = Date{700000000.0 + n * 0.25};
    e.environment = ImportAIFeedbackEnvironment::prod;
    e.sessionID = "session-1";
    e.eventID = "event-" + std::to_string(n);
    // Three copies of one per-n digest are joined by colons, so each event gets a distinct photo
    // id.
    e.photoID = "qv-photo-v3:" + digest + ":" + digest + ":" + digest;
    e.burstID = *e.aiBurstID;
    e.modelReleaseID = "release-2026.1";
    e.modelGenerationID = "generation-1";
    e.scorerVersion = "scorer-3";
    e.rankerVersion = "ranker-2";
    // The snapshot reuses the AI fields set above, so the prediction before the decision agrees
    // with the event's own suggestion.
    e.predictionBefore = ImportAIPredictionSnapshot{ImportAISuggestionStatus::keeperCandidate, e.aiScore,
                                                    e.aiRankInBurst, e.aiBurstID, e.aiModelVersion,
                                                    e.modelReleaseID, e.modelGenerationID};
    e.positionBefore = n % 12;
    e.decisionOrigin = ImportAIDecisionOrigin::independentManual;
    e.eventSequence = n;
    e.identityStatus = ImportPhotoIdentityStatus::verified;
    e.identityAlgorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
    e.assetSHA256 = sha256Hex("asset-" + std::to_string(n));
    return e;
}

// The schema from the real store, then the rows and a filler table in one
// transaction (the store itself writes one event per transaction). Built once
// and kept in /var/tmp.
fs::path benchDatabase() {
    const fs::path folder = "/var/tmp/kelvora-bench-verified-export";
    const fs::path database = folder / "import-ai.sqlite";
    // The marker is created only after the whole build has run. A build cut short leaves no
    // marker, so the folder is wiped and built again.
    if (fs::exists(folder / "complete") && fs::exists(database)) return database;
    fs::remove_all(folder);
    fs::create_directories(folder);
    {
        // Opening through the real store lays down its schema. The scope closes it before raw
        // SQLite writes to the file, and a failed open returns an empty path, which the benchmark
        // skips on.
        ImportAIAnalysisDatabaseOptions options;
        options.runtimeEnvironment = ImportAIFeedbackEnvironment::test;
        options.log = [](std::string) {};
        auto store = ImportAIAnalysisDatabase::open(database, options);
        if (!store) return {};
    }
    sqlite3* db = nullptr;
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // Rollback journaling writes committed pages straight into the database file, so fs::file_size
    // below sees each commit's growth. In WAL mode those pages would sit in the -wal file instead.
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO feedback_events_v3 (source_store_id, source_table, source_event_id, "
                       "source_event_order, event_id, session_id, event_sequence, environment, stable_photo_id, "
                       "cache_revision_key, payload_json, payload_sha256, created_at) "
                       "VALUES ('store-a','feedback_events_v3',?,?,?,?,?,'prod',?,?,?,?,?)",
                       -1, &insert, nullptr);
    for (int n = 1; n <= kEvents; ++n) {
        const auto e = benchEvent(n);
        // The stored digest is the SHA-256 of this exact payload text, so the export's row checks
        // can recompute it and match.
        const std::string payload = *e.encoded();
        const std::string digest = sha256Hex(payload);
        const std::string created = e.createdAt.iso8601();
        // SQLITE_TRANSIENT makes SQLite copy each text, which is needed because payload, digest
        // and created die at the end of this iteration. Parameters 1 and 3 both take the event id,
        // and 2 and 5 both take n.
        sqlite3_bind_text(insert, 1, e.eventID->c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, n);
        sqlite3_bind_text(insert, 3, e.eventID->c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, e.sessionID->c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 5, n);
        sqlite3_bind_text(insert, 6, e.photoID->c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 7, e.sourceCacheKey.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 8, payload.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 9, digest.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 10, created.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // Cached analyses make up the rest of a real database.
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS bench_filler(x BLOB); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* filler = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO bench_filler VALUES (randomblob(65536))", -1, &filler, nullptr);
    // Each round inserts 64 blobs of 65,536 bytes (4 MiB) and then commits. The size is checked
    // only after a commit, so the file ends at the first commit that reaches 200 MiB, possibly a
    // little over.
    while (fs::file_size(database) < kDatabaseBytes) {
        for (int i = 0; i < 64; ++i) {
            sqlite3_step(filler);
            sqlite3_reset(filler);
        }
        sqlite3_exec(db, "COMMIT; BEGIN", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(filler);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    std::FILE* marker = std::fopen((folder / "complete").c_str(), "w");
    if (marker) std::fclose(marker);
    return database;
}

// Opens and hashes the whole file once; the open counts in the time, and the digest is discarded.
double sha256Seconds(const fs::path& file) {
    const auto start = std::chrono::steady_clock::now();
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    (void)sha256OfDescriptor(fd.get());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration, with the framework's clock paused, removes the previous output and times the
// SHA-256 yardstick. It then times the export both through the framework and with its own steady
// clock, whose sum feeds the ratio.
void BM_VerifiedFeedbackExport(benchmark::State& state) {
    const fs::path database = benchDatabase();
    if (database.empty()) {
        state.SkipWithError("could not build the database");
        return;
    }
    // One output per process: several runs may share the machine.
    const fs::path output = database.parent_path() / "out" / ("feedback-" + std::to_string(::getpid()) + ".jsonl");
    VerifyingRegistry registry;
    // The yardstick is timed right before every export, so load on a shared
    // machine disturbs both alike.
    double baseline = 0;
    double exportSeconds = 0;
    std::int64_t iterations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(output);
        baseline += sha256Seconds(database);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto summary = ImportAIVerifiedFeedbackV2Exporter::exportSnapshot(database, output, registry);
        exportSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++iterations;
        // A failed export, or any count other than kEvents, stops the run. The failing iteration
        // is still counted in the totals below.
        if (!summary || summary->exportedEvents != kEvents) {
            state.SkipWithError(summary ? "not every event was exported" : summary.error().description().c_str());
            break;
        }
    }
    fs::remove(output);
    // Throughput is the database size counted once per iteration that ran.
    state.SetBytesProcessed(static_cast<std::int64_t>(fs::file_size(database)) * iterations);
    state.counters["databaseMB"] = static_cast<double>(fs::file_size(database)) / (1 << 20);
    // timesSha256 divides the summed export time by the summed hash time, which is a ratio of sums
    // rather than an average of per-iteration ratios. With zero iterations, the per-run counters
    // are left unset.
    if (iterations) {
        state.counters["sha256Seconds"] = baseline / static_cast<double>(iterations);
        state.counters["timesSha256"] = exportSeconds / baseline;
    }
}
BENCHMARK(BM_VerifiedFeedbackExport)->Unit(benchmark::kMillisecond)->Iterations(3);

// One stored payload of the export's database decoded per iteration.
void BM_FeedbackEventDecode(benchmark::State& state) {
    // Event 4242's payload is encoded once, outside the loop, so only decoding is timed.
    const std::string payload = *benchEvent(4242).encoded();
    // Arg 1 selects decodeInto, which fills the one event object kept across iterations. Arg 0
    // calls decodeGeneral, which returns a new result each time.
    const bool direct = state.range(0) == 1;
    ImportAIFeedbackEvent event;
    for (auto _ : state) {
        if (direct) {
            auto decoded = feedback_event_decoding::decodeInto(payload, event);
            benchmark::DoNotOptimize(decoded);
        } else {
            auto decoded = feedback_event_decoding::decodeGeneral(payload);
            benchmark::DoNotOptimize(decoded);
        }
    }
    // Bytes processed is the payload length times the iteration count, so the two variants report
    // comparable decode throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(payload.size()) * state.iterations());
}
BENCHMARK(BM_FeedbackEventDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
