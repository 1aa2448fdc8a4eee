/*
 * Tests ImportAIAnalysis and its parts (detections, scores, stage executions) as JSON records. It
 * covers which keys are required, how older status strings are read, that a full record survives
 * encoding and decoding exactly, and that decoding fails on missing, null or mistyped values but
 * ignores unknown keys. It also checks derived values: the best-detection choice, the
 * unsafe-fallback rule, rounded titles, locale-independent detection ids, and equality that agrees
 * with hashing for -0.0 and NaN. The builders below make a minimal valid object and a record with
 * every field set, which tests alter one key at a time.
 */
#include "engine/core/import_ai_analysis.h"

#include <clocale>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/german_locale.h"

namespace kelvora {
namespace import_ai_analysis_test {
namespace {

using nlohmann::json;

// Every box sits at (0.1, 0.1), so only w and h change the area that bestDetection compares.
ImportAIDetection detection(ZuzazadeZidevBoxKind kind, std::optional<double> confidence, double w, double h,
                            std::string source = "model") {
    ImportAIDetection d;
    d.kind = kind;
    d.box = ZuzazadeZidevBox(0.1, 0.1, w, h);
    d.confidence = confidence;
    d.modelVersion = "m1";
    d.source = std::move(source);
    return d;
}

// The eight keys fromJson requires, with the four required score keys inside "scores". Tests copy
// this object and change one key.
json requiredAnalysisKeys() {
    return {{"sourceCacheKey", "cache-revision-v2:k"},
            {"sourcePath", "/photos/a.nef"},
            {"status", "complete"},
            {"detections", json::array()},
            {"scores", {{"subjectCutOff", false}, {"headVisible", true}, {"eyeVisible", false}, {"facingDirection", "left"}}},
            {"modelVersion", "v7"},
            {"suggestion", "keeperCandidate"},
            {"isTopCandidate", true}};
}

// 0.125 and 0.5 are exact binary fractions, so these dates compare exactly after a round trip.
ImportAIStageExecution stage(ImportAIAnalysisStage s) {
    ImportAIStageExecution e;
    e.stage = s;
    e.startedAt = Date{786000000.125};
    e.finishedAt = Date{786000000.5};
    return e;
}

// Every field set, with dates that need all their digits.
ImportAIAnalysis fullAnalysis() {
    // The path holds non-ASCII text, and the dates below cover a value past a double's precision,
    // a negative one and 0.1 + 0.2.
    ImportAIAnalysis a;
    a.sourceCacheKey = "cache-revision-v2:legacy:abc";
    a.sourcePath = "/photos/ä/IMG_0001.CR3";
    a.analyzedImagePath = "/cache/preview.jpg";
    a.status = ImportAIAnalysisStatus::degraded;
    auto eye = detection(ZuzazadeZidevBoxKind::eye, 0.875, 0.0625, 0.03125);
    eye.sharpness = 12.25;
    eye.rank = 3;
    a.detections = {detection(ZuzazadeZidevBoxKind::subject, std::nullopt, 0.5, 0.5), eye};
    a.scores.technicalScore = 87.5;
    a.scores.usableFocusBand = ImportAIUsableFocusBand::mixed;
    a.scores.usableFocusDetail = "eye soft";
    a.scores.eyeVisible = true;
    a.scores.facingDirection = ImportAIFacingDirection::right;
    a.scores.spaceInFrontRatio = 0.3;
    a.birdClassification = ImportAIBirdClassification{"bird", 0.97, 0.03, "b1", "birdness"};
    a.modelVersion = "pack-2";
    a.burstID = "burst-9";
    a.burstSize = 12;
    a.technicalRankInBurst = 1;
    a.burstRelativeScore = 100;
    a.burstPickScore = 91.25;
    a.burstWinnerMargin = 4.5;
    a.burstWinnerConfidence = 77.7;
    ImportAIDetection burstEye;
    burstEye.kind = ZuzazadeZidevBoxKind::eye;
    burstEye.box = ZuzazadeZidevBox(0.61, 0.28, 0.01, 0.01);
    burstEye.confidence = 0.72;
    burstEye.source = "burst-agreed-eye";
    a.burstEye = burstEye;
    a.suggestion = ImportAISuggestionStatus::strongCandidate;
    a.isTopCandidate = true;
    // This literal has more digits than a double keeps. The round trip must reproduce the same
    // nearest double, which the test compares with the same literal.
    a.processedAt = Date{786543210.987654321};
    a.errorMessage = "eye stage fell back";
    a.packReleaseID = "r-1";
    a.packGenerationID = "g-2";
    a.cacheIdentity = ImportAIAnalysisCacheIdentity{"qv-photo-v3:x", "rk", "r-1", "g-2", "s", "p",
                                                    ImportPhotoIdentityStatus::verified,
                                                    "canonical-visual-rgba8-v3", "ab"};
    auto eyeStage = stage(ImportAIAnalysisStage::eye);
    eyeStage.fallbackKind = ImportAIStageFallbackKind::cpuCompute;
    eyeStage.failureKind = ImportAIStageFailureKind::transientIO;
    eyeStage.detail = "retry";
    eyeStage.expectedModelURL = "/packs/eye.kmodel";
    a.stageExecutions = std::vector{stage(ImportAIAnalysisStage::preview), eyeStage};
    a.attemptCount = 2;
    // A date before the reference date, with a fractional part.
    a.retryAfter = Date{-1.5};
    // 0.1 + 0.2 is 0.30000000000000004 as a double, which needs 17 significant digits to survive
    // encoding.
    a.expiresAt = Date{0.1 + 0.2};
    ImportAIFocusMap map;
    map.columns = 3;
    map.rows = 2;
    map.readingWidth = 1536;
    map.readingHeight = 1024;
    map.noiseLevel = 0.74;
    // Six cells for a 3 × 2 map.
    map.cells = {0, 1, 4095, 1234, 77, 2048};
    a.focusMap = map;
    return a;
}

// With only the required keys, every optional stays empty, and encoding omits them, so the output
// equals the input.
TEST(ImportAIAnalysisTest, RequiredKeysAloneDecodeAndReencodeToTheSameKeys) {
    auto a = ImportAIAnalysis::fromJson(requiredAnalysisKeys());
    ASSERT_TRUE(a.has_value()) << a.error().description();
    EXPECT_FALSE(a->analyzedImagePath || a->birdClassification || a->burstID || a->burstEye || a->processedAt ||
                 a->cacheIdentity || a->stageExecutions || a->attemptCount || a->retryAfter || a->expiresAt ||
                 a->focusMap);
    EXPECT_EQ(a->scores.facingDirection, ImportAIFacingDirection::left);
    EXPECT_EQ(a->toJson(), requiredAnalysisKeys());
}

// Goes through the byte form rather than JSON objects, then checks that equality, the exact date
// and the hash all survive.
TEST(ImportAIAnalysisTest, FullRecordRoundTripsExactlyThroughBytes) {
    auto original = fullAnalysis();
    auto bytes = original.encoded();
    ASSERT_TRUE(bytes.has_value());
    auto decoded = ImportAIAnalysis::decode(*bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description();
    EXPECT_EQ(*decoded, original);
    EXPECT_EQ(decoded->processedAt->secondsSinceReferenceDate, 786543210.987654321);
    EXPECT_EQ(std::hash<ImportAIAnalysis>{}(*decoded), std::hash<ImportAIAnalysis>{}(original));
}

// Older stored names map to current statuses, and toJson always writes the current name. A name
// not in the table, "Done" with a capital letter, is rejected with a message that quotes it.
TEST(ImportAIAnalysisTest, StatusReadsOlderStringsAndWritesCurrentOnes) {
    struct Case {
        const char* stored;
        ImportAIAnalysisStatus status;
        const char* written;
    };
    const Case cases[] = {
        {"done", ImportAIAnalysisStatus::complete, "complete"},
        {"failed", ImportAIAnalysisStatus::retryableFailure, "retryableFailure"},
        {"skipped", ImportAIAnalysisStatus::skippedByPolicy, "skippedByPolicy"},
        {"permanentFailure", ImportAIAnalysisStatus::permanentFailure, "permanentFailure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        auto object = requiredAnalysisKeys();
        object["status"] = c.stored;
        auto a = ImportAIAnalysis::fromJson(object);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->status, c.status);
        EXPECT_EQ(a->toJson()["status"], c.written);
    }
    auto object = requiredAnalysisKeys();
    object["status"] = "Done";
    auto failed = ImportAIAnalysis::fromJson(object);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().description().find("Unknown ImportAIAnalysisStatus: Done"), std::string::npos);
}

// Each required key fails when missing or null. The `with` cases put a wrong type or a half-filled
// nested object into one key, and each must fail.
TEST(ImportAIAnalysisTest, DecodingIsStrict) {
    std::vector<std::pair<std::string, json>> broken;
    for (const char* key : {"sourceCacheKey", "sourcePath", "status", "detections", "scores", "modelVersion",
                            "suggestion", "isTopCandidate"}) {
        auto missing = requiredAnalysisKeys();
        missing.erase(key);
        broken.emplace_back(std::string("missing ") + key, missing);
        auto null = requiredAnalysisKeys();
        null[key] = nullptr;
        broken.emplace_back(std::string("null ") + key, null);
    }
    auto with = [](const char* key, json value) {
        auto o = requiredAnalysisKeys();
        o[key] = std::move(value);
        return std::pair<std::string, json>(std::string(key) + " = " + o[key].dump(), o);
    };
    broken.push_back(with("isTopCandidate", 1));
    broken.push_back(with("detections", json::object()));
    broken.push_back(with("suggestion", "maybe"));
    broken.push_back(with("burstEye", {{"kind", "eye"}}));
    broken.push_back(with("burstSize", 2.5));
    broken.push_back(with("processedAt", "2026-12-12T00:00:00Z"));
    broken.push_back(with("detections", json::array({{{"kind", "eye"}}})));
    broken.push_back(with("cacheIdentity", {{"photoID", "p"}}));
    broken.push_back(with("stageExecutions", json::array({{{"stage", "eye"}, {"startedAt", 1}}})));
    broken.push_back(with("birdClassification", {{"label", "bird"}, {"modelVersion", "m"}}));
    broken.push_back(with("focusMap", {{"columns", 1}, {"rows", 1}, {"readingWidth", 9}, {"readingHeight", 9},
                                       {"noiseLevel", 0}, {"cells", "00"}}));
    for (const auto& [what, object] : broken) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(ImportAIAnalysis::fromJson(object).has_value());
    }

