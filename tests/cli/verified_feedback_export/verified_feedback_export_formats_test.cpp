// The byte forms of the export: output lines, manifest digests and error texts.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>

#include "export_fixtures.h"

namespace kelvora::test::verified_export {
namespace verified_feedback_export_formats_test {
namespace {

// createdAt is the only input that varies, which lets the golden test pin the number formatting on
// it. Both the event ID and sourceEventID are "e1".
ImportAIVerifiedFeedbackV2Record minimalRecord(double createdAt) {
    ImportAIFeedbackEvent event;
    event.sourceCacheKey = "k";
    event.sourcePath = "/p/a.jpg";
    event.decision = ImportAIUserDecision::rated;
    event.rating = 2;
    event.createdAt = Date{createdAt};
    event.environment = ImportAIFeedbackEnvironment::prod;
    event.eventID = "e1";
    event.identityStatus = ImportPhotoIdentityStatus::verified;
    ImportAIVerifiedFeedbackV2Record record;
    record.sourceTable = "feedback_events_v3";
    record.sourceEventID = "e1";
    record.assetSHA256 = hex64('a');
    record.event = event;
    return record;
}

TEST(VerifiedExportFormats, GoldenLineHasSortedKeysEscapedSlashesAndExactNumbers) {
    // 0.1 checks the shortest decimal that round-trips, and 7e8 checks that a whole-valued double
    // is written as the plain integer 700000000, with no fraction or exponent.
    auto content = Exporter::encodeOutputLines({minimalRecord(0.1), minimalRecord(7e8)});
    ASSERT_TRUE(content.has_value());
    const std::string a = hex64('a');
    // Keys are sorted at both levels and "/" is written as "\/". The fields minimalRecord never
    // sets, such as picked, rejected and identityAlgorithmVersion, still appear with their default
    // values.
    const std::string golden =
        R"({"assetSHA256":")" + a +
        R"(","event":{"createdAt":0.1,"decision":"rated","environment":"prod","eventID":"e1","identityStatus":"verified","picked":false,"rating":2,"rejected":false,"sourceCacheKey":"k","sourcePath":"\/p\/a.jpg"},"identityAlgorithmVersion":"canonical-visual-rgba8-v3","identityStatus":"verified","schemaVersion":2,"sourceEventID":"e1","sourceTable":"feedback_events_v3"})";
    const std::string second = R"("createdAt":700000000,)";
    EXPECT_EQ(content->substr(0, content->find('\n')), golden);
    EXPECT_NE(content->find(second), std::string::npos) << *content;
    // Two records give exactly two newlines, and the last byte is a newline, so every line, the
    // last one included, is terminated.
    EXPECT_EQ(std::count(content->begin(), content->end(), '\n'), 2);
    EXPECT_EQ(content->back(), '\n');
    // Each line reads back as the record it came from.
    auto parsed = json::parse(content->substr(0, content->find('\n')));
    ASSERT_TRUE(parsed.has_value());
    // The first line parsed back must compare equal to the record it was built from.
    auto record = ImportAIVerifiedFeedbackV2Record::fromJson(*parsed);
    ASSERT_TRUE(record.has_value()) << record.error().message;
    EXPECT_EQ(*record, minimalRecord(0.1));
    // No record: an empty file.
    EXPECT_EQ(*Exporter::encodeOutputLines({}), "");
}

