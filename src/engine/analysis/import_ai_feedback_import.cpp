// Import of older feedback databases into the analysis database: each source
// is read whole through its folder's secure directory into a private,
// read-only, in-memory copy (never opened or written by SQLite), and its rows
// and conflicts are filed under their provenance in one transaction.

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

#include "base/sha256.h"
#include "engine/analysis/import_ai_analysis_database.h"
#include "engine/analysis/import_ai_analysis_database_impl.h"
#include "engine/analysis/import_ai_analysis_sql.h"
#include "engine/runtime/product_store_paths.h"

namespace kelvora {

namespace fs = std::filesystem;
namespace SQL = AnalysisDatabaseSQL;
using Error = ImportAIAnalysisDatabaseError;

namespace {

// Fallback texts for an empty SQLite message: the first is used for statements on the destination
// connection, the second for those on a source connection.
constexpr std::string_view unknownSqliteError = "unknown sqlite error";
constexpr std::string_view unknownSQLiteError = "unknown SQLite error";

// Uses SQLite's own message unless the connection is null or the message is empty.
std::string connectionMessage(sqlite3* connection, std::string_view fallback) {
    const char* message = connection ? sqlite3_errmsg(connection) : nullptr;
    return message && *message ? std::string(message) : std::string(fallback);
}

// The path with "." and ".." removed, for comparing locations.
std::string standardizedPath(const fs::path& url) {
    // Falls back to lexical normalisation when lexicallyNormalizedFileURL gives none.
    if (auto normalized = KelvoraRuntimeStorage::lexicallyNormalizedFileURL(url)) return normalized->string();
    return url.lexically_normal().string();
}

bool entryExists(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as present. An error
    // leaves a status that exists() reports as absent.
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

namespace AnalysisDatabaseQueries {

// A source without the conflicts table yields an empty list. Older layouts without the payload
// column use the query without it. The first bad row fails the whole read. Columns are read in the
// order store ID, table, event ID, existing digest, incoming digest and optional payload.
AnalysisDatabaseValue<std::vector<SourceFeedbackConflictRow>> readSourceConflicts(sqlite3* connection) {
    const auto exists = tableExists(connection, "feedback_import_conflicts");
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return std::vector<SourceFeedbackConflictRow>{};
    const bool withPayload = columnExists(connection, "incoming_payload_json", "feedback_import_conflicts");
    auto statement = prepareOn(
        connection, withPayload ? SQL::selectSourceConflictsWithPayload : SQL::selectSourceConflictsWithoutPayload,
        unknownSQLiteError);
    if (!statement) return std::unexpected(statement.error());
    std::vector<SourceFeedbackConflictRow> conflicts;
    for (;;) {
        const int rc = statement->step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(Error::queryFailed(connectionMessage(connection, unknownSQLiteError)));
        auto storeID = statement->columnText(0);
        auto table = statement->columnText(1);
        auto id = statement->columnText(2);
        auto existing = statement->columnText(3);
        auto incoming = statement->columnText(4);
        if (!storeID || !table || !id || !existing || !incoming)
            return std::unexpected(Error::queryFailed("feedback_import_conflicts row with a NULL required column"));
        auto payload = statement->columnText(5);
        // A stored payload must hash to the incoming digest it is filed under, or the whole read
        // fails.
        if (payload && sha256Hex(*payload) != *incoming)
            return std::unexpected(Error::queryFailed("Conflict payload digest mismatch for source event " + *id));
        conflicts.push_back({std::move(*storeID), std::move(*table), std::move(*id), std::move(*existing),
                             std::move(*incoming), std::move(payload)});
    }
    return conflicts;
}

}  // namespace AnalysisDatabaseQueries

// Reads a source into memory and checks its integrity before any table is read. The result carries
// the rows and conflicts, plus digests of the file bytes and of the payload state, which
// importSource records with the source.
AnalysisDatabaseValue<SourceFeedbackRead> ImportAIAnalysisDatabase::Impl::readSourceFeedback(
    const ImportAIFeedbackSource& source) const {
    namespace Q = AnalysisDatabaseQueries;
    const std::string path = source.url.string();
    const std::string leaf = source.url.filename().string();
    const auto directory = directoryOf(source.url, false);
    if (!directory) return std::unexpected(Error::requiredSourceUnavailable(path));
    // The whole file is read into memory (twice, for SQLite's copy): refuse
    // anything larger than any feedback log could plausibly grow.
    const auto size = directory->fileSize(leaf);
    if (!size) return std::unexpected(Error::requiredSourceUnavailable(path));
    const auto tooLarge = [&] {
        return Error::openFailed("Feedback source is larger than the 256 MiB import limit: " + path);
    };
    if (*size > maximumFeedbackSourceBytes) return std::unexpected(tooLarge());
    const auto bytes = directory->readData(leaf);
    if (!bytes) return std::unexpected(Error::requiredSourceUnavailable(path));
    // The data actually read is checked again, because it need not match the size reported before
    // reading.
    if (static_cast<std::int64_t>(bytes->size()) > maximumFeedbackSourceBytes) return std::unexpected(tooLarge());
    if (bytes->empty()) return std::unexpected(Error::unsupportedFeedbackSource(path));

    sqlite3* raw = nullptr;
    // Opens an empty in-memory database that then receives the file's bytes. SQLite can hand back
    // a handle even when opening fails, so it is wrapped at once and its message is read before
    // returning.
    const int rc = sqlite3_open_v2(
        ":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_FULLMUTEX,
        nullptr);
    SqliteConnection connection(raw);
    if (rc != SQLITE_OK)
        return std::unexpected(Error::openFailed(connectionMessage(raw, "unknown read-only SQLite error")));
    // The source is outside input: no writable schema tricks, no functions
    // with side effects reachable from its schema.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    if (auto loaded = Q::deserialize(*bytes, raw, true); !loaded) return std::unexpected(loaded.error());
    // Waits up to five seconds on a locked database instead of failing at once.
    sqlite3_busy_timeout(raw, 5000);

    if (auto sound = Q::verifySourceIntegrity(raw); !sound) return std::unexpected(sound.error());
    const auto version = Q::databaseUserVersion(raw);
    if (!version) return std::unexpected(version.error());

    bool hasFeedbackTable = false;
    // Any of the three feedback table generations counts. An optional source with none of them
    // still yields its conflicts and an observation.
    for (std::string_view table : {"feedback_events", "feedback_events_v2", "feedback_events_v3"}) {
        const auto exists = Q::tableExists(raw, table);
        if (!exists) return std::unexpected(exists.error());
        hasFeedbackTable = hasFeedbackTable || *exists;
    }
    if (!hasFeedbackTable && source.required) return std::unexpected(Error::unsupportedFeedbackSource(path));

    SourceFeedbackRead read;
    if (hasFeedbackTable) {
        auto rows = Q::readFeedbackRows(raw, true);
        if (!rows) return std::unexpected(rows.error());
        read.rows = std::move(*rows);
    }
    auto conflicts = Q::readSourceConflicts(raw);
    if (!conflicts) return std::unexpected(conflicts.error());
    read.conflicts = std::move(*conflicts);
    read.sourceSchemaVersion = *version;
    // The file digest covers the exact bytes read. The payload-state digest covers only the rows
    // and conflicts, so it stays the same across byte-level differences that carry the same
    // content.
    read.databaseSHA256 = sha256Hex(*bytes);
    read.databaseBytes = static_cast<std::int64_t>(bytes->size());
    read.payloadStateSHA256 = sha256Hex(payloadStateText(read.rows, read.conflicts));
    return read;
}

// Moves destination rows with no known store to `sourceStoreID`, but only when every rule holds:
// the source has first-generation rows without a store ID, the destination owns no
// first-generation rows for this store, and its unknown legacy rows match those source rows in
// count and, event by event, in payload digest. Any mismatch leaves everything as it is and still
// succeeds.
AnalysisDatabaseResult ImportAIAnalysisDatabase::Impl::reattributeUnknownLegacyRowsIfExactSnapshot(
    const std::vector<SourceFeedbackRow>& rows, const std::string& sourceStoreID) {
    std::vector<const SourceFeedbackRow*> selected;
    for (const auto& row : rows)
        if (!row.sourceStoreID && row.sourceTable == "feedback_events") selected.push_back(&row);
    if (selected.empty()) return {};
    const auto owned = preparedCount(SQL::countTargetFirstGenerationRows, {sourceStoreID});
    if (!owned) return std::unexpected(owned.error());
    if (*owned != 0) return {};  // the target already owns first-generation rows

    std::map<std::string, std::string> unknownDigests;
    {
        auto statement = prepare(SQL::selectUnknownLegacyDigests);
        if (!statement) return std::unexpected(statement.error());
        for (;;) {
            const int rc = statement->step();
            if (rc == SQLITE_DONE) break;
            // A step result other than a row or done leaves both values empty and ends in an
            // error.
            auto id = rc == SQLITE_ROW ? statement->columnText(0) : std::nullopt;
            auto digest = rc == SQLITE_ROW ? statement->columnText(1) : std::nullopt;
            if (!id || !digest)
                return std::unexpected(Error::queryFailed(connectionMessage(db.get(), unknownSqliteError)));
            unknownDigests.emplace(std::move(*id), std::move(*digest));
        }
    }
    // Only an exact copy of the source's first-generation rows moves.
    if (unknownDigests.size() != selected.size()) return {};
    for (const auto* row : selected) {
        const auto found = unknownDigests.find(row->sourceEventID);
        if (found == unknownDigests.end() || found->second != row->payloadSHA256) return {};
    }
    // Each statement of the reattribution runs with the store ID bound as its first parameter.
    for (std::string_view sql : SQL::reattributeUnknownLegacyRows) {
        auto statement = prepare(sql);
        if (!statement) return std::unexpected(statement.error());
        statement->bindText(1, sourceStoreID);
        if (auto done = stepDone(*statement); !done) return done;
    }
    return {};
}

AnalysisDatabaseResult ImportAIAnalysisDatabase::Impl::importSource(const ImportAIFeedbackSource& source,
                                                                    ImportAIFeedbackMigrationSummary& summary) {
    auto read = readSourceFeedback(source);
    if (!read) return std::unexpected(read.error());

    // The store ID is the one the caller named, else one derived from the rows and conflicts. An
    // empty source gets one built from its file digest, so distinct empty files stay distinct.
    std::string storeID;
    if (source.sourceStoreID)
        storeID = *source.sourceStoreID;
    else if (!read->rows.empty() || !read->conflicts.empty())
        storeID = derivedSourceStoreID(read->rows, read->conflicts);
    else
        storeID = "derived-empty-feedback-store-v1-" + read->databaseSHA256;

    auto transaction = AnalysisDatabaseTransaction::begin(*this);
    if (!transaction) return std::unexpected(transaction.error());
    {
        // The observation is recorded even for a source with no rows or conflicts.
        auto observation = prepare(SQL::insertSourceObservation);
        if (!observation) return std::unexpected(observation.error());
        observation->bindText(1, storeID);
        observation->bindText(2, source.label);
        observation->bindInt64(3, read->sourceSchemaVersion);
        observation->bindText(4, read->databaseSHA256);
        observation->bindText(5, read->payloadStateSHA256);
        observation->bindInt64(6, read->databaseBytes);
        observation->bindInt64(7, static_cast<std::int64_t>(read->rows.size()));
        if (auto done = stepDone(*observation); !done) return done;
    }
    // Counts are kept locally and added to the caller's summary only after the commit, so a source
    // that fails leaves the totals unchanged.
    ImportAIFeedbackMigrationSummary counted;
    counted.sourceStoreCount = 1;
    if (!read->rows.empty() || !read->conflicts.empty()) {
        if (source.sourceStoreID)
            if (auto done = reattributeUnknownLegacyRowsIfExactSnapshot(read->rows, storeID); !done) return done;
        for (const auto& row : read->rows) {
            // A row's own store ID takes precedence over the source's.
            const auto result = importSourceRow(row, row.sourceStoreID.value_or(storeID));
            if (!result) return std::unexpected(result.error());
            switch (*result) {
                case SourceRowImportResult::imported: ++counted.importedRowCount; break;
                case SourceRowImportResult::unchanged: ++counted.unchangedRowCount; break;
                case SourceRowImportResult::conflict: ++counted.conflictCount; break;
            }
        }
        for (const auto& conflict : read->conflicts) {
            auto statement = prepare(SQL::insertSourceConflict);
            if (!statement) return std::unexpected(statement.error());
            statement->bindText(1, conflict.sourceStoreID);
            statement->bindText(2, conflict.sourceTable);
            statement->bindText(3, conflict.sourceEventID);
            statement->bindText(4, conflict.existingPayloadSHA256);
            statement->bindText(5, conflict.incomingPayloadSHA256);
            // The payload is optional and is bound as given.
            statement->bind(6, conflict.incomingPayloadJSON);
            if (auto done = stepDone(*statement); !done) return done;
        }
    }
    if (auto committed = transaction->commit(); !committed) return committed;
    summary.sourceStoreCount += counted.sourceStoreCount;
    summary.importedRowCount += counted.importedRowCount;
    summary.unchangedRowCount += counted.unchangedRowCount;
    summary.conflictCount += counted.conflictCount;
    return {};
}

std::expected<SourceFeedbackRead, Error> ImportAIAnalysisDatabase::readSourceFeedback(
    const ImportAIFeedbackSource& source) {
    return impl_->readSourceFeedback(source);
}

std::expected<ImportAIFeedbackMigrationSummary, Error> ImportAIAnalysisDatabase::importFeedbackSources(
    const std::vector<ImportAIFeedbackSource>& sources) {
    // Sources are imported in a fixed order, by store ID (or label when there is none) and then by
    // path, whatever order the caller gives. Each source commits on its own, so sources imported
    // before a failing required source stay imported.
    std::vector<ImportAIFeedbackSource> ordered = sources;
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        const std::string& keyA = a.sourceStoreID ? *a.sourceStoreID : a.label;
        const std::string& keyB = b.sourceStoreID ? *b.sourceStoreID : b.label;
        if (keyA != keyB) return keyA < keyB;
        return a.url.string() < b.url.string();
    });
    const std::string destination = standardizedPath(impl_->url);
    ImportAIFeedbackMigrationSummary summary;
    for (const auto& source : ordered) {
        const std::string path = source.url.string();
        // A source at the destination's own path is never imported. This is an error when the
        // source is required and is skipped otherwise.
        if (standardizedPath(source.url) == destination) {
            if (source.required)
                return std::unexpected(
                    Error::unsafePathCollision("Required source database is the destination database: " + path));
            continue;
        }
        if (!entryExists(source.url)) {
            if (source.required) return std::unexpected(Error::requiredSourceUnavailable(path));
            continue;
        }
        // An optional source that fails is reported and skipped, and the remaining sources are
        // still imported.
        if (auto imported = impl_->importSource(source, summary); !imported) {
            if (source.required) return std::unexpected(imported.error());
            // One bad leftover file must not keep the store closed for ever.
            impl_->report("Feedback import skipped optional source " + source.label + " (" + path +
                          "): " + imported.error().description());
        }
    }
    return summary;
}

}  // namespace kelvora