    // A nested failure says where it happened.
    auto nested = requiredAnalysisKeys();
    // Item 0 is a valid detection and item 1 is missing fields. The error must begin with the path
    // "detections: item 1: "; `rfind(..., 0) == 0` is a starts-with test.
    nested["detections"] = json::array({fullAnalysis().detections[0].toJson(), {{"kind", "eye"}}});
    auto error = ImportAIAnalysis::fromJson(nested);
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error().description().rfind("detections: item 1: ", 0), 0u) << error.error().description();

    // An unknown key is ignored, and null for an optional key reads as absent.
    auto extra = requiredAnalysisKeys();
    extra["someFutureKey"] = {1, 2};
    extra["burstID"] = nullptr;
    auto a = ImportAIAnalysis::fromJson(extra);
    ASSERT_TRUE(a.has_value());
    EXPECT_FALSE(a->burstID.has_value());
}

// The placeholder takes its cache key from cacheRevisionKey and its path from the item's URL, uses
// "pending" as the model version and default scores, and fills analyzedImagePath only when the
// item has a preview URL.
TEST(ImportAIAnalysisTest, ProcessingPlaceholder) {
    ImportMediaItem item;
    item.id = item.url = "/card/DCIM/IMG_1.ARW";
    item.cacheRevisionKey = "cache-revision-v2:x";
    auto a = ImportAIAnalysis::processing(item);
    EXPECT_EQ(a.sourceCacheKey, "cache-revision-v2:x");
    EXPECT_EQ(a.sourcePath, "/card/DCIM/IMG_1.ARW");
    EXPECT_FALSE(a.analyzedImagePath.has_value());
    EXPECT_EQ(a.status, ImportAIAnalysisStatus::processing);
    EXPECT_EQ(a.modelVersion, "pending");
    EXPECT_EQ(a.scores, ImportAIScores{});
    EXPECT_EQ(a.toJson().size(), 8u);  // nothing but the required keys

    item.previewURL = "/cache/IMG_1.jpg";
    EXPECT_EQ(ImportAIAnalysis::processing(item).analyzedImagePath, std::optional<std::string>("/cache/IMG_1.jpg"));
}

// The order is highest confidence first (absent counts as 0), then larger area, then earliest
// stored. Among the eyes, A has 0, while B and C have 0.2. B's area is 0.01 and C's is 0.04, so C
// wins. The head and a missing kind are filtered out.
TEST(ImportAIAnalysisTest, BestDetectionPrefersConfidenceThenAreaThenStoredOrder) {
    using K = ZuzazadeZidevBoxKind;
    ImportAIAnalysis a;
    a.detections = {detection(K::eye, std::nullopt, 0.5, 0.5, "A"), detection(K::head, 0.9, 0.5, 0.5, "H"),
                    detection(K::eye, 0.2, 0.1, 0.1, "B"), detection(K::eye, 0.2, 0.2, 0.2, "C")};
    EXPECT_EQ(a.bestDetection(K::eye)->source, "C");
    EXPECT_EQ(a.bestDetection(K::head)->source, "H");
    EXPECT_FALSE(a.bestDetection(K::subject).has_value());

    // All three tie on confidence and area, so the first stored wins.
    a.detections = {detection(K::eye, std::nullopt, 0.1, 0.1, "1"), detection(K::eye, std::nullopt, 0.1, 0.1, "2"),
                    detection(K::eye, std::nullopt, 0.1, 0.1, "3")};
    EXPECT_EQ(a.bestDetection(K::eye)->source, "1");

    // An absent confidence counts as 0, so the larger absent-confidence box beats a smaller zero one.
    a.detections = {detection(K::eye, 0.0, 0.1, 0.1, "zero"), detection(K::eye, std::nullopt, 0.3, 0.3, "none"),
                    detection(K::head, 0.9, 0.5, 0.5, "head")};
    EXPECT_EQ(a.bestDetection(K::eye)->source, "none");
}

// No executions, or only clean ones, means no unsafe fallback. A single fallbackKind, failureKind,
// or receipt that does not match its expected artifact is enough to make it true.
TEST(ImportAIAnalysisTest, UnsafeFallback) {
    ImportAIAnalysis a;
    EXPECT_FALSE(a.hasUnsafeFallback());
    a.stageExecutions = std::vector<ImportAIStageExecution>{};
    EXPECT_FALSE(a.hasUnsafeFallback());
    a.stageExecutions->push_back(stage(ImportAIAnalysisStage::birdness));
    a.stageExecutions->push_back(stage(ImportAIAnalysisStage::head));
    EXPECT_FALSE(a.hasUnsafeFallback());  // no receipts, no failure, no fallback

    auto withFallback = a;
    (*withFallback.stageExecutions)[1].fallbackKind = ImportAIStageFallbackKind::cpuCompute;
    EXPECT_TRUE(withFallback.hasUnsafeFallback());
    auto withFailure = a;
    (*withFailure.stageExecutions)[0].failureKind = ImportAIStageFailureKind::cancelled;
    EXPECT_TRUE(withFailure.hasUnsafeFallback());
    auto withBadReceipt = a;
    (*withBadReceipt.stageExecutions)[0].expectedModelURL = "/packs/bird";
    EXPECT_TRUE(withBadReceipt.hasUnsafeFallback());
}

// Titles round half away from zero: 87.5 gives 88, 99.5 gives 100, 42.5 gives 43, and 7.49 gives
// 7. -0.4 prints as "0", never "-0", and a missing or NaN score prints "--".
TEST(ImportAIAnalysisTest, TitlesRoundHalvesAwayFromZero) {
    ImportAIAnalysis a;
    EXPECT_EQ(a.technicalScoreTitle(), "Quality --");
    EXPECT_FALSE(a.burstPickScoreTitle().has_value());
    const std::pair<double, const char*> quality[] = {{87.5, "Quality 88"}, {0.4, "Quality 0"},
                                                      {99.5, "Quality 100"}, {-0.4, "Quality 0"},
                                                      {std::nan(""), "Quality --"}};
    for (auto [score, title] : quality) {
        a.scores.technicalScore = score;
        EXPECT_EQ(a.technicalScoreTitle(), title);
    }
    a.burstPickScore = 42.5;
    a.burstRelativeScore = 7.49;
    a.burstWinnerConfidence = 100;
    EXPECT_EQ(a.burstPickScoreTitle(), "43%");
    EXPECT_EQ(a.burstRelativeScoreTitle(), "7%");
    EXPECT_EQ(a.burstWinnerConfidenceTitle(), "100%");
}

// A change deep inside a nested optional (a date, a stage digest, the cache identity, the burst
// eye box, a focus cell) must break equality. Two of the cases also check the hash.
TEST(ImportAIAnalysisTest, EqualityAndHashingCoverEveryField) {
    auto a = fullAnalysis();
    auto b = a;
    b.expiresAt = b.expiresAt->addingSeconds(1);
    EXPECT_NE(a, b);
    b = a;
    b.stageExecutions->back().executedArtifactSHA256 = "AB";
    EXPECT_NE(a, b);
    b = a;
    b.cacheIdentity->assetSHA256.reset();
    EXPECT_NE(a, b);
    b = a;
    b.burstEye->box.x = 0.62;
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<ImportAIAnalysis>{}(a), std::hash<ImportAIAnalysis>{}(b));
    b = a;
    b.focusMap->cells[2] = 4094;
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<ImportAIAnalysis>{}(a), std::hash<ImportAIAnalysis>{}(b));

    // -0.0 equals 0.0 and hashes alike; NaN equals nothing.
    b = a;
    a.burstWinnerMargin = 0.0;
    b.burstWinnerMargin = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ImportAIAnalysis>{}(a), std::hash<ImportAIAnalysis>{}(b));
    a.burstWinnerMargin = std::nan("");
    // NaN compares unequal to itself, so a record holding one is not equal to itself.
    EXPECT_NE(a, a);
    EXPECT_FALSE(a.encoded().has_value());  // JSON holds no NaN
}

