// The row operations of the analysis database: the analysis cache, locally
// recorded feedback, the readers of every feedback table generation and the
// per-row import with its ledger.

#include <sqlite3.h>

#include <utility>

#include "base/sha256.h"
#include "engine/analysis/import_ai_analysis_database.h"
#include "engine/analysis/import_ai_analysis_database_impl.h"
#include "engine/analysis/import_ai_analysis_sql.h"
#include "engine/core/import_photo_identity.h"

namespace kelvora {

namespace SQL = AnalysisDatabaseSQL;
using Error = ImportAIAnalysisDatabaseError;

namespace {

// Two fallback texts that differ only in case: the lowercase one serves the Impl's own statements
// below, the other the readers that may run on any connection.
constexpr std::string_view unknownSqliteError = "unknown sqlite error";
constexpr std::string_view unknownSQLiteError = "unknown SQLite error";

// SQLite's current message for the connection; a null connection, a null message or an empty one
// all give the fallback instead.
std::string connectionMessage(sqlite3* connection, std::string_view fallback) {
    const char* message = connection ? sqlite3_errmsg(connection) : nullptr;
    return message && *message ? std::string(message) : std::string(fallback);
}

// An absent text and an empty one both fail the contract.
bool presentAndNotEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

// Every provenance field a locally recorded event must carry.
bool satisfiesProvenanceContract(const ImportAIFeedbackEvent& event) {
    // All thirteen must hold: texts present and non-empty, the other fields only present, so a
    // zero sequence passes. saveFeedback later dereferences eventID, sessionID, eventSequence and
    // photoID without testing them again.
    return presentAndNotEmpty(event.eventID) && presentAndNotEmpty(event.sessionID) && event.eventSequence &&
           event.environment && presentAndNotEmpty(event.photoID) && presentAndNotEmpty(event.burstID) &&
           presentAndNotEmpty(event.modelReleaseID) && presentAndNotEmpty(event.modelGenerationID) &&
           presentAndNotEmpty(event.scorerVersion) && presentAndNotEmpty(event.rankerVersion) &&
           event.predictionBefore && event.positionBefore && event.decisionOrigin;
}

bool isVerifiedCacheIdentity(const std::optional<ImportAIAnalysisCacheIdentity>& identity) {
    // An absent identity fails; otherwise it must be verified, on the canonical algorithm version,
    // with a valid four-component photo ID and a lowercase-hex asset SHA-256. save refuses
    // anything else before any statement.
    return identity && identity->identityStatus == ImportPhotoIdentityStatus::verified &&
           identity->identityAlgorithmVersion == kCanonicalVisualAlgorithmVersion &&
           ImportPhotoIdentity::validFourComponentID(identity->photoID) && identity->assetSHA256 &&
           isLowerHexSha256(*identity->assetSHA256);
}

std::optional<std::string> environmentText(const ImportAIFeedbackEvent& event) {
    if (!event.environment) return std::nullopt;
    return std::string(toString(*event.environment));
}

// The legacy tables with their fixed queries.
struct LegacyTable {
    std::string_view name;
    std::string_view query;
};
// readFeedbackRows reads these in this order, first generation then second, before sorting the
// combined list.
constexpr LegacyTable firstGeneration{"feedback_events", SQL::selectFirstGenerationRows};
constexpr LegacyTable secondGeneration{"feedback_events_v2", SQL::selectSecondGenerationRows};

// Steps the fixed query until SQLITE_DONE; any other step code fails with the connection's
// message. Columns: 0 id, 1 optional order, 2 payload, 3 creation time. One bad row fails the
// whole read, so no partial list is returned.
AnalysisDatabaseValue<std::vector<SourceFeedbackRow>> readLegacyRows(sqlite3* connection, const LegacyTable& table) {
    auto statement = AnalysisDatabaseQueries::prepareOn(connection, table.query, unknownSQLiteError);
    if (!statement) return std::unexpected(statement.error());
    std::vector<SourceFeedbackRow> rows;
    for (;;) {
        const int rc = statement->step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(Error::queryFailed(connectionMessage(connection, unknownSQLiteError)));
        auto id = statement->columnText(0);
        auto payload = statement->columnText(2);
        auto createdAt = statement->columnText(3);
        if (!id || !payload || !createdAt)
            return std::unexpected(
                Error::queryFailed(std::string(table.name) + " row without an id, payload or creation time"));
        auto event = ImportAIFeedbackEvent::decode(*payload);
        if (!event)
            return std::unexpected(Error::queryFailed("Invalid " + std::string(table.name) +
                                                      " payload for source event " + *id + ": " +
                                                      event.error().description()));
        SourceFeedbackRow row;
        row.sourceTable = std::string(table.name);
        row.sourceEventID = std::move(*id);
        row.sourceEventOrder = statement->columnOptionalInt64(1);
        // No digest column is read from these tables, so it is computed from the payload text, and
        // it must be taken before the next line moves that text out.
        row.payloadSHA256 = sha256Hex(*payload);
        row.payloadJSON = std::move(*payload);
        row.createdAt = std::move(*createdAt);
        row.event = std::move(*event);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

// ---------------------------------------------------------------- readers

namespace AnalysisDatabaseQueries {

// Unlike the legacy readers, each v3 row brings its own store ID, table name and digest. Columns:
// 0 store, 1 table, 2 id, 3 optional order, 4 payload, 5 digest, 6 creation time; all but the
// order must be non-NULL.
AnalysisDatabaseValue<std::vector<SourceFeedbackRow>> readV3FeedbackRows(sqlite3* connection) {
    auto statement = prepareOn(connection, SQL::selectV3Rows, unknownSQLiteError);
    if (!statement) return std::unexpected(statement.error());
    std::vector<SourceFeedbackRow> rows;
    for (;;) {
        const int rc = statement->step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(Error::queryFailed(connectionMessage(connection, unknownSQLiteError)));
        auto storeID = statement->columnText(0);
        auto table = statement->columnText(1);
        auto id = statement->columnText(2);
        auto payload = statement->columnText(4);
        auto digest = statement->columnText(5);
        auto createdAt = statement->columnText(6);
        if (!storeID || !table || !id || !payload || !digest || !createdAt)
            return std::unexpected(Error::queryFailed("feedback_events_v3 row with a NULL required column"));
        // The stored digest must equal the SHA-256 recomputed from the payload; one mismatch fails
        // the whole read rather than skipping the row.
        if (sha256Hex(*payload) != *digest)
            return std::unexpected(Error::queryFailed("feedback_events_v3 payload digest mismatch for source event " + *id));
        auto event = ImportAIFeedbackEvent::decode(*payload);
        if (!event)
            return std::unexpected(Error::queryFailed("Invalid feedback_events_v3 payload for source event " + *id +
                                                      ": " + event.error().description()));
        SourceFeedbackRow row;
        row.sourceStoreID = std::move(*storeID);
        row.sourceTable = std::move(*table);
        row.sourceEventID = std::move(*id);
        row.sourceEventOrder = statement->columnOptionalInt64(3);
        row.payloadJSON = std::move(*payload);
        row.payloadSHA256 = std::move(*digest);
        row.createdAt = std::move(*createdAt);
        row.event = std::move(*event);
        rows.push_back(std::move(row));
    }
    return rows;
}

// With includeV3 and a v3 table holding rows, those rows are the whole answer and no legacy table
// is read. An absent or empty v3 table falls through: each existing legacy table is read, the two
// are concatenated and sorted, and no tables give an empty list.
AnalysisDatabaseValue<std::vector<SourceFeedbackRow>> readFeedbackRows(sqlite3* connection, bool includeV3) {
    if (includeV3) {
        const auto hasV3 = tableExists(connection, "feedback_events_v3");
        if (!hasV3) return std::unexpected(hasV3.error());
        if (*hasV3) {
            auto rows = readV3FeedbackRows(connection);
            if (!rows || !rows->empty()) return rows;
        }
    }
    std::vector<SourceFeedbackRow> rows;
    for (const LegacyTable* table : {&firstGeneration, &secondGeneration}) {
        const auto exists = tableExists(connection, table->name);
        if (!exists) return std::unexpected(exists.error());
        if (!*exists) continue;
        auto read = readLegacyRows(connection, *table);
        if (!read) return std::unexpected(read.error());
        for (auto& row : *read) rows.push_back(std::move(row));
    }
    sortLegacyFeedbackRows(rows);
    return rows;
}

}  // namespace AnalysisDatabaseQueries

// ---------------------------------------------------------------- Impl rows

AnalysisDatabaseValue<bool> ImportAIAnalysisDatabase::Impl::exactFeedbackRowExistsInAnyStore(
    const SourceFeedbackRow& row) {
    // Matches table, event id and digest under any store ID, so a row filed under the local store
    // or the unknown store counts alike.
    auto count = preparedCount(SQL::countExactRowInAnyStore, {row.sourceTable, row.sourceEventID, row.payloadSHA256});
    if (!count) return std::unexpected(count.error());
    return *count > 0;
}

// Looks up the digest stored for this (store, table, event id) key and takes one of three paths:
// none stored inserts and ledgers imported, an equal digest only ledgers unchanged, another digest
// records a conflict. The caller's transaction keeps these statements together.
AnalysisDatabaseValue<SourceRowImportResult> ImportAIAnalysisDatabase::Impl::importSourceRow(
    const SourceFeedbackRow& row, const std::string& sourceStoreID) {
    std::optional<std::string> storedDigest;
    {
        auto select = prepare(SQL::selectStoredDigest);
        if (!select) return std::unexpected(select.error());
        select->bindText(1, sourceStoreID);
        select->bindText(2, row.sourceTable);
        select->bindText(3, row.sourceEventID);
        const int rc = select->step();
        if (rc == SQLITE_ROW)
            storedDigest = select->columnText(0).value_or("");
        else if (rc != SQLITE_DONE)
            return std::unexpected(Error::queryFailed(connectionMessage(db.get(), unknownSqliteError)));
    }

    // Binds store, table, event id, the incoming digest and the status to 1 to 5; the caller picks
    // the statement.
    const auto ledger = [&](std::string_view sql, std::string_view status) -> AnalysisDatabaseResult {
        auto statement = prepare(sql);
        if (!statement) return std::unexpected(statement.error());
        statement->bindText(1, sourceStoreID);
        statement->bindText(2, row.sourceTable);
        statement->bindText(3, row.sourceEventID);
        statement->bindText(4, row.payloadSHA256);
        statement->bindText(5, status);
        return stepDone(*statement);
    };

    // Example: first sight of event e from table T under store S inserts the full row, with the
    // event's id, session, sequence, environment and photo beside the payload, then ledgers (S, T,
    // e, digest, imported).
    if (!storedDigest) {
        auto insert = prepare(SQL::insertImportedFeedback);
        if (!insert) return std::unexpected(insert.error());
        const auto& event = row.event;
        insert->bindText(1, sourceStoreID);
        insert->bindText(2, row.sourceTable);
        insert->bindText(3, row.sourceEventID);
        insert->bind(4, row.sourceEventOrder);
        insert->bind(5, event.eventID);
        insert->bind(6, event.sessionID);
        insert->bind(7, event.eventSequence);
        insert->bind(8, environmentText(event));
        insert->bind(9, event.photoID);
        insert->bindText(10, event.sourceCacheKey);
        insert->bindText(11, row.payloadJSON);
        insert->bindText(12, row.payloadSHA256);
        insert->bindText(13, row.createdAt);
        if (auto done = stepDone(*insert); !done) return std::unexpected(done.error());
        if (auto done = ledger(SQL::insertLedgerIfAbsent, "imported"); !done) return std::unexpected(done.error());
        return SourceRowImportResult::imported;
    }
    // Same key, same digest: the feedback row is left alone and only a ledger line with status
    // unchanged goes through the insert-if-absent statement.
    if (*storedDigest == row.payloadSHA256) {
        if (auto done = ledger(SQL::insertLedgerIfAbsent, "unchanged"); !done) return std::unexpected(done.error());
        return SourceRowImportResult::unchanged;
    }
    {
        auto conflict = prepare(SQL::upsertImportConflict);
        if (!conflict) return std::unexpected(conflict.error());
        conflict->bindText(1, sourceStoreID);
        conflict->bindText(2, row.sourceTable);
        conflict->bindText(3, row.sourceEventID);
        conflict->bindText(4, *storedDigest);
        conflict->bindText(5, row.payloadSHA256);
        conflict->bindText(6, row.payloadJSON);
        if (auto done = stepDone(*conflict); !done) return std::unexpected(done.error());
    }
    if (auto done = ledger(SQL::upsertConflictLedger, "conflict"); !done) return std::unexpected(done.error());
    return SourceRowImportResult::conflict;
}

// Files the own database's legacy rows into the import tables. The v3 table is skipped, and the
// reader runs directly on the connection, outside the snapshot protocol. With no legacy rows it
// returns before asking for the local store ID.
AnalysisDatabaseResult ImportAIAnalysisDatabase::Impl::migrateExistingFeedbackRows() {
    auto rows = AnalysisDatabaseQueries::readFeedbackRows(db.get(), false);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return {};
    const auto storeID = localStoreID();
    if (!storeID) return std::unexpected(storeID.error());
    // First-generation rows go under this store ID; second-generation rows go under the local one.
    const std::string unknownStore(unknownLegacySourceStoreID);
    for (const auto& row : *rows) {
        if (row.sourceTable == "feedback_events") {
            // The producing store of a first-generation row is not recorded;
            // one already filed under any store is not copied again.
            const auto exists = exactFeedbackRowExistsInAnyStore(row);
            if (!exists) return std::unexpected(exists.error());
            // Example: a feedback_events row with digest D already filed under any store with the
            // same id and D is skipped. With another digest it is imported under the unknown
            // store, where importSourceRow may still find a conflict.
            if (*exists) continue;
            if (auto imported = importSourceRow(row, unknownStore); !imported)
                return std::unexpected(imported.error());
        } else if (auto imported = importSourceRow(row, *storeID); !imported) {
            return std::unexpected(imported.error());
        }
    }
    return {};
}

// ---------------------------------------------------------------- public rows

std::expected<std::optional<ImportAIAnalysis>, Error> ImportAIAnalysisDatabase::load(
    const ImportAIAnalysisCacheIdentity& cacheIdentity) {
    // Looks the analysis up by storage key through the snapshot protocol and reads only the first
    // row. No row and a NULL payload both give an empty optional; a payload that does not decode
    // is an error, not a miss.
    auto statement = impl_->prepare(SQL::selectCachedAnalysis);
    if (!statement) return std::unexpected(statement.error());
    statement->bindText(1, cacheIdentity.storageKey());
    const int rc = statement->step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW)
        return std::unexpected(Error::queryFailed(connectionMessage(impl_->db.get(), unknownSqliteError)));
    const auto payload = statement->columnText(0);
    if (!payload) return std::nullopt;
    auto analysis = ImportAIAnalysis::decode(*payload);
    if (!analysis) return std::unexpected(Error::payloadCodingFailed(analysis.error().description()));
    return std::optional<ImportAIAnalysis>(std::move(*analysis));
}

std::expected<void, Error> ImportAIAnalysisDatabase::save(const ImportAIAnalysis& analysis) {
    // The identity check comes first, so an unverified record fails before encoding or any
    // statement.
    if (!isVerifiedCacheIdentity(analysis.cacheIdentity)) return std::unexpected(Error::unverifiedAnalysisIdentity());
    const auto& identity = *analysis.cacheIdentity;
    auto payload = analysis.encoded();
    if (!payload) return std::unexpected(Error::payloadCodingFailed(payload.error().description()));
    auto statement = impl_->prepare(SQL::upsertCachedAnalysis);
    if (!statement) return std::unexpected(statement.error());
    statement->bindText(1, identity.storageKey());
    statement->bindText(2, identity.photoID);
    statement->bindText(3, identity.releaseID);
    statement->bindText(4, identity.generationID);
    statement->bindText(5, identity.scorerVersion);
    statement->bindText(6, identity.previewVersion);
    statement->bindText(7, analysis.sourcePath);
    statement->bindText(8, toString(analysis.status));
    statement->bindText(9, *payload);
    // A cached analysis is written with its batch, not on its own.
    impl_->deferringSnapshotWrite = true;
    auto done = impl_->stepDone(*statement);
    impl_->deferringSnapshotWrite = false;
    if (!done) return done;
    return impl_->noteDeferredSave();
}

std::expected<void, Error> ImportAIAnalysisDatabase::saveFeedback(const ImportAIFeedbackEvent& event) {
    // The contract check precedes the transaction, so an invalid event starts nothing; every later
    // early return destroys the transaction, which rolls back.
    if (!satisfiesProvenanceContract(event)) return std::unexpected(Error::invalidFeedbackContract());
    auto transaction = AnalysisDatabaseTransaction::begin(*impl_);
    if (!transaction) return std::unexpected(transaction.error());
    auto payload = event.encoded();
    if (!payload) return std::unexpected(Error::payloadCodingFailed(payload.error().description()));
    // The digest comes from the exact text bound as the payload, so a reader recomputing it from
    // the stored payload, as the v3 reader does, gets the same value.
    const std::string digest = sha256Hex(*payload);
    const auto storeID = impl_->localStoreID();
    if (!storeID) return std::unexpected(storeID.error());
    {
        auto insert = impl_->prepare(SQL::insertLocalFeedback);
        if (!insert) return std::unexpected(insert.error());
        insert->bindText(1, *storeID);
        // A local row's source event id and order are the event's own id and sequence: parameters
        // 2 and 3 repeat 4 and 6.
        insert->bindText(2, *event.eventID);
        insert->bindInt64(3, *event.eventSequence);
        insert->bindText(4, *event.eventID);
        insert->bindText(5, *event.sessionID);
        insert->bindInt64(6, *event.eventSequence);
        insert->bind(7, environmentText(event));
        insert->bindText(8, *event.photoID);
        insert->bindText(9, event.sourceCacheKey);
        insert->bindText(10, *payload);
        insert->bindText(11, digest);
        insert->bindText(12, event.createdAt.iso8601());
        if (auto done = impl_->stepDone(*insert); !done) return done;
    }
    {
        auto ledger = impl_->prepare(SQL::insertLocalLedger);
        if (!ledger) return std::unexpected(ledger.error());
        ledger->bindText(1, *storeID);
        ledger->bindText(2, *event.eventID);
        ledger->bindText(3, digest);
        if (auto done = impl_->stepDone(*ledger); !done) return done;
    }
    // A failed commit returns its error and leaves the rollback to the transaction's destructor.
    return transaction->commit();
}

// Digests of the local store's rows for the event's id, session and sequence, bound as the event
// has them. Rows with a NULL digest are left out, and no match gives an empty list.
std::expected<std::vector<std::string>, Error> ImportAIAnalysisDatabase::localFeedbackDigests(
    const ImportAIFeedbackEvent& event) {
    const auto storeID = impl_->localStoreID();
    if (!storeID) return std::unexpected(storeID.error());
    auto statement = impl_->prepare(SQL::selectLocalFeedbackDigests);
    if (!statement) return std::unexpected(statement.error());
    statement->bindText(1, *storeID);
    statement->bind(2, event.eventID);
    statement->bind(3, event.sessionID);
    statement->bind(4, event.eventSequence);
    std::vector<std::string> digests;
    for (;;) {
        const int rc = statement->step();
        if (rc == SQLITE_DONE) return digests;
        if (rc != SQLITE_ROW)
            return std::unexpected(Error::queryFailed(connectionMessage(impl_->db.get(), unknownSqliteError)));
        if (auto digest = statement->columnText(0)) digests.push_back(std::move(*digest));
    }
}

std::expected<void, Error> ImportAIAnalysisDatabase::clearAnalysisCache() {
    // Both deletes share one transaction: if the second fails, the first is rolled back with it.
    auto transaction = AnalysisDatabaseTransaction::begin(*impl_);
    if (!transaction) return std::unexpected(transaction.error());
    for (std::string_view sql : {SQL::deleteAnalyses, SQL::deleteCacheEntries})
        if (auto done = impl_->execute(sql); !done) return done;
    return transaction->commit();
}

std::expected<std::int64_t, Error> ImportAIAnalysisDatabase::legacyFeedbackRowCount() {
    return impl_->preparedCount(SQL::countLocalLegacyFeedbackRows, {});
}

std::expected<std::vector<SourceFeedbackRow>, Error> ImportAIAnalysisDatabase::readFeedbackRows(bool includeV3) {
    // Readers take the file's current state like every other statement.
    if (auto refreshed = impl_->refreshSecureSnapshotIfNeeded(); !refreshed)
        return std::unexpected(refreshed.error());
    // This reader works on the connection directly, outside prepare's protocol, which is why the
    // refresh above is made explicitly.
    return AnalysisDatabaseQueries::readFeedbackRows(impl_->db.get(), includeV3);
}

}  // namespace kelvora
