// Reading, checking and classifying the feedback rows of a snapshot.

#include <functional>

#include <gtest/gtest.h>

#include "cli/verified_feedback_export/chunked_work.h"
#include "cli/verified_feedback_export/verified_line_stream.h"
#include "export_fixtures.h"

namespace kelvora::test::verified_export {
namespace verified_feedback_rows_test {
namespace {

// Fixture for the row layer: the database sits directly in the temporary directory, and the
// registry gives each photo's status.
struct RowsFixture : ::testing::Test {
    ScopedTempDir temp;
    ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", (temp / "runtime").native()};
    fs::path database = temp / "import-ai.sqlite";
    PerPhotoRegistry registry;

    // Reads the rows through a read-only URI open and then verifies them; a read error is passed
    // through unchanged, so verification never sees a partial list.
    Exporter::Result<Exporter::VerifiedRows> load() {
        auto rows = Exporter::loadRowsFromReadOnlySnapshot(database, "mode=ro");
        if (!rows) return std::unexpected(rows.error());
        return Exporter::verifyRows(*rows, registry);
    }
};

TEST_F(RowsFixture, DatabaseWithoutTheTableHasNoRows) {
    { RawDatabase raw(database); raw.exec("CREATE TABLE other(x)"); }
    // A store without the feedback table reads as an empty list, not as an error.
    auto rows = Exporter::loadRowsFromReadOnlySnapshot(database, "mode=ro");
    ASSERT_TRUE(rows.has_value()) << rows.error().description();
    EXPECT_TRUE(rows->empty());
}

// Each case changes one field of an otherwise exported event. Every change to stored data ends as
// legacy, unknown or ambiguous without a registry lookup; only untouched rows ask the registry,
// and its answer decides the outcome.
TEST_F(RowsFixture, OneRowPerClassificationLine) {
    struct Case {
        std::string name;
        std::function<void(ImportAIFeedbackEvent&)> change;
        std::optional<ImportPhotoIdentityStatus> registryAnswer;
        std::string outcome;  // exported, unknown, ambiguous, legacy
        bool asksRegistry;
    };
    using S = ImportPhotoIdentityStatus;
    const std::vector<Case> cases = {
        {"no identity status", [](auto& e) { e.identityStatus.reset(); }, {}, "legacy", false},
        {"stored unknown", [](auto& e) { e.identityStatus = S::unknown; }, {}, "unknown", false},
        {"stored ambiguous", [](auto& e) { e.identityStatus = S::ambiguous; }, {}, "ambiguous", false},
        {"dev environment", [](auto& e) { e.environment = ImportAIFeedbackEnvironment::dev; }, {}, "legacy", false},
        {"absent environment", [](auto& e) { e.environment.reset(); }, {}, "legacy", false},
        {"old algorithm", [](auto& e) { e.identityAlgorithmVersion = "canonical-visual-rgba8-v2"; }, {}, "legacy", false},
        {"no algorithm", [](auto& e) { e.identityAlgorithmVersion.reset(); }, {}, "legacy", false},
        {"three-part photo id", [](auto& e) { e.photoID = "qv-photo-v3:" + hex64('a') + ":" + hex64('b'); }, {},
         "legacy", false},
        {"upper-case asset", [](auto& e) { e.assetSHA256 = std::string(64, 'A'); }, {}, "legacy", false},
        {"short asset", [](auto& e) { e.assetSHA256 = "abc"; }, {}, "legacy", false},
        {"registry verified", [](auto&) {}, S::verified, "exported", true},
        {"registry unknown", [](auto&) {}, S::unknown, "unknown", true},
        {"registry ambiguous", [](auto&) {}, S::ambiguous, "ambiguous", true},
    };
    {
        writeStoreDatabase(database, {});
        RawDatabase raw(database);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            auto event = makeEvent(static_cast<int>(i) + 1);
            cases[i].change(event);
            auto row = RawDatabase::rowFor(event);
            // The created time carries the case index as two digits, so the read order equals the
            // case order: for i = 3 the time is 10:00:03Z and for i = 12 it is 10:00:12Z, whereas
            // an unpadded 10:00:3Z would sort after 10:00:12Z by bytes.
            row.createdAt = "2023-03-07T10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "Z";
            raw.insert(row);
            // The answer is keyed by the event's photo id, so each registry case gets only its own
            // answer.
            if (cases[i].registryAnswer) registry.statusByPhoto[*event.photoID] = *cases[i].registryAnswer;
        }
    }
    auto rows = Exporter::loadRowsFromReadOnlySnapshot(database, "mode=ro");
    ASSERT_TRUE(rows.has_value()) << rows.error().description();
    ASSERT_EQ(rows->size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        registry.readOnlyCalls = 0;
        // Verifying a single row at a time means the one nonzero count names that row's outcome.
        auto verified = Exporter::verifyRows({(*rows)[i]}, registry);
        ASSERT_TRUE(verified.has_value()) << verified.error().description();
        const std::string outcome = !verified->records.empty() ? "exported"
                                    : verified->unknownEvents   ? "unknown"
                                    : verified->ambiguousEvents ? "ambiguous"
                                    : verified->legacyEvents    ? "legacy"
                                                                : "none";
        EXPECT_EQ(outcome, cases[i].outcome);
        // Each row is counted exactly once across records and the three skip counts.
        EXPECT_EQ(verified->records.size() + verified->unknownEvents + verified->ambiguousEvents +
                      verified->legacyEvents,
                  1u);
        // The counter is atomic and reset per row, so exactly one lookup is expected for each
        // registry case.
        EXPECT_EQ(registry.readOnlyCalls.load(), cases[i].asksRegistry ? 1 : 0);
    }
}

// An exported record keeps its source table and id, the asset digest, and the decoded event equal
// to the one that was stored.
TEST_F(RowsFixture, ExportedRecordCarriesTheDecodedEvent) {
    writeStoreDatabase(database, {makeEvent(7)});
    auto verified = load();
    ASSERT_TRUE(verified.has_value()) << verified.error().description();
    ASSERT_EQ(verified->records.size(), 1u);
    const auto& record = verified->records[0];
    EXPECT_EQ(record.sourceTable, "feedback_events_v3");
    EXPECT_EQ(record.sourceEventID, "event-7");
    EXPECT_EQ(record.assetSHA256, assetSHA(7));
    EXPECT_EQ(record.event, makeEvent(7));
}

// These rows fail the whole export with queryFailed instead of being skipped: a payload digest in
// upper-case hex does not match, a payload that does not decode, and denormalized columns or a
// source id that disagree with the payload.
TEST_F(RowsFixture, RowsThatEndTheExport) {
    struct Case {
        std::string name;
        std::function<void(RawDatabase::Row&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"upper-case digest",
         [](auto& r) {
             std::string upper = sha256Hex(r.payload);
             for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             r.payloadSHA = upper;
         },
         "feedback_events_v3 payload digest mismatch for source event event-1"},
        {"undecodable payload", [](auto& r) { r.payload = "{\"sourcePath\":1}"; },
         "Invalid feedback_events_v3 payload for source event event-1: "},
        {"column disagrees", [](auto& r) { r.cacheRevisionKey = "other"; },
         "feedback_events_v3 denormalized columns do not match payload for source event event-1"},
        {"environment column disagrees", [](auto& r) { r.environment = "dev"; },
         "feedback_events_v3 denormalized columns do not match payload for source event event-1"},
        {"source id is not the event id", [](auto& r) { r.sourceEventID = "event-x"; },
         "feedback_events_v3 denormalized columns do not match payload for source event event-x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(database);
        writeStoreDatabase(database, {});
        {
            RawDatabase raw(database);
            auto row = RawDatabase::rowFor(makeEvent(1));
            c.change(row);
            raw.insert(row);
        }
        auto verified = load();
        ASSERT_FALSE(verified.has_value());
        EXPECT_EQ(verified.error().kind, ErrorCase::queryFailed);
        // A prefix check, so the decoder's text can vary.
        EXPECT_TRUE(verified.error().text.starts_with(c.message)) << verified.error().text;
    }
}

// A row from the older feedback_events table is counted as legacy even when its payload is not
// JSON, and it never reaches the registry.
TEST_F(RowsFixture, LegacyTableRowWithBadPayloadCountsAsLegacy) {
    writeStoreDatabase(database, {});
    {
        RawDatabase raw(database);
        RawDatabase::Row row;
        row.sourceTable = "feedback_events";
        row.sourceEventID = "1";
        row.payload = "not json at all";
        raw.insert(row);
    }
    auto verified = load();
    ASSERT_TRUE(verified.has_value()) << verified.error().description();
    EXPECT_EQ(verified->legacyEvents, 1);
    EXPECT_EQ(registry.readOnlyCalls.load(), 0);
}

// Sorted by created time, then store, then table, then id: event 4 comes first as the earliest,
// then store-a's event 2 and event 3, then store-b's event 1, whatever the insertion order.
TEST_F(RowsFixture, EqualCreationTimesOrderByStoreTableOrderAndID) {
    writeStoreDatabase(database, {});
    {
        RawDatabase raw(database);
        auto add = [&](std::string store, int n, std::string createdAt) {
            auto row = RawDatabase::rowFor(makeEvent(n));
            row.sourceStoreID = std::move(store);
            row.createdAt = std::move(createdAt);
            raw.insert(row);
        };
        add("store-b", 1, "2023-03-07T10:00:00Z");
        add("store-a", 3, "2023-03-07T10:00:00Z");
        add("store-a", 2, "2023-03-07T10:00:00Z");
        add("store-a", 4, "2023-03-07T09:59:59Z");
    }
    auto rows = Exporter::loadRowsFromReadOnlySnapshot(database, "mode=ro");
    ASSERT_TRUE(rows.has_value());
    std::vector<std::string> order;
    for (const auto& row : *rows) order.push_back(row.sourceEventID);
    EXPECT_EQ(order, (std::vector<std::string>{"event-4", "event-2", "event-3", "event-1"}));
}

TEST_F(RowsFixture, QuestionMarkInAFolderNameCannotChangeTheOpenMode) {
    const fs::path odd = temp / "a?mode=rwc#x%20" / "import-ai.sqlite";
    writeStoreDatabase(odd, {makeEvent(1)});
    // Space, ?, # and % in the path are percent-encoded, so a folder name cannot add its own query
    // parameters; only the given mode=ro follows the ?.
    EXPECT_EQ(Exporter::sqliteURI("/a b/c?d#e%f", "mode=ro"), "file:/a%20b/c%3Fd%23e%25f?mode=ro");
    auto rows = Exporter::loadRowsFromReadOnlySnapshot(odd, "mode=ro");
    ASSERT_TRUE(rows.has_value()) << rows.error().description();
    EXPECT_EQ(rows->size(), 1u);
    // A missing file is not created by a read-only open.
    auto missing = Exporter::loadRowsFromReadOnlySnapshot(temp / "b?mode=rwc" / "none.sqlite", "mode=ro");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ErrorCase::openFailed);
    EXPECT_FALSE(fs::exists(temp / "b?mode=rwc"));
}


TEST_F(RowsFixture, LargeLogsKeepRowOrderAndReportTheFirstFailingRow) {
    // Enough rows to be checked in several chunks side by side.
    const int count = static_cast<int>(Exporter::kRowsPerParallelChunk * Exporter::kMaximumParallelChunks + 7);
    std::vector<Exporter::StoredRow> rows;
    rows.reserve(count);
    for (int n = 1; n <= count; ++n) {
        auto event = makeEvent(n);
        // Every third event is unknown, so the records are events 1, 2, 4, 5, 7 and so on, in
        // source order.
        if (n % 3 == 0) event.identityStatus = ImportPhotoIdentityStatus::unknown;
        const auto raw = RawDatabase::rowFor(event);
        rows.push_back({raw.sourceTable, raw.sourceEventID, raw.sourceEventOrder, raw.eventID, raw.sessionID,
                        raw.eventSequence, raw.environment, raw.stablePhotoID, raw.cacheRevisionKey, raw.payload,
                        sha256Hex(raw.payload)});
    }
    auto verified = Exporter::verifyRows(rows, registry);
    ASSERT_TRUE(verified.has_value()) << verified.error().description();
    EXPECT_EQ(verified->unknownEvents, count / 3);
    ASSERT_EQ(static_cast<int>(verified->records.size()), count - count / 3);
    int expectedNext = 1;
    for (const auto& record : verified->records) {
        // Skips the next number when it is a multiple of 3, so the check follows the expected
        // gaps.
        if (expectedNext % 3 == 0) ++expectedNext;
        ASSERT_EQ(record.sourceEventID, "event-" + std::to_string(expectedNext));
        ++expectedNext;
    }
    // Encoding all records at once must give the same bytes as joining the encodings of single
    // records.
    auto content = Exporter::encodeOutputLines(verified->records);
    ASSERT_TRUE(content.has_value());
    std::string serial;
    for (const auto& record : verified->records) serial += *Exporter::encodeOutputLines({record});
    EXPECT_EQ(*content, serial);

    // Two bad rows far apart: the earlier one is reported.
    rows[count - 2].payloadSHA256 = hex64('0');
    rows[5000].payloadSHA256 = hex64('0');
    auto failed = Exporter::verifyRows(rows, registry);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text, "feedback_events_v3 payload digest mismatch for source event event-5001");
}

// Rows already in the table in their sorted order are read in one walk;
// otherwise they are sorted by their keys and read by rowid, and tables where
// a rowid cannot be trusted are read with the one ordering query. Every
// layout and insertion order must give the rows of that query, in its order:
// the walk must give up wherever its plain byte and integer comparison is
// not the query's order (another collation, a UTF-16 file, a key of another
// type, equal keys, a row out of order).
TEST_F(RowsFixture, EveryTableLayoutGivesTheRowsOfTheOrderingQuery) {
    // Builds the store's column list with the types of created_at and source_event_order left
    // open, so that layouts can change the collation or the type affinity.
    const auto columns = [](std::string_view createdAtType, std::string_view orderType) {
        return "source_store_id TEXT NOT NULL, source_table TEXT NOT NULL, source_event_id TEXT NOT NULL, "
               "source_event_order " +
               std::string(orderType) +
               ", event_id TEXT, session_id TEXT, event_sequence INTEGER, environment TEXT, "
               "stable_photo_id TEXT, cache_revision_key TEXT, payload_json TEXT NOT NULL, payload_sha256 TEXT NOT "
               "NULL, created_at " +
               std::string(createdAtType);
    };
    const std::string plain = columns("TEXT NOT NULL", "INTEGER");
    // The three-column primary key, which the store schema also uses.
    const std::string key = ", PRIMARY KEY(source_store_id, source_table, source_event_id)";
    using Row = RawDatabase::Row;
    // Rows inserted out of order, with equal creation times and an absent
    // event order.
    const auto shuffled = [](int n, Row& row) {
        row.createdAt = "2023-03-07T10:00:0" + std::to_string(n % 3) + "Z";
        if (n == 7) row.sourceEventOrder.reset();
    };
    // Rows inserted in their sorted order.
    const auto inOrder = [](int n, Row& row) {
        row.createdAt = "2023-03-07T10:00:0" + std::to_string(n) + "Z";
        if (n == 1) row.sourceEventOrder.reset();
    };
    struct Layout {
        std::string name;
        std::string create;  // empty: the store's own schema
        std::vector<int> events;
        std::function<void(int, Row&)> shape;
        std::string after;  // run once the rows are in
    };
    const std::vector<Layout> layouts = {
        {"store schema, shuffled", "", {5, 2, 9, 1, 7, 3}, shuffled, ""},
        {"store schema, in order", "", {1, 2, 3, 5, 7, 9}, inOrder, ""},
        {"store schema, one row late", "", {1, 2, 3, 5, 9, 7}, inOrder, ""},
        // Without the primary key two rows may share every key.
        {"equal keys", "CREATE TABLE feedback_events_v3 (" + plain + ")", {1, 2, 3},
         [](int n, Row& row) {
             row.createdAt = "2023-03-07T10:00:00Z";
             row.sourceEventOrder = 1;
             row.sourceEventID = "same";
             row.sourceStoreID = n == 1 ? "store-1" : "store-2";
         },
         ""},
        {"without rowid", "CREATE TABLE feedback_events_v3 (" + plain + key + ") WITHOUT ROWID", {5, 2, 9, 1, 7, 3},
         shuffled, ""},
        {"a column named rowid", "CREATE TABLE feedback_events_v3 (" + plain + ", rowid INTEGER)", {5, 2, 9, 1, 7, 3},
         shuffled, "UPDATE feedback_events_v3 SET rowid = 1"},
        // Byte order puts "T" before "t"; the column's own collation does not.
        {"a case-blind collation", "CREATE TABLE feedback_events_v3 (" + columns("TEXT NOT NULL COLLATE NOCASE", "INTEGER") + key + ")",
         {1, 2, 3},
         [](int n, Row& row) { row.createdAt = n == 3 ? "2023-03-07t10:00:01Z" : "2023-03-07T10:00:0" + std::to_string(n * 2) + "Z"; },
         ""},
        // An integer orders before any text in the same column.
        {"text in the order column", "", {1, 2, 3}, inOrder,
         "UPDATE feedback_events_v3 SET source_event_order = 'late', created_at = '2023-03-07T10:00:00Z' "
         "WHERE source_event_id = 'event-1'; UPDATE feedback_events_v3 SET created_at = '2023-03-07T10:00:00Z'"},
        {"a number as creation time", "CREATE TABLE feedback_events_v3 (" + columns("NOT NULL", "INTEGER") + key + ")",
         {1, 2, 3}, inOrder, "UPDATE feedback_events_v3 SET created_at = 99 WHERE source_event_id = 'event-3'"},
        {"a UTF-16 file", "PRAGMA encoding = 'UTF-16le'; CREATE TABLE feedback_events_v3 (" + plain + key + ")",
         {1, 2, 3, 5}, inOrder, ""},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        fs::remove(database);
        if (layout.create.empty()) {
            writeStoreDatabase(database, {});
        } else {
            RawDatabase raw(database);
            raw.exec(layout.create);
        }
        {
            RawDatabase raw(database);
            for (int n : layout.events) {
                auto row = RawDatabase::rowFor(makeEvent(n));
                layout.shape(n, row);
                raw.insert(row);
            }
            if (!layout.after.empty()) raw.exec(layout.after);
        }
        std::vector<std::string> expected;
        {
            RawDatabase raw(database);
            sqlite3_stmt* statement = nullptr;
            // The expected order comes from the exporter's own ordering query; its column 8 is
            // compared with each loaded row's cacheRevisionKey.
            const std::string_view sql = Exporter::selectVerifiedFeedbackRows;
            ASSERT_EQ(sqlite3_prepare_v2(raw.get(), sql.data(), static_cast<int>(sql.size()), &statement, nullptr),
                      SQLITE_OK);
            while (sqlite3_step(statement) == SQLITE_ROW)
                expected.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 8)));
            sqlite3_finalize(statement);
        }
        auto rows = Exporter::loadRowsFromReadOnlySnapshot(database, "mode=ro");
        ASSERT_TRUE(rows.has_value()) << rows.error().description();
        std::vector<std::string> order;
        // Each loaded row is identified by its cacheRevisionKey, the same value the query's column
        // 8 gives.
        for (const auto& row : *rows) order.push_back(*row.cacheRevisionKey);
        EXPECT_EQ(order, expected);
        ASSERT_EQ(rows->size(), layout.events.size());
        // Each row's digest must match its payload as read, which catches a row whose payload came
        // from another row.
        for (const auto& row : *rows) EXPECT_EQ(row.payloadSHA256, sha256Hex(row.payloadJSON));
    }
}

