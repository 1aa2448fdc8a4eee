/*
 * Tests the analysis database's row rules through its public calls and by reading the SQLite file
 * with the sqlite command-line helper. Analysis saves must carry an exactly verified identity,
 * replace earlier rows for the same identity, and load back or report a payload that no longer
 * decodes. Clearing the analysis cache leaves feedback intact. Feedback saves need every
 * provenance field, write the event together with a "local" ledger row, reject repeats without
 * leaving partial rows, and fail on read when a stored payload no longer matches its digest. Two
 * fixture-free tests cover legacy row ordering and the payload-state text that the derived store
 * ID hashes.
 */
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis_database_test_support.h"
#include "base/sha256.h"
#include "engine/analysis/import_ai_analysis_database.h"

namespace kelvora {
namespace import_ai_analysis_rows_test {
namespace {

namespace fs = std::filesystem;
using Env = ImportAIFeedbackEnvironment;
using Case = ImportAIAnalysisDatabaseError::Case;
using test::sqlite;

// Strips only trailing newlines, so the helper's "0\n" compares equal to "0", while a multi-row
// result keeps its inner newlines and so fails an exact single-value comparison.
std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

class AnalysisRowsTest : public test::AnalysisDatabaseTest {
protected:
    void SetUp() override {
        database = openOrFail(Env::test);
        // Asserting here ends the test before any body can dereference a null database.
        ASSERT_TRUE(database);
    }
    // Returns the count as the text the sqlite helper prints, for example "1", so comparisons are
    // made against strings.
    std::string count(const std::string& table) {
        return trimmed(sqlite(databasePath(), "SELECT COUNT(*) FROM " + table));
    }
    std::unique_ptr<ImportAIAnalysisDatabase> database;
};

// Each case starts from a verified analysis and breaks one part of its identity; all of them must
// fail with the same message. The upper-case case is still 64 characters long (63 'd' plus 'D'),
// so it is rejected for case, not length.
TEST_F(AnalysisRowsTest, SaveRefusesIdentitiesThatAreNotVerifiedExactly) {
    const struct {
        const char* name;
        std::function<void(ImportAIAnalysis&)> change;
    } cases[] = {
        {"no identity", [](ImportAIAnalysis& a) { a.cacheIdentity.reset(); }},
        {"unknown", [](ImportAIAnalysis& a) { a.cacheIdentity->identityStatus = ImportPhotoIdentityStatus::unknown; }},
        {"no status", [](ImportAIAnalysis& a) { a.cacheIdentity->identityStatus.reset(); }},
        {"other algorithm", [](ImportAIAnalysis& a) { a.cacheIdentity->identityAlgorithmVersion = "canonical-v2"; }},
        {"legacy photo id", [](ImportAIAnalysis& a) { a.cacheIdentity->photoID = "photo:abc"; }},
        {"upper-case digest", [](ImportAIAnalysis& a) { a.cacheIdentity->assetSHA256 = std::string(63, 'd') + "D"; }},
        {"63 digits", [](ImportAIAnalysis& a) { a.cacheIdentity->assetSHA256 = std::string(63, 'd'); }},
        {"no digest", [](ImportAIAnalysis& a) { a.cacheIdentity->assetSHA256.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto analysis = test::verifiedAnalysis("/photos/a.cr3");
        c.change(analysis);
        const auto saved = database->save(analysis);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().description(),
                  "AI analysis cache writes require a verified current identity and exact asset SHA.");
    }
    // Checked once after the loop, so none of the eight rejected saves may have left a row.
    EXPECT_EQ(count("analysis_cache_entries"), "0");
}

// Saving a second analysis with the same identity replaces the row instead of adding one: the
// count stays 1, and the columns and payload reflect the second save.
TEST_F(AnalysisRowsTest, SaveUpsertsLoadReadsClearEmpties) {
    auto first = test::verifiedAnalysis("/photos/a.cr3");
    const auto& identity = *first.cacheIdentity;
    // A missing row is a successful load holding an empty optional, not an error.
    ASSERT_TRUE(database->load(identity).value().has_value() == false);

    ASSERT_TRUE(database->save(first));
    // The copy keeps first's cacheIdentity, so both saves target the same cache key.
    auto second = first;
    second.sourcePath = "/photos/moved/a.cr3";
    second.status = ImportAIAnalysisStatus::degraded;
    second.modelVersion = "pack-2";
    ASSERT_TRUE(database->save(second));
    ASSERT_TRUE(database->flush());  // analysis saves reach the file in batches

    EXPECT_EQ(count("analysis_cache_entries"), "1");
    // modelVersion is not among the selected columns; its change is checked through the payload
    // and load comparisons below.
    EXPECT_EQ(trimmed(sqlite(databasePath(), "SELECT cache_key, photo_id, release_id, generation_id, scorer_version, "
                                             "preview_version, source_path, status FROM analysis_cache_entries")),
              identity.storageKey() + "|" + identity.photoID +
                  "|release-1|generation-1|scorer-1|preview-1|/photos/moved/a.cr3|degraded");
    const auto payload = trimmed(sqlite(databasePath(), "SELECT payload_json FROM analysis_cache_entries"));
    EXPECT_EQ(payload, second.encoded().value());
    const auto loaded = database->load(identity);
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ(**loaded, second);

    // A feedback event is stored before clearing so that the counts below show both analysis
    // tables emptied while the event and ledger tables each keep their one row.
    ASSERT_TRUE(database->saveFeedback(test::contractEvent("e1", 1)));
    ASSERT_TRUE(database->clearAnalysisCache());
    EXPECT_FALSE(database->load(identity).value().has_value());
    EXPECT_EQ(count("analysis_cache_entries"), "0");
    EXPECT_EQ(count("analyses"), "0");
    EXPECT_EQ(count("feedback_events_v3"), "1");
    EXPECT_EQ(count("feedback_import_ledger"), "1");
}

// The save is flushed first so that the row exists in the file for the direct UPDATE; a payload
// whose sourcePath is a number must then make load fail with payloadCodingFailed rather than
// return a row.
TEST_F(AnalysisRowsTest, AStoredPayloadThatNoLongerDecodesIsReported) {
    const auto analysis = test::verifiedAnalysis("/photos/a.cr3");
    ASSERT_TRUE(database->save(analysis));
    ASSERT_TRUE(database->flush());
    sqlite(databasePath(), "UPDATE analysis_cache_entries SET payload_json = '{\"sourcePath\": 3}'");
    const auto loaded = database->load(*analysis.cacheIdentity);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, Case::payloadCodingFailed);
}

// Empty strings are rejected just like absent optionals; after all nine failures both feedback
// tables must still be empty.
TEST_F(AnalysisRowsTest, SaveFeedbackRequiresEveryProvenanceField) {
    const struct {
        const char* name;
        std::function<void(ImportAIFeedbackEvent&)> change;
    } cases[] = {
        {"empty ranker version", [](ImportAIFeedbackEvent& e) { e.rankerVersion = ""; }},
        {"no position", [](ImportAIFeedbackEvent& e) { e.positionBefore.reset(); }},
        {"no event id", [](ImportAIFeedbackEvent& e) { e.eventID.reset(); }},
        {"empty session", [](ImportAIFeedbackEvent& e) { e.sessionID = ""; }},
        {"no sequence", [](ImportAIFeedbackEvent& e) { e.eventSequence.reset(); }},
        {"no environment", [](ImportAIFeedbackEvent& e) { e.environment.reset(); }},
        {"no prediction", [](ImportAIFeedbackEvent& e) { e.predictionBefore.reset(); }},
        {"no origin", [](ImportAIFeedbackEvent& e) { e.decisionOrigin.reset(); }},
        {"empty burst", [](ImportAIFeedbackEvent& e) { e.burstID = ""; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto event = test::contractEvent("e1", 1);
        c.change(event);
        const auto saved = database->saveFeedback(event);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().description(), "AI feedback event is missing Phase 1 provenance fields.");
    }
    EXPECT_EQ(count("feedback_events_v3"), "0");
    EXPECT_EQ(count("feedback_import_ledger"), "0");
}

// Built with sequence 7, the event appears as both source_event_order and event_sequence, and its
// event ID also serves as source_event_id.
TEST_F(AnalysisRowsTest, ALocalEventIsWrittenWithItsLedgerRow) {
    const auto event = test::contractEvent("e1", 7);
    ASSERT_TRUE(database->saveFeedback(event));
    const auto storeID = database->localStoreID().value();
    EXPECT_EQ(trimmed(sqlite(databasePath(),
                             "SELECT source_store_id, source_table, source_event_id, source_event_order, event_id, "
                             "session_id, event_sequence, environment, stable_photo_id, cache_revision_key, "
                             "created_at FROM feedback_events_v3")),
              storeID + "|feedback_events_v3|e1|7|e1|session-a|7|test|photo-e1|cache-key-e1|" +
                  event.createdAt.iso8601());
    // Digest and JSON come back in one line and are split at the first '|', which works because a
    // hex digest contains no '|'. The digest must match the stored JSON bytes, and those bytes
    // must decode back to the saved event.
    const auto row = trimmed(sqlite(databasePath(), "SELECT payload_sha256 || '|' || payload_json FROM feedback_events_v3"));
    const auto bar = row.find('|');
    EXPECT_EQ(row.substr(0, bar), sha256Hex(row.substr(bar + 1)));
    EXPECT_EQ(ImportAIFeedbackEvent::decode(row.substr(bar + 1)).value(), event);
    // The ledger row repeats the event row's digest and is marked "local".
    EXPECT_EQ(trimmed(sqlite(databasePath(), "SELECT source_store_id, source_table, source_event_id, payload_sha256, "
                                             "status FROM feedback_import_ledger")),
              storeID + "|feedback_events_v3|e1|" + row.substr(0, bar) + "|local");

    // The row reads back through the readers unchanged.
    const auto rows = database->readFeedbackRows(true);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].event, event);
    EXPECT_EQ((*rows)[0].sourceStoreID, storeID);
}

// One case reuses the event ID with a new sequence; the other reuses the session and sequence
// under a new ID. Both must fail as queryFailed.
TEST_F(AnalysisRowsTest, ARepeatedEventLeavesNoTrace) {
    ASSERT_TRUE(database->saveFeedback(test::contractEvent("e1", 1)));
    const struct {
        const char* name;
        ImportAIFeedbackEvent event;
    } cases[] = {
        {"same event id", test::contractEvent("e1", 2)},
        {"same session and sequence", test::contractEvent("e2", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = database->saveFeedback(c.event);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, Case::queryFailed);
        EXPECT_EQ(count("feedback_events_v3"), "1");
        // An exact "local" shows that the ledger still holds one row; a leftover row from the
        // failed save would add a second line.
        EXPECT_EQ(trimmed(sqlite(databasePath(), "SELECT status FROM feedback_import_ledger")), "local");
    }
    // A later event still goes in: the failed transaction was rolled back.
    EXPECT_TRUE(database->saveFeedback(test::contractEvent("e3", 3)));
}

// The text is changed without updating payload_sha256, so the read must fail and name the table
// and source event.
TEST_F(AnalysisRowsTest, AnEditedPayloadFailsEveryReader) {
    ASSERT_TRUE(database->saveFeedback(test::contractEvent("e1", 1)));
    sqlite(databasePath(), "UPDATE feedback_events_v3 SET payload_json = replace(payload_json, 'photo-e1', 'photo-xx')");
    const auto rows = database->readFeedbackRows(true);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().description(), "AI SQLite failed: feedback_events_v3 payload digest mismatch for source event e1");
}

// Rows sort by table name, then by order ascending, with absent orders last, then by ID. In
// feedback_events, 9 comes before 10, so the order is numeric, not string. In feedback_events_v2
// the result is z(-5), a(1), b(1), then a with no order.
TEST(FeedbackRowOrder, LegacyRowsSortByTableThenOrderThenID) {
    const auto row = [](std::string table, std::optional<std::int64_t> order, std::string id) {
        SourceFeedbackRow r;
        r.sourceTable = std::move(table);
        r.sourceEventOrder = order;
        r.sourceEventID = std::move(id);
        return r;
    };
    std::vector<SourceFeedbackRow> rows = {
        row("feedback_events_v2", 1, "b"),      row("feedback_events_v2", std::nullopt, "a"),
        row("feedback_events", 10, "10"),       row("feedback_events_v2", 1, "a"),
        row("feedback_events", 9, "9"),         row("feedback_events_v2", -5, "z"),
    };
    sortLegacyFeedbackRows(rows);
    std::vector<std::string> order;
    for (const auto& r : rows) order.push_back(r.sourceTable + ":" + r.sourceEventID);
    EXPECT_EQ(order, (std::vector<std::string>{"feedback_events:9", "feedback_events:10", "feedback_events_v2:z",
                                               "feedback_events_v2:a", "feedback_events_v2:b", "feedback_events_v2:a"}));
    EXPECT_FALSE(rows.back().sourceEventOrder.has_value());  // absent order sorts last
}

// In payloadStateText each string field is prefixed with its length in bytes: an empty store ID
// gives "0:", and "store-é" gives 8 because é takes two bytes in UTF-8. Digests carry no prefix.
// derivedSourceStoreID hashes the same layout without the prefixes and prepends a fixed label.
// Empty inputs give an empty text.
TEST(FeedbackRowText, PayloadStateAndDerivedStoreID) {
    SourceFeedbackRow row;
    row.sourceTable = "feedback_events";
    row.sourceEventID = "1";
    row.payloadSHA256 = std::string(64, 'a');
    SourceFeedbackConflictRow conflict{"store-é", "feedback_events_v2", "e9", std::string(64, 'b'),
                                       std::string(64, 'c'), std::nullopt};
    EXPECT_EQ(payloadStateText({row}, {conflict}),
              "event|0:|15:feedback_events|1:1|" + std::string(64, 'a') + "\nconflict|8:store-é|18:feedback_events_v2|2:e9|" +
                  std::string(64, 'b') + "|" + std::string(64, 'c'));
    EXPECT_EQ(payloadStateText({}, {}), "");
    EXPECT_EQ(derivedSourceStoreID({row}, {conflict}),
              "derived-feedback-store-v1-" +
                  sha256Hex("event||feedback_events|1|" + std::string(64, 'a') + "\nconflict|store-é|feedback_events_v2|e9|" +
                            std::string(64, 'b') + "|" + std::string(64, 'c')));
}

}  // namespace
}  // namespace import_ai_analysis_rows_test
}  // namespace kelvora
