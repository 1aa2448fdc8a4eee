/*
 * Checks how reviewPairs turns the detections of a complete analysis into head and eye review
 * pairs, and checks the ordering, scoring and formatting helpers around those pairs. Each test
 * builds detections with det and wraps them with analysisWith, then asserts on each pair's id,
 * subject, head and eye. A pair id joins the head id and the eye id, or ends in "-no-eye". Inputs
 * are often passed out of order, so the expected result cannot follow from input order alone. The
 * last tests cover focus comparisons, sort helpers, callout text and the detection cap.
 */
#include "engine/analysis/import_ai_part_pair.h"

#include <algorithm>
#include <unordered_set>

#include <gtest/gtest.h>

#include "analysis_test_support.h"
#include "engine/analysis/import_ai_analyzer.h"

namespace kelvora {
namespace import_ai_part_pair_test {
namespace {

using test::box;
using K = ZuzazadeZidevBoxKind;

// Arguments after the box are optional: rank defaults to 0, and a confidence or sharpness that is
// not given stays nullopt.
ImportAIDetection det(K kind, ZuzazadeZidevBox b, std::optional<double> confidence = std::nullopt,
                      std::optional<double> sharpness = std::nullopt, std::int64_t rank = 0) {
    return test::detection(kind, b, confidence, sharpness, rank);
}

// Marks the analysis complete, so only the detection list changes between cases.
ImportAIAnalysis analysisWith(std::vector<ImportAIDetection> detections) {
    ImportAIAnalysis a;
    a.status = ImportAIAnalysisStatus::complete;
    a.detections = std::move(detections);
    return a;
}

// Reduces pairs to their ids, so a whole ordering can be compared in one assertion.
std::vector<std::string> ids(const std::vector<ImportAIPartPair>& pairs) {
    std::vector<std::string> out;
    for (const auto& p : pairs) out.push_back(p.id);
    return out;
}

// Subjects alone never make a pair, and neither do heads or eyes under their confidence floors. A
// sharpness of 900 does not lift a head at 0.4499, and a detection with no confidence never
// qualifies.
TEST(ImportAIPartPairTest, NothingToPair) {
    const auto subject = det(K::subject, box(0.1, 0.1, 0.5, 0.5), 0.99);
    const struct {
        const char* what;
        std::vector<ImportAIDetection> detections;
    } cases[] = {
        {"no detections", {}},
        {"only subjects", {subject, det(K::subject, box(0.5, 0.5, 0.2, 0.2), 0.1)}},
        {"heads below the floor, no reliable eye",
         {det(K::head, box(0.2, 0.2, 0.1, 0.1), 0.4499, 900), det(K::eye, box(0.22, 0.22, 0.02, 0.02), 0.3499)}},
        {"no confidence is never reliable, whatever the sharpness",
         {det(K::head, box(0.2, 0.2, 0.1, 0.1), std::nullopt, 900),
          det(K::eye, box(0.22, 0.22, 0.02, 0.02), std::nullopt, 900)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(reviewPairs(analysisWith(c.detections)).empty());
    }
}

TEST(ImportAIPartPairTest, FloorsAreInclusive) {
    // A head at exactly 0.45 confidence, or an eye at exactly 0.35, is enough for a pair on its
    // own. A lone head gets the "-no-eye" id.
    const auto head = det(K::head, box(0.2, 0.2, 0.1, 0.1), 0.45);
    auto pairs = reviewPairs(analysisWith({head}));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].id, head.id() + "-no-eye");

    const auto eye = det(K::eye, box(0.6, 0.6, 0.02, 0.02), 0.35);
    pairs = reviewPairs(analysisWith({eye}));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].eye, eye);
}

TEST(ImportAIPartPairTest, HeadPairTakesTheTightestContainingSubjectAndItsEye) {
    // big and tight both contain the head, and tight is the smaller, so it becomes the subject
    // despite its lower confidence. far, the most confident, contains only lonely.
    const auto big = det(K::subject, box(0.0, 0.0, 0.9, 0.9), 0.2);
    const auto tight = det(K::subject, box(0.15, 0.15, 0.4, 0.4), 0.1);
    const auto far = det(K::subject, box(0.7, 0.7, 0.2, 0.2), 0.99);
    const auto head = det(K::head, box(0.2, 0.2, 0.1, 0.1), 0.9, 300);
    const auto eye = det(K::eye, box(0.22, 0.22, 0.02, 0.02), 0.8, 400);
    const auto lonely = det(K::head, box(0.72, 0.72, 0.1, 0.1), 0.5);
    const auto pairs = reviewPairs(analysisWith({far, big, lonely, eye, tight, head}));
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].id, head.id() + "-" + eye.id());
    EXPECT_EQ(pairs[0].subject, tight);
    EXPECT_EQ(pairs[0].head, head);
    EXPECT_EQ(pairs[0].eye, eye);
    // lonely has no eye in reach, so its pair comes second, with far as subject and no eye.
    EXPECT_EQ(pairs[1].id, lonely.id() + "-no-eye");
    EXPECT_EQ(pairs[1].subject, far);
    EXPECT_FALSE(pairs[1].eye);
}

