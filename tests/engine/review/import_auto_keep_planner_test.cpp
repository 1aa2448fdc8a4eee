/*
 * Exercises the auto-keep planner by building bursts in rank order and checking three outputs:
 * which photos it suggests, which manual keepers it leaves alone, and which photos it reports as
 * lacking a usable analysis. The Burst helper puts each photo into both the ranked list and the
 * item list and keys its analysis by the photo id. Automatic mode is traced through its score
 * bands, and manual mode through its threshold, percent and keeper limits. The scoring and
 * target-count helpers are also checked on their own.
 */
#include "engine/core/import_ai_analysis.h"
#include "engine/review/import_auto_keep_planner.h"

#include <limits>

#include <gtest/gtest.h>

namespace kelvora {
namespace import_auto_keep_planner_test {
namespace {

using namespace ImportAutoKeepPlanner;
using Paths = std::vector<std::filesystem::path>;

struct Burst {
    ImportBurstSummary summary;
    ImportAIAnalysesByID analyses;

    // Adds a photo in ranking order; a missing score adds no analysis.
    const ImportMediaItem& add(std::optional<double> score, bool keeper = false, bool topCandidate = false) {
        ImportMediaItem item;
        // The id embeds the photo's 1-based rank, so every id in a burst is distinct and id(rank)
        // finds the same photo again.
        item.id = "/shoot/IMG_" + std::to_string(summary.rankedItems.size() + 1) + ".CR3";
        item.isPicked = keeper;
        summary.rankedItems.push_back(item);
        summary.items.push_back(item);
        if (score) {
            ImportAIAnalysis analysis;
            analysis.status = ImportAIAnalysisStatus::complete;
            analysis.burstPickScore = score;
            analysis.isTopCandidate = topCandidate;
            analyses[item.id] = std::make_shared<ImportAIAnalysis>(analysis);
        }
        return summary.rankedItems.back();
    }
    // Marks the last added photo (a new record in both lists, as writers do).
    void markLast(bool picked, bool rejected) {
        ImportMediaItem item = summary.rankedItems.back();
        item.isPicked = picked;
        item.isRejected = rejected;
        // Both lists get the same shared record, so the new flags are seen whichever list is read.
        auto entry = std::make_shared<const ImportMediaItem>(item);
        summary.rankedItems.replace(summary.rankedItems.size() - 1, entry);
        summary.items.replace(summary.items.size() - 1, entry);
    }
    Burst& scores(std::initializer_list<double> values) {
        for (double v : values) add(v);
        return *this;
    }
    // Ranks count from 1, matching the number in each id.
    std::filesystem::path id(std::size_t rank) const { return summary.rankedItems.at(rank - 1).id; }
    ImportAutoKeepPlan planWith(const ImportAutoKeepRules& rules) const {
        return plan(summary, analyses, rules);
    }
};

// Designated initialisers must follow the member order of ImportAutoKeepRules, and members left
// out keep their defaults.
ImportAutoKeepRules manual(std::optional<std::int64_t> percent, std::int64_t minimumScore, std::int64_t minimum,
                           std::int64_t maximum) {
    return {.mode = ImportAutoKeepMode::manual,
            .minimumAIScore = minimumScore,
            .manualKeeperPercent = percent,
            .minimumKeepersPerBurst = minimum,
            .maximumKeepersPerBurst = maximum};
}

TEST(ImportAutoKeepPlannerTest, AutomaticBands) {
    struct Case {
        std::vector<double> scores;
        std::size_t suggested;
    };
    // Each case gives scores in rank order and how many leading photos are suggested. A top of
    // 79.9 suggests nothing. 80 takes itself but not 79. 93 reaches 90 and 89.5 but not 88. 86
    // reaches 83 but not 82.9. 85.9 reaches 83.95 but not 83.8. Seven equal 95s stop at five.
    const Case cases[] = {
        {{79.9, 79.8}, 0},
        {{80, 79}, 1},
        {{93, 90, 89.5, 88}, 3},
        {{86, 83, 82.9}, 2},
        {{85.9, 83.95, 83.8}, 2},
        {{95, 95, 95, 95, 95, 95, 95}, 5},
        {{92, 85, 91}, 1},  // stops at the first photo out of the band
        {{}, 0},
    };
    for (const auto& c : cases) {
        Burst burst;
        for (double s : c.scores) burst.add(s);
        const auto result = burst.planWith({});
        Paths expected;
        // Suggestions are always the leading photos here, so the expected list is ids 1 up to the
        // suggested count.
        for (std::size_t i = 1; i <= c.suggested; ++i) expected.push_back(burst.id(i));
        EXPECT_EQ(result.pickIDs, expected) << c.scores.size() << " photos, top " << (c.scores.empty() ? 0 : c.scores[0]);
        EXPECT_TRUE(result.rejectIDs.empty());
    }
}

TEST(ImportAutoKeepPlannerTest, AutomaticTopCandidateAndKeptTop) {
    Burst top;
    // Of two equal 95s only the flagged top candidate is suggested, unlike the run of equal 95s
    // above, which gives five.
    top.add(95, false, true);
    top.add(95);
    EXPECT_EQ(top.planWith({}).pickIDs, Paths{top.id(1)});

    Burst kept;
    kept.add(93, true);
    kept.add(90);
    kept.add(88);  // 93 - 88 > 4: the band is still measured from the kept top
    const auto result = kept.planWith({});
    EXPECT_EQ(result.pickIDs, Paths{kept.id(2)});
    EXPECT_EQ(result.preservedManualIDs, Paths{kept.id(1)});
    EXPECT_EQ(previewIDs(kept.summary, kept.analyses, {}), (Paths{kept.id(1), kept.id(2)}));
}

TEST(ImportAutoKeepPlannerTest, ManualThresholdRoundsHalfAwayFromZero) {
    Burst burst;
    burst.scores({79.5, 79.49});
    // Against a minimum of 80, the score 79.5 rounds to 80 and passes, while 79.49 rounds to 79
    // and fails.
    EXPECT_EQ(burst.planWith(manual(std::nullopt, 80, 0, 5)).pickIDs, Paths{burst.id(1)});
}

TEST(ImportAutoKeepPlannerTest, ManualPercentWithKeeper) {
    Burst burst;
    burst.add(70, true);
    for (int i = 0; i < 11; ++i) burst.add(60 - i);
    // targetCount(20, 12) is 3 and the keeper holds one place. The next two photos are therefore
    // picked, although 60 and 59 are below the minimum score of 80.
    const auto result = burst.planWith(manual(20, 80, 1, 5));
    EXPECT_EQ(result.pickIDs, (Paths{burst.id(2), burst.id(3)}));
    EXPECT_EQ(result.preservedManualIDs, Paths{burst.id(1)});
}

TEST(ImportAutoKeepPlannerTest, ManualFillAndLimits) {
    Burst fill;
    fill.scores({95, 85, 70});
    // Only 95 clears 90, but a minimum of three keepers brings in 85 and 70.
    EXPECT_EQ(fill.planWith(manual(std::nullopt, 90, 3, 5)).pickIDs, (Paths{fill.id(1), fill.id(2), fill.id(3)}));
    // When the minimum exceeds the maximum, the maximum of one wins, with or without a percent.
    EXPECT_EQ(fill.planWith(manual(std::nullopt, 10, 20, 1)).pickIDs, Paths{fill.id(1)});
    EXPECT_EQ(fill.planWith(manual(100, 10, 20, 1)).pickIDs, Paths{fill.id(1)});

    Burst full;
    full.add(90, true);
    full.add(90, true);
    full.add(99);
    // Two keepers already fill the maximum of two, so even the 99 is not suggested.
    EXPECT_TRUE(full.planWith(manual(std::nullopt, 10, 1, 2)).pickIDs.empty());
    EXPECT_TRUE(full.planWith(manual(100, 10, 1, 2)).pickIDs.empty());
}

TEST(ImportAutoKeepPlannerTest, RejectedPhotosAndMissingAnalyses) {
    Burst burst;
    burst.add(97);
    // A photo both picked and rejected is not preserved as a keeper; it is scored and suggested
    // like any other.
    burst.markLast(true, true);
    burst.add(std::nullopt);
    burst.add(std::nullopt, true);
    const auto& pending = burst.add(99);
    const auto pendingAnalysis = std::make_shared<ImportAIAnalysis>(*burst.analyses.at(pending.id));
    pendingAnalysis->status = ImportAIAnalysisStatus::pending;
    burst.analyses[pending.id] = pendingAnalysis;
    burst.add(std::numeric_limits<double>::quiet_NaN());

    const auto result = burst.planWith({});
    EXPECT_EQ(result.pickIDs, Paths{burst.id(1)});
    EXPECT_EQ(result.preservedManualIDs, Paths{burst.id(3)});
    // No analysis, a pending analysis and a NaN score all count as missing. The unscored keeper at
    // rank 3 is not listed, because it is preserved instead.
    EXPECT_EQ(result.missingAnalysisIDs, (Paths{burst.id(2), burst.id(4), burst.id(5)}));
    EXPECT_EQ(previewIDs(burst.summary, burst.analyses, {}), (Paths{burst.id(1), burst.id(3)}));

    const ImportAutoKeepPlan empty = Burst{}.planWith({});
    EXPECT_TRUE(empty.pickIDs.empty() && empty.preservedManualIDs.empty() && empty.missingAnalysisIDs.empty());
}

TEST(ImportAutoKeepPlannerTest, ScoresAndTargetCounts) {
    ImportMediaItem photo;
    ImportAIAnalysis analysis;
    analysis.status = ImportAIAnalysisStatus::complete;
    analysis.scores.technicalScore = 55;
    // Without a burst-pick score the technical score is used. Once set, the burst-pick score wins
    // and is clamped to 0 to 100.
    EXPECT_EQ(autoKeepScore(photo, &analysis), 55);
    analysis.burstPickScore = 130;
    EXPECT_EQ(autoKeepScore(photo, &analysis), 100);
    analysis.burstPickScore = -4;
    EXPECT_EQ(autoKeepScore(photo, &analysis), 0);
    EXPECT_EQ(autoKeepScore(photo, nullptr), std::nullopt);
    analysis.status = ImportAIAnalysisStatus::degraded;
    EXPECT_EQ(autoKeepScore(photo, &analysis), std::nullopt);
    analysis.status = ImportAIAnalysisStatus::complete;
    photo.rating = 2;
    EXPECT_EQ(autoKeepScore(photo, &analysis), std::nullopt);

    // The share rounds up and is held between one and the burst size. 20% of 12 is 2.4, giving 3;
    // 150% of 10 gives 10; a burst of 0 gives 0.
    EXPECT_EQ(targetCount(20, 12), 3);
    EXPECT_EQ(targetCount(1, 10), 1);
    EXPECT_EQ(targetCount(150, 10), 10);
    EXPECT_EQ(targetCount(0, 10), 1);
    EXPECT_EQ(targetCount(-5, 10), 1);
    EXPECT_EQ(targetCount(50, 0), 0);
}

}  // namespace
}  // namespace import_auto_keep_planner_test
}  // namespace kelvora
