/*
 * Tests importing feedback from other SQLite stores into the analysis database. The cases cover
 * repeated imports, missing and failing sources, which store rows are attributed to, which payload
 * wins under conflicting keys, claiming first-generation rows and reading a source alone. The
 * fixture opens the destination in `SetUp` and makes a `sources` folder where each test builds its
 * source files, from fixtures or raw SQL. `import` hands a list of sources to
 * `importFeedbackSources`. `query` reads the destination back as the sqlite tool's text, one row
 * per line with `|` between columns. In the summaries below, the first field counts source stores,
 * and the other three move as rows added, rows already held and rows quarantined.
 */
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis_database_test_support.h"
#include "base/sha256.h"
#include "engine/analysis/import_ai_analysis_database.h"

namespace kelvora {
namespace import_ai_feedback_import_test {
namespace {

namespace fs = std::filesystem;
using Env = ImportAIFeedbackEnvironment;
using Case = ImportAIAnalysisDatabaseError::Case;
using Summary = ImportAIFeedbackMigrationSummary;
using test::sqlite;

// Only trailing newlines go, so a one-row result compares equal to a bare string while the
// newlines between rows stay.
std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The v3 table of a source written by hand, so rows of any store can be placed in it.
constexpr const char* v3Table =
    "CREATE TABLE feedback_events_v3 (source_store_id TEXT NOT NULL, source_table TEXT NOT NULL, "
    "source_event_id TEXT NOT NULL, source_event_order INTEGER, event_id TEXT, session_id TEXT, "
    "event_sequence INTEGER, environment TEXT, stable_photo_id TEXT, cache_revision_key TEXT, "
    "payload_json TEXT NOT NULL, payload_sha256 TEXT NOT NULL, created_at TEXT NOT NULL, "
    "PRIMARY KEY(source_store_id, source_table, source_event_id));";

// The payload is a real encoded contract event carrying the given photo id, and its digest is
// computed from that exact text. The row therefore passes the import's digest check unless the
// payload is edited afterwards, as the digest-mismatch case does.
std::string v3Row(const std::string& storeID, const std::string& eventID, const std::string& photoID) {
    auto event = test::contractEvent(eventID, 1);
    event.photoID = photoID;
    const std::string payload = event.encoded().value();
    return "INSERT INTO feedback_events_v3 VALUES ('" + storeID + "', 'feedback_events_v3', '" + eventID + "', 1, '" +
           eventID + "', 'session-a', 1, 'test', '" + photoID + "', 'key', '" + payload + "', '" + sha256Hex(payload) +
           "', '2026-02-01T00:00:00Z');";
}

// The base fixture supplies `temp`, `databasePath()`, `openOrFail` and the captured `logLines`
// used below.
class FeedbackImportTest : public test::AnalysisDatabaseTest {
protected:
    void SetUp() override {
        // The test stops here if the destination cannot be opened, since every test calls
        // `database`.
        database = openOrFail(Env::test);
        ASSERT_TRUE(database);
        fs::create_directories(temp.path() / "sources");
    }
    fs::path source(const std::string& name) const { return temp.path() / "sources" / name; }
    std::string query(const std::string& sql) { return trimmed(sqlite(databasePath(), sql)); }
    // Returns either a summary or the database error, whose `description()` the failure cases
    // compare.
    std::expected<Summary, ImportAIAnalysisDatabaseError> import(std::vector<ImportAIFeedbackSource> sources) {
        return database->importFeedbackSources(sources);
    }
    std::unique_ptr<ImportAIAnalysisDatabase> database;
};

TEST_F(FeedbackImportTest, ASourceImportedTwiceAddsNothingTheSecondTime) {
    const auto path = source("old.sqlite");
    test::buildFixture(path, "previous_schema_store.sql");
    const ImportAIFeedbackSource old{path, "src-1", "old-store", true};
    const auto sourceDigest = test::fileSHA256(path);

    // The fixture source holds four events over two tables, and all four are new on the first
    // import.
    const auto first = import({old});
    ASSERT_TRUE(first) << first.error().description();
    EXPECT_EQ(*first, (Summary{1, 4, 0, 0}));
    EXPECT_EQ(query("SELECT source_store_id, source_table, source_event_id FROM feedback_events_v3 "
                    "ORDER BY source_table, source_event_id"),
              "src-1|feedback_events|1\nsrc-1|feedback_events|2\nsrc-1|feedback_events_v2|evt-1\n"
              "src-1|feedback_events_v2|evt-2");
    // The source's own quarantined conflict comes along, without a payload column to copy.
    EXPECT_EQ(query("SELECT source_store_id, source_event_id, incoming_payload_json IS NULL "
                    "FROM feedback_import_conflicts"),
              "other-store|evt-9|1");
    EXPECT_EQ(query("SELECT source_store_id, source_label, source_schema_version, source_schema_version_known, "
                    "database_sha256, database_bytes, event_count FROM feedback_source_observations"),
              "src-1|old-store|3|1|" + sourceDigest + "|" + std::to_string(fs::file_size(path)) + "|4");
    // The digest taken before the import still matches, so reading a source leaves its file
    // unchanged.
    EXPECT_EQ(test::fileSHA256(path), sourceDigest);  // never written

    // The three bookkeeping tables are captured as text before the second import. Equality
    // afterwards shows that an unchanged source writes nothing: its four rows are only counted as
    // already held.
    const auto tables = sqlite(databasePath(), "SELECT * FROM feedback_import_ledger; SELECT * FROM "
                                               "feedback_import_conflicts; SELECT * FROM feedback_source_observations");
    const auto second = import({old});
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (Summary{1, 0, 4, 0}));
    EXPECT_EQ(sqlite(databasePath(), "SELECT * FROM feedback_import_ledger; SELECT * FROM "
                                     "feedback_import_conflicts; SELECT * FROM feedback_source_observations"),
              tables);

