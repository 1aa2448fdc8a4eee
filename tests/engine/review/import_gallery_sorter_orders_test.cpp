/*
 * Checks how ImportGallerySorter orders photos and bursts by capture time, file name, rating,
 * burst size and AI scores, forward and reversed. Small helpers build items from a path, an
 * optional date and a rating. They also fill an analyses map keyed by item id, which the sorters
 * read scores from. The cases pin down tie-breaking, where photos without a date or score land,
 * and that reversing mirrors the whole list, ties included. They also show that the global and
 * in-burst score orders read different analysis fields.
 */
#include "engine/core/import_ai_analysis.h"
#include "engine/review/import_gallery_sorter_orders.h"

#include <limits>

#include <gtest/gtest.h>

#include "engine/review/import_gallery_sorter_scores.h"

namespace kelvora {
namespace import_gallery_sorter_orders_test {
namespace {

using namespace ImportGallerySorter;
using Names = std::vector<std::string>;

// The path serves as both id and url. A capture date is set only when one is given, and the rating
// defaults to 0.
ImportMediaItem photo(const std::string& path, std::optional<double> date = std::nullopt, std::int64_t rating = 0) {
    ImportMediaItem item;
    item.id = path;
    item.url = path;
    item.rating = rating;
    if (date) item.captureDate = Date{*date};
    return item;
}

// Reduces sorted items to their ids so a whole order can be compared in one check.
Names names(const std::vector<ImportMediaItem>& items) {
    Names result;
    for (const auto& item : items) result.push_back(item.id.string());
    return result;
}

// Reduces sorted bursts to their ids for the same kind of comparison.
Names ids(const std::vector<ImportBurstSummary>& bursts) {
    Names result;
    for (const auto& burst : bursts) result.push_back(burst.id);
    return result;
}

// Stores a fresh shared analysis under the item's id, replacing any earlier one. The status
// defaults to complete, and degraded is passed to show that burst scores skip such analyses.
void analyse(ImportAIAnalysesByID& analyses, const ImportMediaItem& item, std::optional<double> pick,
             std::optional<double> technical, ImportAIAnalysisStatus status = ImportAIAnalysisStatus::complete) {
    auto a = std::make_shared<ImportAIAnalysis>();
    a->status = status;
    a->burstPickScore = pick;
    a->scores.technicalScore = technical;
    analyses[item.id] = a;
}

TEST(ImportGallerySorterOrdersTest, EmptyAndSingleLists) {
    // In every photo order and both directions, an empty list stays empty and a single item comes
    // back unchanged.
    for (const auto order : EnumStrings<ImportPhotoSortOrder>::allCases) {
        for (const bool reversed : {false, true}) {
            EXPECT_TRUE(sortedItems({}, order, reversed, {}).empty());
            EXPECT_EQ(names(sortedItems({photo("/a/X.CR3")}, order, reversed, {})), Names{"/a/X.CR3"});
        }
    }
    EXPECT_TRUE(sortedBursts({}, ImportBurstSortOrder::averageAIScore, true, {}).empty());
    EXPECT_EQ(displayTitle(ImportPhotoSortOrder::aiScore), "QV Score");
    EXPECT_EQ(displayTitle(ImportPhotoSortOrder::captureDate), "Capture Time");
}

TEST(ImportGallerySorterOrdersTest, PhotoOrdersForwardAndReversed) {
    // Two undated photos, two dated ones (100 and 200) and one with a NaN date, with ratings 0 to
    // 5.
    const std::vector<ImportMediaItem> items{
        photo("/s/IMG_10.CR3"), photo("/s/IMG_2.CR3", std::nullopt, 3), photo("/s/late.CR3", 200, 3),
        photo("/s/early.CR3", 100, 1), photo("/s/nan.CR3", std::numeric_limits<double>::quiet_NaN(), 5)};
    struct Case {
        ImportPhotoSortOrder order;
        bool reversed;
        Names expected;
    };
    // By capture time, dated photos come first by time, then undated ones by file name with
    // numbers compared by value (IMG_2 before IMG_10), and the NaN date comes last. Reversing
    // gives the exact mirror. File name order ignores case (early before IMG_2). Rating puts the
    // highest first, and late and IMG_2, tied at 3, keep capture order.
    const Case cases[] = {
        {ImportPhotoSortOrder::captureDate, false,
         {"/s/early.CR3", "/s/late.CR3", "/s/IMG_2.CR3", "/s/IMG_10.CR3", "/s/nan.CR3"}},
        {ImportPhotoSortOrder::captureDate, true,
         {"/s/nan.CR3", "/s/IMG_10.CR3", "/s/IMG_2.CR3", "/s/late.CR3", "/s/early.CR3"}},
        {ImportPhotoSortOrder::filename, false,
         {"/s/early.CR3", "/s/IMG_2.CR3", "/s/IMG_10.CR3", "/s/late.CR3", "/s/nan.CR3"}},
        {ImportPhotoSortOrder::rating, false,
         {"/s/nan.CR3", "/s/late.CR3", "/s/IMG_2.CR3", "/s/early.CR3", "/s/IMG_10.CR3"}},
        {ImportPhotoSortOrder::rating, true,
         {"/s/IMG_10.CR3", "/s/early.CR3", "/s/IMG_2.CR3", "/s/late.CR3", "/s/nan.CR3"}},
        // No analyses: the AI order is capture order.
        {ImportPhotoSortOrder::aiScore, false,
         {"/s/early.CR3", "/s/late.CR3", "/s/IMG_2.CR3", "/s/IMG_10.CR3", "/s/nan.CR3"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(sortedItems(items, c.order, c.reversed, {})), c.expected)
            << toString(c.order) << (c.reversed ? " reversed" : "");
    }
}

TEST(ImportGallerySorterOrdersTest, EqualFileNamesKeepInputOrder) {
    // The two IMG_1 names tie, and the reversed list is the exact mirror of the forward one, so
    // reversal flips ties too.
    const std::vector<ImportMediaItem> items{photo("/one/IMG_1.CR3"), photo("/two/IMG_1.CR3"), photo("/three/img_001.CR3")};
    EXPECT_EQ(names(sortedItems(items, ImportPhotoSortOrder::filename, false, {})),
              (Names{"/one/IMG_1.CR3", "/two/IMG_1.CR3", "/three/img_001.CR3"}));
    EXPECT_EQ(names(sortedItems(items, ImportPhotoSortOrder::filename, true, {})),
              (Names{"/three/img_001.CR3", "/two/IMG_1.CR3", "/one/IMG_1.CR3"}));
}

TEST(ImportGallerySorterOrdersTest, GlobalAndBurstScoreOrders) {
    const std::vector<ImportMediaItem> items{photo("/s/none.CR3", 1), photo("/s/low.CR3", 2),
                                             photo("/s/tech.CR3", 3), photo("/s/half.CR3", 4),
                                             photo("/s/nan.CR3", 5), photo("/s/degraded.CR3", 6)};
    ImportAIAnalysesByID analyses;
    analyse(analyses, items[1], 0.4, std::nullopt);  // ranks by 0.4
    analyse(analyses, items[2], 0.4, 70);            // ranks by 70
    analyse(analyses, items[3], 0.5, 90);            // ranks by 0.5
    analyse(analyses, items[4], std::numeric_limits<double>::quiet_NaN(), std::nullopt);
    analyse(analyses, items[5], 95, 95, ImportAIAnalysisStatus::degraded);

    // The global score is the pick score, 0.5, not the technical 90.
    EXPECT_EQ(globalScore(items[3], analyses), 0.5);
    // The degraded analysis still counts for the global order and leads. The photo without an
    // analysis and the one with a NaN pick score come after every scored photo.
    EXPECT_EQ(names(sortedItems(items, ImportPhotoSortOrder::aiScore, false, analyses)),
              (Names{"/s/degraded.CR3", "/s/tech.CR3", "/s/half.CR3", "/s/low.CR3", "/s/none.CR3", "/s/nan.CR3"}));
    // Burst scores come only from complete analyses (here the technical score, else the pick score).
    EXPECT_EQ(names(sortedBurstPhotoItems(items, ImportPhotoSortOrder::aiScore, false, analyses)),
              (Names{"/s/half.CR3", "/s/tech.CR3", "/s/low.CR3", "/s/none.CR3", "/s/nan.CR3", "/s/degraded.CR3"}));
    // The burst sorter's capture order reversed puts the latest photo, dated 6, first.
    EXPECT_EQ(names(sortedBurstPhotoItems(items, ImportPhotoSortOrder::captureDate, true, analyses)).front(),
              "/s/degraded.CR3");
}

// The representative is the first item when there is one. The empty burst is given its
// representative by hand.
ImportBurstSummary burst(const std::string& id, std::vector<ImportMediaItem> items) {
    ImportBurstSummary summary;
    summary.id = id;
    summary.items = std::move(items);
    if (!summary.items.empty()) summary.representativeItem = summary.items.front();
    return summary;
}

TEST(ImportGallerySorterOrdersTest, BurstOrders) {
    ImportAIAnalysesByID analyses;
    auto a = burst("a", {photo("/s/a2.CR3", 30, 2), photo("/s/a1.CR3", 10)});
    auto b = burst("b", {photo("/s/b1.CR3", 20, 4), photo("/s/b2.CR3", 21), photo("/s/b3.CR3", 22)});
    auto empty = burst("empty", {});
    empty.representativeItem = photo("/s/e.CR3", 5);
    auto c = burst("c", {photo("/s/c1.CR3", 40), photo("/s/c2.CR3", 41), photo("/s/c3.CR3", 42)});
    analyse(analyses, b.items[0], std::nullopt, 80);
    analyse(analyses, b.items[1], std::nullopt, 60);
    analyse(analyses, c.items[0], std::nullopt, 70);
    // Burst a has stored top scores but no analysed photos, while c has one analysed photo out of
    // three.
    a.topPickScore = 0.3;
    a.topScore = 72;
    const std::vector<ImportBurstSummary> bursts{a, b, empty, c};

    struct Case {
        ImportBurstSortOrder order;
        bool reversed;
        Names expected;
    };
    // By size (3, 3, 2, 0), b comes before c although they are equal, and reversing mirrors the
    // order. By rating, b (4) and a (2) lead, then the zero-rated empty and c. The AI order
    // follows 80 for b, 72 for a and 70 for c. By average, b's 80 and 60 make 70, which ties c's
    // single 70, and empty and a, with no analysed photos, come last.
    const Case cases[] = {
        {ImportBurstSortOrder::captureDate, false, {"empty", "a", "b", "c"}},
        {ImportBurstSortOrder::burstSize, false, {"b", "c", "a", "empty"}},
        {ImportBurstSortOrder::burstSize, true, {"empty", "a", "c", "b"}},
        {ImportBurstSortOrder::rating, false, {"b", "a", "empty", "c"}},
        {ImportBurstSortOrder::aiScore, false, {"b", "a", "c", "empty"}},
        {ImportBurstSortOrder::averageAIScore, false, {"b", "c", "empty", "a"}},
        {ImportBurstSortOrder::filename, false, {"a", "b", "c", "empty"}},
    };
    for (const auto& cs : cases) {
        EXPECT_EQ(ids(sortedBursts(bursts, cs.order, cs.reversed, analyses)), cs.expected)
            << toString(cs.order) << (cs.reversed ? " reversed" : "");
    }
}

// Both bursts have a top score of 80. Only clear has two analysed photos and a strongCandidate
// suggestion, which makes hasClearAIBest true and puts it first.
TEST(ImportGallerySorterOrdersTest, ClearBestBreaksEqualKeeperScores) {
    ImportAIAnalysesByID analyses;
    auto plain = burst("plain", {photo("/s/p1.CR3", 1), photo("/s/p2.CR3", 2)});
    plain.topScore = 80;
    auto clear = plain;
    clear.id = "clear";
    clear.items = {photo("/s/q1.CR3", 3), photo("/s/q2.CR3", 4)};
    clear.analyzedCount = 2;
    clear.topSuggestion = ImportAISuggestionStatus::strongCandidate;
    ASSERT_TRUE(clear.hasClearAIBest());
    EXPECT_EQ(ids(sortedBursts({plain, clear}, ImportBurstSortOrder::aiScore, false, analyses)),
              (Names{"clear", "plain"}));
}

TEST(ImportGallerySorterOrdersTest, AverageScoreFromStoredSetting) {
    // The stored value reads back and sorts although the list of all cases leaves it out.
    const auto order = fromString<ImportBurstSortOrder>("averageAIScore");
    ASSERT_TRUE(order.has_value());
    ImportAIAnalysesByID analyses;
    auto mixed = burst("mixed", {photo("/s/m1.CR3", 1), photo("/s/m2.CR3", 2), photo("/s/m3.CR3", 3)});
    analyse(analyses, mixed.items[0], std::nullopt, 80);
    analyse(analyses, mixed.items[1], std::nullopt, 60);
    auto steady = burst("steady", {photo("/s/s1.CR3", 4)});
    analyse(analyses, steady.items[0], std::nullopt, 71);
    auto lower = burst("lower", {photo("/s/l1.CR3", 5)});
    analyse(analyses, lower.items[0], std::nullopt, 69);
    // The averages decide: steady's 71 beats mixed's 70 (the mean of 80 and 60), which beats
    // lower's 69.
    EXPECT_EQ(ids(sortedBursts({lower, mixed, steady}, *order, false, analyses)), (Names{"steady", "mixed", "lower"}));
}

}  // namespace
}  // namespace import_gallery_sorter_orders_test
}  // namespace kelvora