TEST(ImportAIPartPairTest, EyesWithoutHeadsGetEstimatedHeadsAndCloseEyesCollapse) {
    const auto subject = det(K::subject, box(0.3, 0.3, 0.5, 0.5), 0.3);
    // The two eyes are 0.02 apart in x and share rank 3. Only the more confident one survives as a
    // pair.
    auto weaker = det(K::eye, box(0.52, 0.5, 0.02, 0.02), 0.6, std::nullopt, 3);
    auto stronger = det(K::eye, box(0.5, 0.5, 0.02, 0.02), 0.8, std::nullopt, 3);
    stronger.modelVersion = "eye-model-7";
    const auto pairs = reviewPairs(analysisWith({weaker, subject, stronger}));
    ASSERT_EQ(pairs.size(), 1u);
    const auto& pair = pairs[0];
    EXPECT_EQ(pair.eye, stronger);
    EXPECT_EQ(pair.subject, subject);
    // No head was detected, so the pair carries a head estimated from the kept eye. It has no
    // confidence or sharpness, takes the eye's rank and model version, and takes its box from
    // inferredHeadBox on the eye centre and the subject box.
    ASSERT_TRUE(pair.head);
    EXPECT_EQ(pair.head->source, "estimated-eye-context");
    EXPECT_EQ(pair.head->kind, K::head);
    EXPECT_FALSE(pair.head->confidence);
    EXPECT_FALSE(pair.head->sharpness);
    EXPECT_EQ(pair.head->rank, 3);
    EXPECT_EQ(pair.head->modelVersion, "eye-model-7");
    EXPECT_EQ(pair.head->box, ImportAIAnalyzer::inferredHeadBox(stronger.box.centerPoint(), subject.box));
    EXPECT_EQ(pair.id, pair.head->id() + "-" + stronger.id());
}

TEST(ImportAIPartPairTest, EyePairPrefersAnUnreliableHeadInReach) {
    // At 0.3 confidence, context is under the head floor, so it forms no pair of its own. It still
    // serves as the eye's head instead of an estimated one.
    const auto context = det(K::head, box(0.4, 0.4, 0.1, 0.1), 0.3);
    const auto eye = det(K::eye, box(0.43, 0.43, 0.02, 0.02), 0.7);
    const auto pairs = reviewPairs(analysisWith({eye, context}));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].head, context);
    EXPECT_EQ(pairs[0].id, context.id() + "-" + eye.id());
}

TEST(ImportAIPartPairTest, TheBetterFocusedHeadClaimsASharedEye) {
    // Both heads have confidence 0.9. sharp, at 300, claims the eye lying between them, and soft
    // keeps a pair with no eye.
    const auto sharp = det(K::head, box(0.3, 0.3, 0.1, 0.1), 0.9, 300);
    const auto soft = det(K::head, box(0.42, 0.3, 0.1, 0.1), 0.9, 100);
    const auto eye = det(K::eye, box(0.40, 0.33, 0.02, 0.02), 0.8);
    const auto pairs = reviewPairs(analysisWith({soft, eye, sharp}));
    EXPECT_EQ(ids(pairs), (std::vector<std::string>{sharp.id() + "-" + eye.id(), soft.id() + "-no-eye"}));
}

