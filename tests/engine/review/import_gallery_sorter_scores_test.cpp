/*
 * Checks the score helpers behind the burst views: per-photo burst and global scores,
 * percentCount, score-ordered bursts, photo filters and best-shot candidates. The Burst fixture
 * keeps a summary and its analyses map together, so each added photo is both listed and scored.
 * Its ranked order is the order of adding. The cases fix which analysis field wins, how missing or
 * NaN scores and ties sort, and how filters and limits choose photos within and across bursts.
 */
#include "engine/core/import_ai_analysis.h"
#include "engine/review/import_gallery_sorter_scores.h"

#include <limits>

#include <gtest/gtest.h>

#include "base/count_text.h"

namespace kelvora {
namespace import_gallery_sorter_scores_test {
namespace {

using namespace ImportGallerySorter;
using Names = std::vector<std::string>;
using F = ImportBurstPhotoFilter;

// Ids and urls are /s/<name>, while names reports only the file names.
ImportMediaItem photo(const std::string& name, std::optional<double> date = std::nullopt) {
    ImportMediaItem item;
    item.id = std::filesystem::path("/s") / name;
    item.url = item.id;
    if (date) item.captureDate = Date{*date};
    return item;
}

Names names(const std::vector<ImportMediaItem>& items) {
    Names result;
    for (const auto& item : items) result.push_back(item.id.filename().string());
    return result;
}

// Keeps a burst summary and the analyses for its photos in one place.
struct Burst {
    ImportBurstSummary summary;
    ImportAIAnalysesByID analyses;

