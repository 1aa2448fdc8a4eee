#include "cli/verified_feedback_export/verified_feedback_rows.h"

#include <sqlite3.h>

#include <iterator>

#include "base/sha256.h"
#include "cli/verified_feedback_export/chunked_work.h"
#include "engine/analysis/sqlite_handles.h"
#include "engine/core/enum_strings.h"

namespace kelvora::ImportAIVerifiedFeedbackV2Exporter {

namespace {

std::string connectionMessage(sqlite3* connection) {
    if (!connection) return "unknown SQLite error";
    const char* message = sqlite3_errmsg(connection);
    return message ? message : "unknown SQLite error";
}

template <class T> bool equalOptional(const std::optional<T>& a, const std::optional<T>& b) { return a == b; }

bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string sqliteURI(const std::filesystem::path& databaseURL, std::string_view sqliteOpenMode) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : databaseURL.native()) {
        if (isUnreserved(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        }
    }
    uri += '?';
    uri += sqliteOpenMode;
    return uri;
}

bool StoredRow::denormalizedColumnsMatch(const ImportAIFeedbackEvent& event) const {
    if (!event.eventID || *event.eventID != sourceEventID) return false;
    if (!equalOptional(sourceEventOrder, event.eventSequence)) return false;
    if (!eventID || *eventID != *event.eventID) return false;
    if (!equalOptional(sessionID, event.sessionID)) return false;
    if (!equalOptional(eventSequence, event.eventSequence)) return false;
    std::optional<std::string> eventEnvironment;
    if (event.environment) eventEnvironment = std::string(toString(*event.environment));
    if (!equalOptional(environment, eventEnvironment)) return false;
    if (!equalOptional(stablePhotoID, event.photoID)) return false;
    if (!cacheRevisionKey || *cacheRevisionKey != event.sourceCacheKey) return false;
    return true;
}

Result<bool> tableExists(std::string_view table, sqlite3* connection) {
    sqlite3_stmt* raw = nullptr;
    const std::string_view sql = "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?";
    if (sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
        return std::unexpected(Error::queryFailed(connectionMessage(connection)));
    SqliteStatement statement(raw);
    statement.bindText(1, table);
    if (statement.step() != SQLITE_ROW) return std::unexpected(Error::queryFailed(connectionMessage(connection)));
    return statement.columnInt64(0) > 0;
}

namespace {

Result<SqliteStatement> prepare(sqlite3* connection, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        SqliteStatement failed(raw);
        return std::unexpected(Error::queryFailed(connectionMessage(connection)));
    }
    return SqliteStatement(raw);
}

// Column text into a reused string; false for NULL.
bool assignText(std::string& into, sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!text) return false;
    into.assign(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    return true;
}

void assignOptionalText(std::optional<std::string>& into, sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!text) {
        into.reset();
        return;
    }
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
    if (into)
        into->assign(text, size);
    else
        into.emplace(text, size);
}

std::optional<std::int64_t> optionalInt64(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(statement, column);
}

// The current row of a statement selecting the row columns; a NULL in a
// required column is reported with the connection's current message.
Result<void> fillRow(StoredRow& row, sqlite3_stmt* statement, sqlite3* connection) {
    if (!assignText(row.sourceTable, statement, 0) || !assignText(row.sourceEventID, statement, 1) ||
        !assignText(row.payloadJSON, statement, 9) || !assignText(row.payloadSHA256, statement, 10))
        return std::unexpected(Error::queryFailed(connectionMessage(connection)));
    row.sourceEventOrder = optionalInt64(statement, 2);
    assignOptionalText(row.eventID, statement, 3);
    assignOptionalText(row.sessionID, statement, 4);
    row.eventSequence = optionalInt64(statement, 5);
    assignOptionalText(row.environment, statement, 6);
    assignOptionalText(row.stablePhotoID, statement, 7);
    assignOptionalText(row.cacheRevisionKey, statement, 8);
    return {};
}

// The query itself, the rows sorted with their payloads.
Result<std::int64_t> readRowsInOneQuery(sqlite3* connection, const std::function<StoredRow&()>& nextRow) {
    auto statement = prepare(connection, selectVerifiedFeedbackRows);
    if (!statement) return std::unexpected(statement.error());
    std::int64_t count = 0;
    for (;;) {
        const int rc = statement->step();
        if (rc == SQLITE_DONE) return count;
        if (rc != SQLITE_ROW) return std::unexpected(Error::queryFailed(connectionMessage(connection)));
        if (auto filled = fillRow(nextRow(), statement->get(), connection); !filled)
            return std::unexpected(filled.error());
        ++count;
    }
}

class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* connection) : connection_(connection) {}
    Result<void> begin() {
        if (sqlite3_exec(connection_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            return std::unexpected(Error::queryFailed(connectionMessage(connection_)));
        open_ = true;
        return {};
    }
    ~ReadTransaction() {
        if (open_) sqlite3_exec(connection_, "COMMIT", nullptr, nullptr, nullptr);
    }

private:
    sqlite3* connection_;
    bool open_ = false;
};

}  // namespace

