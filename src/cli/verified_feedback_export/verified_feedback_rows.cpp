#include "cli/verified_feedback_export/verified_feedback_rows.h"

#include <sqlite3.h>

#include <iterator>

#include "base/sha256.h"
#include "cli/verified_feedback_export/chunked_work.h"
#include "engine/analysis/sqlite_handles.h"
#include "engine/core/enum_strings.h"
#include "engine/core/import_ai_feedback_event_decoding.h"

namespace kelvora::ImportAIVerifiedFeedbackV2Exporter {

namespace {

std::string connectionMessage(sqlite3* connection) {
    if (!connection) return "unknown SQLite error";
    const char* message = sqlite3_errmsg(connection);
    return message ? message : "unknown SQLite error";
}

// Whether `text` is exactly the lower-case hex form of `digest`.
bool isLowerHexOf(const Sha256Digest& digest, std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    if (text.size() != digest.size() * 2) return false;
    for (std::size_t i = 0; i < digest.size(); ++i)
        if (text[2 * i] != digits[digest[i] >> 4] || text[2 * i + 1] != digits[digest[i] & 0xf]) return false;
    return true;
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

// Whether the query's ORDER BY compares the table's keys as plain bytes and
// integers: a UTF-8 database (text compares as its stored bytes) and the
// BINARY collation on the four text keys.
Result<bool> keysCompareAsBytes(sqlite3* connection) {
    auto encoding = prepare(connection, "PRAGMA encoding");
    if (!encoding) return std::unexpected(encoding.error());
    if (encoding->step() != SQLITE_ROW) return std::unexpected(Error::queryFailed(connectionMessage(connection)));
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(encoding->get(), 0));
    if (!name || std::string_view(name) != "UTF-8") return false;
    for (const char* column : {"created_at", "source_store_id", "source_table", "source_event_id"}) {
        const char* collation = nullptr;
        if (sqlite3_table_column_metadata(connection, "main", "feedback_events_v3", column, nullptr, &collation,
                                          nullptr, nullptr, nullptr) != SQLITE_OK ||
            !collation || std::string_view(collation) != "BINARY")
            return false;
    }
    return true;
}

// The keys of one row as the ORDER BY sees them; only text keys and an
// integer or absent event order are held (anything else is not compared).
struct RowKeys {
    std::string createdAt;
    std::string sourceStoreID;
    std::string sourceTable;
    std::optional<std::int64_t> sourceEventOrder;
    std::string sourceEventID;

    // From the walk's current row, already filled into `row`: false for a
    // key of another type.
    bool read(sqlite3_stmt* statement, const StoredRow& row) {
        for (const int column : {0, 1, 11, 12})
            if (sqlite3_column_type(statement, column) != SQLITE_TEXT) return false;
        const int orderType = sqlite3_column_type(statement, 2);
        if (orderType != SQLITE_NULL && orderType != SQLITE_INTEGER) return false;
        if (!assignText(createdAt, statement, 11) || !assignText(sourceStoreID, statement, 12)) return false;
        sourceTable = row.sourceTable;
        sourceEventOrder = row.sourceEventOrder;
        sourceEventID = row.sourceEventID;
        return true;
    }

