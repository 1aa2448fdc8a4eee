/*
 * Checks the burst type classifier, which puts each burst summary into one of six triage buckets:
 * needs AI, no bird signal, or, for scored bursts, best, above average, below average or worst by
 * rank. Fixture builds bursts and one analysis per photo, keyed by a made-up item id, all under
 * one model version, and run calls buckets with that version. counts must agree with the bucket
 * each burst gets, and matches tests a burst against a set of filters.
 */
#include "engine/core/import_ai_analysis.h"
#include "engine/review/import_burst_type_classifier.h"

#include <limits>

#include <gtest/gtest.h>

namespace kelvora {
namespace import_burst_type_classifier_test {
namespace {

using Bucket = ImportBurstTriageBucket;
using ImportBurstTypeClassifier::buckets;

// An analysis from any other model version counts as not done, so the burst needs AI.
const std::string kModel = "model-v1";

// A builder for one burst and its analyses.
struct Fixture {
    ImportAIAnalysesByID analyses;
    std::vector<ImportBurstSummary> bursts;

    // The returned reference points into a vector, so it stays valid only until the next addBurst;
    // the tests use each one before adding another burst.
    ImportBurstSummary& addBurst(const std::string& id, std::int64_t index) {
        ImportBurstSummary burst;
        burst.id = id;
        burst.index = index;
        bursts.push_back(burst);
        return bursts.back();
    }

    // The photo goes into both items and rankedItems, and the shared analysis is returned by
    // reference so a test can still change it after adding.
    ImportAIAnalysis& addPhoto(ImportBurstSummary& burst, ImportAIAnalysis analysis = complete()) {
        ImportMediaItem item;
        item.id = "/shoot/" + burst.id + "_" + std::to_string(burst.items.size()) + ".CR3";
        burst.items.push_back(item);
        burst.rankedItems.push_back(item);
        auto shared = std::make_shared<ImportAIAnalysis>(std::move(analysis));
        analyses[item.id] = shared;
        return *shared;
    }

    // A scored bird burst of one photo.
    void scoredBurst(const std::string& id, std::int64_t index, double score) {
        auto& burst = addBurst(id, index);
        addPhoto(burst, bird(score));
    }

    // Complete and under the fixture's model, but with no classification, anatomy or score.
    static ImportAIAnalysis complete() {
        ImportAIAnalysis a;
        a.status = ImportAIAnalysisStatus::complete;
        a.modelVersion = kModel;
        return a;
    }
    static ImportAIAnalysis classified(const std::string& label, double bird, double notBird) {
        auto a = complete();
        ImportAIBirdClassification classification;
        classification.label = label;
        classification.birdConfidence = bird;
        classification.notBirdConfidence = notBird;
        a.birdClassification = classification;
        return a;
    }
    // A strong not-bird verdict: bird confidence 0.02 against 0.98.
    static ImportAIAnalysis strongNotBird() { return classified("not_bird", 0.02, 0.98); }
    // A bird with a visible eye at 0.8 confidence; a missing score leaves its burst unscored.
    static ImportAIAnalysis bird(std::optional<double> score) {
        auto a = classified("bird", 0.9, 0.1);
        a.scores.eyeVisible = true;
        a.scores.eyeConfidence = 0.8;
        a.scores.technicalScore = score;
        return a;
    }

