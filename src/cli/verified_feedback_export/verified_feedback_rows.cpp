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

Result<std::vector<StoredRow>> loadRows(sqlite3* connection) {
    auto exists = tableExists("feedback_events_v3", connection);
    if (!exists) return std::unexpected(exists.error());
    std::vector<StoredRow> rows;
    if (!*exists) return rows;
    sqlite3_stmt* raw = nullptr;
    const std::string_view sql = selectVerifiedFeedbackRows;
    if (sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
        return std::unexpected(Error::queryFailed(connectionMessage(connection)));
    SqliteStatement statement(raw);
    for (;;) {
        const int rc = statement.step();
        if (rc == SQLITE_DONE) return rows;
        if (rc != SQLITE_ROW) return std::unexpected(Error::queryFailed(connectionMessage(connection)));
        auto sourceTable = statement.columnText(0);
        auto sourceEventID = statement.columnText(1);
        auto payload = statement.columnText(9);
        auto digest = statement.columnText(10);
        if (!sourceTable || !sourceEventID || !payload || !digest)
            return std::unexpected(Error::queryFailed(connectionMessage(connection)));
        StoredRow row;
        row.sourceTable = std::move(*sourceTable);
        row.sourceEventID = std::move(*sourceEventID);
        row.sourceEventOrder = statement.columnOptionalInt64(2);
        row.eventID = statement.columnText(3);
        row.sessionID = statement.columnText(4);
        row.eventSequence = statement.columnOptionalInt64(5);
        row.environment = statement.columnText(6);
        row.stablePhotoID = statement.columnText(7);
        row.cacheRevisionKey = statement.columnText(8);
        row.payloadJSON = std::move(*payload);
        row.payloadSHA256 = std::move(*digest);
        rows.push_back(std::move(row));
    }
}

Result<std::vector<StoredRow>> loadRowsFromReadOnlySnapshot(const std::filesystem::path& databaseURL,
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
    // The ordered rows end up in memory anyway; sorting them there spares a
    // round trip of every payload through a temporary file.
    if (sqlite3_exec(connection.get(), "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(Error::queryFailed(connectionMessage(connection.get())));
    return loadRows(connection.get());
}

namespace {

// Rows [begin, end) in order; stops at the first row that ends the export.
Result<VerifiedRows> verifyRowRange(const std::vector<StoredRow>& rows, std::size_t begin, std::size_t end,
                                    ImportPhotoIdentityRegistry& identityRegistry) {
    using enum ImportPhotoIdentityStatus;
    VerifiedRows result;
    result.records.reserve(end - begin);
    for (std::size_t index = begin; index < end; ++index) {
        const StoredRow& row = rows[index];
        // 1. The payload is the one its digest was taken of (exact, lower-case).
        if (sha256Hex(row.payloadJSON) != row.payloadSHA256)
            return std::unexpected(
                Error::queryFailed("feedback_events_v3 payload digest mismatch for source event " + row.sourceEventID));
        // 2. Rows of the first-generation table are never exported.
        if (row.sourceTable == "feedback_events") {
            ++result.legacyEvents;
            continue;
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
            ++result.legacyEvents;
            continue;
        }
        if (*event.identityStatus == unknown) {
            ++result.unknownEvents;
            continue;
        }
        if (*event.identityStatus == ambiguous) {
            ++result.ambiguousEvents;
            continue;
        }
        if (event.environment != ImportAIFeedbackEnvironment::prod ||
            event.identityAlgorithmVersion != std::optional<std::string>(std::string(kCanonicalVisualAlgorithmVersion)) ||
            !event.photoID || !ImportPhotoIdentity::validFourComponentID(*event.photoID) || !event.assetSHA256 ||
            !isLowerHexSha256(*event.assetSHA256)) {
            ++result.legacyEvents;
            continue;
        }
        switch (identityRegistry.readOnlyStatus(event.photoID, event.assetSHA256)) {
        case unknown: ++result.unknownEvents; continue;
        case ambiguous: ++result.ambiguousEvents; continue;
        case verified: break;
        }
        // 6. The exported record: the event encoded again, not the stored text.
        ImportAIVerifiedFeedbackV2Record record;
        record.sourceTable = row.sourceTable;
        record.sourceEventID = row.sourceEventID;
        record.identityStatus = verified;
        record.identityAlgorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
        record.assetSHA256 = *event.assetSHA256;
        record.event = std::move(event);
        result.records.push_back(std::move(record));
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
