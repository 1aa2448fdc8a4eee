/*
 * Pins down the JSON form of ImportAIFeedbackEvent. It checks the exact bytes for required fields,
 * key order and enum spellings, and bit-exact round trips of dates. It also checks strict
 * rejection of malformed objects in fromJson and equality and hashing rules. The largest test runs
 * many texts through four readers and requires them to agree: decode, decodeGeneral, decodeInto
 * and the stored-form fast path decodeStoredForm. They must produce the same event or the same
 * error text, and the fast path must accept exactly the texts marked direct.
 */
#include "engine/core/import_ai_feedback_event.h"
#include "engine/core/import_ai_feedback_event_decoding.h"

#include <cstring>
#include <limits>
#include <unordered_set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelvora {
namespace import_ai_feedback_event_test {
namespace {

using nlohmann::json;

// Fills only the fields that always appear in the encoding; its bytes are spelled out in full by
// RequiredOnlyEventEncodesToExactBytes.
ImportAIFeedbackEvent requiredOnly() {
    ImportAIFeedbackEvent e;
    e.sourceCacheKey = "cache-revision-v2:k";
    e.sourcePath = "/photos/a.nef";
    e.decision = ImportAIUserDecision::aiTopPicked;
    e.rating = 0;
    e.picked = true;
    e.rejected = false;
    e.createdAt = Date{787000000.123456};
    return e;
}

// Sets every optional field, including a fully populated snapshot, so encodings from it exercise
// every key. positionBefore 0 and rating 4 test values that are present but small, and assetSHA256
// is a 64-character hex-length string.
ImportAIFeedbackEvent everyField() {
    auto e = requiredOnly();
    e.decision = ImportAIUserDecision::rated;
    e.rating = 4;
    e.aiSuggestion = ImportAISuggestionStatus::lowConfidence;
    e.aiScore = 61.75;
    e.aiRankInBurst = 3;
    e.aiBurstID = "burst-a";
    e.aiModelVersion = "m";
    e.environment = ImportAIFeedbackEnvironment::test;
    e.sessionID = "session";
    e.eventID = "0b1c9a5e-4a43-4c55-9a3b-5a35d8e5e0d1";
    e.photoID = "qv-photo-v3:x";
    e.burstID = "burst-b";
    e.modelReleaseID = "r";
    e.modelGenerationID = "g";
    e.scorerVersion = "s";
    e.rankerVersion = "k";
    e.predictionBefore = ImportAIPredictionSnapshot{ImportAISuggestionStatus::strongCandidate, 0.5, 1, "b", "m", "r", "g"};
    e.positionBefore = 0;
    e.decisionOrigin = ImportAIDecisionOrigin::cameraProtected;
    e.eventSequence = 7;
    e.identityStatus = ImportPhotoIdentityStatus::verified;
    e.identityAlgorithmVersion = "canonical-visual-rgba8-v3";
    e.assetSHA256 = std::string(64, 'c');
    return e;
}

// Absent optionals produce no key at all, not null. createdAt is written as bare seconds with its
// fraction, and the decision uses its snake-case string.
TEST(ImportAIFeedbackEventTest, RequiredOnlyEventEncodesToExactBytes) {
    auto bytes = requiredOnly().encoded();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes,
              R"({"sourceCacheKey":"cache-revision-v2:k","sourcePath":"/photos/a.nef","decision":"ai_top_picked",)"
              R"("rating":0,"picked":true,"rejected":false,"createdAt":787000000.123456})");
}

TEST(ImportAIFeedbackEventTest, KeysFollowFieldOrder) {
    const std::vector<std::string> fieldOrder = {
        "sourceCacheKey", "sourcePath", "decision", "rating", "picked", "rejected", "aiSuggestion", "aiScore",
        "aiRankInBurst", "aiBurstID", "aiModelVersion", "createdAt", "environment", "sessionID", "eventID",
        "photoID", "burstID", "modelReleaseID", "modelGenerationID", "scorerVersion", "rankerVersion",
        "predictionBefore", "positionBefore", "decisionOrigin", "eventSequence", "identityStatus",
        "identityAlgorithmVersion", "assetSHA256"};
    // parseOrdered keeps keys in text order; a plain json object would sort them and hide any
    // ordering error.
    auto parsed = kelvora::json::parseOrdered(everyField().encoded().value());
    ASSERT_TRUE(parsed.has_value());
    std::vector<std::string> keys;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, fieldOrder);

