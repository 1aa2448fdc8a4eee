#include "engine/analysis/import_ai_ranker.h"

#include <gtest/gtest.h>

#include "base/name_order.h"

namespace kelvora {
namespace import_ai_ranker_test {
namespace {

using ImportAIRanker::burstGroups;
using ImportAIRanker::rankedAnalyses;

ImportMediaItem photo(const std::string& name, std::optional<double> seconds,
                      ImportCaptureDateSource source = ImportCaptureDateSource::metadata,
                      const std::string& folder = "/card/DCIM/100NIKON") {
    ImportMediaItem item;
    item.url = std::filesystem::path(folder) / name;
    item.id = item.url;
    if (seconds) item.captureDate = Date{*seconds};
    item.captureDateSource = source;
    return item;
}

std::shared_ptr<const ImportAIAnalysis> analysis(std::optional<double> technical, bool reliable = true,
                                                 ImportAIAnalysisStatus status = ImportAIAnalysisStatus::complete) {
    auto a = std::make_shared<ImportAIAnalysis>();
    a->status = status;
    a->scores.technicalScore = technical;
    a->scores.headVisible = a->scores.eyeVisible = reliable;
    a->scores.eyeSharpness = 50;
    return a;
}

std::vector<std::string> names(const std::vector<std::vector<ImportMediaItem>>& bursts) {
    std::vector<std::string> out;
    for (const auto& burst : bursts) {
        std::string joined;
        for (const auto& item : burst) joined += (joined.empty() ? "" : ",") + item.url.filename().string();
        out.push_back(joined);
    }
    return out;
}

TEST(ImportAIRankerTest, GroupingByTrustedGapsOfAtMostTwoSeconds) {
    const std::vector<ImportMediaItem> items{photo("a.NEF", 0), photo("b.NEF", 1.5), photo("c.NEF", 3.5),
                                             photo("d.NEF", 5.5), photo("e.NEF", 6)};
    EXPECT_EQ(names(burstGroups(items, 2.0)), (std::vector<std::string>{"a.NEF,b.NEF,c.NEF,d.NEF,e.NEF"}))
        << "exactly 2.0 s joins";
    const std::vector<ImportMediaItem> split{photo("a.NEF", 0), photo("b.NEF", 1.5), photo("c.NEF", 3),
                                             photo("d.NEF", 5.5), photo("e.NEF", 6)};
    EXPECT_EQ(names(burstGroups(split, 2.0)), (std::vector<std::string>{"a.NEF,b.NEF,c.NEF", "d.NEF,e.NEF"}));

    // A file-system date splits the run; a time going backwards stays.
    const std::vector<ImportMediaItem> mixed{photo("a.NEF", 0), photo("b.NEF", 1, ImportCaptureDateSource::fileSystem),
                                             photo("c.NEF", 2)};
    EXPECT_EQ(names(ImportAIRanker::burstGroupsPreservingOrder(mixed, 2.0)),
              (std::vector<std::string>{"a.NEF", "b.NEF", "c.NEF"}));
    const std::vector<ImportMediaItem> backwards{photo("a.NEF", 10), photo("b.NEF", 3)};
    EXPECT_EQ(names(ImportAIRanker::burstGroupsPreservingOrder(backwards, 2.0)),
              (std::vector<std::string>{"a.NEF,b.NEF"}));
    EXPECT_TRUE(burstGroups({}, 2.0).empty());
}

TEST(ImportAIRankerTest, BurstOrderUsesDatesWhenTrustedElseNamesThenDatesThenPaths) {
    // Trusted: by date, then by name; numeric name order.
    EXPECT_EQ(names({ImportAIRanker::sortedInBurstOrder(
                  {photo("IMG_10.JPG", 5), photo("IMG_2.JPG", 5), photo("IMG_1.JPG", 9)})}),
              (std::vector<std::string>{"IMG_2.JPG,IMG_10.JPG,IMG_1.JPG"}));
    // Untrusted: names decide, then a date before none, then full paths.
    const auto sorted = ImportAIRanker::sortedInBurstOrder(
        {photo("x.JPG", std::nullopt, ImportCaptureDateSource::unknown, "/b"),
         photo("x.JPG", std::nullopt, ImportCaptureDateSource::unknown, "/a"),
         photo("x.JPG", 4, ImportCaptureDateSource::fileSystem, "/c"), photo("w.JPG", 100)});
    std::vector<std::string> paths;
    for (const auto& item : sorted) paths.push_back(item.url.string());
    EXPECT_EQ(paths, (std::vector<std::string>{"/card/DCIM/100NIKON/w.JPG", "/c/x.JPG", "/a/x.JPG", "/b/x.JPG"}));
}

TEST(ImportAIRankerTest, CyclicMixedOrderEndsWithAFixedPermutation) {
    // a < b by date (both trusted), b < c by name, c < a by name: a cycle.
    const std::vector<ImportMediaItem> items{photo("c.JPG", 1), photo("a.JPG", 9),
                                             photo("b.JPG", std::nullopt, ImportCaptureDateSource::unknown)};
    const auto sorted = ImportAIRanker::sortedInBurstOrder(items);
    ASSERT_EQ(sorted.size(), 3u);
    // The merge of [c, a] (dates) with [b] puts b first by name.
    EXPECT_EQ(names({sorted}), (std::vector<std::string>{"b.JPG,c.JPG,a.JPG"}));
}

TEST(ImportAIRankerTest, RankingWritesScoresSuggestionsAndTheTopCandidate) {
    const std::vector<ImportMediaItem> items{photo("IMG_1.NEF", 0), photo("IMG_2.NEF", 0.5), photo("IMG_3.NEF", 1),
                                             photo("IMG_4.NEF", 20)};
    ImportAIAnalysesByID analyses{{items[0].id, analysis(72)},
                                  {items[1].id, analysis(90)},
                                  {items[2].id, analysis(71.9)},
                                  {items[3].id, analysis(80)},
                                  {"/elsewhere.NEF", analysis(10)}};
    auto ranked = rankedAnalyses(items, analyses);
    const auto& top = *ranked.at(items[1].id);
    EXPECT_EQ(top.burstID, "burst-0001");
    EXPECT_EQ(top.burstSize, 3);
    EXPECT_EQ(top.technicalRankInBurst, 1);
    EXPECT_EQ(top.burstRelativeScore, 100);
    EXPECT_EQ(top.burstWinnerMargin, 18);
    EXPECT_NEAR(*top.burstWinnerConfidence, 0.3 * (32.0 / 42 * 100) + 0.7 * 100, 1e-9);
    EXPECT_NEAR(*top.burstWinnerConfidence, 92.857142857, 1e-6);
    EXPECT_TRUE(top.isTopCandidate);
    EXPECT_EQ(top.suggestion, ImportAISuggestionStatus::strongCandidate);

    const auto& second = *ranked.at(items[0].id);
    EXPECT_EQ(second.technicalRankInBurst, 2);
    EXPECT_EQ(second.suggestion, ImportAISuggestionStatus::keeperCandidate) << "72 is enough below the top";
    EXPECT_FALSE(second.burstWinnerMargin);
    EXPECT_NEAR(*second.burstRelativeScore, 0.9 * 0 + 0.1 * 100 * 1 / 2.0, 1e-9);
    EXPECT_EQ(ranked.at(items[2].id)->suggestion, ImportAISuggestionStatus::notSuggested) << "71.9 is not";

    // A single photo: rank 1, strong, but never the top candidate.
    const auto& single = *ranked.at(items[3].id);
    EXPECT_EQ(single.burstID, "burst-0002");
    EXPECT_EQ(single.technicalRankInBurst, 1);
    EXPECT_EQ(single.suggestion, ImportAISuggestionStatus::strongCandidate);
    EXPECT_FALSE(single.isTopCandidate);
    EXPECT_FALSE(single.burstRelativeScore);
    EXPECT_FALSE(single.burstPickScore);
    // Analyses of other photos are returned untouched and shared.
    EXPECT_EQ(ranked.at("/elsewhere.NEF"), analyses.at("/elsewhere.NEF"));
}

TEST(ImportAIRankerTest, PickScoresNonCandidatesAndTies) {
    const std::vector<ImportMediaItem> items{photo("IMG_10.NEF", 0), photo("IMG_2.NEF", 0.1), photo("P.NEF", 0.2),
                                             photo("Q.NEF", 0.3)};
    ImportAIAnalysesByID analyses{{items[0].id, analysis(70)},
                                  {items[1].id, analysis(70)},
                                  {items[2].id, analysis(95, true, ImportAIAnalysisStatus::degraded)},
                                  {items[3].id, analysis(59)}};
    auto ranked = rankedAnalyses(items, analyses);
    EXPECT_EQ(ranked.at(items[1].id)->technicalRankInBurst, 1) << "IMG_2 before IMG_10 on a tie";
    EXPECT_EQ(ranked.at(items[0].id)->technicalRankInBurst, 2);
    const auto& degraded = *ranked.at(items[2].id);
    EXPECT_FALSE(degraded.technicalRankInBurst);
    EXPECT_EQ(degraded.burstSize, 4);
    EXPECT_EQ(degraded.suggestion, ImportAISuggestionStatus::notSuggested);
    // 70 at index 0: t = 2/3, smooth = 0.7407…, pick 51.85…; 59 at index 2: base 11.8… − 0.8.
    const double t70 = 20.0 / 30, t59 = 9.0 / 30;
    EXPECT_NEAR(*ranked.at(items[1].id)->burstPickScore, 70 * t70 * t70 * (3 - 2 * t70), 1e-9);
    EXPECT_NEAR(*ranked.at(items[3].id)->burstPickScore, 59 * t59 * t59 * (3 - 2 * t59) - 0.8, 1e-9);
}

// Photos the score leaves tied (here all capped at 42 for subject-only
// evidence) rank by their subject sharpness, a missing reading last, then by
// name; the shown scores stay as they are.
TEST(ImportAIRankerTest, TiedScoresRankTheSharperSubjectFirst) {
    const std::vector<ImportMediaItem> items{photo("A.NEF", 0), photo("B.NEF", 0.15), photo("C.NEF", 0.3),
                                             photo("D.NEF", 0.45), photo("E.NEF", 0.6)};
    auto tied = [](std::optional<double> subjectSharpness) {
        auto a = std::make_shared<ImportAIAnalysis>(*analysis(42, false));
        a->scores.subjectSharpness = subjectSharpness;
        return std::shared_ptr<const ImportAIAnalysis>(a);
    };
    ImportAIAnalysesByID analyses{{items[0].id, tied(120)},          {items[1].id, tied(std::nullopt)},
                                  {items[2].id, tied(360)},          {items[3].id, tied(120)},
                                  {items[4].id, analysis(43, false)}};
    auto ranked = rankedAnalyses(items, analyses);
    const std::vector<std::pair<std::size_t, std::int64_t>> expected{{4, 1}, {2, 2}, {0, 3}, {3, 4}, {1, 5}};
    for (const auto& [index, rank] : expected) {
        SCOPED_TRACE(items[index].url.filename().string());
        EXPECT_EQ(ranked.at(items[index].id)->technicalRankInBurst, rank);
        EXPECT_EQ(ranked.at(items[index].id)->scores.technicalScore, analyses.at(items[index].id)->scores.technicalScore);
    }
}

TEST(ImportAIRankerTest, ReRankingSharesUnchangedAnalyses) {
    const std::vector<ImportMediaItem> items{photo("a.NEF", 0), photo("b.NEF", 1)};
    ImportAIAnalysesByID analyses{{items[0].id, analysis(80)}, {items[1].id, analysis(60)}};
    auto once = rankedAnalyses(items, analyses);
    EXPECT_NE(once.at(items[0].id), analyses.at(items[0].id));
    auto twice = rankedAnalyses(items, once);
    EXPECT_EQ(twice.at(items[0].id), once.at(items[0].id)) << "nothing changed: the same shared analysis";
    EXPECT_EQ(twice.at(items[1].id), once.at(items[1].id));
}

// The map handed over is ranked in place: the same ranking as a copy, the
// replaced analyses freed at once, a reader's own analysis left as it was.
TEST(ImportAIRankerTest, RankingAMapHandedOverMatchesTheCopyAndFreesWhatItReplaces) {
    // Two bursts and a single photo (a 1 s gap joins, 10 s does not), an id
    // listed twice and a photo without a score.
    const std::vector<ImportMediaItem> items{photo("a.NEF", 0),  photo("b.NEF", 1),  photo("c.NEF", 2),
                                             photo("d.NEF", 20), photo("e.NEF", 21), photo("a.NEF", 0),
                                             photo("f.NEF", 40)};
    const auto fresh = [&] {
        return ImportAIAnalysesByID{{items[0].id, analysis(80)},       {items[1].id, analysis(60)},
                                    {items[2].id, analysis(90)},       {items[3].id, analysis(70, false)},
                                    {items[4].id, analysis(std::nullopt)}, {items[6].id, analysis(50)}};
    };
    const auto input = fresh();
    const auto copied = rankedAnalyses(items, input);  // the copying form
    std::vector<const ImportMediaItem*> pointers;
    for (const auto& item : items) pointers.push_back(&item);
    for (const bool pointerForm : {false, true}) {
        SCOPED_TRACE(pointerForm ? "over pointers" : "over the vector");
        auto handed = fresh();
        // One analysis already as the ranking makes it; one a reader holds.
        handed[items[6].id] = copied.at(items[6].id);
        const auto held = handed.at(items[1].id);
        const std::weak_ptr<const ImportAIAnalysis> replaced = handed.at(items[0].id);
        auto ranked = pointerForm ? ImportAIRanker::rankedAnalysesOfPointers(pointers, std::move(handed))
                                  : rankedAnalyses(items, std::move(handed));
        ASSERT_EQ(ranked.size(), copied.size());
        for (const auto& [id, value] : copied) {
            SCOPED_TRACE(id.string());
            ASSERT_TRUE(ranked.contains(id));
            EXPECT_EQ(*ranked.at(id), *value);
        }
        EXPECT_EQ(ranked.at(items[6].id), copied.at(items[6].id)) << "an analysis the ranking leaves alone stays shared";
        EXPECT_TRUE(replaced.expired()) << "a replaced analysis nobody else holds is freed";
        EXPECT_NE(ranked.at(items[1].id), held);
        EXPECT_EQ(held->burstID, std::nullopt) << "a reader's analysis is never written";
        EXPECT_EQ(held->scores.technicalScore, 60);
    }
}

TEST(ImportAIRankerTest, WinnerConfidence) {
    EXPECT_EQ(ImportAIRanker::burstWinnerConfidence(58, 58, 2), 0);
    EXPECT_EQ(ImportAIRanker::burstWinnerConfidence(100, 82, 3), 100);
    EXPECT_EQ(ImportAIRanker::burstWinnerConfidence(90, std::nullopt, 3), std::nullopt);
    EXPECT_EQ(ImportAIRanker::burstWinnerConfidence(90, 10, 1), std::nullopt);
}

}  // namespace
}  // namespace import_ai_ranker_test
}  // namespace kelvora
