#include "engine/core/import_ai_feedback_event.h"

#include <unordered_set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelvora {
namespace import_ai_feedback_event_test {
namespace {

using nlohmann::json;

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
    auto parsed = kelvora::json::parseOrdered(everyField().encoded().value());
    ASSERT_TRUE(parsed.has_value());
    std::vector<std::string> keys;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, fieldOrder);

    std::vector<std::string> snapshotKeys;
    const auto& snapshot = parsed->at("predictionBefore");
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) snapshotKeys.push_back(it.key());
    EXPECT_EQ(snapshotKeys, (std::vector<std::string>{"suggestion", "score", "rankInBurst", "burstID", "modelVersion",
                                                       "releaseID", "generationID"}));
    EXPECT_EQ((*parsed)["decisionOrigin"], "cameraProtected");
    EXPECT_EQ((*parsed)["environment"], "test");
}

TEST(ImportAIFeedbackEventTest, RoundTripsExactlyIncludingDates) {
    for (double seconds : {787000000.123456, -31.0000001, 0.1 + 0.2, 1e-9, 978307200.5}) {
        SCOPED_TRACE(seconds);
        auto e = everyField();
        e.createdAt = Date{seconds};
        auto decoded = ImportAIFeedbackEvent::decode(e.encoded().value());
        ASSERT_TRUE(decoded.has_value()) << decoded.error().description();
        EXPECT_EQ(*decoded, e);
        EXPECT_EQ(decoded->createdAt.secondsSinceReferenceDate, seconds);
        EXPECT_EQ(decoded->encoded().value(), e.encoded().value());
    }
    auto r = requiredOnly();
    EXPECT_EQ(ImportAIFeedbackEvent::decode(r.encoded().value()).value(), r);
}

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
    EXPECT_FALSE(ImportAIFeedbackEvent::fromJson(json::array()).has_value());

    auto lenient = ImportAIFeedbackEvent::fromJson(with("environment", nullptr));
    ASSERT_TRUE(lenient.has_value());
    EXPECT_FALSE(lenient->environment.has_value());
    auto extra = ImportAIFeedbackEvent::fromJson(with("futureField", {{"x", 1}}));
    ASSERT_TRUE(extra.has_value());
    EXPECT_EQ(*extra, requiredOnly());

    // Fields 1 to 12 only: everything after them is absent.
    json firstTwelve = base;
    firstTwelve["aiSuggestion"] = "notSuggested";
    firstTwelve["aiScore"] = 3;
    firstTwelve["aiRankInBurst"] = 2;
    firstTwelve["aiBurstID"] = "b";
    firstTwelve["aiModelVersion"] = "m";
    auto decoded = ImportAIFeedbackEvent::fromJson(firstTwelve);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->aiScore, 3.0);
    EXPECT_FALSE(decoded->environment || decoded->eventID || decoded->predictionBefore || decoded->assetSHA256);
}

TEST(ImportAIFeedbackEventTest, EnumerationStrings) {
    EXPECT_EQ(toString(ImportAIUserDecision::aiTopPicked), "ai_top_picked");
    EXPECT_EQ(fromString<ImportAIUserDecision>("ai_top_picked"), ImportAIUserDecision::aiTopPicked);
    EXPECT_FALSE(fromString<ImportAIUserDecision>("aiTopPicked").has_value());
    EXPECT_FALSE(fromString<ImportAIDecisionOrigin>("AutoKeep").has_value());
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
    b.predictionBefore->score = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ImportAIFeedbackEvent>{}(a), std::hash<ImportAIFeedbackEvent>{}(b));
    std::unordered_set<ImportAIFeedbackEvent> set{a, b, requiredOnly()};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace import_ai_feedback_event_test
}  // namespace kelvora
