/*
 * Checks ImportAIRanker: grouping photos into bursts by capture-time gaps, ordering the photos of
 * a burst, and writing burst ids, sizes, ranks, suggestions and pick scores into shared analyses.
 * Tests build items with photo and analyses with analysis, rank them, and read fields back from
 * the returned map keyed by item id. A reference ordering and ranking, written out directly with
 * stableMergeSort, nameLess and nameCompare, is compared with the ranker over hand-made and
 * randomly drawn lists, including runs that reuse a NameKeyCache. Other tests check that unchanged
 * analyses stay shared, that a map handed over by move frees what it replaces, and that a reader's
 * analysis is left as it was.
 */
#include "engine/analysis/import_ai_ranker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "base/name_order.h"
#include "base/stable_merge_sort.h"

namespace kelvora {
namespace import_ai_ranker_test {
namespace {

using ImportAIRanker::burstGroups;
using ImportAIRanker::rankedAnalyses;

// The id is the full path, so equal file names in different folders are different photos. A
// missing seconds value leaves captureDate unset.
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

// reliable sets both head and eye visibility, and eye sharpness is 50 for every analysis built
// here.
std::shared_ptr<const ImportAIAnalysis> analysis(std::optional<double> technical, bool reliable = true,
                                                 ImportAIAnalysisStatus status = ImportAIAnalysisStatus::complete) {
    auto a = std::make_shared<ImportAIAnalysis>();
    a->status = status;
    a->scores.technicalScore = technical;
    a->scores.headVisible = a->scores.eyeVisible = reliable;
    a->scores.eyeSharpness = 50;
    return a;
}

// Joins each burst's file names with commas, one string per burst, so a grouping compares as a
// vector of strings.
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
    // The gaps are 1.5, 2.0, 2.0 and 0.5 seconds, none above 2.0, so all five photos form one
    // burst.
    EXPECT_EQ(names(burstGroups(items, 2.0)), (std::vector<std::string>{"a.NEF,b.NEF,c.NEF,d.NEF,e.NEF"}))
        << "exactly 2.0 s joins";
    const std::vector<ImportMediaItem> split{photo("a.NEF", 0), photo("b.NEF", 1.5), photo("c.NEF", 3),
                                             photo("d.NEF", 5.5), photo("e.NEF", 6)};
    // Here the gap from c to d is 2.5 seconds, so the burst breaks there.
    EXPECT_EQ(names(burstGroups(split, 2.0)), (std::vector<std::string>{"a.NEF,b.NEF,c.NEF", "d.NEF,e.NEF"}));