Result<std::int64_t> readRows(sqlite3* connection, const std::function<StoredRow&()>& nextRow) {
    auto exists = tableExists("feedback_events_v3", connection);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return 0;
    // Both statements read one state of the file.
    ReadTransaction transaction(connection);
    if (auto begun = transaction.begin(); !begun) return std::unexpected(begun.error());
    // A column of its own named like the rowid would hide it.
    auto shadowed = prepare(connection,
                            "SELECT COUNT(*) FROM pragma_table_info('feedback_events_v3') "
                            "WHERE lower(name) IN ('rowid', '_rowid_', 'oid')");
    if (!shadowed) return std::unexpected(shadowed.error());
    if (shadowed->step() != SQLITE_ROW) return std::unexpected(Error::queryFailed(connectionMessage(connection)));
    if (shadowed->columnInt64(0) > 0) return readRowsInOneQuery(connection, nextRow);
    sqlite3_stmt* rawKeys = nullptr;
    const std::string_view keysSQL = selectVerifiedFeedbackRowIDs;
    if (sqlite3_prepare_v2(connection, keysSQL.data(), static_cast<int>(keysSQL.size()), &rawKeys, nullptr) !=
        SQLITE_OK) {
        // A table without rowids.
        SqliteStatement failed(rawKeys);
        return readRowsInOneQuery(connection, nextRow);
    }
    SqliteStatement keys(rawKeys);
    std::vector<std::int64_t> rowIDs;
    for (;;) {
        const int rc = keys.step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(Error::queryFailed(connectionMessage(connection)));
        rowIDs.push_back(keys.columnInt64(0));
    }
    auto byID = prepare(connection, selectVerifiedFeedbackRowByID);
    if (!byID) return std::unexpected(byID.error());
    sqlite3_stmt* statement = byID->get();
    for (const std::int64_t rowID : rowIDs) {
        sqlite3_bind_int64(statement, 1, rowID);
        const int rc = sqlite3_step(statement);
        // The row the key query just gave must be there.
        if (rc != SQLITE_ROW) {
            std::string message = rc == SQLITE_DONE ? "feedback_events_v3 row vanished during the read"
                                                    : connectionMessage(connection);
            return std::unexpected(Error::queryFailed(std::move(message)));
        }
        if (auto filled = fillRow(nextRow(), statement, connection); !filled) return std::unexpected(filled.error());
        sqlite3_reset(statement);
    }
    return static_cast<std::int64_t>(rowIDs.size());
}

Result<std::vector<StoredRow>> loadRows(sqlite3* connection) {
    std::vector<StoredRow> rows;
    auto read = readRows(connection, [&rows]() -> StoredRow& { return rows.emplace_back(); });
    if (!read) return std::unexpected(read.error());
    return rows;
}

