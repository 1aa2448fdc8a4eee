/*
 * Checks the review helpers that turn AI analyses into badge scores and colours, along with the
 * photo view's focus scale, its per-item viewport decisions and the grid's column count. Each test
 * compares literal inputs with fixed expected values, so the numbers here pin down the helpers'
 * ranges, clamps and fallbacks.
 */
#include "engine/review/import_review_badges.h"

#include <limits>

#include <gtest/gtest.h>

namespace kelvora {
namespace import_review_badges_test {
namespace {

ImportAIAnalysis complete(std::optional<std::int64_t> rank, std::optional<std::int64_t> size,
                          std::optional<double> pick = std::nullopt, std::optional<double> technical = std::nullopt) {
    ImportAIAnalysis analysis;
    analysis.status = ImportAIAnalysisStatus::complete;
    analysis.technicalRankInBurst = rank;
    analysis.burstSize = size;
    analysis.burstPickScore = pick;
    analysis.scores.technicalScore = technical;
    return analysis;
}

TEST(ImportReviewBadgesTest, RankScores) {
    using ImportReviewScoreColor::scoreForBurstRank;
    // Rank 1 of 5 maps to 100 and rank 5 to 0, in equal steps of 100 / (5 - 1) = 25.
    const double expected[] = {100, 75, 50, 25, 0};
    for (int rank = 1; rank <= 5; ++rank) EXPECT_EQ(scoreForBurstRank(rank, 5), expected[rank - 1]);
    // A rank past the burst size gives 0 and a rank of zero or below gives 100, so the score stays
    // in 0..100.
    EXPECT_EQ(scoreForBurstRank(9, 5), 0);
    EXPECT_EQ(scoreForBurstRank(0, 2), 100);
    EXPECT_EQ(scoreForBurstRank(-3, 2), 100);
    EXPECT_EQ(scoreForBurstRank(2, 2), 0);
    // A one-photo burst, a missing rank or a missing size gives no score at all.
    EXPECT_EQ(scoreForBurstRank(1, 1), std::nullopt);
    EXPECT_EQ(scoreForBurstRank(std::nullopt, 5), std::nullopt);
    EXPECT_EQ(scoreForBurstRank(1, std::nullopt), std::nullopt);
}

TEST(ImportReviewBadgesTest, DisplayScoreTakesThePreferredThenRankThenPickThenTechnical) {
    using ImportReviewScoreColor::displayScore;
    // A preferred score wins over rank and pick but is clamped to 0..100, so 130 shows as 100 and
    // -5 as 0.
    EXPECT_EQ(displayScore(complete(2, 5, 10), 130), 100);
    EXPECT_EQ(displayScore(complete(2, 5, 10), -5), 0);
    // With no preferred score, rank 2 of 5 gives 75 and the pick score is ignored; a technical
    // score is reached only when rank and pick are both absent, and it is clamped too.
    EXPECT_EQ(displayScore(complete(2, 5, 10), std::nullopt), 75);
    EXPECT_EQ(displayScore(complete(std::nullopt, std::nullopt, 64.2), std::nullopt), 64.2);
    EXPECT_EQ(displayScore(complete(std::nullopt, std::nullopt, std::nullopt, 120), std::nullopt), 100);
    EXPECT_EQ(displayScore(complete(std::nullopt, std::nullopt), std::nullopt), std::nullopt);
    auto pending = complete(1, 5);
    pending.status = ImportAIAnalysisStatus::degraded;
    EXPECT_EQ(displayScore(pending, 80), std::nullopt);
    EXPECT_EQ(displayScore(std::nullopt, 80), std::nullopt);
}

TEST(ImportReviewBadgesTest, BadgeColours) {
    using ImportReviewScoreColor::reviewBadgeColor;
    using T = ImportAIRecommendationTone;
    const auto none = complete(std::nullopt, std::nullopt);
    // Hue runs 0.34 at 100, 0.17 at 50 and 0 at 0; a score below 0 gives the same colour as 0.
    EXPECT_NEAR(reviewBadgeColor(none, T::manual, 100).first, 0.34, 1e-12);
    EXPECT_NEAR(reviewBadgeColor(none, T::manual, 50).first, 0.17, 1e-12);
    EXPECT_EQ(reviewBadgeColor(none, T::manual, 0), ImportReviewColor::hsb(0, 0.86, 0.90));
    EXPECT_EQ(reviewBadgeColor(none, T::manual, -4), ImportReviewColor::hsb(0, 0.86, 0.90));
    EXPECT_EQ(reviewBadgeColor(none, T::compare, std::nullopt), ImportReviewColor::rgb(1.0, 0.70, 0.16));
    EXPECT_EQ(reviewBadgeColor(none, T::pending, std::nullopt),
              ImportReviewColor::role(ImportReviewColor::Kind::secondary));
    EXPECT_EQ(reviewBadgeColor(none, T::reliable, std::nullopt),
              ImportReviewColor::role(ImportReviewColor::Kind::standardGreen));
    // Without a given score the analysis's own display score colours it.
    EXPECT_NEAR(reviewBadgeColor(complete(1, 5), T::problem, std::nullopt).first, 0.34, 1e-12);
}

TEST(ImportReviewBadgesTest, FocusScalePanePoliciesAndColumns) {
    using ImportPrimaryPhotoFocusPolicy::requiredScale;
    // A 0.1 by 0.05 focus area of a 6000x4000 photo is 600x200 pixels. That is 2x the pane's width
    // and 4x its height, and the expected scale is 2.
    EXPECT_EQ(requiredScale({0.4, 0.4, 0.1, 0.05}, {6000, 4000}, {1200, 800}), 2);
    EXPECT_EQ(requiredScale({0, 0, 0, 0}, {6000, 4000}, {1200, 800}), 800);

    using namespace ImportPrimaryPhotoViewportPolicy;
    PhotoViewportTransform fit;
    PhotoViewportTransform zoomed{PhotoZoomPreset::hundred, {0.3, 0.7}, true};
    // A fit transform resets only when the flag is false, and then needs no full preview; a zoomed
    // transform is kept and needs one.
    EXPECT_TRUE(shouldResetTransformForNewItem(fit, false));
    EXPECT_FALSE(shouldPrepareFullPreviewForNewItem(fit, false));
    EXPECT_FALSE(shouldResetTransformForNewItem(fit, true));
    EXPECT_TRUE(shouldPrepareFullPreviewForNewItem(fit, true));
    EXPECT_FALSE(shouldResetTransformForNewItem(zoomed, false));
    EXPECT_TRUE(shouldPrepareFullPreviewForNewItem(zoomed, false));

    using ImportGridNavigation::columnCount;
    EXPECT_EQ(columnCount(1000, 150), 6);
    EXPECT_EQ(columnCount(500, 150), 2);
    // Zero or negative widths and an infinite width all fall back to one column.
    EXPECT_EQ(columnCount(0, 150), 1);
    EXPECT_EQ(columnCount(1000, 0), 1);
    EXPECT_EQ(columnCount(1000, -5), 1);
    EXPECT_EQ(columnCount(std::numeric_limits<double>::infinity(), 150), 1);
}

}  // namespace
}  // namespace import_review_badges_test
}  // namespace kelvora
