/*
 * Checks how photos on a card are grouped into bursts by capture time and summarised. Each summary
 * ranks its photos from their AI analyses, or from the ranker's burst order when present, and
 * exposes a representative photo, top score, margin, confidence and suggestion. The summaries also
 * decide which photos need thumbnail previews or fresh analysis, and they feed a scorecard that
 * counts suggested, reviewed and kept photos across bursts. The helpers below build items and
 * analyses with only the fields these checks read.
 */
#include "engine/analysis/import_burst_summary.h"

#include <gtest/gtest.h>

#include "engine/analysis/import_ai_ranker.h"

namespace kelvora {
namespace import_burst_summary_test {
namespace {

// The id is the url, so analyses are keyed by path. When no key is given the cache revision key
// defaults to "key-" plus the file name, and an absent time leaves the capture date unset.
ImportMediaItem photo(const std::string& name, std::optional<double> seconds, const std::string& key = "") {
    ImportMediaItem item;
    item.url = "/card/DCIM/" + name;
    item.id = item.url;
    item.cacheRevisionKey = key.empty() ? "key-" + name : key;
    if (seconds) item.captureDate = Date{*seconds};
    item.captureDateSource = ImportCaptureDateSource::metadata;
    return item;
}

// Every analysis carries model version "v1", which is what pendingAnalysisItems later compares
// against. It has a fixed eye sharpness of 50, and eye and head visibility follow the reliable
// flag together.
std::shared_ptr<const ImportAIAnalysis> analysis(std::optional<double> technical,
                                                 ImportAIAnalysisStatus status = ImportAIAnalysisStatus::complete,
                                                 bool reliable = true) {
    auto a = std::make_shared<ImportAIAnalysis>();
    a->status = status;
    a->modelVersion = "v1";
    a->scores.technicalScore = technical;
    a->scores.headVisible = a->scores.eyeVisible = reliable;
    a->scores.eyeSharpness = 50;
    return a;
}

// Reduces items to file names so orderings can be compared as plain string lists.
template <typename Items> std::vector<std::string> names(const Items& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.url.filename().string());
    return out;
}

// Empty input gives no summaries. With a 2.0 gap the times 0, 1, 10 and 20 split into {a,b}, {c}
// and {d}, since 1 ≤ 2 joins and 9 > 2 splits.
TEST(ImportBurstSummaryTest, SummariesFollowTheBurstsOneToOne) {
    EXPECT_TRUE(ImportBurstSummarizer::summaries({}, {}, 2.0, false).empty());
    const std::vector<ImportMediaItem> items{photo("a.NEF", 0, "K"), photo("b.NEF", 1), photo("c.NEF", 10),
                                             photo("d.NEF", 20)};
    auto summaries = ImportBurstSummarizer::summaries(items, {}, 2.0, false);
    ASSERT_EQ(summaries.size(), 3u);
    // The id joins the 1-based burst position with the first photo's cache revision key, here the
    // explicit "K".
    EXPECT_EQ(summaries[0].id, "burst-1-K");
    EXPECT_EQ(summaries[0].title(), "Burst 1");
    const auto& single = summaries[2];
    // A single photo is titled "Photo" rather than "Burst", numbered by its summary position
    // (third), and has no top values or compare set.
    EXPECT_EQ(single.title(), "Photo 3");
    EXPECT_FALSE(single.topPickScore);
    EXPECT_FALSE(single.topWinnerMargin);
    EXPECT_FALSE(single.topWinnerConfidence);
    EXPECT_TRUE(single.topCompareItems().empty());
    EXPECT_FALSE(single.hasClearAIBest());
    // Without analyses the earliest photo represents the burst.
    EXPECT_EQ(summaries[0].representativeItem->url.filename(), "a.NEF");
    EXPECT_EQ(summaries[0].analyzedCount, 0);
    EXPECT_FALSE(summaries[0].topScore);
}

// A two-photo burst with both analyses complete: b at 70 leads a at 59, and the margin is 70 − 59
// = 11.
TEST(ImportBurstSummaryTest, TopValuesOfATwoPhotoBurst) {
    const std::vector<ImportMediaItem> items{photo("a.NEF", 0), photo("b.NEF", 1)};
    ImportAIAnalysesByID analyses{{items[0].id, analysis(59)}, {items[1].id, analysis(70)}};
    auto s = *ImportBurstSummarizer::summary(0, items, analyses);
    EXPECT_EQ(names(s.rankedItems), (std::vector<std::string>{"b.NEF", "a.NEF"}));
    EXPECT_EQ(s.topSuggestion, ImportAISuggestionStatus::keeperCandidate);
    // The pick score and winner confidence are pinned as computed values; a change in their
    // formulas fails here.
    EXPECT_NEAR(*s.topPickScore, 51.851851851, 1e-6);
    EXPECT_EQ(s.topWinnerMargin, 11);
    EXPECT_NEAR(*s.topWinnerConfidence, 51.349206349, 1e-6);
    EXPECT_TRUE(s.hasClearAIBest());
    EXPECT_EQ(s.topCompareItems().size(), 2u);

    // A clear AI best needs every photo settled and a top score of at least 58. One pending
    // analysis, or a top of 57, each turn it off.
    analyses[items[0].id] = analysis(59, ImportAIAnalysisStatus::pending);
    EXPECT_FALSE(ImportBurstSummarizer::summary(0, items, analyses)->hasClearAIBest()) << "one photo pending";
    analyses = {{items[0].id, analysis(50)}, {items[1].id, analysis(57)}};
    EXPECT_FALSE(ImportBurstSummarizer::summary(0, items, analyses)->hasClearAIBest()) << "top below 58";
}

// A photo with no technical score sorts after scored ones, so c (80), b (70), a (none) give a
// margin of 10.
TEST(ImportBurstSummaryTest, ScoredPhotosLeadAndDegradedTopsAreLowConfidence) {
    const std::vector<ImportMediaItem> items{photo("a.NEF", 0), photo("b.NEF", 1), photo("c.NEF", 2)};
    ImportAIAnalysesByID analyses{{items[0].id, analysis(std::nullopt)},
                                  {items[1].id, analysis(70)},
                                  {items[2].id, analysis(80)}};
    auto s = *ImportBurstSummarizer::summary(0, items, analyses);
    EXPECT_EQ(names(s.rankedItems), (std::vector<std::string>{"c.NEF", "b.NEF", "a.NEF"}));
    EXPECT_EQ(s.topWinnerMargin, 10);

    // A degraded analysis still leads on its score of 90, but the suggestion drops to
    // lowConfidence, and analyzedCount reports 2 of the 3 photos.
    analyses[items[2].id] = analysis(90, ImportAIAnalysisStatus::degraded);
    s = *ImportBurstSummarizer::summary(0, items, analyses);
    EXPECT_EQ(s.topScore, 90);
    EXPECT_EQ(s.topSuggestion, ImportAISuggestionStatus::lowConfidence);
    EXPECT_EQ(s.analyzedCount, 2);
}

// Copies the base analysis so that only the burst rank is added, leaving every other field as
// analysis() sets it.
std::shared_ptr<const ImportAIAnalysis> ranked(double technical, std::optional<std::int64_t> rank,
                                               ImportAIAnalysisStatus status = ImportAIAnalysisStatus::complete) {
    auto a = std::make_shared<ImportAIAnalysis>(*analysis(technical, status));
    a->technicalRankInBurst = rank;
    return a;
}

TEST(ImportBurstSummaryTest, TheRankingsOrderLeadsAndLeftOutPhotosFollowByScore) {
    // The ranking put the photo of 60 first (it compared the frames on the
    // evidence they share); a degraded photo of 90 was left out of it.
    const std::vector<ImportMediaItem> items{photo("a.NEF", 0), photo("b.NEF", 1), photo("c.NEF", 2),
                                             photo("d.NEF", 3)};
    const ImportAIAnalysesByID analyses{{items[0].id, ranked(80, 2)},
                                        {items[1].id, ranked(60, 1)},
                                        {items[2].id, ranked(90, std::nullopt, ImportAIAnalysisStatus::degraded)},
                                        {items[3].id, ranked(95, std::nullopt, ImportAIAnalysisStatus::pending)}};
    const auto s = *ImportBurstSummarizer::summary(0, items, analyses);
    // Ranked photos come first in rank order (b, then a). Left-out photos follow by descending
    // score: d at 95, though pending, before c at 90.
    EXPECT_EQ(names(s.rankedItems), (std::vector<std::string>{"b.NEF", "a.NEF", "d.NEF", "c.NEF"}));
    EXPECT_EQ(s.representativeItem->url.filename(), "b.NEF");
    EXPECT_EQ(s.topScore, 60);
    // The representative scores 60 against 80 for the next photo; −20 is clamped to 0.
    EXPECT_EQ(s.topWinnerMargin, 0) << "its lead over the next photo's score, never below 0";
    EXPECT_EQ(names(s.topCompareItems()), (std::vector<std::string>{"b.NEF", "a.NEF"}));
}

TEST(ImportBurstSummaryTest, ThumbnailRequestsAndCover) {
    std::vector<ImportMediaItem> items;
    // Nine photos 0.1 s apart form one burst, of which at most six are requested, starting with
    // the earliest.
    for (int i = 0; i < 9; ++i) items.push_back(photo("p" + std::to_string(i) + ".NEF", i * 0.1));
    auto s = *ImportBurstSummarizer::summary(0, items, {});
    auto requests = s.thumbnailPreviewRequestItems();
    EXPECT_EQ(requests.size(), 6u);
    EXPECT_EQ(names(requests).front(), "p0.NEF");

    // A prepared preview for p4: it becomes the cover and no request is made.
    auto resolving = [](const ImportMediaItem& item) {
        ImportMediaItem resolved = item;
        if (item.url.filename() == "p4.NEF") resolved.previewURL = "/cache/p4.jpg";
        return resolved;
    };
    EXPECT_EQ(s.thumbnailCoverItem(resolving).url.filename(), "p4.NEF");
    // Once a resolved item already has a preview, no requests are made even after a failed preview
    // status.
    EXPECT_TRUE(s.thumbnailPreviewRequestItems(ImportRawPreviewStatus::failed, resolving).empty());
    // While a preview is loading only one request goes out; after a failure the full six are
    // requested again.
    EXPECT_EQ(s.thumbnailPreviewRequestItems(ImportRawPreviewStatus::loading, ImportBurstSummary::Resolver(
                                                                                  [](const ImportMediaItem& i) { return i; }))
                  .size(),
              1u);
    EXPECT_EQ(s.thumbnailPreviewRequestItems(ImportRawPreviewStatus::failed,
                                             ImportBurstSummary::Resolver([](const ImportMediaItem& i) { return i; }))
                  .size(),
              6u);
}

TEST(ImportBurstSummaryTest, PendingAnalysisItemsRespectRetryTimes) {
    const std::vector<ImportMediaItem> items{photo("a.NEF", 0), photo("b.NEF", 1), photo("c.NEF", 2),
                                             photo("d.NEF", 3)};
    // b's retryable failure expires at 1060, c was analysed under model v0, and d has no analysis
    // at all.
    auto retry = std::make_shared<ImportAIAnalysis>(*analysis(40, ImportAIAnalysisStatus::retryableFailure));
    retry->expiresAt = Date{1060};
    auto old = std::make_shared<ImportAIAnalysis>(*analysis(40));
    old->modelVersion = "v0";
    ImportAIAnalysesByID analyses{{items[0].id, analysis(80)}, {items[1].id, retry}, {items[2].id, old}};
    auto s = *ImportBurstSummarizer::summary(0, items, analyses);
    // At 1000 only the stale model (c) and the missing analysis (d) are pending. At exactly 1060
    // the expired retry (b) joins them, so the expiry time itself counts as due.
    EXPECT_EQ(names(s.pendingAnalysisItems(analyses, "v1", false, Date{1000})),
              (std::vector<std::string>{"c.NEF", "d.NEF"}));
    EXPECT_EQ(names(s.pendingAnalysisItems(analyses, "v1", false, Date{1060})),
              (std::vector<std::string>{"b.NEF", "c.NEF", "d.NEF"}));
    // Setting the force flag returns every photo, including a's current analysis.
    EXPECT_EQ(s.pendingAnalysisItems(analyses, "v1", true, Date{1000}).size(), 4u);
}

// The ranker's output feeds the summaries as the workspace does.
TEST(ImportBurstSummaryTest, RankedAnalysesCountSuggestions) {
    // Two photos at 90 and 85 pass through the ranker first, as the workspace does, before being
    // summarised.
    const std::vector<ImportMediaItem> items{photo("a.NEF", 0), photo("b.NEF", 1)};
    ImportAIAnalysesByID analyses{{items[0].id, analysis(90)}, {items[1].id, analysis(85)}};
    auto summaries = ImportBurstSummarizer::summaries(items, ImportAIRanker::rankedAnalyses(items, analyses), 2.0, false);
    ASSERT_EQ(summaries.size(), 1u);
    // The leader counts as a strong candidate and the runner-up as a keeper candidate.
    EXPECT_EQ(summaries[0].strongCandidateCount, 1);
    EXPECT_EQ(summaries[0].keeperCandidateCount, 1);
}

TEST(ImportBurstSummaryTest, TheSummaryShowsThePickTheRankingMadeOnSharedEvidence) {
    // The photo with the lower score reads sharper on the shared ground: the
    // ranking puts it first and the summary shows it as the burst.
    const auto mapReading = [](double reading) {
        ImportAIFocusMap m;
        m.columns = m.rows = 1;
        m.readingWidth = m.readingHeight = 16;
        m.cells = {ImportAIFocusMap::code(reading)};
        return m;
    };
    const std::vector<ImportMediaItem> items{photo("a.NEF", 0), photo("b.NEF", 1)};
    auto sharp = std::make_shared<ImportAIAnalysis>(*analysis(42));
    auto soft = std::make_shared<ImportAIAnalysis>(*analysis(70));
    sharp->focusMap = mapReading(900);
    soft->focusMap = mapReading(120);
    const ImportAIAnalysesByID analyses{{items[0].id, soft}, {items[1].id, sharp}};
    // The ranker reads b's map (900) as sharper than a's (120) and puts b first. The summary
    // follows that rank even though b's technical score of 42 is below a's 70.
    const auto s = ImportBurstSummarizer::summaries(items, ImportAIRanker::rankedAnalyses(items, analyses), 2.0, false);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].representativeItem->url.filename(), "b.NEF");
    EXPECT_EQ(s[0].topScore, 42);
}