// The lines are written from each event's field-ordered form; they must be
// the bytes of the record's sorted form, whichever chunk a line falls in.
TEST(VerifiedExportFormats, LinesEqualTheSortedRecordsAcrossChunks) {
    std::vector<ImportAIVerifiedFeedbackV2Record> records;
    std::string expected;
    // Two of every three paths carry a quote and a tab, and every third path is non-ASCII. Odd n
    // adds aiScore 1/(n+3), so n=1 gives 0.25, and every fifth n adds a prediction. createdAt =
    // 0.25 * n stays exact in binary, so n=2 gives 0.5.
    for (int n = 0; n < 9000; ++n) {
        auto record = minimalRecord(0.25 * n);
        record.sourceEventID = "e/" + std::to_string(n);
        record.event.sourcePath = n % 3 ? "/card/\"quoted\"\tname-" + std::to_string(n) + ".NEF" : "/card/é/ü.jpg";
        if (n % 2) record.event.aiScore = 1.0 / (n + 3);
        if (n % 5 == 0) record.event.predictionBefore = ImportAIPredictionSnapshot{
                            ImportAISuggestionStatus::keeperCandidate, 0.5, 2, "b/1", "m", "r", "g"};
        // The expected bytes come from the value route, toJson and then write with escaped
        // slashes, which the piece route must match byte for byte.
        expected += *json::write(record.toJson(), {.escapeSlashes = true}) + "\n";
        records.push_back(std::move(record));
    }
    auto pieces = Exporter::encodeOutputPieces(records);
    ASSERT_TRUE(pieces.has_value());
    EXPECT_FALSE(pieces->empty());
    std::string joined;
    for (const auto& piece : *pieces) joined += piece;
    // Joining the pieces and the single-string encoder must both give the same bytes as the value
    // route.
    EXPECT_EQ(joined, expected);
    EXPECT_EQ(*Exporter::encodeOutputLines(records), expected);
}