Result<SqliteConnection> openReadOnlySnapshot(const std::filesystem::path& databaseURL,
                                              std::string_view sqliteOpenMode) {
    // SQLite opens the -shm file for writing whenever the file modes let it,
    // even on a read-only connection, and a privileged process passes the
    // 0400 seal; readonly_shm keeps its hands off the sealed copy.
    const std::string uri = sqliteURI(databaseURL, sqliteOpenMode) + "&readonly_shm=1";
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
    SqliteConnection connection(raw);
    if (rc != SQLITE_OK || !connection) return std::unexpected(Error::openFailed(connectionMessage(raw)));
    if (sqlite3_exec(connection.get(), "PRAGMA query_only = ON", nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(Error::queryFailed(connectionMessage(connection.get())));
    // Only the keys and rowids are sorted: a few MB for a large log.
    if (sqlite3_exec(connection.get(), "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(Error::queryFailed(connectionMessage(connection.get())));
    // The sealed private copy is read through a read-only memory map instead
    // of a copy of every page into SQLite's cache (nobody else can change it;
    // SQLite falls back to reads past the map or where mapping is refused).
    if (sqlite3_exec(connection.get(), "PRAGMA mmap_size = 2147418112", nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(Error::queryFailed(connectionMessage(connection.get())));
    return connection;
}

Result<std::vector<StoredRow>> loadRowsFromReadOnlySnapshot(const std::filesystem::path& databaseURL,
                                                            std::string_view sqliteOpenMode) {
    auto connection = openReadOnlySnapshot(databaseURL, sqliteOpenMode);
    if (!connection) return std::unexpected(connection.error());
    return loadRows(connection->get());
}

Result<bool> verifyRow(const StoredRow& row, ImportPhotoIdentityRegistry& identityRegistry, VerifiedRows& counters,
                       ImportAIVerifiedFeedbackV2Record& record) {
    using enum ImportPhotoIdentityStatus;
    // 1. The payload is the one its digest was taken of (exact, lower-case).
    if (sha256Hex(row.payloadJSON) != row.payloadSHA256)
        return std::unexpected(
            Error::queryFailed("feedback_events_v3 payload digest mismatch for source event " + row.sourceEventID));
    // 2. Rows of the first-generation table are never exported.
    if (row.sourceTable == "feedback_events") {
        ++counters.legacyEvents;
        return false;
    }
    // 3. The payload decodes.
    auto decoded = ImportAIFeedbackEvent::decode(row.payloadJSON);
    if (!decoded)
        return std::unexpected(Error::queryFailed("Invalid feedback_events_v3 payload for source event " +
                                                  row.sourceEventID + ": " + decoded.error().description()));
    ImportAIFeedbackEvent& event = *decoded;
    // 4. The columns agree with it.
    if (!row.denormalizedColumnsMatch(event))
        return std::unexpected(Error::queryFailed(
            "feedback_events_v3 denormalized columns do not match payload for source event " + row.sourceEventID));
    // 5. Classification, first matching line wins.
    if (!event.identityStatus) {
        ++counters.legacyEvents;
        return false;
    }
    if (*event.identityStatus == unknown) {
        ++counters.unknownEvents;
        return false;
    }
    if (*event.identityStatus == ambiguous) {
        ++counters.ambiguousEvents;
        return false;
    }
    if (event.environment != ImportAIFeedbackEnvironment::prod ||
        event.identityAlgorithmVersion != kCanonicalVisualAlgorithmVersion || !event.photoID ||
        !ImportPhotoIdentity::validFourComponentID(*event.photoID) || !event.assetSHA256 ||
        !isLowerHexSha256(*event.assetSHA256)) {
        ++counters.legacyEvents;
        return false;
    }
    switch (identityRegistry.readOnlyStatus(event.photoID, event.assetSHA256)) {
    case unknown: ++counters.unknownEvents; return false;
    case ambiguous: ++counters.ambiguousEvents; return false;
    case verified: break;
    }
    // 6. The exported record: the event encoded again, not the stored text.
    record.schemaVersion = 2;
    record.sourceTable = row.sourceTable;
    record.sourceEventID = row.sourceEventID;
    record.identityStatus = verified;
    record.identityAlgorithmVersion = kCanonicalVisualAlgorithmVersion;
    record.assetSHA256 = *event.assetSHA256;
    record.event = std::move(event);
    return true;
}

namespace {

// Rows [begin, end) in order; stops at the first row that ends the export.
Result<VerifiedRows> verifyRowRange(const std::vector<StoredRow>& rows, std::size_t begin, std::size_t end,
                                    ImportPhotoIdentityRegistry& identityRegistry) {
    VerifiedRows result;
    result.records.reserve(end - begin);
    ImportAIVerifiedFeedbackV2Record record;
    for (std::size_t index = begin; index < end; ++index) {
        auto exported = verifyRow(rows[index], identityRegistry, result, record);
        if (!exported) return std::unexpected(exported.error());
        if (*exported) result.records.push_back(std::move(record));
    }
    return result;
}

}  // namespace

Result<VerifiedRows> verifyRows(const std::vector<StoredRow>& rows, ImportPhotoIdentityRegistry& identityRegistry) {
    const std::size_t chunks = parallelChunkCount(rows.size());
    std::vector<std::optional<Result<VerifiedRows>>> parts(chunks);
    runChunks(rows.size(), chunks, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
        parts[chunk] = verifyRowRange(rows, begin, end, identityRegistry);
    });
    // Chunks are contiguous, so the first failing chunk holds the first
    // failing row.
    VerifiedRows result;
    result.records.reserve(rows.size());
    for (auto& part : parts) {
        if (!*part) return std::unexpected(part->error());
        auto& rowsOfPart = **part;
        std::move(rowsOfPart.records.begin(), rowsOfPart.records.end(), std::back_inserter(result.records));
        result.unknownEvents += rowsOfPart.unknownEvents;
        result.ambiguousEvents += rowsOfPart.ambiguousEvents;
        result.legacyEvents += rowsOfPart.legacyEvents;
    }
    return result;
}

}  // namespace kelvora::ImportAIVerifiedFeedbackV2Exporter
