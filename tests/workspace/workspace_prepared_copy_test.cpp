// The scanner's prepared summaries, shared by the workspace at a scan's end,
// are copied on the worker ahead of the first patch, or come with a copy the
// scan made on its own thread. Whether the copy is made by the time a row is
// written or not, the source's bursts, signatures and date options equal
// those a workspace built afresh over the same photos gives, and the
// scanner's own list is never written.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/import_ai_analysis.h"
#include "engine/review/import_prepared_review_summaries.h"
#include "workspace/bursts/scan_burst_grouping.h"
#include "workspace/bursts/burst_lists.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_photo_scopes.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_prepared_copy_test {
namespace {

class WorkspacePreparedCopy : public WorkspaceFixture {
protected:
    GeneratedShoot shoot = generateShoot({.photoCount = 90, .seed = 41, .maximumBurstSize = 5, .burstsPerSession = 6});
    ManualExecutor worker;

    std::vector<ImportMediaItem> sorted(std::vector<ImportMediaItem> items) const {
        return ImportPhotoScopes::sortedItems(items, ImportPhotoSortOrder::captureDate, false, shoot.analyses);
    }
    std::unique_ptr<WorkspaceController> controllerWithWorker() {
        auto o = options();
        o.scanGroupingExecutor = &worker;
        auto controller = std::make_unique<WorkspaceController>(store, scanner, nullptr, std::nullopt, o);
        controller->appear();
        drainMainQueue();
        return controller;
    }
    void publish(std::vector<ImportMediaItem> items) {
        scanner.setItems(sorted(std::move(items)));
        drainMainQueue();
        worker.runAll();
        drainMainQueue();
    }
    // A scan of `items` to its end, with the summaries the scan prepared.
    void scan(const std::vector<ImportMediaItem>& items, const std::function<void()>& during = {}) {
        scanner.setIsScanning(true);
        publish(std::vector<ImportMediaItem>(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(items.size() / 2)));
        if (during) during();
        auto all = items;
        for (auto& item : all)
            if (const auto at = scanner.index(item.id)) item = scanner.items()[*at];
        publish(all);
        scanner.setIsScanning(false);
        scanner.storePreparedReviewBurstSummaries(
            ImportScannerStatics::preparedReviewBurstSummaries(scanner.items(), scanner.aiAnalyses()), scanner.items());
        drainMainQueue();
    }
};

TEST_F(WorkspacePreparedCopy, PatchesOfTheSharedPreparedListEqualAFreshWorkspace) {
    struct Case {
        std::string name;
        std::function<void()> during;  // while the scan publishes
        std::function<void()> write;   // after the workspace took the prepared list
        bool copyMade = true;          // the worker ran before the write
        bool rescan = false;
        bool dayScope = false;
        std::size_t chunksCopied = 0;  // without the copy made: the worker's chunk tasks run before the write
        bool scanCopy = false;         // the scan brings its own copy: none is made here or on the worker
    };
    const auto identity = [this](std::size_t row) {
        return [this, row] {
            scanner.modifyItem(row, [&](ImportMediaItem& item) { item.stablePhotoID = "stable-" + std::to_string(row); });
            scanner.modifyItem(row, [](ImportMediaItem& item) { item.identityStatus = ImportPhotoIdentityStatus::verified; });
        };
    };
    const std::vector<Case> cases{
        {"an identity written after preparation, the copy made", {}, identity(4)},
        {"an identity written after preparation, before the copy is made", {}, identity(4), false},
        {"an identity written while the copy is half made", {}, identity(4), false, false, false, 3},
        {"an analysis replaced while one chunk is copied",
         {},
         [this] {
             auto copy = *shoot.analyses.at(scanner.items()[7].id);
             copy.burstPickScore = 0.97;
             scanner.setAIAnalysis(scanner.items()[7].id, std::make_shared<const ImportAIAnalysis>(copy));
         },
         false, false, false, 1},
        {"a mark during the scan, then an identity", [this] { scanner.setRating(3, scanner.items()[2].id); },
         identity(2)},
        {"an analysis replaced by itself",
         {},
         [this] {
             auto copy = *shoot.analyses.at(scanner.items()[6].id);
             copy.burstPickScore = 0.99;
             scanner.setAIAnalysis(scanner.items()[6].id, std::make_shared<const ImportAIAnalysis>(copy));
         }},
        {"a rescan, then an identity", {}, identity(10), true, true},
        {"a day scope, then a mark", {}, [this] { scanner.togglePick(scanner.items()[1].id); }, true, false, true},
        {"the scan's copy, an identity written before any worker ran", {}, identity(4), false, false, false, 0, true},
        {"the scan's copy, an analysis replaced",
         {},
         [this] {
             auto copy = *shoot.analyses.at(scanner.items()[7].id);
             copy.burstPickScore = 0.96;
             scanner.setAIAnalysis(scanner.items()[7].id, std::make_shared<const ImportAIAnalysis>(copy));
         },
         false, false, false, 0, true},
        {"the scan's copy of a rescan, then a mark", {}, [this] { scanner.setRating(4, scanner.items()[3].id); }, false,
         true, false, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scanner.setItems({});
        scanner.setAIAnalyses(shoot.analyses);
        scanner.setMakesSpareCopies(c.scanCopy);
        store.update([](SelvaneSettings& s) { s.rootPath = "/media/card"; });
        auto controller = controllerWithWorker();
        const auto& model = controller->model();
        scan(shoot.items, c.during);
        if (c.rescan) {
            (void)model.sourceReviewBurstSummaries();
            scan(shoot.items);
        }
        if (c.dayScope) {
            WorkspaceStateTestAccess::set<BurstsField::dateFilterMode>(controller->bursts(), ImportDateFilterMode::day);
            WorkspaceStateTestAccess::set<BurstsField::selectedDateKey>(controller->bursts(), ImportPhotoScopes::dateKey(*scanner.items()[0].captureDate));
            drainMainQueue();
        }
        const auto prepared = scanner.preparedReviewBurstSummaries(scanner.list());
        ASSERT_TRUE(prepared);
        const auto preparedBefore = *prepared;
        // Taken as the scanner holds it; its copy is the worker's job.
        const auto taken = model.sharedSourceReviewBurstSummaries();
        EXPECT_EQ(taken.get(), prepared.get());
        if (!c.scanCopy) EXPECT_GE(worker.pendingCount(), 1U);
        if (c.copyMade) worker.runAll();
        // The tasks queued before the copy's (one a chunk, up to 32, queued last), then that many chunks.
        if (c.chunksCopied > 0) {
            const auto chunkTasks = std::min<std::size_t>(32, prepared->size());
            ASSERT_GE(worker.pendingCount(), chunkTasks);
            const auto runs = worker.pendingCount() - chunkTasks + c.chunksCopied;
            for (std::size_t i = 0; i < runs; ++i) EXPECT_TRUE(worker.runOne());
        }
        const auto copiedBefore = model.preparedSummariesCopiedOnMainThread();
        c.write();
        drainMainQueue();
        (void)model.sourceReviewBurstSummaries();
        // This thread copies only the chunks no worker took.
        const auto copiedHere = model.preparedSummariesCopiedOnMainThread() - copiedBefore;
        if (c.copyMade || c.scanCopy) {
            EXPECT_EQ(copiedHere, 0U);
        } else if (c.chunksCopied > 0) {
            EXPECT_GT(copiedHere, 0U);
            EXPECT_LT(copiedHere, prepared->size());
        }

        FakeScannerView fresh;
        fresh.setItems(scanner.items());
        fresh.setAIAnalyses(scanner.aiAnalyses());
        auto rebuilt = makeController(&fresh);
        WorkspaceStateTestAccess::set<BurstsField::dateFilterMode>(rebuilt->bursts(), controller->bursts().state().dateFilterMode);
        WorkspaceStateTestAccess::set<BurstsField::selectedDateKey>(rebuilt->bursts(), controller->bursts().state().selectedDateKey);
        EXPECT_EQ(model.sourceReviewBurstSummaries(), rebuilt->model().sourceReviewBurstSummaries());
        EXPECT_EQ(model.sourceReviewBurstSummaries(),
                  ImportBurstLists::groupedSummaries(scanner.items(), scanner.aiAnalyses(),
                                                     ImportBurstSortOrder::captureDate, false, true));
        EXPECT_EQ(model.scopedReviewBurstSummaries(), rebuilt->model().scopedReviewBurstSummaries());
        EXPECT_EQ(model.sourceItemSignatures(),
                  ImportItemListSignature::makeBoth(scanner.list(), scanner.aiAnalyses()));
        EXPECT_EQ(model.dateOptions(), rebuilt->model().dateOptions());
        // The scanner's list was copied, never written.
        EXPECT_EQ(*prepared, preparedBefore);
        // A copy made after the patch changes nothing.
        worker.runAll();
        drainMainQueue();
        EXPECT_EQ(model.sourceReviewBurstSummaries(), rebuilt->model().sourceReviewBurstSummaries());
        controller.reset();
        worker.runAll();
        drainMainQueue();
    }
}

}  // namespace
}  // namespace workspace_prepared_copy_test
}  // namespace kelvora::testing