// An empty scorecard equals the default one and shows "--" as its review-load title.
TEST(ImportAIRankingScorecardTest, CountersAndTitle) {
    EXPECT_EQ(ImportAIRankingScorecard::make({}), ImportAIRankingScorecard{});
    EXPECT_EQ(ImportAIRankingScorecard::make({}).customerReviewLoadTitle(), "--");

    // Each burst's photos start at firstIndex × 100 seconds, so bursts never merge, and scores
    // fall 90, 89, … so index i ranks i+1. keptRank marks one photo picked, and optionally also
    // rejected.
    auto burstOf = [](int count, int firstIndex, bool analysed, int keptRank = -1, bool rejectedToo = false) {
        std::vector<ImportMediaItem> items;
        ImportAIAnalysesByID analyses;
        for (int i = 0; i < count; ++i) {
            auto item = photo("b" + std::to_string(firstIndex) + "_" + std::to_string(i) + ".NEF", firstIndex * 100 + i * 0.1);
            if (i == keptRank) {
                item.isPicked = true;
                item.isRejected = rejectedToo;
            }
            items.push_back(item);
            if (analysed) analyses[item.id] = analysis(90 - i);
        }
        return *ImportBurstSummarizer::summary(firstIndex, items, analyses);
    };
    // Bursts of 3 and 9 are analysed and one of 4 is not.
    auto card = ImportAIRankingScorecard::make({burstOf(3, 0, true), burstOf(9, 1, true), burstOf(4, 2, false)});
    // Suggested photos count up to five per analysed burst, 3 + 5 = 8, while the unanalysed burst
    // adds none; all 16 photos count toward the total.
    EXPECT_EQ(card.top5SuggestedPhotoCount, 8);
    EXPECT_EQ(card.totalPhotoCount, 16);
    EXPECT_EQ(card.customerReviewLoadTitle(), "Review 8 of 16 first");
    // Of burst sizes 3, 9 and 4, only the 9 counts as large.
    EXPECT_EQ(card.largeBurstCount, 1);
    EXPECT_EQ(card.largestBurstSize, 9);
    EXPECT_EQ(card.aiCompleteBursts, 2);
    EXPECT_EQ(card.aiNotAnalyzedBursts, 1);

    // A burst of 8 whose only kept photo ranks 4th.
    auto decided = ImportAIRankingScorecard::make({burstOf(8, 0, true, 3)});
    // A kept photo at rank 4 is a top-5 hit but not a top-3 or top-1 hit. Reviewing the top five
    // of eight photos covers 5 of the 8.
    EXPECT_EQ(decided.reviewedBursts, 1);
    EXPECT_EQ(decided.top5Hits, 1);
    EXPECT_EQ(decided.top3Hits, 0);
    EXPECT_EQ(decided.top1Hits, 0);
    EXPECT_EQ(decided.reviewedPhotoCount, 8);
    EXPECT_EQ(decided.top5ReviewPhotoCount, 5);
    // Picked and rejected is not kept.
    EXPECT_EQ(ImportAIRankingScorecard::make({burstOf(3, 0, true, 0, true)}).reviewedBursts, 0);
}

}  // namespace
}  // namespace import_burst_summary_test
}  // namespace kelvora
