#pragma once
// The decision feedback rows of the private snapshot: read with SQLite in
// read-only, query-only mode, each row checked against its own payload and
// its denormalised columns, and classified by its identity into exported
// records or one of three skip counters. The identity registry is only asked
// its read-only status (nothing resolved, cached or written). Synchronous on
// the caller's thread; all rows are held in memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/verified_feedback_export/verified_feedback_export_formats.h"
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

// "file:" + the percent-encoded absolute path + "?" + `sqliteOpenMode`, so no
// character of a folder name ("?", "#", "%") can change the open mode.
std::string sqliteURI(const std::filesystem::path& databaseURL, std::string_view sqliteOpenMode);

// Opens the database read-only (URI, full mutex; its -shm file read-only
// too), sets query_only and loads the rows; the connection is closed on every
// path.
Result<std::vector<StoredRow>> loadRowsFromReadOnlySnapshot(const std::filesystem::path& databaseURL,
                                                            std::string_view sqliteOpenMode);
// The rows of an open connection; none when the table does not exist.
Result<std::vector<StoredRow>> loadRows(sqlite3* connection);
Result<bool> tableExists(std::string_view table, sqlite3* connection);

// Checks every row (a bad digest, an undecodable current payload or columns
// that disagree with it end the export with queryFailed) and classifies it.
Result<VerifiedRows> verifyRows(const std::vector<StoredRow>& rows, ImportPhotoIdentityRegistry& identityRegistry);

}  // namespace kelvora::ImportAIVerifiedFeedbackV2Exporter