// ----------------------------------------------------------------- parts

TEST(ImportAIDetectionTest, IdUsesFixedFiveDecimalsWhateverTheLocale) {
    // The id is kind, rank, source, then x, y, width, height with five decimals. The rank defaults
    // to 0 here.
    ImportAIDetection eye;
    eye.kind = ZuzazadeZidevBoxKind::eye;
    eye.box = ZuzazadeZidevBox(0.5, 0.25, 0.125, 0.0625);
    eye.source = "model";
    EXPECT_EQ(eye.id(), "eye-0-model-0.50000-0.25000-0.12500-0.06250");

    ImportAIDetection subject;
    subject.kind = ZuzazadeZidevBoxKind::subject;
    subject.rank = 2;
    subject.source = "saliency";
    subject.box = ZuzazadeZidevBox(0, 0, 1, 1);
    {
        test::ScopedGermanLocale german;  // decimal comma
        // Without the German locale the check below would prove nothing, so the test stops with a
        // hint instead.
        ASSERT_TRUE(german.active()) << "the de_DE.UTF-8 locale is missing: run scripts/bootstrap";
        EXPECT_EQ(subject.id(), "subject-2-saliency-0.00000-0.00000-1.00000-1.00000");
    }

    // "%.5f" rounds the exact binary value: 1/64 = 0.015625 is a tie that goes to even.
    subject.box.x = 0.015625;
    // 0.123456789 rounds to 0.12346.
    subject.box.y = 0.123456789;
    EXPECT_EQ(subject.id(), "subject-2-saliency-0.01562-0.12346-1.00000-1.00000");

    // Confidence, sharpness and model version are not part of the id.
    auto other = eye;
    other.confidence = 0.3;
    other.sharpness = 9;
    other.modelVersion = "x";
    EXPECT_EQ(other.id(), eye.id());
    // Equality still sees the fields the id leaves out.
    EXPECT_NE(other, eye);
}

