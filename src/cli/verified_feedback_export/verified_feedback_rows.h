#pragma once
// The decision feedback rows of the private snapshot: read with SQLite in
// read-only, query-only mode, each row checked against its own payload and
// its denormalised columns, and classified by its identity into exported
// records or one of three skip counters. The identity registry is only asked
// its read-only status (nothing resolved, cached or written). Synchronous on
// the caller's thread; `loadRows` holds all rows in memory, `readRows` hands
// them on one by one (the export streams them into its line encoder).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/verified_feedback_export/verified_feedback_export_formats.h"
#include "engine/analysis/sqlite_handles.h"
#include "engine/identity/import_photo_identity_resolver.h"

struct sqlite3;

namespace kelvora::ImportAIVerifiedFeedbackV2Exporter {

// The exact query; rows are processed and written in this order.
inline constexpr std::string_view selectVerifiedFeedbackRows =
    "SELECT source_table, source_event_id, source_event_order,\n"
    "       event_id, session_id, event_sequence, environment,\n"
    "       stable_photo_id, cache_revision_key,\n"
    "       payload_json, payload_sha256\n"
    "FROM feedback_events_v3\n"
    "ORDER BY created_at, source_store_id, source_table,\n"
    "         source_event_order, source_event_id";

// One selected row.
struct StoredRow {
    std::string sourceTable;
    std::string sourceEventID;
    std::optional<std::int64_t> sourceEventOrder;
    std::optional<std::string> eventID;
    std::optional<std::string> sessionID;
    std::optional<std::int64_t> eventSequence;
    std::optional<std::string> environment;
    std::optional<std::string> stablePhotoID;
    std::optional<std::string> cacheRevisionKey;
    std::string payloadJSON;
    std::string payloadSHA256;

    bool operator==(const StoredRow&) const = default;

    // The row's columns agree with the event decoded from its payload.
    bool denormalizedColumnsMatch(const ImportAIFeedbackEvent& event) const;
};

// The verified records and the counts of the rows that were not exported.
struct VerifiedRows {
    std::vector<ImportAIVerifiedFeedbackV2Record> records;
    std::int64_t unknownEvents = 0;
    std::int64_t ambiguousEvents = 0;
    std::int64_t legacyEvents = 0;
};

// The rowids of the rows in the order of `selectVerifiedFeedbackRows` (the
// same ORDER BY): sorting only the keys and a rowid, then reading the rows by
// rowid, gives the same rows in the same order without SQLite copying every
// payload through its sorter. The rows are read with a cursor walking the
// table in rowid order from a rowid on: a log written in time order is one
// walk, and the cursor seeks again only where the sorted order leaves it. A
// table without rowids is read with the query above instead.
inline constexpr std::string_view selectVerifiedFeedbackRowIDs =
    "SELECT rowid FROM feedback_events_v3\n"
    "ORDER BY created_at, source_store_id, source_table,\n"
    "         source_event_order, source_event_id";
inline constexpr std::string_view selectVerifiedFeedbackRowsInRowIDOrder =
    "SELECT source_table, source_event_id, source_event_order,\n"
    "       event_id, session_id, event_sequence, environment,\n"
    "       stable_photo_id, cache_revision_key,\n"
    "       payload_json, payload_sha256, created_at, source_store_id\n"
    "FROM feedback_events_v3 ORDER BY rowid";
inline constexpr std::string_view selectVerifiedFeedbackRowsFromID =
    "SELECT source_table, source_event_id, source_event_order,\n"
    "       event_id, session_id, event_sequence, environment,\n"
    "       stable_photo_id, cache_revision_key,\n"
    "       payload_json, payload_sha256, rowid\n"
    "FROM feedback_events_v3 WHERE rowid >= ? ORDER BY rowid";

// "file:" + the percent-encoded absolute path + "?" + `sqliteOpenMode`, so no
// character of a folder name ("?", "#", "%") can change the open mode.
std::string sqliteURI(const std::filesystem::path& databaseURL, std::string_view sqliteOpenMode);

// Opens the database read-only (URI, full mutex; its -shm file read-only
// too), sets query_only and loads the rows; the connection is closed on every
// path.
Result<std::vector<StoredRow>> loadRowsFromReadOnlySnapshot(const std::filesystem::path& databaseURL,
                                                            std::string_view sqliteOpenMode);
// The read-only, query-only connection of loadRowsFromReadOnlySnapshot (a
// key sort, when one is needed, is kept in memory). Closed when the handle is
// destroyed.
Result<SqliteConnection> openReadOnlySnapshot(const std::filesystem::path& databaseURL,
                                              std::string_view sqliteOpenMode);
// The rows of an open connection; none when the table does not exist.
Result<std::vector<StoredRow>> loadRows(sqlite3* connection);
// The same rows in the same order, each written into the row `nextRow` gives
// (a reused row keeps its strings' storage); returns the number of rows.
//
// A log written in time order usually sits in the table in its sorted order
// already, so the rows are first read in one walk in rowid order while each
// row's keys are checked to follow the previous row's under the query's
// ordering. When that does not hold (a row out of order, equal keys, a key of
// a type or collation whose order is not plainly byte order), the rows handed
// on so far are void: `restart` is called and the rows are read again in the
// order the query sorts them into.
Result<std::int64_t> readRows(sqlite3* connection, const std::function<StoredRow&()>& nextRow,
                              const std::function<void()>& restart);
Result<bool> tableExists(std::string_view table, sqlite3* connection);

// Checks one row as verifyRows does: an error ends the export; otherwise the
// row is counted in `counters` or, when it is exported (true), its record is
// written into `record`.
Result<bool> verifyRow(const StoredRow& row, ImportPhotoIdentityRegistry& identityRegistry, VerifiedRows& counters,
                       ImportAIVerifiedFeedbackV2Record& record);

// Checks every row (a bad digest, an undecodable current payload or columns
// that disagree with it end the export with queryFailed) and classifies it.
Result<VerifiedRows> verifyRows(const std::vector<StoredRow>& rows, ImportPhotoIdentityRegistry& identityRegistry);

}  // namespace kelvora::ImportAIVerifiedFeedbackV2Exporter
