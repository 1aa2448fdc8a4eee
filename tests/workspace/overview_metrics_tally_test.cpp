// The overview metrics kept burst by burst and the completion counts kept
// row by row: after each step of a sequence (analyses arriving one by one,
// decisions, a burst reviewed, a burst split, photos added that join two
// bursts, the model changing) what the workspace reports equals a full count
// over the same photos, field by field, and the steps that leave the bursts
// in place count only the bursts they touch (no pass over every burst).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/import_ai_analysis.h"
#include "engine/review/import_burst_review_state_store.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_model.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace overview_metrics_tally_test {
namespace {

void expectSameMetrics(const ImportOverviewToolbarMetrics& kept, const ImportOverviewToolbarMetrics& full) {
    EXPECT_EQ(kept.filterCounts.pending, full.filterCounts.pending);
    EXPECT_EQ(kept.filterCounts.reviewed, full.filterCounts.reviewed);
    EXPECT_EQ(kept.totalPhotoCount, full.totalPhotoCount);
    EXPECT_EQ(kept.pendingAIPhotoCount, full.pendingAIPhotoCount);
    EXPECT_EQ(kept.pendingReviewBurstCount, full.pendingReviewBurstCount);
    EXPECT_EQ(kept.keeperCount, full.keeperCount);
    EXPECT_EQ(kept.realBurstCount, full.realBurstCount);
    EXPECT_EQ(kept.largestBurstSize, full.largestBurstSize);
    EXPECT_EQ(kept.rankingScorecard, full.rankingScorecard);
    EXPECT_EQ(kept.burstTypeCounts, full.burstTypeCounts);
    EXPECT_EQ(kept, full);  // nothing left out above
}

class OverviewMetricsTally : public WorkspaceFixture {
protected:
    GeneratedShoot shoot = generateShoot(
        {.photoCount = 260, .seed = 23, .maximumBurstSize = 8, .burstsPerSession = 7, .analysedShare = 0.6});

    void SetUp() override { modelVersion = "generated-model"; }

