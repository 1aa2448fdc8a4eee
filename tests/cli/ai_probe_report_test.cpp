// The AI probe's rows, stack statistics and report records, from synthetic
// analyses.

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/import_ai_probe.h"
#include "engine/analysis/import_ai_analyzer.h"
#include "engine/analysis/import_ai_ranker.h"

namespace kelvora {
namespace ai_probe_report_test {
namespace {

using namespace ImportAIProbe;

// Builds an item whose id and url are both "/shoot/<name>" and whose cache key is "key-<name>". A
// given seconds value becomes a capture date at that offset from 800,000,000 with the given
// source, so photo("B.jpg", 1) is dated 800,000,001.0 from metadata. Passing nullopt leaves the
// date unset and forces the source to unknown.
ImportMediaItem photo(const std::string& name, std::optional<double> seconds,
                      ImportCaptureDateSource source = ImportCaptureDateSource::metadata) {
    ImportMediaItem item;
    item.id = item.url = "/shoot/" + name;
    item.cacheRevisionKey = "key-" + name;
    if (seconds) item.captureDate = Date{800'000'000.0 + *seconds};
    item.captureDateSource = seconds ? source : ImportCaptureDateSource::unknown;
    return item;
}

// Passing nullopt for the executed version gives a stage that ran no model; the rows below count
// such a stage as no model execution.
ImportAIStageExecution stage(ImportAIAnalysisStage kind, std::optional<std::string> executed,
                             std::optional<ImportAIStageFailureKind> failure = std::nullopt) {
    ImportAIStageExecution e;
    e.stage = kind;
    e.executedModelVersion = std::move(executed);
    e.failureKind = failure;
    return e;
}

// Sets all four receipt fields at once. The cases below show what a match needs: the two URLs must
// be exactly equal, and the two digests equal ignoring case.
ImportAIStageExecution withReceipt(ImportAIStageExecution e, std::string expectedURL, std::string executedURL,
                                   std::string expectedSHA, std::string executedSHA) {
    e.expectedModelURL = std::move(expectedURL);
    e.executedModelURL = std::move(executedURL);
    e.expectedArtifactSHA256 = std::move(expectedSHA);
    e.executedArtifactSHA256 = std::move(executedSHA);
    return e;
}

ItemResult resultWith(std::optional<std::vector<ImportAIStageExecution>> stages) {
    ItemResult r;
    r.item = photo("A.jpg", 0);
    r.analysis.sourceCacheKey = "analysed-key";
    r.analysis.status = ImportAIAnalysisStatus::complete;
    r.analysis.modelVersion = "v1";
    r.analysis.stageExecutions = std::move(stages);
    r.durationSeconds = 0.25;
    return r;
}

// Each case gives the stages, the expected counts of model stages and verified receipts, and the
// match flag of each listed stage. A preview stage is listed even with a matching receipt but is
// not counted. A failed stage counts as a model execution but never as verified. A stage with no
// receipt at all reports a match yet adds nothing to the verified count.
TEST(AIProbeRows, ReceiptRuleCountsModelStagesAndVerifiedReceipts) {
    using S = ImportAIAnalysisStage;
    // Two 64-character digests, the length of a hex SHA-256, that differ only in letter case.
    const std::string sha(64, 'a'), SHA(64, 'A');
    struct Case {
        const char* name;
        std::vector<ImportAIStageExecution> stages;
        std::int64_t models, verified;
        std::vector<bool> matches;
    } cases[] = {
        {"a preview stage is listed but not counted",
         {withReceipt(stage(S::preview, "p"), "/m", "/m", sha, sha)}, 0, 0, {true}},
        {"a failed model stage is counted once, never verified",
         {withReceipt(stage(S::birdness, "b", ImportAIStageFailureKind::inference), "/m", "/m", sha, sha)}, 1, 0,
         {true}},
        {"a stage without an executed version is not a model stage", {stage(S::subject, std::nullopt)}, 0, 0, {true}},
        {"digests equal ignoring case verify", {withReceipt(stage(S::subject, "s"), "/m", "/m", sha, SHA)}, 1, 1,
         {true}},
        {"model URLs differing in case do not", {withReceipt(stage(S::head, "h"), "/m", "/M", sha, sha)}, 1, 0,
         {false}},
        {"no receipt at all matches but is not verified", {stage(S::eye, "e")}, 1, 0, {true}},
    };
    for (const auto& c : cases) {
        // Tags any failure inside the loop with the case's name.
        SCOPED_TRACE(c.name);
        auto row = itemSummary(resultWith(c.stages));
        EXPECT_EQ(row.modelExecutionCount, c.models);
        EXPECT_EQ(row.verifiedRuntimeReceiptCount, c.verified);
        // The asserts stop this case before the index loop if the list is missing or its length
        // differs.
        ASSERT_TRUE(row.stageExecutions);
        ASSERT_EQ(row.stageExecutions->size(), c.matches.size());
        for (std::size_t i = 0; i < c.matches.size(); ++i)
            EXPECT_EQ((*row.stageExecutions)[i].receiptMatchesExpectedArtifact, c.matches[i]);
    }
    // One partial receipt (one to three fields) never matches.
    auto partial = stage(S::subject, "s");
    // Only one of the four receipt fields is set, so the receipt is partial.
    partial.expectedModelURL = "/m";
    auto row = itemSummary(resultWith(std::vector{partial}));
    EXPECT_FALSE((*row.stageExecutions)[0].receiptMatchesExpectedArtifact);
    EXPECT_EQ(row.verifiedRuntimeReceiptCount, 0);
}

// A JSON consumer can tell "no stage list recorded", where the key is missing, from "no stages
// ran", where the key holds an empty array. Both cases still write zero counts.
TEST(AIProbeRows, AbsentAndEmptyStageListsAreToldApartInJson) {
    auto absent = toJson(itemSummary(resultWith(std::nullopt)));
    EXPECT_FALSE(absent.contains("stageExecutions"));
    EXPECT_EQ(absent["modelExecutionCount"], 0);
    EXPECT_EQ(absent["verifiedRuntimeReceiptCount"], 0);
    auto empty = toJson(itemSummary(resultWith(std::vector<ImportAIStageExecution>{})));
    ASSERT_TRUE(empty.contains("stageExecutions"));
    EXPECT_TRUE(empty["stageExecutions"].is_array());
    EXPECT_TRUE(empty["stageExecutions"].empty());
}

// The row keeps a stored legacy score as-is. Only when it is missing is it recomputed from the
// subject sharpness and confidence. With none of those scores, the row has no legacy score at all.
TEST(AIProbeRows, StoredLegacyScoreIsKeptAndAMissingOneIsRecomputed) {
    auto stored = resultWith(std::nullopt);
    stored.analysis.scores.subjectSharpness = 120;
    stored.analysis.scores.subjectConfidence = 0.9;
    stored.analysis.scores.legacyTechnicalScore = 12.5;
    EXPECT_EQ(itemSummary(stored).legacyTechnicalScore, 12.5);

    auto recomputed = stored;
    recomputed.analysis.scores.legacyTechnicalScore.reset();
    // Built from the same two inputs as the stored scores, so any difference from the row would
    // come from the row's own recomputation.
    const auto expected = ImportAIAnalyzer::legacyTechnicalScore(
        {.subjectSharpness = 120.0, .subjectConfidence = 0.9});
    ASSERT_TRUE(expected);
    EXPECT_EQ(itemSummary(recomputed).legacyTechnicalScore, expected);
    // Shows the recomputed value is not the old stored 12.5 carried over.
    EXPECT_NE(itemSummary(recomputed).legacyTechnicalScore, 12.5);

    auto none = resultWith(std::nullopt);
    EXPECT_FALSE(itemSummary(none).legacyTechnicalScore);
}

// The filename and path come from the item, and the source key, duration and status come from the
// analysis; the status is written as the string "degraded". The focus score and band come from a
// fresh assessment of the scores. Eye sharpness quality is normalized from 300. Subject sharpness
// quality is absent because subjectSharpness was never set.
TEST(AIProbeRows, RowCarriesPhotoIdentityAnalysisKeyAndFocusAssessment) {
    auto r = resultWith(std::nullopt);
    r.item.stablePhotoID = "qv-photo-v3:x";
    r.item.identityStatus = ImportPhotoIdentityStatus::ambiguous;
    r.analysis.scores.eyeSharpness = 300;
    r.analysis.scores.usableFocusScore = 1;  // the row uses the fresh assessment, not this
    r.analysis.status = ImportAIAnalysisStatus::degraded;
    auto row = itemSummary(r);
    EXPECT_EQ(row.filename, "A.jpg");
    EXPECT_EQ(row.path, "/shoot/A.jpg");
    EXPECT_EQ(row.sourceCacheKey, "analysed-key");
    EXPECT_EQ(row.identityStatus, ImportPhotoIdentityStatus::ambiguous);
    EXPECT_EQ(row.status, "degraded");
    EXPECT_EQ(row.durationSeconds, 0.25);
    const auto assessment = ImportAIUsableFocusScorer::assess(r.analysis.scores);
    EXPECT_EQ(row.usableFocusScore, assessment.score);
    EXPECT_EQ(row.usableFocusBand, std::string(toString(assessment.band)));
    EXPECT_EQ(row.eyeSharpnessQuality, ImportAIAnalyzer::normalizedSharpness(300.0));
    EXPECT_FALSE(row.subjectSharpnessQuality);
    auto j = toJson(row);
    EXPECT_EQ(j["identityStatus"], "ambiguous");
    // No field set here suggests the photo, so its JSON suggestion reads "notSuggested".
    EXPECT_EQ(j["suggestion"], "notSuggested");
    EXPECT_TRUE(j.contains("usableFocusDetail"));
}

// An empty map, so no burst can take an ID from a ranking.
ImportAIAnalysesByID noAnalyses() { return {}; }

// Neither an empty list nor photos 10 s apart (plus an undated one) form a burst. Every count is
// zero. photosPerSecond is absent and left out of the JSON, while slowestBursts is still written
// as an empty array.
TEST(AIProbeStacks, NoBurstsGiveZeroCountsAndNoRate) {
    for (const auto& items : {std::vector<ImportMediaItem>{},
                              std::vector{photo("A.jpg", 0), photo("B.jpg", 10), photo("C.jpg", std::nullopt)}}) {
        auto s = stackSummary(items, noAnalyses());
        EXPECT_EQ(s.burstGroupCount, 0);
        EXPECT_EQ(s.inputPhotoCount, 0);
        EXPECT_EQ(s.largestInputBurstSize, 0);
        EXPECT_EQ(s.largestStackSize, 0);
        EXPECT_TRUE(s.slowestBursts.empty());
        EXPECT_FALSE(s.photosPerSecond);
        auto j = toJson(Summary{.stackSummary = s});
        EXPECT_FALSE(j["stackSummary"].contains("photosPerSecond"));
        EXPECT_TRUE(j["stackSummary"]["slowestBursts"].is_array());
    }
}

// A-B is a burst (1 s gap). The 2.5 s gap to C splits. C-D-E stays together because the 2.0 s D-E
// gap is within the limit. F's file-system date breaks the chain, and G at 20 s stands alone. That
// gives 2 bursts holding 5 photos, the largest with 3.
TEST(AIProbeStacks, GapsOverTwoSecondsAndUntrustedDatesSplitBursts) {
    const std::vector items{photo("A.jpg", 0),   photo("B.jpg", 1),   photo("C.jpg", 3.5),
                            photo("D.jpg", 4),   photo("E.jpg", 6),
                            photo("F.jpg", 6.5, ImportCaptureDateSource::fileSystem), photo("G.jpg", 20)};
    // A-B (1 s); 2.5 s; C-D-E (0.5 s, exactly 2.0 s); F untrusted; G alone.
    auto s = stackSummary(items, noAnalyses());
    EXPECT_EQ(s.burstGroupCount, 2);
    EXPECT_EQ(s.inputPhotoCount, 5);
    EXPECT_EQ(s.largestInputBurstSize, 3);
    EXPECT_EQ(s.highConfidenceStackCount + s.mediumConfidenceStackCount + s.lowConfidenceStackCount, s.stackCount);
    // Each of the two bursts yields at least one stack, and the confidence tiers partition all
    // stacks.
    EXPECT_GE(s.stackCount, 2);
    EXPECT_GE(s.largestStackSize, 1);
}

TEST(AIProbeStacks, BurstIdsComeFromTheRankingOrAreMadeUpFromKeptBurstNumbers) {
    // The undated A is dropped, B-C forms the burst at 0-1 s, and D-E the burst at 10-11 s.
    const std::vector items{photo("A.jpg", std::nullopt), photo("B.jpg", 0),  photo("C.jpg", 1),
                            photo("D.jpg", 10),          photo("E.jpg", 11)};
    ImportAIAnalysesByID analyses;
    ImportAIAnalysis withID;
    withID.burstID = "ranked-burst";
    // Only E carries a ranked ID, so its burst takes "ranked-burst". B-C has none and gets an ID
    // made from its kept burst number and B's cache key.
    analyses[items[4].id] = std::make_shared<const ImportAIAnalysis>(withID);  // the second photo of its burst
    auto s = stackSummary(items, analyses);
    std::set<std::string> ids;
    for (const auto& b : s.slowestBursts) ids.insert(b.burstID);
    // The lone undated photo is no kept burst, so B-C is burst 1.
    EXPECT_EQ(ids, (std::set<std::string>{"burst-1-key-B.jpg", "ranked-burst"}));
}

// Twelve pairs of photos: 1 s apart within a pair and 9 s between pairs, so each pair is its own
// burst. Only the ten slowest are listed, in descending order of time.
TEST(AIProbeStacks, TwelveBurstsListTheTenSlowestFirst) {
    std::vector<ImportMediaItem> items;
    // Names run P100_0 through P111_1, dated b*10+i seconds.
    for (int b = 0; b < 12; ++b)
        for (int i = 0; i < 2; ++i) items.push_back(photo("P" + std::to_string(100 + b) + "_" + std::to_string(i) + ".jpg", b * 10.0 + i));
    auto s = stackSummary(items, noAnalyses());
    EXPECT_EQ(s.burstGroupCount, 12);
    EXPECT_EQ(s.inputPhotoCount, 24);
    ASSERT_EQ(s.slowestBursts.size(), 10u);
    double listed = 0;
    for (std::size_t i = 1; i < s.slowestBursts.size(); ++i)
        EXPECT_GE(s.slowestBursts[i - 1].seconds, s.slowestBursts[i].seconds);
    for (const auto& burst : s.slowestBursts) listed += burst.seconds;
    // The whole grouping's time holds the time of every burst in it.
    EXPECT_GE(s.stackSeconds, listed);
}

// A filled summary must survive toJson then summaryFromJson unchanged. forceRequested and
// warmupPasses may be missing on input and decode to defaults. A missing required key, whether
// inside a row or at the top level, makes decoding fail.
TEST(AIProbeReport, SummaryRoundTripsAndRequiredKeysAreEnforced) {
    Summary s;
    s.sourcePath = "/shoot";
    s.identitySummary.algorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
    s.computeUnits = ZuzazadeZidevCoreMLComputeUnits::cpuOnly;
    s.safety = safetyLines();
    s.slowestItems = {itemSummary(resultWith(std::vector{stage(ImportAIAnalysisStage::birdness, "b")}))};
    s.rates.photosPerSecond = 3.5;
    s.rates.analysisCPUSecondsPerPhoto = 0.25;
    s.rates.analysisCoresBusy = 6.5;
    s.forceRequested = true;
    s.warmupPasses = 2;
    auto j = toJson(s);
    EXPECT_EQ(j["computeUnits"], "cpuOnly");
    // Unset optional fields, such as the item list and unset rates, are omitted from the JSON
    // rather than written as null.
    EXPECT_FALSE(j.contains("items"));
    EXPECT_FALSE(j["rates"].contains("analyzedPerSecond"));
    EXPECT_EQ(j["rates"]["analysisCPUSecondsPerPhoto"], 0.25);
    EXPECT_EQ(j["rates"]["analysisCoresBusy"], 6.5);
    auto back = summaryFromJson(j);
    // On failure, prints the decoder's error description.
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(*back, s);

    auto lean = j;
    // Removing these two optional keys must still decode.
    lean.erase("forceRequested");
    lean.erase("warmupPasses");
    auto decoded = summaryFromJson(lean);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->forceRequested);
    EXPECT_FALSE(decoded->items);

    auto missing = j;
    // Status is required in each row, so removing it from the first slowest item rejects the whole
    // summary.
    missing["slowestItems"][0].erase("status");
    EXPECT_FALSE(summaryFromJson(missing));
    auto missingTop = j;
    missingTop.erase("timings");
    EXPECT_FALSE(summaryFromJson(missingTop));
}

}  // namespace
}  // namespace ai_probe_report_test
}  // namespace kelvora