// For an eye, the point is the box centre, clamped into the unit square. Here x = 0.98 + 0.06 / 2
// = 1.01 becomes 1.0, and y = 0.5 + 0.02 / 2 = 0.51. A head has no point. The confidence title
// rounds the percentage half away from zero: 0.125 becomes 12.5, which becomes "13%". A missing
// confidence reads "auto".
TEST(ImportAIDetectionTest, PointAndConfidenceTitle) {
    ImportAIDetection d;
    d.kind = ZuzazadeZidevBoxKind::eye;
    d.box = ZuzazadeZidevBox(0.98, 0.5, 0.06, 0.02);  // the constructor clips the width to 0.02
    d.box.width = 0.06;                                // assignment does not clip
    auto p = d.point();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->x, 1.0);
    EXPECT_DOUBLE_EQ(p->y, 0.51);
    d.kind = ZuzazadeZidevBoxKind::head;
    EXPECT_FALSE(d.point().has_value());

    const std::pair<std::optional<double>, const char*> titles[] = {
        {std::nullopt, "auto"}, {0.876, "88%"}, {0.125, "13%"}, {0.0, "0%"}, {1.0, "100%"}};
    for (auto [confidence, title] : titles) {
        d.confidence = confidence;
        EXPECT_EQ(d.confidenceTitle(), title);
    }
}