// Rows streamed through the line stream give what checking all rows and then
// encoding all records gives, across batches handled side by side, and the
// same first failure.
TEST_F(RowsFixture, StreamedLinesEqualTheRowsCheckedThenEncoded) {
    // Five full stream batches and 11 rows more, so the final batch is partial.
    const int count = static_cast<int>(Exporter::kRowsPerStreamBatch * 5 + 11);
    std::vector<Exporter::StoredRow> rows;
    for (int n = 1; n <= count; ++n) {
        auto event = makeEvent(n);
        if (n % 7 == 0) event.identityStatus = ImportPhotoIdentityStatus::ambiguous;
        if (n % 11 == 0) event.environment = ImportAIFeedbackEnvironment::dev;
        // Quotes in the source path check that the streamed JSON escaping matches the batch
        // encoder.
        if (n % 13 == 0) event.sourcePath = "/card/\"x\"/" + std::to_string(n) + ".jpg";
        const auto raw = RawDatabase::rowFor(event);
        rows.push_back({raw.sourceTable, raw.sourceEventID, raw.sourceEventOrder, raw.eventID, raw.sessionID,
                        raw.eventSequence, raw.environment, raw.stablePhotoID, raw.cacheRevisionKey, raw.payload,
                        sha256Hex(raw.payload)});
    }
    registry.statusByPhoto[photoID(5)] = ImportPhotoIdentityStatus::unknown;
    // Fills each slot returned by nextRow() with a copy of the row, then finish() gathers the
    // lines and counts; workers sets how many threads work side by side.
    auto stream = [&](const std::vector<Exporter::StoredRow>& input, std::size_t workers) {
        Exporter::VerifiedLineStream lines(registry, workers);
        for (const auto& row : input) lines.nextRow() = row;
        return lines.finish();
    };
    auto joined = [](const Exporter::VerifiedLines& lines) {
        std::string text;
        for (auto piece : lines.pieces) text += piece;
        return text;
    };
    auto verified = Exporter::verifyRows(rows, registry);
    ASSERT_TRUE(verified.has_value()) << verified.error().description();
    const std::string expected = *Exporter::encodeOutputLines(verified->records);
    // Zero, one and three workers must all give the bytes and counts of verifyRows followed by
    // encodeOutputLines.
    for (std::size_t workers : {0u, 1u, 3u}) {
        SCOPED_TRACE(workers);
        const auto lines = stream(rows, workers);
        EXPECT_FALSE(lines.rowError);
        EXPECT_FALSE(lines.encodeError);
        EXPECT_EQ(joined(lines), expected);
        EXPECT_EQ(lines.scannedEvents, count);
        EXPECT_EQ(lines.exportedEvents, static_cast<std::int64_t>(verified->records.size()));
        EXPECT_EQ(lines.unknownEvents, verified->unknownEvents);
        EXPECT_EQ(lines.ambiguousEvents, verified->ambiguousEvents);
        EXPECT_EQ(lines.legacyEvents, verified->legacyEvents);
        // Only photo 5 is unknown by the registry's answer, and no stored status is unknown.
        EXPECT_EQ(lines.unknownEvents, 1);
    }

    // Two rows that end the export far apart: the earlier one is reported,
    // whichever batch finishes first.
    auto failing = rows;
    failing[count - 3].payloadSHA256 = hex64('0');
    // Index 2 * batch + 1 holds event 2 * batch + 2, in the third batch; the other bad row sits in
    // the last batch, so the earlier one must win with any worker count.
    failing[Exporter::kRowsPerStreamBatch * 2 + 1].payloadSHA256 = hex64('0');
    for (std::size_t workers : {0u, 3u}) {
        const auto lines = stream(failing, workers);
        ASSERT_TRUE(lines.rowError);
        EXPECT_EQ(lines.rowError->text, "feedback_events_v3 payload digest mismatch for source event event-" +
                                             std::to_string(Exporter::kRowsPerStreamBatch * 2 + 2));
        // Every row is still counted as scanned after a row fails.
        EXPECT_EQ(lines.scannedEvents, count);
    }
}

}  // namespace
}  // namespace verified_feedback_rows_test
}  // namespace kelvora::test::verified_export
