// The scan's burst grouping on a worker: while a scan publishes, the Photo
// Review opens on summaries grouped off the main thread; a result for a list
// that a later publication replaced is dropped; marks made during the scan
// (before and after a grouping started) reach the adopted summaries, and so
// do analyses that arrive meanwhile, however many; and every list the
// workspace then reads equals the one grouped from the vector form on the
// main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/import_ai_analysis.h"
#include "workspace/bursts/scan_burst_grouping.h"
#include "workspace/bursts/burst_lists.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_photo_scopes.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace scan_burst_grouping_test {
namespace {

class ScanBurstGroupingTest : public WorkspaceFixture {
protected:
    GeneratedShoot shoot = generateShoot({.photoCount = 150, .seed = 5, .maximumBurstSize = 6, .analysedShare = 0.5});
    ManualExecutor worker;

    // The photos in capture order, every `keep` of each 3 (a publication's subset).
    std::vector<ImportMediaItem> subset(int keep) const {
        const auto sorted =
            ImportPhotoScopes::sortedItems(shoot.items, ImportPhotoSortOrder::captureDate, false, shoot.analyses);
        std::vector<ImportMediaItem> out;
        for (std::size_t i = 0; i < sorted.size(); ++i)
            if (static_cast<int>(i % 3) < keep) out.push_back(sorted[i]);
        return out;
    }
    std::vector<ImportBurstSummary> groupedFromVector() const {
        return ImportBurstLists::groupedSummaries(scanner.items(), scanner.aiAnalyses(),
                                                  ImportBurstSortOrder::captureDate, false, true);
    }
    std::unique_ptr<WorkspaceController> makeGroupingController() {
        auto o = options();
        o.scanGroupingExecutor = &worker;
        return std::make_unique<WorkspaceController>(store, scanner, nullptr, std::nullopt, o);
    }
    // A grouping controller that has appeared and run what its appearance queued.
    std::unique_ptr<WorkspaceController> appearedGroupingController() {
        auto controller = makeGroupingController();
        controller->appear();
        drainMainQueue();
        return controller;
    }
    void expectOpenedOnCurrentSummaries(const WorkspaceController& controller) {
        const auto expected = groupedFromVector();
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(controller.model().sourceReviewBurstSummaries(), expected);
        EXPECT_EQ(controller.position().state().openedBurstID, expected.front().id);
        ASSERT_EQ(controller.bursts().state().openedBurstNavigationIDs.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(controller.bursts().state().openedBurstNavigationIDs[i], expected[i].id) << i;
        EXPECT_EQ(controller.bursts().state().openedBurstNavigationIndex, 0);
    }
};

TEST_F(ScanBurstGroupingTest, TheScanOpensOnWorkerGroupingsThatEqualTheMainThreadsAndKeepEveryMark) {
    scanner.setAIAnalyses(shoot.analyses);
    auto controller = appearedGroupingController();
    auto* grouping = controller->bursts().scanGrouping();
    ASSERT_NE(grouping, nullptr);

    scanner.setIsScanning(true);
    scanner.setItems(subset(1));
    drainMainQueue();
    EXPECT_EQ(grouping->startedCount(), 1U);
    EXPECT_EQ(worker.pendingCount(), 1U) << "the grouping waits for the worker";
    EXPECT_FALSE(controller->position().state().openedBurstID) << "nothing opens before the grouping lands";

    // A second publication and a mark land before the first grouping ran.
    scanner.setItems(subset(2));
    drainMainQueue();
    const auto markedEarly = scanner.items()[3].id;
    scanner.setRating(5, markedEarly);
    drainMainQueue();
    EXPECT_EQ(grouping->startedCount(), 1U) << "one grouping at a time";

    // The first grouping is for a replaced list: dropped, and the latest list is grouped next.
    worker.runOne();
    drainMainQueue();
    EXPECT_EQ(grouping->adoptedCount(), 0U);
    EXPECT_EQ(grouping->startedCount(), 2U);
    EXPECT_FALSE(controller->position().state().openedBurstID);

    // A mark after the grouping started is patched in when it lands.
    const auto markedLate = scanner.items()[7].id;
    scanner.pick(markedLate);
    worker.runAll();
    drainMainQueue();
    EXPECT_EQ(grouping->adoptedCount(), 1U);
    expectOpenedOnCurrentSummaries(*controller);
    const auto& adopted = controller->model().sourceReviewBurstSummaries();
    int seen = 0;
    for (const auto& burst : adopted)
        for (const auto& item : burst.items) {
            if (item.id == markedEarly) seen += item.rating == 5 ? 1 : 0;
            if (item.id == markedLate) seen += item.isPicked ? 1 : 0;
        }
    EXPECT_EQ(seen, 2) << "both marks made during the scan are in the adopted summaries";

    // A mark on the adopted list: read at once (no new grouping), patched in place.
    const auto markedAfter = scanner.items()[11].id;
    const auto startedBeforeMark = grouping->startedCount();
    scanner.setRating(3, markedAfter);
    drainMainQueue();
    EXPECT_EQ(controller->model().sourceReviewBurstSummaries(), groupedFromVector());
    // The worker may hold releases of replaced lists, never another grouping.
    EXPECT_EQ(grouping->startedCount(), startedBeforeMark);

    // The final list and the end of the scan: opened at once on the main thread.
    scanner.setItems(subset(3));
    drainMainQueue();
    EXPECT_EQ(grouping->startedCount(), 3U);
    scanner.setIsScanning(false);
    drainMainQueue();
    worker.runAll();
    drainMainQueue();
    EXPECT_EQ(grouping->adoptedCount(), 1U) << "a grouping that lands after the scan is dropped";
    expectOpenedOnCurrentSummaries(*controller);
}

// A scan that prepares its final list's summaries: the final list is not
// grouped again on the worker, neither at its publication, nor after a
// grouping of an earlier list lands, nor when analyses arrive; the opening
// waits for the scan's end and then shows the final list's summaries.
TEST_F(ScanBurstGroupingTest, TheFinalListOfAScanThatPreparesItsSummariesIsNotGroupedAgain) {
    scanner.setAIAnalyses(shoot.analyses);
    auto controller = appearedGroupingController();
    auto* grouping = controller->bursts().scanGrouping();
    ASSERT_NE(grouping, nullptr);

    scanner.setIsScanning(true);
    scanner.setItems(subset(1));
    drainMainQueue();
    worker.runAll();
    drainMainQueue();
    ASSERT_EQ(grouping->adoptedCount(), 1U);
    const auto openedEarly = controller->position().state().openedBurstID;
    ASSERT_TRUE(openedEarly);

    // A later list is being grouped when the final one lands.
    scanner.setItems(subset(2));
    drainMainQueue();
    EXPECT_EQ(grouping->startedCount(), 2U);
    scanner.setPreparesFinalListSummaries(true);
    scanner.setItems(subset(3));
    drainMainQueue();
    worker.runAll();
    drainMainQueue();
    EXPECT_EQ(grouping->startedCount(), 2U) << "the stale grouping is not followed by one of the final list";
    EXPECT_EQ(grouping->adoptedCount(), 1U);
    auto analyses = shoot.analyses;
    analyses.erase(analyses.begin());
    scanner.setAIAnalyses(std::move(analyses));
    drainMainQueue();
    EXPECT_EQ(grouping->startedCount(), 2U) << "new analyses do not group the final list either";
    EXPECT_EQ(controller->position().state().openedBurstID, openedEarly);

    scanner.setIsScanning(false);
    scanner.setPreparesFinalListSummaries(false);
    drainMainQueue();
    worker.runAll();
    drainMainQueue();
    expectOpenedOnCurrentSummaries(*controller);
}

// A rescan of a shoot analysed before: thousands of analyses, grouped on
// the worker all the same (they reach it as a snapshot, not a copy made on
// the main thread), into the summaries the main thread would group.
TEST_F(ScanBurstGroupingTest, ManyAnalysesAreGroupedOnTheWorkerToTheMainThreadsSummaries) {
    const auto analysed = generateShoot({.photoCount = 4200, .seed = 9, .maximumBurstSize = 6, .analysedShare = 1.0});
    ASSERT_GT(analysed.analyses.size(), 4096U);
    scanner.setAIAnalyses(analysed.analyses);
    auto controller = appearedGroupingController();
    scanner.setIsScanning(true);
    scanner.setItems(
        ImportPhotoScopes::sortedItems(analysed.items, ImportPhotoSortOrder::captureDate, false, analysed.analyses));
    drainMainQueue();
    auto* grouping = controller->bursts().scanGrouping();
    ASSERT_NE(grouping, nullptr);
    EXPECT_EQ(grouping->startedCount(), 1U);
    EXPECT_FALSE(controller->position().state().openedBurstID) << "deferred to the worker";
    worker.runAll();
    drainMainQueue();
    EXPECT_EQ(grouping->adoptedCount(), 1U);
    expectOpenedOnCurrentSummaries(*controller);
}

// An analysis that arrives while a grouping runs is not lost: one replaced
// by itself is patched into the adopted summaries; analyses replaced whole
// make the result stale, and the current ones are grouped in its place.
// Replaced whole after the opening, they are grouped on the worker too and
// the opened burst then shows them. The summaries after the scan carry it.
TEST_F(ScanBurstGroupingTest, AnalysesArrivingDuringAGroupingReachTheSummaries) {
    struct Case {
        std::string name;
        bool whole;
        bool afterOpening;
        std::size_t started;
        std::size_t adopted;
    };
    const std::vector<Case> cases{
        {"one analysis replaced: patched into the result", false, false, 1, 1},
        {"the analyses replaced whole: the stale result is grouped again", true, false, 2, 1},
        {"one analysis replaced after the opening: patched", false, true, 1, 1},
        {"the analyses replaced whole after the opening: grouped again", true, true, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scanner.setIsScanning(false);
        scanner.setItems({});
        scanner.setAIAnalyses(shoot.analyses);
        auto controller = appearedGroupingController();
        scanner.setIsScanning(true);
        scanner.setItems(subset(3));
        drainMainQueue();
        auto* grouping = controller->bursts().scanGrouping();
        ASSERT_EQ(grouping->startedCount(), 1U);
        if (c.afterOpening) {
            worker.runAll();
            drainMainQueue();
            ASSERT_TRUE(controller->position().state().openedBurstID);
        }

        // The photo that leads the first burst loses its analysis's standing.
        const auto before = groupedFromVector();
        ASSERT_GE(before.front().items.size(), 2U);
        const auto id = before.front().rankedItems.front().id;
        auto changed = *shoot.analyses.at(id);
        changed.scores.technicalScore = 1;
        changed.burstRelativeScore = 0.01;
        changed.burstPickScore = 0.01;
        changed.suggestion = ImportAISuggestionStatus::notSuggested;
        changed.isTopCandidate = false;
        auto analysis = std::make_shared<const ImportAIAnalysis>(changed);
        if (c.whole) {
            auto analyses = shoot.analyses;
            analyses[id] = analysis;
            scanner.setAIAnalyses(std::move(analyses));
        } else {
            scanner.setAIAnalysis(id, analysis);
        }
        drainMainQueue();
        ASSERT_NE(groupedFromVector().front(), before.front()) << "the new analysis changes the opened burst";
        if (c.whole && c.afterOpening) EXPECT_EQ(grouping->startedCount(), 2U) << "grouped on the worker";

        // A stale result lands and starts the next grouping, which runs in turn.
        while (worker.pendingCount() > 0) {
            worker.runAll();
            drainMainQueue();
        }
        EXPECT_EQ(grouping->startedCount(), c.started);
        EXPECT_EQ(grouping->adoptedCount(), c.adopted);
        expectOpenedOnCurrentSummaries(*controller);
        EXPECT_EQ(controller->position().state().openedBurstSnapshot, groupedFromVector().front());

        scanner.setIsScanning(false);
        drainMainQueue();
        worker.runAll();
        drainMainQueue();
        EXPECT_EQ(controller->model().sourceReviewBurstSummaries(), groupedFromVector());
        controller.reset();
        worker.runAll();
        drainMainQueue();
    }
}

// Nothing is deferred where the opening would not read the source's own
// summaries, or without an executor: the scan opens at once, as before.
TEST_F(ScanBurstGroupingTest, OpensAtOnceWithoutAnExecutorOrOutsideTheSourcesOwnList) {
    struct Case {
        std::string name;
        bool executor;
        ImportBurstTypeFilterSet filters;
        bool deferred;
    };
    const std::vector<Case> cases{
        {"no executor", false, {}, false},
        {"a burst-type filter: the opening reads a filtered list", true, {ImportBurstTypeFilter::needsAI}, false},
        {"the source's own list, with the executor", true, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scanner.setIsScanning(false);
        scanner.setItems({});
        auto controller = c.executor ? makeGroupingController() : makeController();
        controller->appear();
        WorkspaceStateTestAccess::set<BurstsField::burstTypeFilters>(controller->bursts(), c.filters);
        drainMainQueue();
        ASSERT_EQ(controller->bursts().state().burstTypeFilters, c.filters);
        scanner.setIsScanning(true);
        scanner.setItems(subset(2));
        drainMainQueue();
        auto* grouping = controller->bursts().scanGrouping();
        EXPECT_EQ(grouping ? grouping->startedCount() : 0U, c.deferred ? 1U : 0U);
        EXPECT_EQ(worker.pendingCount(), c.deferred ? 1U : 0U);
        if (c.filters.empty()) {
            EXPECT_EQ(controller->position().state().openedBurstID.has_value(), !c.deferred);
        }
        worker.runAll();
        drainMainQueue();
        EXPECT_TRUE(controller->position().state().openedBurstID.has_value()) << "opened once the grouping landed";
        controller.reset();
        worker.runAll();
        drainMainQueue();
    }
}

}  // namespace
}  // namespace scan_burst_grouping_test
}  // namespace kelvora::testing