// A null confidence reads as absent and is not written back. Box values outside 0 to 1 are kept as
// given. The five other keys are required, and kind names are case-sensitive.
TEST(ImportAIDetectionTest, Json) {
    json object = {{"kind", "head"},
                   {"box", {{"x", 2}, {"y", -1}, {"width", 5}, {"height", 5}}},
                   {"confidence", nullptr},
                   {"modelVersion", "m"},
                   {"source", "s"},
                   {"rank", 4}};
    auto d = ImportAIDetection::fromJson(object);
    ASSERT_TRUE(d.has_value());
    EXPECT_FALSE(d->confidence.has_value());
    EXPECT_EQ(d->box.x, 2);  // decoded boxes are not clipped
    EXPECT_FALSE(d->toJson().contains("confidence"));
    EXPECT_EQ(ImportAIDetection::fromJson(d->toJson()).value(), *d);

    for (const char* key : {"kind", "box", "modelVersion", "source", "rank"}) {
        auto missing = object;
        missing.erase(key);
        EXPECT_FALSE(ImportAIDetection::fromJson(missing).has_value()) << key;
    }
    auto badKind = object;
    badKind["kind"] = "Head";
    EXPECT_FALSE(ImportAIDetection::fromJson(badKind).has_value());
}

// 0.0 and -0.0 are equal and hash alike, so the set keeps one of them, plus the absent-confidence
// detection: two entries.
TEST(ImportAIDetectionTest, HashAgreesWithEquality) {
    auto a = detection(ZuzazadeZidevBoxKind::eye, 0.0, 0.2, 0.2);
    auto b = a;
    b.confidence = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ImportAIDetection>{}(a), std::hash<ImportAIDetection>{}(b));
    auto absent = a;
    absent.confidence.reset();
    EXPECT_NE(a, absent);
    std::unordered_set<ImportAIDetection> set{a, b, absent};
    EXPECT_EQ(set.size(), 2u);
}