    // A changed source is observed again.
    sqlite(path, "DELETE FROM feedback_events WHERE feedback_id = 2");
    // Deleting an event changes the file's digest, so it is observed again as a second observation
    // row. Its remaining three rows are already held.
    const auto third = import({old});
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, (Summary{1, 0, 3, 0}));
    EXPECT_EQ(query("SELECT COUNT(*) FROM feedback_source_observations"), "2");
}

TEST_F(FeedbackImportTest, MissingSourcesAndTheDestinationItself) {
    const auto missing = source("missing.sqlite");
    // A missing optional source and the destination listed as its own source are both skipped
    // without a log line.
    const auto optionalRun = import({{missing, std::nullopt, "gone", false}, {databasePath(), std::nullopt, "me", false}});
    ASSERT_TRUE(optionalRun);
    EXPECT_EQ(*optionalRun, (Summary{0, 0, 0, 0}));
    EXPECT_TRUE(logLines.empty());

    const auto required = import({{missing, std::nullopt, "gone", true}});
    ASSERT_FALSE(required);
    EXPECT_EQ(required.error().description(), "Required feedback source does not exist: " + missing.string());

    // The `./` segment does not hide the destination: the collision is still caught, and the
    // message quotes the path as it was given.
    const auto itself = import({{temp.path() / "AIData/./import-ai.sqlite", std::nullopt, "me", true}});
    ASSERT_FALSE(itself);
    EXPECT_EQ(itself.error().description(),
              "Unsafe feedback path collision: Required source database is the destination database: " +
                  (temp.path() / "AIData/./import-ai.sqlite").string());
}

// An optional source that fails is logged and skipped (one bad leftover file
// must not keep the store closed); a required one fails the import.
TEST_F(FeedbackImportTest, FailingSourcesAreSkippedUnlessRequired) {
    const auto good = source("good.sqlite");
    test::buildFixture(good, "previous_schema_store.sql");
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string description;  // of the required source's failure, after the path is put in
    } cases[] = {
        // Not a database at all.
        {"garbage", [](const fs::path& p) { test::writeFile(p, std::string(5000, 'g')); },
         "AI SQLite failed: Source feedback database failed PRAGMA quick_check"},
        // A database whose pages were cut off.
        {"truncated",
         [](const fs::path& p) {
             // Three hundred rows of 800 hex characters make the file span many pages. Cutting the
             // file in half then drops real pages, which `quick_check` reports.
             test::buildFixture(p, "previous_schema_store.sql");
             sqlite(p, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                       "INSERT INTO analyses SELECT 'k' || i, '/p', 'complete', 'm', hex(randomblob(400)), "
                       "CURRENT_TIMESTAMP FROM n");
             const auto bytes = test::readFile(p);
             test::writeFile(p, bytes.substr(0, bytes.size() / 2));
         },
         "AI SQLite failed: Source feedback database failed PRAGMA quick_check"},
        // A payload edited without its digest.
        {"digest mismatch",
         [](const fs::path& p) {
             // The payload changes after its digest was computed, so the stored digest no longer
             // matches.
             sqlite(p, std::string(v3Table) + v3Row("S", "e1", "photo-1") +
                           "UPDATE feedback_events_v3 SET payload_json = replace(payload_json, 'photo-1', 'photo-2');");
         },
         "AI SQLite failed: feedback_events_v3 payload digest mismatch for source event e1"},
        // A payload that is not an event.
        {"undecodable",
         [](const fs::path& p) {
             test::buildFixture(p, "previous_schema_store.sql");
             // `[]` is valid JSON but does not decode as an event.
             sqlite(p, "UPDATE feedback_events_v2 SET payload_json = '[]' WHERE event_id = 'evt-2'");
         },
         "AI SQLite failed: Invalid feedback_events_v2 payload for source event evt-2: "},
        // Empty file.
        {"empty", [](const fs::path& p) { test::writeFile(p, ""); },
         "Required feedback source has no supported feedback tables: "},
        // Larger than the import reads (sparse, so the test writes nothing).
        {"too large",
         [](const fs::path& p) {
             // Resizing an empty file makes it one byte over the limit without writing any data.
             test::writeFile(p, "");
             fs::resize_file(p, static_cast<std::uintmax_t>(maximumFeedbackSourceBytes) + 1);
         },
         "Could not open AI cache: Feedback source is larger than the 256 MiB import limit: "},
    };
    // Each case gets its own file name, so no case reuses an earlier case's file.
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bad = source(std::string("bad-") + std::to_string(round++) + ".sqlite");
        c.make(bad);
        // The log is cleared so that the single expected line belongs to this case's bad source.
        logLines.clear();
        // Labels order the sources: the bad one comes first.
        const auto skipped = import({{good, std::nullopt, "z-good", false}, {bad, std::nullopt, "a-bad", false}});
        ASSERT_TRUE(skipped) << skipped.error().description();
        EXPECT_EQ(skipped->sourceStoreCount, 1);
        ASSERT_EQ(logLines.size(), 1u);
        EXPECT_NE(logLines[0].find("a-bad"), std::string::npos) << logLines[0];

