#pragma once
// Internals of ImportAIAnalysisDatabase shared by its three source files (the
// connection and schema, the rows, the legacy import). Not for other callers.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/analysis/import_ai_analysis_database.h"
#include "engine/analysis/sqlite_handles.h"
#include "engine/runtime/secure_directory.h"

namespace kelvora {

using AnalysisDatabaseResult = std::expected<void, ImportAIAnalysisDatabaseError>;
template <class T> using AnalysisDatabaseValue = std::expected<T, ImportAIAnalysisDatabaseError>;

struct ImportAIAnalysisDatabase::Impl {
    std::filesystem::path url;
    const RuntimeFileManager* fileManager = nullptr;
    std::optional<std::filesystem::path> runtimeStorageHomeDirectory;
    std::function<void()> storageIOPreparationHook;
    std::function<void(std::string)> log;
    bool usesSecureSnapshot = true;

    // Snapshot store: the bytes last read from or written to the file.
    std::optional<std::string> durableSnapshotData;
    std::optional<std::string> durableSnapshotSHA256;
    // A snapshot write failed: memory is ahead of the file until the next refresh.
    bool requiresDurableReload = false;
    // While opening nothing is written: the snapshot is written once the
    // opening has succeeded, so a failed opening leaves the file as it was.
    bool opening = false;
    // Snapshot store: analysis saves whose rows are only in memory, since when,
    // and whether the statement running now is one (its write waits).
    std::int64_t unwrittenSaves = 0;
    std::optional<std::chrono::steady_clock::time_point> unwrittenSince;
    bool deferringSnapshotWrite = false;
    std::function<std::chrono::steady_clock::time_point()> snapshotClock;

    SqliteConnection db;

    std::string path() const { return url.string(); }
    std::string fileName() const { return url.filename().string(); }
    void report(std::string message) const;

    // The folder of `url` through the secure directory (null when unsafe).
    std::shared_ptr<KelvoraRuntimeStorage::SecureDirectory> parentDirectory(bool createIfNeeded) const;
    std::shared_ptr<KelvoraRuntimeStorage::SecureDirectory> directoryOf(const std::filesystem::path& file,
                                                                        bool createIfNeeded) const;

    // The statement protocol of the own connection: outside a transaction a
    // statement first re-reads a changed snapshot, and a statement that ends
    // outside a transaction writes the snapshot.
    bool outsideTransaction() const;
    AnalysisDatabaseResult execute(std::string_view sql);
    AnalysisDatabaseValue<SqliteStatement> prepare(std::string_view sql);
    AnalysisDatabaseResult stepDone(SqliteStatement& statement);
    AnalysisDatabaseResult persistSecureSnapshotIfNeeded();
    AnalysisDatabaseResult refreshSecureSnapshotIfNeeded();
    // Counts an analysis save whose write was deferred and writes the
    // snapshot when the batch is full or old enough.
    AnalysisDatabaseResult noteDeferredSave();
    // The count in the first column of the query's first row, texts bound to 1..n.
    AnalysisDatabaseValue<std::int64_t> preparedCount(std::string_view sql, const std::vector<std::string>& bindings);
    AnalysisDatabaseValue<std::string> localStoreID();

    // Opening and migration (import_ai_analysis_database.cpp).
    AnalysisDatabaseResult performMigration();

    // Rows (import_ai_analysis_database_rows.cpp).
    AnalysisDatabaseResult migrateExistingFeedbackRows();
    AnalysisDatabaseValue<bool> exactFeedbackRowExistsInAnyStore(const SourceFeedbackRow& row);
    // Inside the caller's transaction.
    AnalysisDatabaseValue<SourceRowImportResult> importSourceRow(const SourceFeedbackRow& row,
                                                                 const std::string& sourceStoreID);

    // Legacy import (import_ai_feedback_import.cpp).
    AnalysisDatabaseValue<SourceFeedbackRead> readSourceFeedback(const ImportAIFeedbackSource& source) const;
    AnalysisDatabaseResult importSource(const ImportAIFeedbackSource& source, ImportAIFeedbackMigrationSummary& summary);
    AnalysisDatabaseResult reattributeUnknownLegacyRowsIfExactSnapshot(const std::vector<SourceFeedbackRow>& rows,
                                                                       const std::string& sourceStoreID);
};

// "BEGIN IMMEDIATE" through the statement protocol; rolls back when destroyed
// before `commit()` succeeded (the rollback's own failure is ignored).
class AnalysisDatabaseTransaction {
public:
    static AnalysisDatabaseValue<AnalysisDatabaseTransaction> begin(ImportAIAnalysisDatabase::Impl& impl);
    AnalysisDatabaseTransaction(AnalysisDatabaseTransaction&& other) noexcept;
    AnalysisDatabaseTransaction& operator=(AnalysisDatabaseTransaction&&) = delete;
    ~AnalysisDatabaseTransaction();

    AnalysisDatabaseResult commit();

private:
    explicit AnalysisDatabaseTransaction(ImportAIAnalysisDatabase::Impl& impl) : impl_(&impl) {}
    ImportAIAnalysisDatabase::Impl* impl_;
    bool active_ = true;
};

// Queries on any connection, the own one or a source's; they use SQLite
// directly (no snapshot protocol).
namespace AnalysisDatabaseQueries {

AnalysisDatabaseValue<SqliteStatement> prepareOn(sqlite3* connection, std::string_view sql,
                                                 std::string_view fallbackMessage);
AnalysisDatabaseValue<bool> tableExists(sqlite3* connection, std::string_view table);
// Bound names (pragma_table_info); any failure reads as false.
bool columnExists(sqlite3* connection, std::string_view column, std::string_view table);
AnalysisDatabaseValue<std::int64_t> databaseUserVersion(sqlite3* connection);
// "PRAGMA quick_check" must answer "ok".
AnalysisDatabaseResult verifySourceIntegrity(sqlite3* connection);
// Loads the bytes (header bytes 18 and 19 set to 1 in SQLite's copy, so a WAL
// file loads) into the connection's "main" schema.
AnalysisDatabaseResult deserialize(std::string_view bytes, sqlite3* connection, bool readOnly);

AnalysisDatabaseValue<std::vector<SourceFeedbackRow>> readFeedbackRows(sqlite3* connection, bool includeV3);
AnalysisDatabaseValue<std::vector<SourceFeedbackRow>> readV3FeedbackRows(sqlite3* connection);
AnalysisDatabaseValue<std::vector<SourceFeedbackConflictRow>> readSourceConflicts(sqlite3* connection);

}  // namespace AnalysisDatabaseQueries

}  // namespace kelvora