TEST(ImportAIPartPairTest, OverlappingHeadsKeepTheHigherQualityPair) {
    // First case: the boxes span 0.3–0.4 and 0.31–0.41 in x, with an overlap of 0.009 over a union
    // of 0.011, an IoU of about 0.82. Second case: the small head's centre at 0.33 lies near the
    // large head's centre at 0.35. Third case: the small head sits in the large one's corner, so
    // both pairs stay.
    const struct {
        const char* what;
        ImportAIDetection kept, other;
        bool duplicate;
    } cases[] = {
        {"IoU at least 0.35", det(K::head, box(0.3, 0.3, 0.1, 0.1), 0.9), det(K::head, box(0.31, 0.3, 0.1, 0.1), 0.5),
         true},
        {"a small head inside a large one near its centre", det(K::head, box(0.2, 0.2, 0.3, 0.3), 0.9),
         det(K::head, box(0.3, 0.3, 0.06, 0.06), 0.6), true},
        {"inside but far from the centre", det(K::head, box(0.2, 0.2, 0.3, 0.3), 0.9),
         det(K::head, box(0.2, 0.2, 0.06, 0.06), 0.6), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto pairs = reviewPairs(analysisWith({c.other, c.kept}));
        ASSERT_EQ(pairs.size(), c.duplicate ? 1u : 2u);
        // In every case the pair whose head has the higher confidence must remain.
        EXPECT_TRUE(std::ranges::any_of(pairs, [&](const auto& p) { return p.head == c.kept; }));
    }
}

TEST(ImportAIPartPairTest, AnEyePairCoveredByTheHeadPairDisappears) {
    // The head spans 0.3–0.5. better has the higher sharpness and confidence, so it takes the
    // detected head.
    const auto head = det(K::head, box(0.3, 0.3, 0.2, 0.2), 0.9);
    const auto better = det(K::eye, box(0.35, 0.35, 0.02, 0.02), 0.9, 500);
    const auto second = det(K::eye, box(0.44, 0.35, 0.02, 0.02), 0.8, 100);
    const auto pairs = reviewPairs(analysisWith({second, head, better}));
    // The second eye's estimated head sits inside the detected head.
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].eye, better);
}

TEST(ImportAIPartPairTest, QualityScoreAndPairOrder) {
    // A pair with no subject and the id "p".
    ImportAIPartPair pair{"p", std::nullopt, det(K::head, box(0.1, 0.1, 0.1, 0.1), 0.8),
                          det(K::eye, box(0.12, 0.12, 0.02, 0.02), 0.6)};
    EXPECT_DOUBLE_EQ(pair.reviewQualityScore(), 342);
    // A pair is never strictly better than itself, so the comparison stays strict on equal pairs.
    EXPECT_FALSE(pair.isBetterFocusedThan(pair));

    ImportAIPartPair later = pair;
    later.id = "q";
    // With everything else equal, the smaller id "p" wins, and sortedByFocusQuality follows the
    // same order.
    EXPECT_TRUE(pair.isBetterFocusedThan(later));
    EXPECT_FALSE(later.isBetterFocusedThan(pair));
    EXPECT_EQ(ids(sortedByFocusQuality({later, pair})), (std::vector<std::string>{"p", "q"}));

    // Eye sharpness outranks everything below it.
    ImportAIPartPair sharp = later;
    sharp.eye->sharpness = 500;
    EXPECT_TRUE(sharp.isBetterFocusedThan(pair));

    // Hashing and equality treat the two copies of pair as one entry, while later, which differs
    // only by id, stays separate.
    std::unordered_set<ImportAIPartPair> set{pair, later, pair};
    EXPECT_EQ(set.size(), 2u);
}