        // The same file, now required, must fail. Only the message's start is compared, because
        // the path or details follow it.
        const auto required = import({{bad, std::nullopt, "a-bad", true}});
        ASSERT_FALSE(required);
        EXPECT_TRUE(required.error().description().starts_with(c.description)) << required.error().description();
    }
    // Only the good source was ever observed. Re-importing it unchanged in later rounds adds no
    // observation.
    EXPECT_EQ(query("SELECT COUNT(*) FROM feedback_source_observations"), "1");  // only the good source
}

TEST_F(FeedbackImportTest, ASourceWithoutFeedbackTables) {
    const auto path = source("unrelated.sqlite");
    sqlite(path, "CREATE TABLE photos (x); INSERT INTO photos VALUES (1);");
    const auto optionalRun = import({{path, std::nullopt, "unrelated", false}});
    ASSERT_TRUE(optionalRun);
    EXPECT_EQ(*optionalRun, (Summary{1, 0, 0, 0}));
    // A source without feedback tables gets an id made from its file digest and records zero
    // events.
    EXPECT_EQ(query("SELECT source_store_id, event_count FROM feedback_source_observations"),
              "derived-empty-feedback-store-v1-" + test::fileSHA256(path) + "|0");
    EXPECT_EQ(query("SELECT COUNT(*) FROM feedback_events_v3"), "0");

    const auto required = import({{path, std::nullopt, "unrelated", true}});
    ASSERT_FALSE(required);
    EXPECT_EQ(required.error().description(),
              "Required feedback source has no supported feedback tables: " + path.string());
}

