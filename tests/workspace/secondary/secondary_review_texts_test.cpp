// The detached window's photo texts: badge labels, the panel's stars, rank,
// metric rows and "Clear" rule, the card's outline and pick symbol, and the
// one score format every view writes.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "workspace/secondary/secondary_review_texts.h"

namespace kelvora::testing {
namespace secondary_review_texts_test {
namespace {

using Kind = SecondaryBadgeLabel::Kind;
using Role = ImportReviewColor::Kind;

ImportMediaItem photo(std::int64_t rating = 0, bool picked = false, bool rejected = false) {
    ImportMediaItem item;
    item.id = item.url = "/shoot/day1/DSC_0042.NEF";
    item.rating = rating;
    item.isPicked = picked;
    item.isRejected = rejected;
    return item;
}

// The default technical score of 86.5 is the value that becomes "Quality 87" in the badge tests.
// The burst pick score is left absent unless it is given.
ImportAIAnalysis analysis(std::optional<double> technical = 86.5, std::optional<double> pick = std::nullopt) {
    ImportAIAnalysis a;
    a.scores.technicalScore = technical;
    a.burstPickScore = pick;
    return a;
}

// Reduces the labels to their kinds so that the order and count of the labels can be compared in
// one check.
std::vector<Kind> kinds(const std::vector<SecondaryBadgeLabel>& labels) {
    std::vector<Kind> out;
    for (const auto& label : labels) out.push_back(label.kind);
    return out;
}

// The rounding is traced by the cases: 86.5 gives 87 and -0.5 gives -1, so halves round away from
// zero, and 0.49 gives 0. Absent, NaN, infinity and the huge finite 1e300 all give "--".
TEST(SecondaryReviewTexts, ScoresAreWholeNumbersOrDashes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::optional<double> value;
        const char* text;
    } cases[] = {
        {86.5, "87"}, {-0.5, "-1"}, {0.49, "0"}, {100.0, "100"}, {std::nullopt, "--"}, {nan, "--"},
        {std::numeric_limits<double>::infinity(), "--"}, {1e300, "--"},
    };
    // The trace prints the input value, or "none" when it is absent, so a failing case can be
    // identified.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? std::to_string(*c.value) : "none");
        EXPECT_EQ(secondaryScoreText(c.value), c.text);
    }
}

TEST(SecondaryReviewTexts, BadgeShowsOnlyTheMarksAndScoresThatExist) {
    // Rating 0, not kept, no analysis: the label row is empty.
    EXPECT_TRUE(secondaryPhotoBadgeLabels(photo(), std::nullopt).empty());

    // Rating 1: one filled yellow star reading "1".
    const auto rated = secondaryPhotoBadgeLabels(photo(1), std::nullopt);
    // A rating on its own, with no analysis, gives exactly one label.
    ASSERT_EQ(rated.size(), 1u);
    EXPECT_EQ(rated[0], (SecondaryBadgeLabel{Kind::rating, "star.fill", "1", ImportReviewColor::role(Role::yellow)}));

    // Kept and rated with a full analysis: all four, in order.
    const auto full = secondaryPhotoBadgeLabels(photo(4, true), analysis(86.5, 71.2));
    // The labels come in a fixed order: keeper, rating, quality, pick score. A pick score of 71.2
    // is rounded and shown as a percentage, "Score 71%".
    EXPECT_EQ(kinds(full), (std::vector<Kind>{Kind::keeper, Kind::rating, Kind::quality, Kind::pickScore}));
    EXPECT_EQ(full[0].text, "Keeper");
    EXPECT_EQ(full[0].symbol, "checkmark.circle.fill");
    EXPECT_EQ(full[2].text, "Quality 87");
    EXPECT_EQ(full[3].text, "Score 71%");

    // No technical score, no pick score: "Quality --" and no "Score".
    const auto bare = secondaryPhotoBadgeLabels(photo(), analysis(std::nullopt));
    // When an analysis is present, the quality label is always shown, even with no technical score
    // ("--"). A missing pick score drops the Score label entirely.
    ASSERT_EQ(kinds(bare), std::vector<Kind>{Kind::quality});
    EXPECT_EQ(bare[0].text, "Quality --");
}

// Clear is enabled by a rating above zero, by a pick or by a reject. Only a photo with none of
// these three marks keeps it disabled.
TEST(SecondaryReviewTexts, ClearIsEnabledByAnyMark) {
    const struct {
        ImportMediaItem item;
        bool enabled;
    } cases[] = {
        {photo(0), false},
        {photo(1), true},
        {photo(0, true), true},
        {photo(0, false, true), true},
        {photo(4, false, true), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.item.rating << c.item.isPicked << c.item.isRejected);
        EXPECT_EQ(secondaryClearEnabled(c.item), c.enabled);
    }
}

TEST(SecondaryReviewTexts, CardOutlineIsGreenOnlyForAMarkedPhotoThatIsNotRejected) {
    // The two expected colours use the role and the number passed here; the assertions compare
    // against them exactly.
    const auto green = ImportReviewColor::role(Role::standardGreen, 0.8);
    const auto grey = ImportReviewColor::role(Role::secondary, 0.18);
    EXPECT_EQ(secondaryCardOutlineColor(photo(0, true)), green);
    EXPECT_EQ(secondaryCardOutlineColor(photo(2)), green);
    // A reject beats a rating: a photo rated 4 that is rejected still gets the grey outline.
    EXPECT_EQ(secondaryCardOutlineColor(photo(4, false, true)), grey);
    EXPECT_EQ(secondaryCardOutlineColor(photo()), grey);
    // The card's "Pick" keeps its title; the check fills for a keeper.
    EXPECT_EQ(secondaryCardPickButton(photo(0, true)), (SecondaryButtonLook{"Pick", "checkmark.circle.fill"}));
    // A rating alone does not fill the card's check, because only a pick does that.
    EXPECT_EQ(secondaryCardPickButton(photo(3)), (SecondaryButtonLook{"Pick", "checkmark.circle"}));
    // The panel's keep button says "Kept" once picked.
    EXPECT_EQ(secondaryKeepButton(photo(0, true)).title, "Kept");
    // Even a 5-star rating without a pick leaves the panel button reading "Pick".
    EXPECT_EQ(secondaryKeepButton(photo(5)).title, "Pick");
}

// Rating 1 fills only the first star. The help text uses "star" for 1 and "stars" otherwise.
// Values are one-based, so index 4 carries the value 5.
TEST(SecondaryReviewTexts, StarsFillUpToTheRatingAndSayWhatTheySet) {
    const auto stars = secondaryRatingStars(1);
    EXPECT_TRUE(stars[0].filled);
    EXPECT_EQ(stars[0].symbol, "star.fill");
    EXPECT_EQ(stars[0].color, ImportReviewColor::role(Role::yellow));
    for (std::size_t i = 1; i < 5; ++i) {
        EXPECT_FALSE(stars[i].filled);
        EXPECT_EQ(stars[i].color, ImportReviewColor::role(Role::secondary));
    }
    EXPECT_EQ(stars[0].help, "Set 1 star");
    EXPECT_EQ(stars[2].help, "Set 3 stars");
    EXPECT_EQ(stars[4].value, 5);
}

// A rank line needs both a rank and a burst size of at least two. "2/2" shows that a two-photo
// burst qualifies, while 1/1, a missing rank, a missing size or a missing analysis all give no
// text.
TEST(SecondaryReviewTexts, RankLineNeedsARankAndABurstOfTwoOrMore) {
    const auto withRank = [](std::optional<std::int64_t> rank, std::optional<std::int64_t> size) {
        auto a = analysis();
        a.technicalRankInBurst = rank;
        a.burstSize = size;
        return std::optional<ImportAIAnalysis>(a);
    };
    EXPECT_EQ(secondaryRankText(withRank(2, 2)), "2/2");
    EXPECT_EQ(secondaryRankText(withRank(2, 7)), "2/7");
    EXPECT_EQ(secondaryRankText(withRank(1, 1)), std::nullopt);
    EXPECT_EQ(secondaryRankText(withRank(std::nullopt, 7)), std::nullopt);
    EXPECT_EQ(secondaryRankText(withRank(3, std::nullopt)), std::nullopt);
    EXPECT_EQ(secondaryRankText(std::nullopt), std::nullopt);
}

// Every metric goes through the same score format. A missing technical score gives "--", a pick
// score of 64.5 gives "65" under "Kelvora", an eye score of -0.5 gives "-1", and a NaN head score
// gives "--".
TEST(SecondaryReviewTexts, MetricRowsReadEveryScoreTheSameWay) {
    auto a = analysis(std::nullopt, 64.5);
    a.scores.eyeFocusQuality = -0.5;
    a.scores.headFocusQuality = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(secondaryInspectorMetrics(a), (std::vector<SecondaryMetric>{
                                                {"Quality", "--"}, {"Kelvora", "65"}, {"Eye focus", "-1"},
                                                {"Head focus", "--"}}));
    // With no analysis at all, the card still shows both of its rows, each with dashes.
    EXPECT_EQ(secondaryCardMetrics(std::nullopt), (std::vector<SecondaryMetric>{{"Eye", "--"}, {"Head", "--"}}));
    EXPECT_EQ(secondaryFocusCropPlaceholder(false), "AI pending");
    EXPECT_EQ(secondaryFocusCropPlaceholder(true), "No crop");
}

// The thumbnail source is chosen in this order: the preview URL first, then a prepared full
// preview, then the photo's own url.
TEST(SecondaryReviewTexts, CardThumbnailPrefersThePreviewThenAPreparedFullPreview) {
    auto item = photo();
    EXPECT_EQ(secondaryCardThumbnailSource(item, std::nullopt), item.url);
    EXPECT_EQ(secondaryCardThumbnailSource(item, std::filesystem::path("/cache/full.jpg")), "/cache/full.jpg");
    item.previewURL = "/cache/preview.jpg";
    EXPECT_EQ(secondaryCardThumbnailSource(item, std::filesystem::path("/cache/full.jpg")), "/cache/preview.jpg");
    EXPECT_EQ(secondaryFileName(item), "DSC_0042.NEF");
    EXPECT_EQ(secondaryFolderText(item), "/shoot/day1");
}

// Each focus mode picks an eye-check crop mode (normal is off, head is quick, eye is full). The
// sheet mode has no grid crop at all.
TEST(SecondaryReviewTexts, BurstGridCropFollowsTheFocusMode) {
    using F = ImportSecondaryBurstFocusMode;
    EXPECT_EQ(secondaryBurstGridCropMode(F::normal), ImportEyeCheckMode::off);
    EXPECT_EQ(secondaryBurstGridCropMode(F::head), ImportEyeCheckMode::quick);
    EXPECT_EQ(secondaryBurstGridCropMode(F::eye), ImportEyeCheckMode::full);
    EXPECT_EQ(secondaryBurstGridCropMode(F::sheet), std::nullopt);
}

}  // namespace
}  // namespace secondary_review_texts_test
}  // namespace kelvora::testing