    // Whether `next` sorts strictly after these keys by created_at,
    // source_store_id, source_table, source_event_order, source_event_id:
    // text in SQLite's BINARY order (bytes, then length), an absent order
    // before any integer.
    bool before(const RowKeys& next) const {
        if (const int c = createdAt.compare(next.createdAt); c != 0) return c < 0;
        if (const int c = sourceStoreID.compare(next.sourceStoreID); c != 0) return c < 0;
        if (const int c = sourceTable.compare(next.sourceTable); c != 0) return c < 0;
        if (sourceEventOrder != next.sourceEventOrder) return sourceEventOrder < next.sourceEventOrder;
        return sourceEventID.compare(next.sourceEventID) < 0;
    }
};

// The rows in one walk in rowid order, as long as that is the query's order;
// none (with some rows perhaps handed on) as soon as it is not, or on any
// failure, which the sorted read then meets and reports.
std::optional<std::int64_t> readRowsInRowIDOrder(sqlite3* connection, const std::function<StoredRow&()>& nextRow) {
    sqlite3_stmt* raw = nullptr;
    const std::string_view sql = selectVerifiedFeedbackRowsInRowIDOrder;
    if (sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        SqliteStatement failed(raw);
        return std::nullopt;
    }
    SqliteStatement walk(raw);
    RowKeys keys[2];
    std::int64_t count = 0;
    for (;;) {
        const int rc = walk.step();
        if (rc == SQLITE_DONE) return count;
        if (rc != SQLITE_ROW) return std::nullopt;
        StoredRow& row = nextRow();
        if (!fillRow(row, walk.get(), connection)) return std::nullopt;
        RowKeys& current = keys[count % 2];
        if (!current.read(walk.get(), row)) return std::nullopt;
        if (count > 0 && !keys[(count + 1) % 2].before(current)) return std::nullopt;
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

Result<std::int64_t> readRows(sqlite3* connection, const std::function<StoredRow&()>& nextRow,
                              const std::function<void()>& restart) {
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
    auto plainOrder = keysCompareAsBytes(connection);
    if (!plainOrder) return std::unexpected(plainOrder.error());
    if (*plainOrder) {
        if (const auto walked = readRowsInRowIDOrder(connection, nextRow)) return *walked;
        restart();
    }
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
    auto walk = prepare(connection, selectVerifiedFeedbackRowsFromID);
    if (!walk) return std::unexpected(walk.error());
    sqlite3_stmt* statement = walk->get();
    constexpr int rowIDColumn = 11;
    // The rowid of the cursor's current row, when it has one.
    bool positioned = false;
    std::int64_t current = 0;
    for (std::size_t index = 0; index < rowIDs.size(); ++index) {
        const std::int64_t rowID = rowIDs[index];
        if (!positioned || current != rowID) {
            sqlite3_reset(statement);
            sqlite3_bind_int64(statement, 1, rowID);
            const int rc = sqlite3_step(statement);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                return std::unexpected(Error::queryFailed(connectionMessage(connection)));
            // The row the key query just gave must be there.
            if (rc == SQLITE_DONE || sqlite3_column_int64(statement, rowIDColumn) != rowID)
                return std::unexpected(Error::queryFailed("feedback_events_v3 row vanished during the read"));
        }
        if (auto filled = fillRow(nextRow(), statement, connection); !filled) return std::unexpected(filled.error());
        positioned = false;
        if (index + 1 == rowIDs.size()) break;
        // The next row in rowid order; a failed step here is met again, and
        // reported, by the seek for the next row.
        if (sqlite3_step(statement) == SQLITE_ROW) {
            positioned = true;
            current = sqlite3_column_int64(statement, rowIDColumn);
        }
    }
    return static_cast<std::int64_t>(rowIDs.size());
}

Result<std::vector<StoredRow>> loadRows(sqlite3* connection) {
    std::vector<StoredRow> rows;
    auto read = readRows(
        connection, [&rows]() -> StoredRow& { return rows.emplace_back(); }, [&rows] { rows.clear(); });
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
    // Pages are read, not memory-mapped: each page is read about once (the
    // rows are mostly walked in table order), and on virtual machines a
    // fault per mapped page costs more than a read per page.
    if (sqlite3_exec(connection.get(), "PRAGMA mmap_size = 0", nullptr, nullptr, nullptr) != SQLITE_OK)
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
    if (!isLowerHexOf(sha256(row.payloadJSON), row.payloadSHA256))
        return std::unexpected(
            Error::queryFailed("feedback_events_v3 payload digest mismatch for source event " + row.sourceEventID));
    // 2. Rows of the first-generation table are never exported.
    if (row.sourceTable == "feedback_events") {
        ++counters.legacyEvents;
        return false;
    }
    // 3. The payload decodes, into the record's event: the next row reuses
    // its strings' storage.
    ImportAIFeedbackEvent& event = record.event;
    if (auto decoded = feedback_event_decoding::decodeInto(row.payloadJSON, event); !decoded)
        return std::unexpected(Error::queryFailed("Invalid feedback_events_v3 payload for source event " +
                                                  row.sourceEventID + ": " + decoded.error().description()));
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