// Rows another store recorded (its own feedback_events_v3) keep their
// producer's id; the source's declared id is only for rows without one.
TEST_F(FeedbackImportTest, RowsKeepTheStoreThatRecordedThem) {
    const auto path = source("other-store.sqlite");
    std::string otherID;
    {
        // The inner scope closes the other store before the import reads its file.
        auto other = openOrFail(path, Env::test);
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->saveFeedback(test::contractEvent("e1", 1)));
        ASSERT_TRUE(other->saveFeedback(test::contractEvent("e2", 2)));
        otherID = other->localStoreID().value();
    }
    // A row attributed to a third store is added to the other store's own v3 table.
    sqlite(path, v3Row("third-store", "e1", "photo-x"));
    const auto summary = import({{path, "declared-id", "other", true}});
    ASSERT_TRUE(summary) << summary.error().description();
    EXPECT_EQ(*summary, (Summary{1, 3, 0, 0}));
    // The generated store id may sort either before or after `third-store`, so the expected text
    // follows the same `ORDER BY 1, 2` in both cases.
    const auto expected = otherID < std::string("third-store")
                              ? otherID + "|e1\n" + otherID + "|e2\nthird-store|e1"
                              : "third-store|e1\n" + otherID + "|e1\n" + otherID + "|e2";
    EXPECT_EQ(query("SELECT source_store_id, source_event_id FROM feedback_events_v3 ORDER BY 1, 2"), expected);
    EXPECT_EQ(query("SELECT COUNT(*) FROM feedback_events_v3 WHERE source_store_id = 'declared-id'"), "0");

    // The imported rows are this store's now: they read back with their events intact.
    const auto rows = database->readFeedbackRows(true);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    // Each imported row's stored digest still matches its payload after the copy.
    for (const auto& row : *rows) EXPECT_EQ(row.payloadSHA256, sha256Hex(row.payloadJSON));
}

// Sources are taken in order of declared id or label: the first one's row is
// kept, a later different payload under the same key is quarantined.
TEST_F(FeedbackImportTest, SourceOrderDecidesWhichPayloadIsKept) {
    const auto a = source("a.sqlite");
    const auto b = source("b.sqlite");
    sqlite(a, std::string(v3Table) + v3Row("S", "e1", "photo-from-a"));
    sqlite(b, std::string(v3Table) + v3Row("S", "e1", "photo-from-b"));
    // The listed order is b then a, but the labels sort a first, so a's payload is the one kept.
    const std::vector<ImportAIFeedbackSource> sources = {{b, std::nullopt, "b-label", false},
                                                         {a, std::nullopt, "a-label", false}};
    const auto first = import(sources);
    ASSERT_TRUE(first);
    // There are two stores: a's row is added and b's row under the same key is quarantined.
    EXPECT_EQ(*first, (Summary{2, 1, 0, 1}));
    const auto stored = query("SELECT stable_photo_id, payload_sha256 FROM feedback_events_v3");
    // The second column of the single stored row is a's payload digest.
    const auto digestA = stored.substr(stored.find('|') + 1);
    EXPECT_EQ(stored.substr(0, stored.find('|')), "photo-from-a");
    // The ledger entry for the clash is marked as a conflict and carries a's digest.
    EXPECT_EQ(query("SELECT status, payload_sha256 FROM feedback_import_ledger"), "conflict|" + digestA);
    const auto conflict = query("SELECT existing_payload_sha256, incoming_payload_sha256, "
                                "incoming_payload_json LIKE '%photo-from-b%' FROM feedback_import_conflicts");
    EXPECT_TRUE(conflict.starts_with(digestA + "|")) << conflict;
    EXPECT_TRUE(conflict.ends_with("|1")) << conflict;

    // The same conflict again: counted again, stored once; an emptied
    // quarantined payload is filled in again.
    sqlite(databasePath(), "UPDATE feedback_import_conflicts SET incoming_payload_json = '{}'");
    // The repeat counts a's row as held and counts the conflict again. The test then checks that
    // it is still stored once and that its emptied payload is refilled.
    const auto second = import(sources);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (Summary{2, 0, 1, 1}));
    EXPECT_EQ(query("SELECT COUNT(*), incoming_payload_json LIKE '%photo-from-b%' FROM feedback_import_conflicts"),
              "1|1");
    EXPECT_EQ(query("SELECT COUNT(*) FROM feedback_events_v3"), "1");
}