// Lines are written straight from the fields; every present or absent field,
// and every awkward value, must give the record's sorted bytes, and what the
// writer refuses must fail as the value route does.
TEST(VerifiedExportFormats, LinesFromTheFieldsEqualTheSortedRecord) {
    // Every optional field is present here. The negative rank, the non-ASCII model version, the
    // slash in the burst ID and a score of 1e-7, which needs an exponent, each test one formatting
    // path.
    auto full = [] {
        ImportAIVerifiedFeedbackV2Record record;
        record.sourceTable = "feedback_events_v3";
        record.sourceEventID = "event-7";
        record.assetSHA256 = assetSHA(7);
        record.event = makeEvent(7);
        record.event.aiRankInBurst = -3;
        record.event.aiBurstID = "burst/7";
        record.event.aiModelVersion = "m\u00e9";
        record.event.predictionBefore = ImportAIPredictionSnapshot{ImportAISuggestionStatus::lowConfidence, 1e-7, 4,
                                                                   "b", "v", "r", "g"};
        return record;
    };
    using Change = std::function<void(ImportAIVerifiedFeedbackV2Record&)>;
    // The large integral date is 2^53, the point beyond which doubles stop holding every integer,
    // so its integral form must still match the value route.
    std::vector<std::pair<std::string, Change>> cases = {
        {"every field", [](auto&) {}},
        {"minimal", [](auto& r) { r = minimalRecord(0.1); }},
        {"empty prediction", [](auto& r) { r.event.predictionBefore = ImportAIPredictionSnapshot{}; }},
        {"control characters and quotes", [](auto& r) { r.event.sourceCacheKey = "a\"b\\c\n\x01\x1f/"; }},
        {"path that is not UTF-8", [](auto& r) { r.event.sourcePath = "/card/\xff\xfe%.jpg"; }},
        {"numbers", [](auto& r) {
             // Negative zero must come out exactly as the value route writes it.
             r.event.createdAt = Date{-0.0};
             // 5e-324 is the smallest positive subnormal double.
             r.event.aiScore = 5e-324;
             // The minimum int64 has no positive counterpart, so it cannot be formatted by
             // negating it.
             r.event.rating = std::numeric_limits<std::int64_t>::min();
             r.event.eventSequence = std::numeric_limits<std::int64_t>::max();
             r.event.predictionBefore->score = 1e300;
         }},
        {"large integral date", [](auto& r) { r.event.createdAt = Date{9007199254740992.0}; }},
    };
    // These 21 keys each become one extra case below, each dropping one key from an otherwise full
    // record.
    const std::vector<std::string_view> optionalKeys = {
        "aiSuggestion", "aiScore", "aiRankInBurst", "aiBurstID", "aiModelVersion", "environment", "sessionID",
        "eventID", "photoID", "burstID", "modelReleaseID", "modelGenerationID", "scorerVersion", "rankerVersion",
        "predictionBefore", "positionBefore", "decisionOrigin", "eventSequence", "identityStatus",
        "identityAlgorithmVersion", "assetSHA256"};
    for (std::string_view key : optionalKeys) {
        // Each optional field left out on its own, through the event's own form.
        cases.emplace_back("without " + std::string(key), [key](auto& r) {
            // The key is removed from the event's JSON and the event decoded again, so fromJson
            // has to accept the field's absence.
            auto object = r.event.toJson();
            object.erase(std::string(key));
            auto event = ImportAIFeedbackEvent::fromJson(nlohmann::json(object));
            // An ASSERT inside the lambda only returns from the lambda. The failure is still
            // recorded, but the case then runs on the unchanged record.
            ASSERT_TRUE(event.has_value()) << key;
            r.event = *event;
        });
    }
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        auto record = full();
        change(record);
        // The buffer starts as "kept" to prove that appendOutputLine appends to it instead of
        // replacing it.
        std::string line = "kept";
        ASSERT_TRUE(Exporter::appendOutputLine(line, record).has_value());
        EXPECT_EQ(line, "kept" + *json::write(record.toJson(), {.escapeSlashes = true}) + "\n");
    }
    // Refused values: the same error as before, nothing appended.
    std::vector<std::pair<std::string, Change>> refused = {
        {"non-finite score", [](auto& r) { r.event.aiScore = std::numeric_limits<double>::infinity(); }},
        {"non-finite prediction score", [](auto& r) { r.event.predictionBefore->score = std::nan(""); }},
        {"session that is not UTF-8", [](auto& r) { r.event.sessionID = "\xc3"; }},
    };
    // Infinity and NaN are refused as non-finite, and a lone 0xC3 byte is an unfinished UTF-8
    // sequence.
    for (const auto& [name, change] : refused) {
        SCOPED_TRACE(name);
        auto record = full();
        change(record);
        std::string line = "kept";
        auto appended = Exporter::appendOutputLine(line, record);
        ASSERT_FALSE(appended.has_value());
        // A refused record leaves the buffer exactly as it was, with no partial line.
        EXPECT_EQ(line, "kept");
        // The error text names the record's sourceEventID, here event-7.
        EXPECT_TRUE(appended.error().text.starts_with("could not encode verified feedback for source event event-7: "))
            << appended.error().text;
        // The value route refuses the same record, so both routes fail on the same inputs.
        EXPECT_FALSE(json::write(record.toJson(), {.escapeSlashes = true}).has_value());
    }
}

TEST(VerifiedExportFormats, AbsentFileEvidenceHasThreeKeysAndAFixedDigest) {
    // Absent evidence carries no byte count and no digest.
    ImportAIVerifiedFeedbackV2StoreFileEvidence absent{"wal", "import-ai.sqlite-wal", false, std::nullopt, std::nullopt};
    // Unset optional fields are omitted rather than written as null, which leaves three keys.
    EXPECT_EQ(*json::write(absent.toJson()), R"({"component":"wal","filename":"import-ai.sqlite-wal","present":false})");
    ImportAIVerifiedFeedbackV2StoreFileEvidence present{"database", "import-ai.sqlite", true, 12, hex64('b')};
    const ImportAIVerifiedFeedbackV2StoreManifest manifest{present, absent};
    // The manifest digest is the SHA-256 of the compact array of entries in their given order,
    // with the keys inside each entry sorted, so byteCount comes before component.
    const std::string bytes = R"([{"byteCount":12,"component":"database","filename":"import-ai.sqlite","present":true,"sha256":")" +
                              hex64('b') +
                              R"("},{"component":"wal","filename":"import-ai.sqlite-wal","present":false}])";
    EXPECT_EQ(Exporter::manifestSHA256(manifest), sha256Hex(bytes));
    // Decoding needs every key but the two optional ones.
    EXPECT_EQ(*ImportAIVerifiedFeedbackV2StoreFileEvidence::fromJson(absent.toJson()), absent);
    // An object with only "component" lacks the required filename and present keys, so decoding it
    // fails.
    EXPECT_FALSE(ImportAIVerifiedFeedbackV2StoreFileEvidence::fromJson(nlohmann::json{{"component", "wal"}}));
}

