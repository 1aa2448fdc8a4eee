// The photo rail cell's quality score and tooltip over a fake scanner's
// analyses, and the tooltip's composition from its parts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "workspace/review_cell_texts.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"

namespace kelvora::testing {
namespace review_cell_texts_test {
namespace {

using Tone = ImportAIRecommendationTone;

// A complete analysis with a sharp visible eye, ranked `rank` of `size`
// with the burst score `burstScore`; the first of a real burst is the
// AI's top suggestion.
std::shared_ptr<ImportAIAnalysis> ranked(std::int64_t rank, std::int64_t size, std::optional<double> burstScore) {
    // Only the burst fields vary between callers; the fixed eye and technical values give every
    // complete case the same non-burst inputs.
    auto a = std::make_shared<ImportAIAnalysis>();
    a->status = ImportAIAnalysisStatus::complete;
    a->modelVersion = test::kModelVersion;
    a->scores.eyeSharpness = 800;
    a->scores.eyeVisible = true;
    a->scores.technicalScore = 70;
    // The flag alone does not decide the opening words: the cases expect "Reliable focus." for
    // rank 1 of 9 but "Keeper candidate." for rank 1 of a burst of one.
    a->isTopCandidate = rank == 1;
    a->suggestion = ImportAISuggestionStatus::strongCandidate;
    a->burstSize = size;
    a->technicalRankInBurst = rank;
    // Passed through unchanged, including nullopt, values above 100 and NaN, which the cases use
    // to check the fallback, the clamp and the dropped score part.
    a->burstRelativeScore = burstScore;
    return a;
}

class ReviewCellTextsTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        // The one photo the scanner holds, whose id keys every analysis map built by analyse.
        item = test::photo("rail", test::utc(2026, 3, 10));
        scanner.setItems({item});
        controller = makeController();
    }
    // Each call builds a fresh map, so the scanner holds at most this photo's analysis and nothing
    // from an earlier case.
    void analyse(std::shared_ptr<const ImportAIAnalysis> analysis) {
        ImportAIAnalysesByID analyses;
        // A null analysis leaves the map empty, which is how the "no analysis" case reaches the
        // pending text.
        if (analysis) analyses[item.id] = std::move(analysis);
        scanner.setAIAnalyses(std::move(analyses));
    }
    // Both read the controller's model for the single photo, after analyse has set the case's
    // analysis.
    std::optional<double> score() const { return primaryPhotoRailQualityScore(controller->model(), item); }
    std::string help() const { return primaryPhotoRailQualityHelp(controller->model(), item); }

    ImportMediaItem item;
    std::unique_ptr<WorkspaceController> controller;
};

TEST_F(ReviewCellTextsTest, ScoresAndTooltipsFromTheScannersAnalysis) {
    struct Case {
        const char* name;
        std::shared_ptr<const ImportAIAnalysis> analysis;
        std::optional<double> score;
        std::string help;
    };
    // Same ranking and burst score as "third of nine" but still processing: the expected outcome
    // is no score and "Focus signal pending.", so status wins over the burst fields.
    auto processing = ranked(3, 9, 71.5);
    processing->status = ImportAIAnalysisStatus::processing;
    // Worked numbers: 71.5 stays 71.5 as the score but reads "72" in the text; with no burst
    // score, rank 3 of 9 gives 75; 130 is held at 100; NaN gives no score and drops the score part
    // entirely.
    const std::vector<Case> cases{
        {"top suggestion", ranked(1, 9, 71.5), 71.5, "Reliable focus. Burst rank 1/9. Burst score 72."},
        {"third of nine", ranked(3, 9, 71.5), 71.5, "Keeper candidate. Burst rank 3/9. Burst score 72."},
        {"a burst of one has no rank part", ranked(1, 1, 71.5), 71.5, "Keeper candidate. Burst score 72."},
        {"rank score when there is no burst score", ranked(3, 9, std::nullopt), 75,
         "Keeper candidate. Burst rank 3/9. Burst score 75."},
        {"burst score above 100", ranked(2, 4, 130), 100, "Keeper candidate. Burst rank 2/4. Burst score 100."},
        {"burst score not a number", ranked(2, 4, std::numeric_limits<double>::quiet_NaN()), std::nullopt,
         "Keeper candidate. Burst rank 2/4."},
        {"processing", processing, std::nullopt, "Focus signal pending."},
        {"no analysis", nullptr, std::nullopt, "Focus signal pending."},
    };
    for (const auto& c : cases) {
        // All cases share one loop, so the trace names the failing case.
        SCOPED_TRACE(c.name);
        analyse(c.analysis);
        EXPECT_EQ(score(), c.score);
        EXPECT_EQ(help(), c.help);
    }
}

// Calls the composer directly with tone, rank, size and score, with no scanner or controller
// involved.
TEST(ReviewCellTextsCompositionTest, TooltipParts) {
    struct Case {
        Tone tone;
        std::optional<std::int64_t> rank, size;
        std::optional<double> score;
        std::string want;
    };
    // Rounding shows 40.49 as "40" and 0.5 as "1"; a size of 1 or a missing rank or size drops the
    // rank part; "Burst score pending" appears here only when there is neither a rank part nor a
    // score.
    const std::vector<Case> cases{
        {Tone::reliable, 3, 9, 71.5, "Reliable focus. Burst rank 3/9. Burst score 72."},
        {Tone::reliable, 3, 1, 71.5, "Reliable focus. Burst score 72."},
        {Tone::candidate, 3, 9, std::nullopt, "Keeper candidate. Burst rank 3/9."},
        {Tone::compare, std::nullopt, 9, 40.49, "Compare focus. Burst score 40."},
        {Tone::problem, 2, std::nullopt, std::nullopt, "Soft or unreliable focus. Burst score pending."},
        {Tone::manual, std::nullopt, std::nullopt, 0.5, "Manual review. Burst score 1."},
        {Tone::pending, std::nullopt, std::nullopt, std::nullopt, "Focus signal pending. Burst score pending."},
        {Tone::notRecommended, 1, 2, 100, "Not recommended for focus. Burst rank 1/2. Burst score 100."},
    };
    for (const auto& c : cases) {
        // The expected sentence doubles as the trace name, since each differs.
        SCOPED_TRACE(c.want);
        EXPECT_EQ(primaryPhotoRailQualityHelpText(c.tone, c.rank, c.size, c.score), c.want);
    }
}

}  // namespace
}  // namespace review_cell_texts_test
}  // namespace kelvora::testing
