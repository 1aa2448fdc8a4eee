#pragma once
// The single SQLite connection of the analysis store: the cache of per-photo
// analyses and the durable log of the photographer's decisions, in one file
// "import-ai.sqlite" of schema version 4.
//
// Two shapes, chosen once from the runtime environment given at opening:
// - production: the file itself, opened without following links, in WAL mode
//   with synchronous NORMAL; its folder 0700 and the file 0600 (its -wal and
//   -shm companions take the same mode);
// - every other environment: a snapshot store. The connection is an in-memory
//   database loaded from the file's bytes; the whole database is written
//   atomically over the file (0600) after every committed change except
//   cached-analysis saves, which are written in batches: after 64 saves, or
//   at the first save 2 s or more after the oldest unwritten one, and when
//   the database closes (any other change writes them too). Before every
//   statement outside a transaction the file is read again when its SHA-256
//   changed (another process's write, last writer wins; unwritten saves are
//   then dropped). The file is only reached through a secure directory.
//   Crash promise of this shape: feedback events and every change other than
//   an analysis save are in the file when their call returns; a crash (or an
//   exit that never closes the database) loses at most the analysis saves of
//   the last unwritten batch, which are a cache and are analysed again.
//
// Opening checks the file before anything is written: a damaged file (not a
// database, corrupt, failing quick_check) is renamed aside with its
// companions to "<name>.damaged-<UTC time>" (never overwriting anything) and a
// fresh store is created beside it; a file of a newer schema fails the opening
// and stays byte-identical. Then the store is migrated to schema 4 in one
// transaction (all or nothing).
//
// Not thread-safe: the owner (the analysis store) runs every call one at a
// time. Every call is synchronous, blocks on the disk, and reports failure as
// an ImportAIAnalysisDatabaseError.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/import_ai_analysis_database_error.h"
#include "engine/analysis/import_ai_feedback_rows.h"
#include "engine/analysis/import_ai_feedback_runtime.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_ai_feedback_event.h"
#include "engine/runtime/runtime_file_manager.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora {

struct ImportAIAnalysisDatabaseOptions {
    // Decides the shape: production for `prod`, a snapshot store otherwise.
    ImportAIFeedbackEnvironment runtimeEnvironment = KelvoraRuntimeStorage::currentEnvironment();
    // Must outlive the database.
    const RuntimeFileManager* fileManager = &RuntimeFileManager::defaultManager();
    // Extra home folder for the protected-store checks of the secure directory.
    std::optional<std::filesystem::path> runtimeStorageHomeDirectory;
    // Runs whenever a secure directory is opened (after its first check).
    std::function<void()> storageIOPreparationHook;
    // Where damaged files, newer schemas and skipped optional sources are
    // reported; empty: the process's file log.
    std::function<void(std::string)> log;
    // The clock of the snapshot store's 2 s batch rule; empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> snapshotClock;
};

class ImportAIAnalysisDatabase {
public:
    using Error = ImportAIAnalysisDatabaseError;

    // Opens (creating when absent), checks and migrates the database at `url`.
    static std::expected<std::unique_ptr<ImportAIAnalysisDatabase>, Error> open(
        std::filesystem::path url, ImportAIAnalysisDatabaseOptions options = {});

    // Writes the snapshot store's unwritten analysis saves (a failure is
    // lost: they are a cache), then closes the connection.
    ~ImportAIAnalysisDatabase();
    ImportAIAnalysisDatabase(const ImportAIAnalysisDatabase&) = delete;
    ImportAIAnalysisDatabase& operator=(const ImportAIAnalysisDatabase&) = delete;

    const std::filesystem::path& url() const;
    bool usesSecureSnapshot() const;

    // Snapshot store: writes the unwritten analysis saves now (nothing to do
    // in production or when none wait).
    std::expected<void, Error> flush();

    // "kelvora-store-v1-" + a lower-case UUID, created with the store.
    std::expected<std::string, Error> localStoreID();

    // The analysis cached under the identity's storage key, or none. A stored
    // payload that no longer decodes is `payloadCodingFailed`.
    std::expected<std::optional<ImportAIAnalysis>, Error> load(const ImportAIAnalysisCacheIdentity& cacheIdentity);
    // Upserts the analysis's cache row. `unverifiedAnalysisIdentity` (nothing
    // written) unless its identity is verified, of the current algorithm, with
    // a valid photo id and a lower-case 64-digit asset SHA-256.
    std::expected<void, Error> save(const ImportAIAnalysis& analysis);
    // Appends one locally recorded event and its "local" ledger row together.
    // `invalidFeedbackContract` (nothing written) when a provenance field is
    // missing or empty; a repeated event id or session sequence fails.
    std::expected<void, Error> saveFeedback(const ImportAIFeedbackEvent& event);
    // The payload digests of this store's own feedback rows that share the
    // event's id or its session and sequence: what a failed `saveFeedback`
    // collided with, if anything (at most two digests).
    std::expected<std::vector<std::string>, Error> localFeedbackDigests(const ImportAIFeedbackEvent& event);
    // Empties both analysis cache tables; feedback stays.
    std::expected<void, Error> clearAnalysisCache();
    // Feedback rows that came from first-generation tables of older stores.
    std::expected<std::int64_t, Error> legacyFeedbackRowCount();

    // The feedback rows of this database: its feedback_events_v3 rows when it
    // has any and `includeV3`, else its legacy rows in import order.
    std::expected<std::vector<SourceFeedbackRow>, Error> readFeedbackRows(bool includeV3);

    // Imports every row and quarantined conflict of the older databases, one
    // transaction per source, in order of declared id (or label), then path.
    // Sources are read whole (at most 256 MiB) into a private read-only copy
    // and never written. A missing optional source is skipped; an optional
    // source that fails in any other way is logged and skipped with its
    // transaction rolled back; a required source's failure ends the import
    // (sources committed before stay imported).
    std::expected<ImportAIFeedbackMigrationSummary, Error> importFeedbackSources(
        const std::vector<ImportAIFeedbackSource>& sources);
    // Reads one source without importing it.
    std::expected<SourceFeedbackRead, Error> readSourceFeedback(const ImportAIFeedbackSource& source);

    struct Impl;

private:
    explicit ImportAIAnalysisDatabase(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Largest source file the import reads (256 MiB).
inline constexpr std::int64_t maximumFeedbackSourceBytes = 256ll << 20;

}  // namespace kelvora