    // Every count afresh over what the workspace reads now.
    ImportOverviewToolbarMetrics fullCount(const WorkspaceModel& model) const {
        return ImportOverview::makeMetrics(
            static_cast<std::int64_t>(model.dateMatchedItems().size()), model.allBurstSummaries(), scanner.items(),
            scanner.aiAnalyses(), modelVersion, [&](const ImportBurstSummary& b) { return model.reviewState(b); },
            model.now());
    }
};

TEST_F(OverviewMetricsTally, KeptMetricsEqualAFullCountAfterEveryStep) {
    struct Setting {
        std::string name;
        ImportBurstSortOrder order = ImportBurstSortOrder::captureDate;
        bool keepsPlaces = true;  // bursts stay where they are when photos are marked or analysed
    };
    for (const Setting& setting : {Setting{"capture order"},
                                   Setting{"score order (analyses move bursts)", ImportBurstSortOrder::aiScore, false}}) {
        SCOPED_TRACE(setting.name);
        scanner.setItems(shoot.items);
        scanner.setAIAnalyses(shoot.analyses);
        store.update([&](SelvaneSettings& s) {
            s.rootPath = "/media/card";
            s.importBurstSortOrder = setting.order;
        });
        auto controller = makeController();
        const auto& model = controller->model();
        ASSERT_TRUE(model.overviewToolbarMetrics(true));
        (void)model.primaryReviewCompletionCounts();

        const auto id = [&](std::size_t row) { return scanner.items()[row % scanner.items().size()].id; };
        // A complete analysis in the current model: a bird scored `score`, or a clear not-bird.
        const auto analyse = [&](std::size_t row, double score, bool bird = true) {
            ImportAIAnalysis a;
            a.status = ImportAIAnalysisStatus::complete;
            a.modelVersion = modelVersion;
            a.scores.technicalScore = score;
            ImportAIBirdClassification c;
            c.label = bird ? "bird" : "not_bird";
            c.birdConfidence = bird ? 0.9 : 0.02;
            c.notBirdConfidence = bird ? 0.1 : 0.98;
            a.birdClassification = c;
            a.scores.eyeVisible = bird;
            a.scores.eyeConfidence = bird ? 0.8 : 0.0;
            scanner.setAIAnalysis(id(row), std::make_shared<const ImportAIAnalysis>(a));
        };
        // The rows of the burst at `position` of the overview list.
        const auto burstRows = [&](std::size_t position) {
            std::vector<std::size_t> rows;
            const auto& bursts = model.allBurstSummaries();
            for (const auto& item : bursts[position % bursts.size()].items) rows.push_back(*scanner.index(item.id));
            return rows;
        };
        // The photos of `items` with new ones (copies of `after`'s row, renamed) dated `times` after it.
        const auto insertAfter = [](std::vector<ImportMediaItem> items, std::size_t after, std::vector<double> times,
                                    const std::string& tag) {
            std::vector<ImportMediaItem> added;
            for (std::size_t n = 0; n < times.size(); ++n) {
                ImportMediaItem item = items[after];
                item.url = fmt::format("/shoot/added/{}-{}.NEF", tag, n);
                item.id = item.url;
                item.cacheRevisionKey = fmt::format("added-{}-{}", tag, n);
                item.captureDate = Date{item.captureDate->secondsSinceReferenceDate + times[n]};
                item.isPicked = false;
                item.rating = 0;
                added.push_back(item);
            }
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(after) + 1, added.begin(), added.end());
            return items;
        };
        // The last row of the first burst of 3 or more photos followed by another burst 8 s later.
        const auto lastRowOfALargeBurst = [&] {
            const auto& bursts = model.allBurstSummaries();
            for (const auto& burst : bursts)
                if (burst.items.size() >= 3) return *scanner.index(burst.items.back().id);
            return std::size_t{0};
        };

        struct Step {
            std::string name;
            std::function<void()> run;
            bool regroups = false;  // the photos or the grouping change: counted afresh
            std::function<void(const ImportOverviewToolbarMetrics&)> also = {};
        };
        const std::vector<Step> steps{
            {"analyses arrive one by one", [&] {
                 for (std::size_t row = 1; row < 60; row += 7) analyse(row, 40 + static_cast<double>(row % 50));
             }},
            {"a whole burst analysed as not-bird", [&] {
                 for (const auto row : burstRows(3)) analyse(row, 20, false);
             }},
            {"decisions: a pick, a rating, a reject", [&] {
                 scanner.pick(id(12));
                 scanner.setRating(4, id(41));
                 scanner.modifyItem(42, [](ImportMediaItem& item) { item.isRejected = true; });
             }},
            {"a decision undone and an analysis in one read", [&] {
                 scanner.setRating(0, id(41));
                 analyse(44, 99);
             }},
            {"an analysis removed", [&] { scanner.setAIAnalysis(id(8), nullptr); }},
            {"two bursts analysed in full and marked reviewed", [&] {
                 const std::vector<ImportBurstSummary> reviewed{model.allBurstSummaries()[5],
                                                                model.allBurstSummaries()[6]};
                 ImportBurstReviewStates states;
                 for (const auto& burst : reviewed) {
                     for (const auto& item : burst.items) analyse(*scanner.index(item.id), 55);
                     states[ImportBurstReviewStateStore::key(burst.items, "/media/card")] =
                         ImportBurstReviewState::reviewed;
                 }
                 WorkspaceStateTestAccess::set<BurstsField::burstReviewStates>(controller->bursts(), states);
             }, false, [](const ImportOverviewToolbarMetrics& m) { EXPECT_GE(m.filterCounts.reviewed, 2); }},
            {"a reviewed burst's photo loses its analysis", [&] {
                 scanner.setAIAnalysis(model.allBurstSummaries()[6].items.front().id, nullptr);
             }},
            {"a burst split: its last photo moved 3.5 s later", [&] {
                 auto items = scanner.items();
                 auto& moved = items[lastRowOfALargeBurst()];
                 moved.captureDate = Date{moved.captureDate->secondsSinceReferenceDate + 3.5};
                 scanner.setItems(items);
             }, true},
            {"analyses after the split", [&] {
                 for (std::size_t row = 100; row < 140; row += 5) analyse(row, static_cast<double>(row % 70));
             }},
            {"the scan adds photos that join two bursts", [&] {
                 const auto last = burstRows(10).back();
                 scanner.setItems(insertAfter(scanner.items(), last, {1.5, 3.0, 4.5, 6.0}, "join"));
             }, true},
            {"the scan adds a burst at the end", [&] {
                 const auto end = scanner.items().size() - 1;
                 scanner.setItems(insertAfter(scanner.items(), end, {9000, 9000.5, 9001}, "end"));
             }, true},
            {"the new photos analysed, one picked", [&] {
                 const auto end = scanner.items().size() - 1;
                 for (std::size_t row = end - 2; row <= end; ++row) analyse(row, 77);
                 scanner.pick(id(end));
             }},
            // Told apart row by row: only the bursts of the rows it changed are counted again.
            {"the analyses replaced as a whole", [&] {
                 auto all = scanner.aiAnalyses();
                 std::size_t row = 30;
                 while (!all.contains(id(row))) ++row;
                 all.erase(id(row));
                 scanner.setAIAnalyses(std::move(all));
             }},
            {"another model version", [&] { modelVersion = "generated-model-2"; }, true},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            const auto rebuildsBefore = model.overviewMetricsRebuilds();
            step.run();
            const auto kept = model.overviewToolbarMetrics(true);
            ASSERT_TRUE(kept);
            expectSameMetrics(*kept, fullCount(model));
            if (step.also) step.also(*kept);
            // The completion screen's counts, kept row by row, against a walk of every photo.
            const auto& completion = model.primaryReviewCompletionCounts();
            EXPECT_EQ(completion.aiReadyCount, ImportOverview::currentAIReadyCount(scanner.items(), false,
                                                                                  scanner.aiAnalyses(), modelVersion,
                                                                                  model.now()));
            EXPECT_EQ(completion.keeperCount, std::ranges::count_if(scanner.items(), &ImportMediaItem::isKeeper));
            if (setting.keepsPlaces)
                EXPECT_EQ(model.overviewMetricsRebuilds() - rebuildsBefore, step.regroups ? 1U : 0U);
        }
        controller.reset();
        modelVersion = "generated-model";
    }
}

}  // namespace
}  // namespace overview_metrics_tally_test
}  // namespace kelvora::testing