    // A file-system date splits the run; a time going backwards stays.
    const std::vector<ImportMediaItem> mixed{photo("a.NEF", 0), photo("b.NEF", 1, ImportCaptureDateSource::fileSystem),
                                             photo("c.NEF", 2)};
    // b's file-system date cannot join either neighbour, so each photo stands alone even though
    // they are 1 second apart.
    EXPECT_EQ(names(ImportAIRanker::burstGroupsPreservingOrder(mixed, 2.0)),
              (std::vector<std::string>{"a.NEF", "b.NEF", "c.NEF"}));
    const std::vector<ImportMediaItem> backwards{photo("a.NEF", 10), photo("b.NEF", 3)};
    // 10 then 3 is a negative gap, and the two photos stay one burst in the order given.
    EXPECT_EQ(names(ImportAIRanker::burstGroupsPreservingOrder(backwards, 2.0)),
              (std::vector<std::string>{"a.NEF,b.NEF"}));
    EXPECT_TRUE(burstGroups({}, 2.0).empty());
}

// In the trusted case IMG_2 comes before IMG_10 at the same 5 seconds, and IMG_1 comes last at 9
// seconds despite its name.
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
    // w.JPG leads on its name alone. Among the three x.JPG, /c has a date and comes first, then /a
    // before /b by full path.
    std::vector<std::string> paths;
    for (const auto& item : sorted) paths.push_back(item.url.string());
    EXPECT_EQ(paths, (std::vector<std::string>{"/card/DCIM/100NIKON/w.JPG", "/c/x.JPG", "/a/x.JPG", "/b/x.JPG"}));
}

TEST(ImportAIRankerTest, CyclicMixedOrderEndsWithAFixedPermutation) {
    // a < b by date (both trusted), b < c by name, c < a by name: a cycle.
    const std::vector<ImportMediaItem> items{photo("c.JPG", 1), photo("a.JPG", 9),
                                             photo("b.JPG", std::nullopt, ImportCaptureDateSource::unknown)};
    // The comparison is not transitive here, so the result depends on the merge sort's steps, and
    // the test pins the exact permutation it yields.
    const auto sorted = ImportAIRanker::sortedInBurstOrder(items);
    ASSERT_EQ(sorted.size(), 3u);
    // The merge of [c, a] (dates) with [b] puts b first by name.
    EXPECT_EQ(names({sorted}), (std::vector<std::string>{"b.JPG,c.JPG,a.JPG"}));
}

TEST(ImportAIRankerTest, RankingWritesScoresSuggestionsAndTheTopCandidate) {
    const std::vector<ImportMediaItem> items{photo("IMG_1.NEF", 0), photo("IMG_2.NEF", 0.5), photo("IMG_3.NEF", 1),
                                             photo("IMG_4.NEF", 20)};
    // IMG_1 to IMG_3 are 0.5 s apart and form burst-0001. IMG_4, 19 s later, is burst-0002 alone.
    // The analysis for /elsewhere.NEF matches no item.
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
    // The margin is the top score less the runner-up: 90 − 72 = 18.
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
    // P is degraded, so despite its 95 it gets no rank, yet it still counts in the burst size of
    // 4.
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
    // The expected pick score applies the smoothstep t²(3 − 2t) to t and scales by the score. Q's
    // score carries a further −0.8.
    EXPECT_NEAR(*ranked.at(items[1].id)->burstPickScore, 70 * t70 * t70 * (3 - 2 * t70), 1e-9);
    EXPECT_NEAR(*ranked.at(items[3].id)->burstPickScore, 59 * t59 * t59 * (3 - 2 * t59) - 0.8, 1e-9);
}

// Photos the score leaves tied (here all capped at 42 for subject-only
// evidence) rank by their subject sharpness, a missing reading last, then by
// name; the shown scores stay as they are.
TEST(ImportAIRankerTest, TiedScoresRankTheSharperSubjectFirst) {
    // A to D are capped at 42 with no reliable head or eye, and E at 43 ranks first. C (360) comes
    // next, then A and D at 120 in name order, and B, with no sharpness, last.
    const std::vector<ImportMediaItem> items{photo("A.NEF", 0), photo("B.NEF", 0.15), photo("C.NEF", 0.3),
                                             photo("D.NEF", 0.45), photo("E.NEF", 0.6)};
    auto tied = [](std::optional<double> subjectSharpness) {
        // Copies the analysis into a fresh object so its subject sharpness can be set before it is
        // shared as const.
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
        // Ranking leaves the shown technical score unchanged.
        EXPECT_EQ(ranked.at(items[index].id)->scores.technicalScore, analyses.at(items[index].id)->scores.technicalScore);
    }
}

TEST(ImportAIRankerTest, ReRankingSharesUnchangedAnalyses) {
    const std::vector<ImportMediaItem> items{photo("a.NEF", 0), photo("b.NEF", 1)};
    ImportAIAnalysesByID analyses{{items[0].id, analysis(80)}, {items[1].id, analysis(60)}};
    // The first ranking writes burst fields, so new analyses replace the input ones.
    auto once = rankedAnalyses(items, analyses);
    EXPECT_NE(once.at(items[0].id), analyses.at(items[0].id));
    // Ranking the output again writes identical values, so the same pointers come back.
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
    // Builds a new map for each run, because the handed-over map is moved from. items[5] repeats
    // items[0]'s path, so one entry covers both, and items[4] has no technical score.
    const auto fresh = [&] {
        return ImportAIAnalysesByID{{items[0].id, analysis(80)},       {items[1].id, analysis(60)},
                                    {items[2].id, analysis(90)},       {items[3].id, analysis(70, false)},
                                    {items[4].id, analysis(std::nullopt)}, {items[6].id, analysis(50)}};
    };
    const auto input = fresh();
    const auto copied = rankedAnalyses(items, input);  // the copying form
    std::vector<const ImportMediaItem*> pointers;
    for (const auto& item : items) pointers.push_back(&item);
    // Both the vector form and the pointer form must give the copying form's result.
    for (const bool pointerForm : {false, true}) {
        SCOPED_TRACE(pointerForm ? "over pointers" : "over the vector");
        auto handed = fresh();
        // One analysis already as the ranking makes it; one a reader holds.
        handed[items[6].id] = copied.at(items[6].id);
        // held is a second owner of b's analysis, which the ranking must replace rather than write
        // into.
        const auto held = handed.at(items[1].id);
        // A weak pointer watches a's analysis without owning it, so its expiry shows that the
        // handed map let go of it.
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

// The burst order written out with direct name comparisons (no sort keys,
// every path compared), sorted by the same merge sort as the ranker's.
std::vector<ImportMediaItem> referenceOrder(std::vector<ImportMediaItem> items) {
    // A capture date counts for ordering only when it is present and its source is reliable for
    // grouping.
    const auto trusted = [](const ImportMediaItem& i) {
        return i.captureDate && isReliableForBurstGrouping(i.captureDateSource);
    };
    const auto seconds = [](const ImportMediaItem& i) { return i.captureDate->secondsSinceReferenceDate; };
    // When both are trusted, earlier seconds come first, then the file name. Otherwise the file
    // name decides; on equal names a dated photo precedes an undated one, then earlier seconds,
    // then the full path.
    stableMergeSort(items, [&](const ImportMediaItem& a, const ImportMediaItem& b) {
        const std::string an = a.url.filename().native(), bn = b.url.filename().native();
        if (trusted(a) && trusted(b)) {
            if (seconds(a) != seconds(b)) return seconds(a) < seconds(b);
            return nameLess(an, bn);
        }
        if (const auto byName = nameCompare(an, bn); byName != 0) return byName < 0;
        if (a.captureDate.has_value() != b.captureDate.has_value()) return a.captureDate.has_value();
        // After the previous check both photos have a date or neither does, so b's date is present
        // whenever a's is.
        if (a.captureDate && seconds(a) != seconds(b)) return seconds(a) < seconds(b);
        return nameLess(a.url.native(), b.url.native());
    });
    return items;
}

// Burst id, size and rank of every analysed photo as the written rules give
// them: bursts of the reference order, candidates by score, subject
// sharpness, then name (direct comparison), then burst order.
struct Standing {
    // These fields mirror burstID, burstSize and technicalRankInBurst, and defaulted equality lets
    // whole maps be compared.
    std::optional<std::string> burstID;
    std::optional<std::int64_t> burstSize, rank;
    bool operator==(const Standing&) const = default;
};
std::map<std::filesystem::path, Standing> referenceStandings(const std::vector<ImportMediaItem>& items,
                                                             const ImportAIAnalysesByID& analyses) {
    std::map<std::filesystem::path, Standing> out;
    // Bursts are cut from the reference order with the same 2-second limit.
    const auto bursts = ImportAIRanker::burstGroupsPreservingOrder(referenceOrder(items), 2.0);
    for (std::size_t p = 0; p < bursts.size(); ++p) {
        char id[32];
        // Burst p gets a 1-based id padded to four digits, so p = 0 gives burst-0001.
        std::snprintf(id, sizeof id, "burst-%04zu", p + 1);
        std::vector<std::pair<const ImportMediaItem*, const ImportAIAnalysis*>> candidates;
        for (const auto& item : bursts[p]) {
            const auto found = analyses.find(item.id);
            // An item with no entry, or with a null entry, gets no standing.
            if (found == analyses.end() || !found->second) continue;
            // Every analysed item gets the burst id and the size of the whole burst, which counts
            // items without analyses. The rank is filled in later, only for candidates.
            out[item.id] = {id, static_cast<std::int64_t>(bursts[p].size()), std::nullopt};
            // Only complete analyses with a technical score are ranked.
            if (found->second->status == ImportAIAnalysisStatus::complete && found->second->scores.technicalScore)
                candidates.emplace_back(&item, found->second.get());
        }
        // Higher score comes first. On a tie, higher subject sharpness wins, with a missing one
        // counted as −1 so it falls behind any reading of zero or more. Then the file name
        // decides, and any remaining tie keeps burst order because the sort is stable.
        stableMergeSort(candidates, [](const auto& later, const auto& earlier) {
            const auto& a = later.second->scores;
            const auto& b = earlier.second->scores;
            if (*a.technicalScore != *b.technicalScore) return *a.technicalScore > *b.technicalScore;
            if (a.subjectSharpness != b.subjectSharpness)
                return a.subjectSharpness.value_or(-1) > b.subjectSharpness.value_or(-1);
            return nameLess(later.first->url.filename().native(), earlier.first->url.filename().native());
        });
        // Ranks are 1-based positions among the sorted candidates.
        for (std::size_t r = 0; r < candidates.size(); ++r)
            out[candidates[r].first->id].rank = static_cast<std::int64_t>(r + 1);
    }
    return out;
}

// Keeps only entries whose analysis has a burst id, matching referenceStandings, which leaves out
// null entries.
std::map<std::filesystem::path, Standing> standingsOf(const ImportAIAnalysesByID& ranked) {
    std::map<std::filesystem::path, Standing> out;
    for (const auto& [id, a] : ranked)
        if (a && a->burstID) out[id] = {a->burstID, a->burstSize, a->technicalRankInBurst};
    return out;
}

// The pointers aim into the caller's vector and are valid only while that vector is unchanged.
std::vector<const ImportMediaItem*> pointersTo(const std::vector<ImportMediaItem>& items) {
    std::vector<const ImportMediaItem*> out;
    for (const auto& item : items) out.push_back(&item);
    return out;
}

struct RankingCase {
    std::string name;
    std::vector<ImportMediaItem> items;
    ImportAIAnalysesByID analyses;
};

// Copies a standard analysis with the given score and sets its subject sharpness.
std::shared_ptr<const ImportAIAnalysis> sharpness(double technical, std::optional<double> subjectSharpness) {
    auto a = std::make_shared<ImportAIAnalysis>(*analysis(technical));
    a->scores.subjectSharpness = subjectSharpness;
    return a;
}

// Lists whose order hangs on every tie-break: equal names in several
// folders, names equal only under the name order (case, leading zeros),
// absent and untrusted dates, tied scores; and 300 photos drawn at random
// from such names, folders, dates and scores.
std::vector<RankingCase> rankingCases() {
    using Source = ImportCaptureDateSource;
    std::vector<RankingCase> cases;
    {
        // Five photos named x.JPG, with no dates and equal scores, so only the folder paths can
        // order them.
        RankingCase c{"equal names, no dates: the full paths decide", {}, {}};
        for (const char* folder : {"/card/b", "/card/a", "/card/c", "/card/A10", "/card/A9"})
            c.items.push_back(photo("x.JPG", std::nullopt, Source::unknown, folder));
        for (const auto& item : c.items) c.analyses[item.id] = analysis(70);
        cases.push_back(std::move(c));
    }
    {
        RankingCase c{"names with digits, equal under the order", {}, {}};
        // Variants of IMG_2, IMG_9 and IMG_10 that differ in case, leading zeros or extension,
        // with trusted, file-system, absent and camera-file-system dates. Row 3 scores 85 and the
        // rest 80.
        c.items = {photo("IMG_10.JPG", 5),         photo("IMG_2.JPG", 5),
                   photo("img_002.JPG", 5),        photo("IMG_0010.jpg", 5.5),
                   photo("IMG_2.JPG", 6, Source::fileSystem, "/card/B"),
                   photo("img_2.jpg", std::nullopt, Source::unknown, "/card/B"),
                   photo("IMG_9.JPG", 7, Source::cameraFileSystem)};
        for (const auto& item : c.items) c.analyses[item.id] = analysis(80);
        c.analyses[c.items[3].id] = analysis(85);
        cases.push_back(std::move(c));
    }
    {
        RankingCase c{"absent dates among trusted and file-system dates", {}, {}};
        c.items = {photo("d.NEF", 1), photo("b.NEF", std::nullopt, Source::unknown), photo("c.NEF", 2),
                   photo("a.NEF", 1.5, Source::fileSystem), photo("e.NEF", 2.5), photo("b.NEF", 3, Source::fileSystem, "/x"),
                   photo("f.NEF", 30)};
        // Scores cycle 60, 65, 70. Row 2 gets no entry and row 4 a null one, so burst sizes
        // include photos that are never ranked.
        for (std::size_t i = 0; i < c.items.size(); ++i)
            if (i != 2) c.analyses[c.items[i].id] = analysis(60 + 5.0 * static_cast<double>(i % 3));
        c.analyses[c.items[4].id] = nullptr;  // an entry without an analysis
        cases.push_back(std::move(c));
    }
    {
        RankingCase c{"tied scores and sharpness: names, then the burst order", {}, {}};
        // Every photo scores 70 with sharpness 200, except B with none. The two IMG_9.NEF in
        // different folders can then only be ordered by burst order.
        c.items = {photo("IMG_10.NEF", 0), photo("IMG_9.NEF", 0.2), photo("img_09.NEF", 0.4),
                   photo("IMG_9.NEF", 0.6, Source::metadata, "/card/other"), photo("B.NEF", 0.8)};
        for (const auto& item : c.items) c.analyses[item.id] = sharpness(70, 200);
        c.analyses[c.items[4].id] = sharpness(70, std::nullopt);
        cases.push_back(std::move(c));
    }
    {
        RankingCase c{"300 drawn at random", {}, {}};
        // A fixed seed keeps the drawn list the same on every run.
        std::mt19937 random(48);
        const std::vector<std::string> names{"IMG_2.JPG", "IMG_10.JPG", "img_002.JPG", "IMG_0010.jpg", "DSC_1.NEF",
                                             "a.JPG",     "A.JPG",      "b.JPG",       "e.JPG",        "\u00e9.JPG",
                                             "IMG_1.JPG", "IMG_01.JPG", "z10.NEF",     "z9.NEF"};
        const std::vector<std::string> folders{"/card/A", "/card/a", "/card/B", "/card/A10", "/card/A9", "/card"};
        const std::vector<Source> sources{Source::metadata, Source::cameraFileSystem, Source::fileSystem,
                                          Source::unknown};
        const std::vector<double> seconds{0, 0.5, 1, 1, 2.5, 3, 10, 10.5};
        const std::vector<std::optional<double>> scores{std::nullopt, 50, 60, 60, 72, 80, 80};
        std::set<std::string> taken;
        auto draw = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        // Paths already drawn are skipped, so the loop ends with 300 distinct ids.
        while (c.items.size() < 300) {
            auto item = photo(names[draw(names.size())], std::nullopt, sources[draw(sources.size())],
                              folders[draw(folders.size())] + "/" + std::to_string(draw(4)));
            if (!taken.insert(item.id.native()).second) continue;
            // About four in five photos get a date, offset by 0, 20 or 40 seconds, so the dates
            // fall into clusters far more than 2 seconds apart.
            if (draw(5) != 0) item.captureDate = Date{seconds[draw(seconds.size())] + 20.0 * static_cast<double>(draw(3))};
            // About five in six photos get an analysis, and one in seven of those is degraded.
            // Half are reliable, and half get a subject sharpness of 0, 100 or 200.
            if (draw(6) != 0) {
                auto a = std::make_shared<ImportAIAnalysis>(*analysis(scores[draw(scores.size())], draw(2) == 0,
                                                                      draw(7) == 0 ? ImportAIAnalysisStatus::degraded
                                                                                   : ImportAIAnalysisStatus::complete));
                if (draw(2)) a->scores.subjectSharpness = 100.0 * static_cast<double>(draw(3));
                c.analyses[item.id] = a;
            }
            c.items.push_back(std::move(item));
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

// A ranking with kept name keys equals one with keys made afresh, and both
// follow the written order: whatever list the keys were kept from (the same
// list, another one of other names and lengths, the same list reversed).
TEST(ImportAIRankerTest, KeptNameKeysRankAsKeysMadeAfresh) {
    const auto cases = rankingCases();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ranking with fresh keys must match both the reference standings and the reference burst
        // order.
        const auto fresh = rankedAnalyses(c.items, c.analyses);
        EXPECT_EQ(standingsOf(fresh), referenceStandings(c.items, c.analyses));
        EXPECT_EQ(names({ImportAIRanker::sortedInBurstOrder(c.items)}), names({referenceOrder(c.items)}));

        const auto pointers = pointersTo(c.items);
        auto reversed = c.items;
        std::reverse(reversed.begin(), reversed.end());
        // other is the next case, wrapping round to the first.
        const auto& other = cases[(&c - cases.data() + 1) % cases.size()];
        // The cache is warmed from the same list, the reversed list or another case's list before
        // this list is ranked.
        const std::vector<const std::vector<ImportMediaItem>*> earlier{&c.items, &reversed, &other.items};
        for (const auto* before : earlier) {
            ImportAIRanker::NameKeyCache kept;
            (void)ImportAIRanker::rankedAnalysesOfPointers(pointersTo(*before), c.analyses, kept);
            // A cache kept from any earlier list must give the same analyses, including null
            // entries.
            const auto ranked = ImportAIRanker::rankedAnalysesOfPointers(pointers, c.analyses, kept);
            ASSERT_EQ(ranked.size(), fresh.size());
            for (const auto& [id, value] : fresh) {
                SCOPED_TRACE(id.string());
                ASSERT_TRUE(ranked.contains(id));
                if (!value) {
                    EXPECT_EQ(ranked.at(id), nullptr);
                    continue;
                }
                EXPECT_EQ(*ranked.at(id), *value);
            }
            const auto made = kept.keysMade();
            // Ranking the ranked map again with the same pointers returns equal values and, as the
            // next check shows, makes no key.
            EXPECT_EQ(ImportAIRanker::rankedAnalysesOfPointers(pointers, ranked, kept), ranked);
            EXPECT_EQ(kept.keysMade(), made) << "the same list again makes no key";
        }
    }
}

// Keys are made again only for rows whose file name changed, and a ranked
// map ranked again keeps every analysis shared.
TEST(ImportAIRankerTest, KeptNameKeysAreRemadeOnlyForRenamedRows) {
    auto items = rankingCases()[1].items;
    ImportAIAnalysesByID analyses;
    for (const auto& item : items) analyses[item.id] = analysis(70);
    ImportAIRanker::NameKeyCache kept;
    const auto first = ImportAIRanker::rankedAnalysesOfPointers(pointersTo(items), analyses, kept);
    // The first run makes one key per row.
    EXPECT_EQ(kept.keysMade(), items.size());
    // Re-ranking the ranked map returns the very same shared analyses.
    const auto again = ImportAIRanker::rankedAnalysesOfPointers(pointersTo(items), first, kept);
    for (const auto& [id, value] : first) EXPECT_EQ(again.at(id), value) << id;

    // Row 0 takes another name and row 1 another folder only (same name).
    items[0] = photo("IMG_3.JPG", 5);
    items[1] = photo("IMG_2.JPG", 5, ImportCaptureDateSource::metadata, "/card/C");
    for (const auto& item : items) analyses[item.id] = analysis(70);
    const auto renamed = ImportAIRanker::rankedAnalysesOfPointers(pointersTo(items), analyses, kept);
    // Only row 0's file name changed, so exactly one more key is made; the change to row 1's
    // folder needs none.
    EXPECT_EQ(kept.keysMade(), items.size() + 1);
    EXPECT_EQ(standingsOf(renamed), referenceStandings(items, analyses));

    // A shorter list, then the longer one again.
    const std::vector<ImportMediaItem> shorter(items.begin(), items.begin() + 3);
    (void)ImportAIRanker::rankedAnalysesOfPointers(pointersTo(shorter), analyses, kept);
    // Ranking a 3-row prefix makes no key for rows the cache already has.
    EXPECT_EQ(kept.keysMade(), items.size() + 1);
    const auto longer = ImportAIRanker::rankedAnalysesOfPointers(pointersTo(items), analyses, kept);
    // Going back to the full list makes keys again for the rows beyond the shorter list: 7 − 3 = 4
    // more.
    EXPECT_EQ(kept.keysMade(), items.size() + 1 + (items.size() - 3));
    EXPECT_EQ(standingsOf(longer), standingsOf(renamed));
}

TEST(ImportAIRankerTest, WinnerConfidence) {
    // Equal top and runner-up scores give 0, and 100 over 82 in a burst of three gives 100. A
    // missing runner-up or a burst of one gives nullopt.
    EXPECT_EQ(ImportAIRanker::burstWinnerConfidence(58, 58, 2), 0);
    EXPECT_EQ(ImportAIRanker::burstWinnerConfidence(100, 82, 3), 100);
    EXPECT_EQ(ImportAIRanker::burstWinnerConfidence(90, std::nullopt, 3), std::nullopt);
    EXPECT_EQ(ImportAIRanker::burstWinnerConfidence(90, 10, 1), std::nullopt);
}

}  // namespace
}  // namespace import_ai_ranker_test
}  // namespace kelvora