    ImportBurstTypeClassifier::BucketsByBurstID run() const { return buckets(bursts, analyses, kModel); }
};

TEST(ImportBurstTypeClassifierTest, NoBurstsGiveNoBucketsAndSixZeroCounts) {
    EXPECT_TRUE(buckets({}, {}, kModel).empty());
    const auto counts = ImportBurstTypeClassifier::counts({}, {}, kModel);
    // counts lists all six buckets even when there are no bursts, each with zero.
    EXPECT_EQ(counts.size(), 6U);
    for (const auto& [bucket, count] : counts) EXPECT_EQ(count, 0) << toString(bucket);
}

// Pending and degraded status, an older model, no photos, a photo with no analysis and a bird with
// no technical score each send their burst to needsAI.
TEST(ImportBurstTypeClassifierTest, IncompleteAnalysesNeedAI) {
    Fixture f;
    auto pending = Fixture::bird(80);
    pending.status = ImportAIAnalysisStatus::pending;
    auto otherModel = Fixture::bird(80);
    otherModel.modelVersion = "model-v0";
    auto degraded = Fixture::bird(80);
    degraded.status = ImportAIAnalysisStatus::degraded;
    f.addPhoto(f.addBurst("pending", 0), pending);
    f.addPhoto(f.addBurst("other", 1), otherModel);
    f.addPhoto(f.addBurst("degraded", 2), degraded);
    f.addBurst("empty", 3);
    auto& missing = f.addBurst("missing", 4);
    ImportMediaItem unanalysed;
    unanalysed.id = "/shoot/unanalysed.CR3";
    missing.items.push_back(unanalysed);
    f.addPhoto(f.addBurst("unscored", 5), Fixture::bird(std::nullopt));

    const auto result = f.run();
    EXPECT_EQ(result.size(), 6U);
    for (const auto& [id, bucket] : result) EXPECT_EQ(bucket, Bucket::needsAI) << id;
}

TEST(ImportBurstTypeClassifierTest, NoBirdSignalRules) {
    Fixture f;
    // 6 strong not-bird plus one without classification or anatomy: 7 of 7 non-bird.
    auto& allNonBird = f.addBurst("allNonBird", 0);
    // The seventh photo has no classification or anatomy, so all 7 photos count as non-bird.
    for (int i = 0; i < 6; ++i) f.addPhoto(allNonBird, Fixture::strongNotBird());
    f.addPhoto(allNonBird);

    // 5 strong not-bird and 2 likely birds without anatomy or suggestions: no-anatomy rule.
    auto& noAnatomy = f.addBurst("noAnatomy", 1);
    for (int i = 0; i < 5; ++i) f.addPhoto(noAnatomy, Fixture::strongNotBird());
    for (int i = 0; i < 2; ++i) {
        // These likely birds have a score but no anatomy or suggestion, so the no-anatomy rule
        // still gives no bird signal.
        auto a = Fixture::classified("bird", 0.7, 0.3);
        a.scores.technicalScore = 60;
        f.addPhoto(noAnatomy, a);
    }

    // The same with one keeper candidate: scored.
    auto& suggested = f.addBurst("suggested", 2);
    for (int i = 0; i < 5; ++i) f.addPhoto(suggested, Fixture::strongNotBird());
    for (int i = 0; i < 2; ++i) {
        auto a = Fixture::classified("bird", 0.7, 0.3);
        a.scores.technicalScore = 60;
        // One keeper candidate is enough to lift the burst out of no bird signal and into the
        // scored buckets.
        if (i == 0) a.suggestion = ImportAISuggestionStatus::keeperCandidate;
        f.addPhoto(suggested, a);
    }

    // 17 of 20 non-bird (exactly 0.85), 3 neutral bird-labelled photos without evidence.
    auto& dominant = f.addBurst("dominant", 3);
    for (int i = 0; i < 17; ++i) f.addPhoto(dominant, Fixture::strongNotBird());
    for (int i = 0; i < 3; ++i) f.addPhoto(dominant, Fixture::classified("bird", 0.4, 0.6));

    // Strong not-bird plus one unclassified photo with a reliable eye detection (0.35): scored.
    auto& reliableEye = f.addBurst("reliableEye", 4);
    for (int i = 0; i < 3; ++i) f.addPhoto(reliableEye, Fixture::strongNotBird());
    auto eye = Fixture::complete();
    eye.scores.eyeVisible = true;
    eye.scores.technicalScore = 55;
    ImportAIDetection detection;
    detection.kind = ZuzazadeZidevBoxKind::eye;
    detection.box = {0.1, 0.1, 0.1, 0.1};
    // An eye detection at 0.35 confidence counts as reliable and keeps this burst scored.
    detection.confidence = 0.35;
    eye.detections.push_back(detection);
    f.addPhoto(reliableEye, eye);

    const auto result = f.run();
    EXPECT_EQ(result.at("allNonBird"), Bucket::noBirdSignal);
    EXPECT_EQ(result.at("noAnatomy"), Bucket::noBirdSignal);
    EXPECT_NE(result.at("suggested"), Bucket::noBirdSignal);
    EXPECT_NE(result.at("suggested"), Bucket::needsAI);
    EXPECT_EQ(result.at("dominant"), Bucket::noBirdSignal);
    EXPECT_NE(result.at("reliableEye"), Bucket::noBirdSignal);
    EXPECT_NE(result.at("reliableEye"), Bucket::needsAI);
}

TEST(ImportBurstTypeClassifierTest, ClearNotBirdMargin) {
    // A not-bird verdict with a reliable head is bird evidence unless the margin is clear.
    for (const auto& [birdConfidence, expected] : {std::pair{0.56, false}, std::pair{0.5, true}}) {
        Fixture f;
        auto& burst = f.addBurst("b", 0);
        // With notBird at 0.7, a bird confidence of 0.56 is too close for a clear margin and the
        // head keeps the burst, while 0.5 is clear.
        auto a = Fixture::classified("not_bird", birdConfidence, 0.7);
        a.scores.headVisible = true;
        a.scores.headConfidence = 0.9;
        a.scores.technicalScore = 70;
        f.addPhoto(burst, a);
        EXPECT_EQ(f.run().at("b") == Bucket::noBirdSignal, expected) << birdConfidence;
    }
}

TEST(ImportBurstTypeClassifierTest, RanksScoredBursts) {
    struct Case {
        std::vector<double> scores;
        std::vector<Bucket> expected;
    };
    // Best and worst take the same count, one of two or three, two of five and three of nine; of
    // the rest, a score at or above the mean is above average, e.g. 80, 50, 20 has mean 50, so 50
    // is above.
    const Case cases[] = {
        {{70}, {Bucket::bestBursts}},
        {{70, 30}, {Bucket::bestBursts, Bucket::worstBursts}},
        {{80, 50, 20}, {Bucket::bestBursts, Bucket::aboveAverage, Bucket::worstBursts}},
        {{90, 40, 20}, {Bucket::bestBursts, Bucket::belowAverage, Bucket::worstBursts}},
        {{10, 20, 30, 40, 50},
         {Bucket::worstBursts, Bucket::worstBursts, Bucket::aboveAverage, Bucket::bestBursts, Bucket::bestBursts}},
        {{90, 80, 70, 60, 50, 40, 30, 20, 10},
         {Bucket::bestBursts, Bucket::bestBursts, Bucket::bestBursts, Bucket::aboveAverage, Bucket::aboveAverage,
          Bucket::belowAverage, Bucket::worstBursts, Bucket::worstBursts, Bucket::worstBursts}},
        {{50, 50}, {Bucket::bestBursts, Bucket::worstBursts}},
    };
    for (const auto& c : cases) {
        Fixture f;
        for (std::size_t i = 0; i < c.scores.size(); ++i) {
            f.scoredBurst("burst" + std::to_string(i), static_cast<std::int64_t>(i), c.scores[i]);
        }
        const auto result = f.run();
        for (std::size_t i = 0; i < c.scores.size(); ++i) {
            EXPECT_EQ(result.at("burst" + std::to_string(i)), c.expected[i])
                << c.scores.size() << " bursts, index " << i;
        }
    }
}

TEST(ImportBurstTypeClassifierTest, EqualScoresBrokenByIndex) {
    Fixture f;
    // The two scores tie, so the lower index ranks first even though that burst was added second.
    f.scoredBurst("late", 7, 50);
    f.scoredBurst("early", 2, 50);
    const auto result = f.run();
    EXPECT_EQ(result.at("early"), Bucket::bestBursts);
    EXPECT_EQ(result.at("late"), Bucket::worstBursts);
}

TEST(ImportBurstTypeClassifierTest, ScoreFallsBackToTopScoreAndSkipsNaN) {
    Fixture f;
    auto& burst = f.addBurst("fallback", 0);
    // The NaN technical score is skipped and the burst's topScore of 40 is used instead, so 60
    // ranks above it.
    f.addPhoto(burst, Fixture::bird(std::numeric_limits<double>::quiet_NaN()));
    burst.topScore = 40;
    f.scoredBurst("plain", 1, 60);
    const auto result = f.run();
    EXPECT_EQ(result.at("plain"), Bucket::bestBursts);
    EXPECT_EQ(result.at("fallback"), Bucket::worstBursts);
}

TEST(ImportBurstTypeClassifierTest, CountsAndMatches) {
    Fixture f;
    f.scoredBurst("a", 0, 90);
    f.scoredBurst("b", 1, 10);
    f.addBurst("c", 2);
    const auto result = f.run();
    const auto counts = ImportBurstTypeClassifier::counts(f.bursts, f.analyses, kModel);
    EXPECT_EQ(counts.at(Bucket::bestBursts), 1);
    EXPECT_EQ(counts.at(Bucket::worstBursts), 1);
    EXPECT_EQ(counts.at(Bucket::needsAI), 1);
    EXPECT_EQ(counts.at(Bucket::aboveAverage), 0);

    using ImportBurstTypeClassifier::matches;
    using F = ImportBurstTypeFilter;
    // An empty filter set or all alone matches any burst; otherwise the burst's bucket must be
    // among the filters.
    EXPECT_TRUE(matches(f.bursts[0], {}, result));
    EXPECT_TRUE(matches(f.bursts[0], {F::all}, result));
    EXPECT_TRUE(matches(f.bursts[0], {F::bestBursts, F::worstBursts}, result));
    EXPECT_TRUE(matches(f.bursts[1], {F::bestBursts, F::worstBursts}, result));
    EXPECT_FALSE(matches(f.bursts[2], {F::bestBursts, F::worstBursts}, result));
    // Next to a specific filter, all adds nothing: only bursts that need AI match.
    EXPECT_TRUE(matches(f.bursts[2], {F::all, F::needsAI}, result));

    ImportBurstSummary stranger;
    stranger.id = "stranger";
    // A burst missing from the results matches only the all filter, and an empty result map
    // matches no specific filter.
    EXPECT_TRUE(matches(stranger, {F::all}, result));
    EXPECT_FALSE(matches(stranger, {F::all, F::needsAI}, result));
    EXPECT_FALSE(matches(f.bursts[0], {F::bestBursts}, {}));
}

// The counts come from each burst's verdict and the ranked cuts without
// sorting: they must equal the bursts each bucket holds, also where scores
// tie at the mean or across a cut, and with bursts that take no rank.
TEST(ImportBurstTypeClassifierTest, CountsEqualTheBucketsOfEveryBurst) {
    const std::vector<std::pair<std::string, std::vector<double>>> cases{
        {"one scored", {70}},
        {"two equal", {50, 50}},
        {"ties at the mean", {40, 50, 50, 60}},
        {"ties across the best cut", {80, 80, 80, 20, 10}},
        {"every score equal", {33, 33, 33, 33, 33, 33, 33}},
        {"a third that sums unevenly", {0.1, 0.2, 0.3, 0.1, 0.2, 0.3, 0.1, 0.2, 0.3}},
        {"spread", {91, 12, 55, 55, 73, 8, 64, 30, 47, 99, 1}},
    };
    for (const auto& [name, scores] : cases) {
        SCOPED_TRACE(name);
        Fixture f;
        std::int64_t index = 0;
        // The comma operator adds the burst and then moves the index, so every burst gets its own
        // id and index.
        for (const double score : scores) f.scoredBurst("s" + std::to_string(index), index, score), ++index;
        f.addBurst("empty", index++);  // needs analysis
        auto& nonBird = f.addBurst("non-bird", index++);
        f.addPhoto(nonBird, Fixture::strongNotBird());
        std::map<Bucket, std::int64_t> tallied;
        // Every bucket starts at zero so the tally can equal counts, which lists all six buckets.
        for (const auto bucket : EnumStrings<Bucket>::allCases) tallied[bucket] = 0;
        for (const auto& [id, bucket] : f.run()) ++tallied[bucket];
        EXPECT_EQ(ImportBurstTypeClassifier::counts(f.bursts, f.analyses, kModel), tallied);
        // The empty burst and the single strong not-bird photo must each fill their own bucket in
        // every case.
        EXPECT_EQ(tallied.at(Bucket::needsAI), 1);
        EXPECT_EQ(tallied.at(Bucket::noBirdSignal), 1);
    }
}

}  // namespace
}  // namespace import_burst_type_classifier_test
}  // namespace kelvora