TEST(ImportAIPartPairTest, DetectionOrderings) {
    // The expected order puts sure first: it is the most confident and only 0.01 lower than upper.
    // left, 0.3 further down, comes last.
    const auto left = det(K::eye, box(0.1, 0.5, 0.02, 0.02), 0.5);
    const auto upper = det(K::eye, box(0.11, 0.2, 0.02, 0.02), 0.5);
    const auto sure = det(K::eye, box(0.12, 0.21, 0.02, 0.02), 0.9);
    EXPECT_EQ(sortedByImagePosition({left, upper, sure}), (std::vector{sure, upper, left}));

    const auto subject = det(K::subject, box(0.1, 0.1, 0.1, 0.1));
    const auto bigHead = det(K::head, box(0.1, 0.1, 0.3, 0.3));
    const auto smallHead = det(K::head, box(0.1, 0.1, 0.05, 0.05));
    // Overlay order runs from the subject through the larger head to the smaller head, with the
    // eye last.
    EXPECT_EQ(sortedForOverlay({left, smallHead, subject, bigHead}), (std::vector{subject, bigHead, smallHead, left}));

    const auto sharp = det(K::eye, box(0.5, 0.5, 0.02, 0.02), 0.1, 400);
    const auto confident = det(K::eye, box(0.5, 0.5, 0.02, 0.02), 0.9, 40);
    // Sharpness 400 at confidence 0.1 beats sharpness 40 at confidence 0.9.
    EXPECT_TRUE(isBetterFocusDetection(sharp, confident));
    EXPECT_EQ(sortedByDetectionFocusQuality({confident, sharp}), (std::vector{sharp, confident}));

    // Of two heads containing the point, the smaller is returned. A point outside every box gives
    // nullopt.
    EXPECT_EQ(bestContaining({bigHead, smallHead}, {0.12, 0.12}), smallHead);
    EXPECT_FALSE(bestContaining({smallHead}, {0.5, 0.5}));
}

TEST(ImportAIPartPairTest, ANonTransitiveTripleStillSortsToAPermutation) {
    // Within the 0.5 sharpness band confidence decides, so a > b > c > a.
    const auto a = det(K::eye, box(0.1, 0.1, 0.02, 0.02), 0.5, 0.0);
    const auto b = det(K::eye, box(0.3, 0.1, 0.02, 0.02), 0.3, 4.0 / 7.0);
    const auto c = det(K::eye, box(0.5, 0.1, 0.02, 0.02), 0.1, 8.0 / 7.0);
    ASSERT_TRUE(isBetterFocusDetection(a, b));
    ASSERT_TRUE(isBetterFocusDetection(b, c));
    ASSERT_TRUE(isBetterFocusDetection(c, a));
    // Whatever the input order, the sort must end with each detection exactly once, even though
    // the comparison loops.
    for (const auto& input : {std::vector{a, b, c}, std::vector{c, b, a}, std::vector{b, a, c}}) {
        auto sorted = sortedByDetectionFocusQuality(input);
        ASSERT_EQ(sorted.size(), 3u);
        for (const auto& d : {a, b, c}) EXPECT_EQ(std::ranges::count(sorted, d), 1);
    }
}

TEST(ImportAIPartPairTest, CalloutValues) {
    // No reading at all gives nullopt, and a negative reading on its own is floored to 0.
    EXPECT_EQ(normalizedSharpness(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_DOUBLE_EQ(*normalizedSharpness(std::nullopt, 150), 50);
    EXPECT_DOUBLE_EQ(*normalizedSharpness(40, 150), 28);
    EXPECT_DOUBLE_EQ(*normalizedSharpness(-3, std::nullopt), 0);

    // Titles round half away from zero, so 72.5 gives 73 and −2.5 gives −3. NaN, infinity and
    // values outside the range of std::int64_t, such as ±1e19, show "--", while 9.2e18 still
    // prints in full.
    const struct {
        std::optional<double> value;
        const char* title;
    } cases[] = {
        {72.5, "73"}, {72.49, "72"}, {-2.5, "-3"}, {0, "0"}, {std::nullopt, "--"},
        {std::numeric_limits<double>::quiet_NaN(), "--"}, {std::numeric_limits<double>::infinity(), "--"},
        {1e19, "--"}, {-1e19, "--"}, {9.2e18, "9200000000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(scoreCalloutTitle(c.value), c.title);
}

TEST(ImportAIPartPairTest, PairingStopsAtTheDetectionCap) {
    // A stored record with thousands of eyes must not stall the views.
    std::vector<ImportAIDetection> eyes;
    // The eyes lie on a 70-column grid with rows 1/72 apart, each with its own rank, so pairing
    // all 5000 would be a large job.
    for (int i = 0; i < 5000; ++i)
        eyes.push_back(det(K::eye, box((i % 70) / 70.0, (i / 70) / 72.0, 0.002, 0.002), 0.9, std::nullopt, i));
    const auto pairs = reviewPairs(analysisWith(eyes));
    // At most maxPairedDetections pairs come back, yet some still do.
    EXPECT_LE(pairs.size(), maxPairedDetections);
    EXPECT_FALSE(pairs.empty());
}

}  // namespace
}  // namespace import_ai_part_pair_test
}  // namespace kelvora