TEST(VerifiedExportFormats, SummaryRoundTripsWithItsTwentyNineKeys) {
    ImportAIVerifiedFeedbackV2Summary summary;
    summary.databasePath = "/home/a/.local/share/Kelvora/AIData/import-ai.sqlite";
    summary.outputPath = "/home/a/out.jsonl";
    summary.scannedEvents = 4;
    summary.exportedEvents = 1;
    summary.legacyEvents = 3;
    summary.sourceStoreManifestBefore = {{"database", "import-ai.sqlite", true, 1, hex64('c')}};
    const auto object = summary.toJson();
    // This summary, with several fields left at their defaults, still has all 29 keys, which shows
    // unset fields are written rather than dropped.
    EXPECT_EQ(object.size(), 29u);
    EXPECT_EQ(*ImportAIVerifiedFeedbackV2Summary::fromJson(object), summary);
    const std::string line = summary.encodedLine();
    // The encoded summary must fit on one line with no embedded newline.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find(R"("outputPath":"\/home\/a\/out.jsonl")"), std::string::npos);
    // ambiguousEvents comes before databasePath because keys are written in sorted order.
    EXPECT_LT(line.find("\"ambiguousEvents\""), line.find("\"databasePath\""));
}

TEST(VerifiedExportFormats, ElevenErrorTexts) {
    using E = ExportError;
    // Each of the eleven error constructors must produce its exact description, with any message
    // or path appended after the colon.
    const std::vector<std::pair<E, std::string>> cases = {
        {E::databaseMissing("/d/x.sqlite"), "Feedback database does not exist: /d/x.sqlite"},
        {E::unsafeProductStoreOutput("/Users/a/Library/Logs/Kelvora/x.jsonl", "Logs/Kelvora"),
         "Export output is inside protected Kelvora product state (Logs/Kelvora): /Users/a/Library/Logs/Kelvora/x.jsonl"},
        {E::openFailed("m"), "Could not open feedback database read-only: m"},
        {E::queryFailed("m"), "Could not read verified feedback: m"},
        {E::snapshotCreationFailed("m"), "Could not create private feedback snapshot: m"},
        {E::snapshotIntegrityFailed("m"), "Feedback snapshot failed byte-exact integrity validation: m"},
        {E::snapshotCleanupFailed("m"), "Could not remove private feedback snapshot: m"},
        {E::secureOutputWriteFailed("m"), "Could not write verified feedback through the secure output path: m"},
        {E::installedProductionRequired(),
         "Verified feedback v2 export requires the exact installed production /opt/kelvora/bin/kelvora process and "
         "its canonical product database."},
        {E::unsafePathCollision(), "Export output resolves to the feedback database or one of its SQLite sidecars."},
        {E::databaseChangedDuringExport(), "Feedback database or a SQLite sidecar changed during the read-only export."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
    // posixFailure writes the step, then the errno in brackets, then the system message for that
    // errno.
    EXPECT_EQ(Exporter::posixFailure("open root directory", 13), "open root directory [13] Permission denied");
}

}  // namespace
}  // namespace verified_feedback_export_formats_test
}  // namespace kelvora::test::verified_export