// Four keys are required. The other scores take their defaults and are not written back. Unknown
// band or direction names, and a number in place of a bool, are rejected.
TEST(ImportAIScoresTest, Json) {
    json minimal = {{"subjectCutOff", true}, {"headVisible", false}, {"eyeVisible", false}, {"facingDirection", "unknown"}};
    auto s = ImportAIScores::fromJson(minimal);
    ASSERT_TRUE(s.has_value());
    ImportAIScores expected;
    expected.subjectCutOff = true;
    EXPECT_EQ(*s, expected);
    EXPECT_EQ(s->toJson(), minimal);

    auto withoutEye = minimal;
    withoutEye.erase("eyeVisible");
    EXPECT_FALSE(ImportAIScores::fromJson(withoutEye).has_value());
    auto medium = minimal;
    medium["usableFocusBand"] = "medium";
    EXPECT_FALSE(ImportAIScores::fromJson(medium).has_value());
    auto sideways = minimal;
    sideways["facingDirection"] = "up";
    EXPECT_FALSE(ImportAIScores::fromJson(sideways).has_value());
    auto numberFlag = minimal;
    numberFlag["headVisible"] = 0;
    EXPECT_FALSE(ImportAIScores::fromJson(numberFlag).has_value());
}

// A receipt matches when nothing is recorded, or when both the expected and the executed URL and
// digest are present, the URLs are equal exactly, and the digests are equal ignoring case. Any
// half-filled receipt fails.
TEST(ImportAIStageExecutionTest, ReceiptMatching) {
    struct Case {
        const char* what;
        std::optional<std::string> expectedURL, expectedSHA, executedURL, executedSHA;
        bool matches;
    };
    const std::string sha(64, 'a');
    const std::string SHA(64, 'A');
    const Case cases[] = {
        {"no receipt", {}, {}, {}, {}, true},
        {"only the expected pair", "/m/eye", sha, {}, {}, false},
        {"executed without expected", {}, {}, "/m/eye", sha, false},
        {"digest without location", {}, sha, {}, {}, false},
        {"same, digests differ in case", "/m/eye", SHA, "/m/eye", sha, true},
        {"locations differ in one character", "/m/eye", sha, "/m/eyf", sha, false},
        {"digests differ", "/m/eye", sha, "/m/eye", std::string(64, 'b'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = stage(ImportAIAnalysisStage::eye);
        e.expectedModelURL = c.expectedURL;
        e.expectedArtifactSHA256 = c.expectedSHA;
        e.executedModelURL = c.executedURL;
        e.executedArtifactSHA256 = c.executedSHA;
        EXPECT_EQ(e.receiptMatchesExpectedArtifact(), c.matches);
    }
}

// stage, startedAt and finishedAt are required, and an integer is accepted as a date. An unknown
// fallback name fails the whole record.
TEST(ImportAIStageExecutionTest, JsonRequiresStageAndDates) {
    json object = {{"stage", "subject"}, {"startedAt", 10.25}, {"finishedAt", 11}, {"failureKind", "modelLoad"}};
    auto e = ImportAIStageExecution::fromJson(object);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->failureKind, ImportAIStageFailureKind::modelLoad);
    EXPECT_EQ(e->finishedAt.secondsSinceReferenceDate, 11);
    EXPECT_EQ(e->toJson(), object);
    for (const char* key : {"stage", "startedAt", "finishedAt"}) {
        auto missing = object;
        missing.erase(key);
        EXPECT_FALSE(ImportAIStageExecution::fromJson(missing).has_value()) << key;
    }
    auto badFallback = object;
    badFallback["fallbackKind"] = "gpu";
    EXPECT_FALSE(ImportAIStageExecution::fromJson(badFallback).has_value());
}

}  // namespace
}  // namespace import_ai_analysis_test
}  // namespace kelvora