// This store already holds an older build's first-generation rows under the
// placeholder store id; a declared source with exactly those rows claims them.
TEST_F(FeedbackImportTest, UnattributedRowsMoveToADeclaredSourceOnlyWhenExact) {
    const struct {
        const char* name;
        bool changeOneRow;
        std::string firstGenerationStores;
        Summary summary;
    } cases[] = {
        {"exact", false, "kelvora-legacy-prod-v1|2", Summary{1, 2, 2, 0}},
        {"one digest differs", true, "kelvora-legacy-prod-v1|2\nlegacy-source-unknown-v1|2", Summary{1, 4, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The destination is rebuilt from the old-schema fixture and reopened. Opening it leaves
        // its two first-generation rows under the placeholder id `legacy-source-unknown-v1`, as
        // the assertion below confirms.
        database.reset();
        fs::remove_all(databasePath().parent_path());
        fs::create_directories(databasePath().parent_path());
        test::buildFixture(databasePath(), "previous_schema_store.sql");
        database = openOrFail(Env::test);
        ASSERT_TRUE(database);
        ASSERT_EQ(query("SELECT COUNT(*) FROM feedback_events_v3 WHERE source_store_id = 'legacy-source-unknown-v1'"),
                  "2");

        const auto path = source(std::string("legacy-") + (c.changeOneRow ? "changed" : "exact") + ".sqlite");
        test::buildFixture(path, "previous_schema_store.sql");
        // Changing the rating in one payload changes its digest, so the source no longer matches
        // the held rows exactly.
        if (c.changeOneRow)
            sqlite(path, "UPDATE feedback_events SET payload_json = replace(payload_json, '\"rating\":0', "
                         "'\"rating\":1') WHERE feedback_id = 2");
        // When the rows match exactly, the declared id claims the two placeholder rows, which
        // count as held. When one differs, all four source rows are added under the declared id
        // and the placeholder rows stay.
        const auto summary = import({{path, "kelvora-legacy-prod-v1", "kelvora-cache", false}});
        ASSERT_TRUE(summary) << summary.error().description();
        EXPECT_EQ(*summary, c.summary);
        EXPECT_EQ(query("SELECT source_store_id, COUNT(*) FROM feedback_events_v3 WHERE source_table = "
                        "'feedback_events' GROUP BY 1 ORDER BY 1"),
                  c.firstGenerationStores);
        EXPECT_EQ(query("SELECT source_store_id, COUNT(*) FROM feedback_import_ledger WHERE source_table = "
                        "'feedback_events' GROUP BY 1 ORDER BY 1"),
                  c.firstGenerationStores);
    }
}

TEST_F(FeedbackImportTest, ReadSourceGivesItsDigestsAndPayloadState) {
    const auto path = source("old.sqlite");
    test::buildFixture(path, "previous_schema_store.sql");
    // The source is read without being imported, which exposes its rows, digests and conflicts
    // directly.
    const auto read = database->readSourceFeedback({path, std::nullopt, "old", false});
    ASSERT_TRUE(read) << read.error().description();
    ASSERT_EQ(read->rows.size(), 4u);
    EXPECT_EQ(read->rows[0].sourceTable, "feedback_events");
    EXPECT_EQ(read->rows[0].sourceEventID, "1");
    // Rows of the first-generation table come first. The second-generation rows follow in order of
    // their sequence.
    EXPECT_EQ(read->rows[2].sourceEventID, "evt-1");  // second generation by its sequence
    EXPECT_EQ(read->sourceSchemaVersion, 3);
    EXPECT_EQ(read->databaseSHA256, test::fileSHA256(path));
    EXPECT_EQ(read->databaseBytes, static_cast<std::int64_t>(fs::file_size(path)));
    // The payload-state digest covers the text that `payloadStateText` builds from both the rows
    // and the conflicts.
    EXPECT_EQ(read->payloadStateSHA256, sha256Hex(payloadStateText(read->rows, read->conflicts)));
    ASSERT_EQ(read->conflicts.size(), 1u);
    // The source's conflicts table has no payload column, so the incoming payload is read as
    // absent.
    EXPECT_FALSE(read->conflicts[0].incomingPayloadJSON.has_value());
}

}  // namespace
}  // namespace import_ai_feedback_import_test
}  // namespace kelvora