    std::vector<std::string> snapshotKeys;
    const auto& snapshot = parsed->at("predictionBefore");
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) snapshotKeys.push_back(it.key());
    // The snapshot has its own fixed key order, separate from the event's.
    EXPECT_EQ(snapshotKeys, (std::vector<std::string>{"suggestion", "score", "rankInBurst", "burstID", "modelVersion",
                                                       "releaseID", "generationID"}));
    // decisionOrigin and environment are written as camel-case names, while decision uses snake
    // case, so each enum has its own spelling table.
    EXPECT_EQ((*parsed)["decisionOrigin"], "cameraProtected");
    EXPECT_EQ((*parsed)["environment"], "test");
}

TEST(ImportAIFeedbackEventTest, RoundTripsExactlyIncludingDates) {
    // EXPECT_EQ on the decoded double demands a bit-exact round trip. For example, 0.1 + 0.2 is
    // 0.30000000000000004, and writing it as 0.3 would fail. The negative and 1e-9 values check
    // sign and exponent handling.
    for (double seconds : {787000000.123456, -31.0000001, 0.1 + 0.2, 1e-9, 978307200.5}) {
        SCOPED_TRACE(seconds);
        auto e = everyField();
        e.createdAt = Date{seconds};
        auto decoded = ImportAIFeedbackEvent::decode(e.encoded().value());
        ASSERT_TRUE(decoded.has_value()) << decoded.error().description();
        EXPECT_EQ(*decoded, e);
        EXPECT_EQ(decoded->createdAt.secondsSinceReferenceDate, seconds);
        // Re-encoding the decoded event must reproduce the original bytes, not just an equal
        // event.
        EXPECT_EQ(decoded->encoded().value(), e.encoded().value());
    }
    auto r = requiredOnly();
    EXPECT_EQ(ImportAIFeedbackEvent::decode(r.encoded().value()).value(), r);
}

// An empty snapshot is kept as {} and decodes as present-but-empty, not as absent. The search
// string also shows that it follows createdAt directly when the optionals between them are absent.
TEST(ImportAIFeedbackEventTest, EmptySnapshotIsAnEmptyObject) {
    auto e = requiredOnly();
    e.predictionBefore = ImportAIPredictionSnapshot{};
    auto bytes = e.encoded().value();
    EXPECT_NE(bytes.find(R"("createdAt":787000000.123456,"predictionBefore":{}})"), std::string::npos) << bytes;
    auto decoded = ImportAIFeedbackEvent::decode(bytes);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_TRUE(decoded->predictionBefore.has_value());
    EXPECT_EQ(*decoded, e);
}

TEST(ImportAIFeedbackEventTest, DecodingIsStrict) {
    // Every case below starts from the required-only object and changes one key, so each failure
    // has a single cause.
    const json base = json::parse(requiredOnly().encoded().value());
    auto with = [&](const char* key, json value) {
        json o = base;
        o[key] = std::move(value);
        return o;
    };
    auto without = [&](const char* key) {
        json o = base;
        o.erase(key);
        return o;
    };
    // Rejections include wrong JSON types, case-mismatched enum strings, fractional integers and
    // ISO text for createdAt, which must be a number.
    const std::pair<const char*, json> failing[] = {
        {"no createdAt", without("createdAt")},
        {"no decision", without("decision")},
        {"null picked", with("picked", nullptr)},
        {"rating as text", with("rating", "3")},
        {"rating with fraction", with("rating", 3.5)},
        {"decision case name", with("decision", "aiTopPicked")},
        {"decision upper case", with("decision", "Picked")},
        {"unknown environment", with("environment", "staging")},
        {"environment as number", with("environment", 1)},
        {"unknown origin", with("decisionOrigin", "manual")},
        {"unknown identity status", with("identityStatus", "VERIFIED")},
        {"sequence as text", with("eventSequence", "1")},
        {"snapshot not an object", with("predictionBefore", json::array())},
        {"snapshot bad suggestion", with("predictionBefore", {{"suggestion", "great"}})},
        {"createdAt as ISO text", with("createdAt", "2026-12-12T00:00:00Z")},
    };
    for (const auto& [what, object] : failing) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(ImportAIFeedbackEvent::fromJson(object).has_value());
    }
    // A top-level array is rejected before any field is read.
    EXPECT_FALSE(ImportAIFeedbackEvent::fromJson(json::array()).has_value());

    // fromJson treats null for an optional as absent and ignores unknown keys. The stored-form
    // reader rejects both; see the null optional and unknown key cases below.
    auto lenient = ImportAIFeedbackEvent::fromJson(with("environment", nullptr));
    ASSERT_TRUE(lenient.has_value());
    EXPECT_FALSE(lenient->environment.has_value());
    auto extra = ImportAIFeedbackEvent::fromJson(with("futureField", {{"x", 1}}));
    ASSERT_TRUE(extra.has_value());
    EXPECT_EQ(*extra, requiredOnly());

    // Fields 1 to 12 only: everything after them is absent.
    json firstTwelve = base;
    // aiScore is given the integer 3 and must decode as the double 3.0, so integral JSON numbers
    // are accepted for double fields.
    firstTwelve["aiSuggestion"] = "notSuggested";
    firstTwelve["aiScore"] = 3;
    firstTwelve["aiRankInBurst"] = 2;
    firstTwelve["aiBurstID"] = "b";
    firstTwelve["aiModelVersion"] = "m";
    auto decoded = ImportAIFeedbackEvent::fromJson(firstTwelve);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->aiScore, 3.0);
    // Fields after the twelfth, including snapshot and hash, stay empty when their keys are
    // missing.
    EXPECT_FALSE(decoded->environment || decoded->eventID || decoded->predictionBefore || decoded->assetSHA256);
}