    Burst(const std::string& id, std::int64_t index) {
        summary.id = id;
        summary.index = index;
    }
    // A ranked photo whose burst photo score is `score` (a complete analysis with that relative score).
    ImportAIAnalysis& add(const std::string& name, std::optional<double> score, std::optional<double> date = {}) {
        const auto item = photo(name, date);
        summary.items.push_back(item);
        summary.rankedItems.push_back(item);
        auto a = std::make_shared<ImportAIAnalysis>();
        a->status = ImportAIAnalysisStatus::complete;
        a->burstRelativeScore = score;
        analyses[item.id] = a;
        return *a;
    }
};

TEST(ImportGallerySorterScoresTest, BurstPhotoScore) {
    ImportAIAnalysesByID analyses;
    const auto item = photo("A.CR3");
    EXPECT_EQ(burstPhotoScore(item, analyses), std::nullopt);
    auto a = std::make_shared<ImportAIAnalysis>();
    analyses[item.id] = a;
    a->status = ImportAIAnalysisStatus::complete;
    a->burstSize = 5;
    // With a burst of 5, ranks map evenly: 1 to 100, 3 to 50, 5 to 0. Rank 0 and rank 9, both out
    // of range, are held at 100 and 0.
    const std::pair<std::int64_t, double> ranks[] = {{1, 100}, {3, 50}, {5, 0}, {0, 100}, {9, 0}};
    for (const auto& [rank, expected] : ranks) {
        a->technicalRankInBurst = rank;
        EXPECT_EQ(burstPhotoScore(item, analyses), expected) << rank;
    }
    // A stored relative score takes precedence over the rank.
    a->burstRelativeScore = 42;
    EXPECT_EQ(burstPhotoScore(item, analyses), 42);
    a->burstRelativeScore.reset();
    // With a burst of 1, the pick score 61 is used, and once a technical score of 73 exists it
    // wins over the pick score.
    a->burstSize = 1;
    a->burstPickScore = 61;
    EXPECT_EQ(burstPhotoScore(item, analyses), 61);
    a->scores.technicalScore = 73;
    EXPECT_EQ(burstPhotoScore(item, analyses), 73);
    // A degraded analysis gives no burst score, yet its global score is still the pick score 61.
    a->status = ImportAIAnalysisStatus::degraded;
    EXPECT_EQ(burstPhotoScore(item, analyses), std::nullopt);
    EXPECT_EQ(globalScore(item, analyses), 61);

    // percentCount(percent, count) rounds up. 10 % of 101 is 10.1, which gives 11, and 10 % of 11
    // is 1.1, which gives 2. Any non-zero count yields at least 1, and a count of 0 yields 0.
    EXPECT_EQ(percentCount(5, 0), 0);
    EXPECT_EQ(percentCount(5, 1), 1);
    EXPECT_EQ(percentCount(10, 101), 11);
    EXPECT_EQ(percentCount(10, 11), 2);
    EXPECT_EQ(percentCount(25, 4), 1);
}

TEST(ImportGallerySorterScoresTest, BurstScoreOrderTies) {
    Burst burst("b", 0);
    burst.add("IMG_10.CR3", 50);
    burst.add("IMG_2.CR3", 50);
    burst.add("dated.CR3", 50, 100);
    burst.add("nan.CR3", std::numeric_limits<double>::quiet_NaN());
    burst.add("none.CR3", std::nullopt);
    burst.add("best.CR3", 90);
    // 90 leads. Among the three 50s, the dated photo comes first, then IMG_2 before IMG_10. The
    // NaN score and the missing score come last, in that order.
    EXPECT_EQ(names(burstScoreOrderedItems(burst.summary, burst.analyses)),
              (Names{"best.CR3", "dated.CR3", "IMG_2.CR3", "IMG_10.CR3", "nan.CR3", "none.CR3"}));
}

TEST(ImportGallerySorterScoresTest, PhotoFilters) {
    Burst burst("b", 0);
    const double scores[] = {40, 90, 10, 70, 60};  // ranked order; average 54
    for (int i = 0; i < 5; ++i) burst.add("P" + std::to_string(i) + ".CR3", scores[i]);
    struct Case {
        std::set<F> filters;
        Names expected;
    };
    // Results keep ranked order, not score order: top3 picks 90, 70 and 60 but lists P1, P3, P4.
    // Several filters combine as a union. top5Percent of 5 photos rounds up to one, and
    // worstPhotos here gives the two lowest, 10 and 40.
    const Case cases[] = {
        {{}, {"P0.CR3", "P1.CR3", "P2.CR3", "P3.CR3", "P4.CR3"}},
        {{F::top1}, {"P1.CR3"}},
        {{F::top3}, {"P1.CR3", "P3.CR3", "P4.CR3"}},
        {{F::top5Percent}, {"P1.CR3"}},
        {{F::aboveAverage}, {"P1.CR3", "P3.CR3", "P4.CR3"}},
        {{F::belowAverage}, {"P0.CR3", "P2.CR3"}},
        {{F::worstPhotos}, {"P0.CR3", "P2.CR3"}},
        {{F::top1, F::worstPhotos}, {"P0.CR3", "P1.CR3", "P2.CR3"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(filteredBurstPhotoItems(burst.summary, c.filters, burst.analyses)), c.expected)
            << c.filters.size() << " filters, first " << (c.filters.empty() ? "-" : toString(*c.filters.begin()));
    }

    Burst thirty("t", 0);
    // Scores run 0 to 29, and 5 % of 30 is 1.5, which rounds up to 2, so the two highest photos
    // are kept.
    for (int i = 0; i < 30; ++i) thirty.add("T" + std::to_string(i) + ".CR3", i);
    EXPECT_EQ(names(filteredBurstPhotoItems(thirty.summary, {F::top5Percent}, thirty.analyses)),
              (Names{"T28.CR3", "T29.CR3"}));

    Burst unscored("u", 0);
    for (int i = 0; i < 5; ++i) unscored.add("U" + std::to_string(i) + ".CR3", std::nullopt);
    // Without scores, worstPhotos takes the last two in ranked order, and neither average filter
    // keeps any photo.
    EXPECT_EQ(names(filteredBurstPhotoItems(unscored.summary, {F::worstPhotos}, unscored.analyses)),
              (Names{"U3.CR3", "U4.CR3"}));
    EXPECT_TRUE(filteredBurstPhotoItems(unscored.summary, {F::aboveAverage, F::belowAverage}, unscored.analyses).empty());
    EXPECT_TRUE(filteredBurstPhotoItems(Burst("e", 0).summary, {F::top1}, {}).empty());
}

TEST(ImportGallerySorterScoresTest, BestShotCandidates) {
    Burst first("burst-b", 0);
    // Pick scores are set apart from burst scores, and they become the candidates' global scores.
    first.add("B1.CR3", 30).burstPickScore = 30;
    first.add("B2.CR3", 80).burstPickScore = 95;
    first.add("B3.CR3", 60).burstPickScore = 20;
    Burst second("burst-a", 1);
    second.add("A1.CR3", 100).burstPickScore = 70;
    second.add("A2.CR3", 0);
    ImportAIAnalysesByID analyses = first.analyses;
    analyses.insert(second.analyses.begin(), second.analyses.end());
    const std::vector<ImportBurstSummary> bursts{first.summary, second.summary};

    // Grouped by burst, burst-b (index 0) comes first with its photos by burst score (80, 60, 30).
    // The second burst holds only two photos, so the top-3 limit yields five candidates.
    const auto byBurst = bestShotCandidates(bursts, ImportBestShotsLimit::top3, ImportBestShotsSortOrder::burstAndScore,
                                            false, analyses);
    std::vector<std::string> order;
    for (const auto& c : byBurst) order.push_back(c.item.id.filename().string());
    EXPECT_EQ(order, (Names{"B2.CR3", "B3.CR3", "B1.CR3", "A1.CR3", "A2.CR3"}));
    // B3 is second by burst score (60), so its rank is 2. Burst index 0 gives the title "Burst 1",
    // and its global score is its pick score 20.
    const ImportBestShotCandidate expected{.burstID = "burst-b",
                                           .burstTitle = "Burst 1",
                                           .burstIndex = 0,
                                           .burstPhotoCount = 3,
                                           .item = first.summary.rankedItems[2],
                                           .rankInBurst = 2,
                                           .burstScore = 60,
                                           .globalScore = 20};
    EXPECT_EQ(byBurst[1], expected);
    // A2 has neither a pick score nor a technical score, so it has no global score.
    EXPECT_EQ(byBurst[4].globalScore, std::nullopt);

    // top1 takes one photo per burst, ordered by global score: 95, then 70.
    const auto byScore =
        bestShotCandidates(bursts, ImportBestShotsLimit::top1, ImportBestShotsSortOrder::score, false, analyses);
    ASSERT_EQ(byScore.size(), 2U);
    EXPECT_EQ(byScore[0].item.id.filename(), "B2.CR3");
    EXPECT_EQ(byScore[1].item.id.filename(), "A1.CR3");

    // Ordered by score, bursts are mixed: global scores 95, 70, 30 and 20, then the photo with
    // none.
    const auto allByScore =
        bestShotCandidates(bursts, ImportBestShotsLimit::top5, ImportBestShotsSortOrder::score, false, analyses);
    order.clear();
    for (const auto& c : allByScore) order.push_back(c.item.id.filename().string());
    // A2 has no global score and comes last whatever its burst.
    EXPECT_EQ(order, (Names{"B2.CR3", "A1.CR3", "B1.CR3", "B3.CR3", "A2.CR3"}));

    // No bursts, or a burst without photos, give no candidates.
    EXPECT_TRUE(bestShotCandidates({}, ImportBestShotsLimit::top1, ImportBestShotsSortOrder::score, false, {}).empty());
    EXPECT_TRUE(bestShotCandidates({Burst("e", 0).summary}, ImportBestShotsLimit::top5Percent,
                                   ImportBestShotsSortOrder::score, false, {})
                    .empty());
}

}  // namespace
}  // namespace import_gallery_sorter_scores_test
}  // namespace kelvora