// The direct reader of the stored form and the general parser must agree on
// every text: the same event (doubles to the bit) or the same error text.
TEST(ImportAIFeedbackEventTest, DirectAndGeneralReadingAgree) {
    const std::string full = everyField().encoded().value();
    const std::string minimal = requiredOnly().encoded().value();
    // The EXPECT_NE guards each substitution: if the pattern were not found, the case would
    // silently test the unmodified text.
    auto replaced = [](std::string text, std::string_view from, std::string_view to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    // Builds text with the real encoder, so these cases are in the exact stored form the fast path
    // is meant to accept.
    auto storedOf = [](auto change) {
        auto e = everyField();
        change(e);
        return e.encoded().value();
    };
    const std::string created = R"("createdAt":787000000.123456)";

    struct Case {
        const char* what;
        std::string text;
        bool direct;  // the stored form: read without the general parser
    };
    std::vector<Case> cases = {
        {"full", full, true},
        {"minimal", minimal, true},
        {"empty snapshot", storedOf([](auto& e) { e.predictionBefore = ImportAIPredictionSnapshot{}; }), true},
        {"partial snapshot", storedOf([](auto& e) {
             e.predictionBefore = ImportAIPredictionSnapshot{};
             e.predictionBefore->score = 0.25;
             e.predictionBefore->burstID = "b";
         }),
         true},
        {"every decision and origin", storedOf([](auto& e) {
             e.decision = ImportAIUserDecision::unrejected;
             e.decisionOrigin = ImportAIDecisionOrigin::legacyUnclassified;
             e.environment = ImportAIFeedbackEnvironment::legacy;
             e.identityStatus = ImportPhotoIdentityStatus::ambiguous;
         }),
         true},
        {"escapes the writer uses", storedOf([](auto& e) { e.sourceCacheKey = "q\"b\\s/n\nt\tr\rb\bf\f"; }), true},
        {"UTF-8 path", storedOf([](auto& e) { e.sourcePath = "/photos/Caf\xC3\xA9/\xE6\x97\xA5/\xF0\x9F\x90\xA6.nef"; }),
         true},
        {"extreme integers", storedOf([](auto& e) {
             e.rating = std::numeric_limits<std::int64_t>::max();
             e.eventSequence = std::numeric_limits<std::int64_t>::min();
         }),
         true},
        {"tiny and huge doubles", storedOf([](auto& e) {
             e.aiScore = 4.9406564584124654e-324;
             e.createdAt = Date{1.7976931348623157e308};
         }),
         true},
        {"control character", storedOf([](auto& e) { e.sessionID = std::string("a\x01z"); }), false},
        {"path that is not UTF-8", storedOf([](auto& e) { e.sourcePath = "/photos/Caf\xE9.nef"; }), false},
        // Edge forms other writers may produce.
        {"escaped slash", replaced(full, "\"/photos/a.nef\"", R"("\/photos\/a.nef")"), true},
        {"unicode escape", replaced(full, "\"/photos/a.nef\"", R"("\u00e9")"), false},
        {"surrogate pair escape", replaced(full, "\"/photos/a.nef\"", R"("\ud83d\udc26")"), false},
        {"lone surrogate escape", replaced(full, "\"/photos/a.nef\"", R"("\ud800")"), false},
        {"bad escape", replaced(full, "\"/photos/a.nef\"", R"("\x41")"), false},
        {"negative zero integer", replaced(minimal, created, R"("createdAt":-0)"), true},
        {"negative zero fraction", replaced(minimal, created, R"("createdAt":-0.0)"), true},
        {"exponent forms", replaced(replaced(full, created, R"("createdAt":7E+8)"), "\"aiScore\":61.75", "\"aiScore\":6175e-2"),
         true},
        {"integer beyond 64 bits", replaced(minimal, created, R"("createdAt":18446744073709551615)"), false},
        {"rating beyond 64 bits", replaced(minimal, "\"rating\":0", "\"rating\":9223372036854775808"), false},
        {"rating with zero fraction", replaced(minimal, "\"rating\":0", "\"rating\":3.0"), false},
        {"rating with fraction", replaced(minimal, "\"rating\":0", "\"rating\":3.5"), false},
        {"overflowing double", replaced(minimal, created, R"("createdAt":1e400)"), false},
        {"underflowing double", replaced(minimal, created, R"("createdAt":1e-400)"), false},
        {"leading zero", replaced(minimal, "\"rating\":0", "\"rating\":01"), false},
        {"bare fraction", replaced(minimal, created, R"("createdAt":.5)"), false},
        {"dot without digits", replaced(minimal, created, R"("createdAt":1.)"), false},
        {"plus sign", replaced(minimal, created, R"("createdAt":+1)"), false},
        {"blanks", replaced(replaced(minimal, "{", "{ "), ",\"picked\"", " ,\n\"picked\""), false},
        {"trailing blank", minimal + " ", false},
        {"byte order mark", "\xEF\xBB\xBF" + minimal, false},
        {"keys out of order", replaced(minimal, "\"picked\":true,\"rejected\":false", "\"rejected\":false,\"picked\":true"),
         false},
        {"duplicate key", replaced(minimal, "\"rating\":0", "\"rating\":1,\"rating\":2"), false},
        {"unknown key", replaced(minimal, "\"rating\":0", "\"rating\":0,\"future\":[1,{}]"), false},
        {"null optional", replaced(minimal, created, created + ",\"environment\":null"), false},
        {"null required", replaced(minimal, "\"picked\":true", "\"picked\":null"), false},
        {"missing required", replaced(minimal, ",\"rejected\":false", ""), false},
        {"wrong type", replaced(minimal, "\"picked\":true", "\"picked\":1"), false},
        {"unknown enumeration case", replaced(minimal, "\"ai_top_picked\"", "\"aiTopPicked\""), false},
        {"escaped enumeration case", replaced(minimal, "\"ai_top_picked\"", R"("ai\u005ftop_picked")"), false},
        {"trailing garbage", minimal + "x", false},
        {"two objects", minimal + minimal, false},
        {"not an object", "[" + minimal + "]", false},
        {"empty", "", false},
        {"empty object", "{}", false},
        {"raw control byte", replaced(minimal, "/photos/a.nef", "/photos/a\tb.nef"), false},
        {"lone continuation byte", replaced(minimal, "/photos/a.nef", "/photos/\x80.nef"), false},
        {"overlong slash", replaced(minimal, "/photos/a.nef", "/photos\xC0\xAF" "a.nef"), false},
        {"encoded surrogate", replaced(minimal, "/photos/a.nef", "/photos/\xED\xA0\x80.nef"), false},
        {"beyond U+10FFFF", replaced(minimal, "/photos/a.nef", "/photos/\xF4\x90\x80\x80.nef"), false},
        {"truncated multibyte", replaced(minimal, "\"/photos/a.nef\"", "\"/photos/\xC3\""), false},
        {"deep unknown value", replaced(minimal, "\"rating\":0", "\"rating\":0,\"x\":" + std::string(40, '[') +
                                                                  std::string(40, ']')),
         false},
        {"embedded NUL after the object", minimal + std::string(1, '\0'), false},
        {"string for a number", replaced(minimal, "\"rating\":0", "\"rating\":\"0\""), false},
        {"truncated literal", replaced(minimal, "\"picked\":true", "\"picked\":tru"), false},
    };
    // Every prefix of the full form: truncated at any byte.
    for (std::size_t length = 0; length < full.size(); ++length) cases.push_back({"prefix", full.substr(0, length), false});

    // Compares raw bits, so 0.0 and -0.0 count as different. The negative zero createdAt cases
    // therefore require every reader to keep the sign, which == would not check.
    auto sameDouble = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // One event is reused across all cases and starts with a stale snapshot burstID. decodeInto
    // must overwrite every field, or the leftovers would make it differ from the general result.
    ImportAIFeedbackEvent reused = everyField();
    reused.predictionBefore->burstID = "left over";
    for (const auto& [what, text, direct] : cases) {
        SCOPED_TRACE(std::string(what) + ": " + text);
        const auto general = feedback_event_decoding::decodeGeneral(text);
        const auto decoded = ImportAIFeedbackEvent::decode(text);
        // A fresh event for each case, so a failed fast-path read cannot leak into the next case.
        ImportAIFeedbackEvent stored = everyField();
        EXPECT_EQ(feedback_event_decoding::decodeStoredForm(text, stored), direct);
        const auto into = feedback_event_decoding::decodeInto(text, reused);
        // All readers must agree on success or failure before any contents are compared.
        ASSERT_EQ(decoded.has_value(), general.has_value());
        ASSERT_EQ(into.has_value(), general.has_value());
        if (!general) {
            // Error texts must match exactly, so a fast path that declines must fall back and give
            // the general parser's message.
            EXPECT_EQ(decoded.error().description(), general.error().description());
            EXPECT_EQ(into.error().description(), general.error().description());
            continue;
        }
        for (const ImportAIFeedbackEvent* event : std::initializer_list<const ImportAIFeedbackEvent*>{&*decoded, &reused}) {
            EXPECT_EQ(*event, *general);
            EXPECT_TRUE(sameDouble(event->createdAt.secondsSinceReferenceDate, general->createdAt.secondsSinceReferenceDate));
            // value_or(1) lets an absent aiScore compare as equal bits on both sides.
            EXPECT_TRUE(sameDouble(event->aiScore.value_or(1), general->aiScore.value_or(1)));
            EXPECT_EQ(event->encoded().value(), general->encoded().value());
        }
        // The target is checked only when the fast path reports success; after false its contents
        // are unspecified by this test.
        if (direct) {
            EXPECT_EQ(stored, *general);
        }
    }
}

TEST(ImportAIFeedbackEventTest, EnumerationStrings) {
    EXPECT_EQ(toString(ImportAIUserDecision::aiTopPicked), "ai_top_picked");
    EXPECT_EQ(fromString<ImportAIUserDecision>("ai_top_picked"), ImportAIUserDecision::aiTopPicked);
    EXPECT_FALSE(fromString<ImportAIUserDecision>("aiTopPicked").has_value());
    EXPECT_FALSE(fromString<ImportAIDecisionOrigin>("AutoKeep").has_value());
    // Seven origin cases are expected, in declaration order from independentManual to
    // legacyUnclassified.
    auto origins = allCases<ImportAIDecisionOrigin>();
    ASSERT_EQ(origins.size(), 7u);
    EXPECT_EQ(origins.front(), ImportAIDecisionOrigin::independentManual);
    EXPECT_EQ(origins.back(), ImportAIDecisionOrigin::legacyUnclassified);
}

TEST(ImportAIFeedbackEventTest, EqualityAndHashing) {
    auto a = everyField();
    auto b = a;
    b.eventSequence = 8;
    EXPECT_NE(a, b);
    b = a;
    b.aiScore = 61.75 + 0.0;
    a.predictionBefore->score = 0.0;
    // Scores of 0.0 and -0.0 must compare equal and hash equal. Otherwise equal events could land
    // in different buckets.
    b.predictionBefore->score = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ImportAIFeedbackEvent>{}(a), std::hash<ImportAIFeedbackEvent>{}(b));
    // a and b are equal, so the set holds two elements: one of them and requiredOnly().
    std::unordered_set<ImportAIFeedbackEvent> set{a, b, requiredOnly()};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace import_ai_feedback_event_test
}  // namespace kelvora
