// Entering and leaving the Review & Export screen: the header caption, what
// entry resets and what it keeps, the back action, and the two callers
// (the workflow guide and the tour) reaching the entry through its seam.
#include <gtest/gtest.h>

#include "engine/core/import_burst_top_limit.h"
#include "engine/review/import_burst_review_state_store.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/toolbar/toolbar_actions.h"
#include "workspace/onboarding_tour.h"
#include "workspace/guidance/tour_logic.h"
#include "workspace/review_export/review_export_model.h"
#include "workspace/review_export/review_export_texts.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/review_export/review_export.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/sessions/source_controls.h"
#include "workspace/workspace_screens.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace review_export_entry_test {
namespace {

using F = WorkspaceField;
using kelvora::test::analysesFor;
using kelvora::test::photos;
using kelvora::test::utc;

// The fixture sets up two groups of three photos taken two hours apart, with AI analyses for every
// item under the current model version. Settings name the card root and the export destination,
// and the controller appears with its queued work drained before each test.
class ReviewExportEntry : public WorkspaceFixture {
protected:
    // Two bursts of three photos, every photo analysed by the current model.
    void SetUp() override {
        auto items = photos("a", 3, utc(2026, 3, 10, 9), 0.5);
        for (auto& item : photos("b", 3, utc(2026, 3, 10, 11), 0.5)) items.push_back(item);
        scanner.setItems(items);
        modelVersion = test::kModelVersion;
        scanner.setAIAnalyses(analysesFor(items));
        store.update([](SelvaneSettings& s) {
            s.rootPath = "/media/card";
            s.importDestinationPath = "/backup/keepers";
        });
        controller = makeController();
        controller->appear();
        drainMainQueue();
    }
    // The controller is released before the final drain, so any work it queued on the way out
    // still runs inside the test.
    void TearDown() override {
        controller.reset();
        drainMainQueue();
    }
    // This indexes the scanner's items. The fixture added the "a" photos before the "b" ones.
    const ImportMediaItem& item(std::size_t i) const { return scanner.items()[i]; }
    // This dereferences the summary, so callers check that it is non-null first.
    std::string caption() { return reviewExportCaption(*controller->screens().reviewExport().model().summary()); }
    std::unique_ptr<WorkspaceController> controller;
};

TEST_F(ReviewExportEntry, CaptionCountsEveryKeeperWhateverTheFilterAndSearch) {
    struct Case {
        const char* what;
        std::function<void()> act;
        std::string caption;
    };
    const std::vector<Case> cases{
        {"no keepers", [] {}, "0 keepers selected. Export scope: all scanned photos."},
        {"one keeper", [&] { scanner.pick(item(1).id); }, "1 keeper selected. Export scope: all scanned photos."},
        {"hidden by the filter",
         [&] { WorkspaceStateTestAccess::set<BurstsField::reviewExportFilter>(controller->bursts(), ImportReviewExportFilter::noKeeperGroups); },
         "1 keeper selected. Export scope: all scanned photos."},
        {"hidden by the search", [&] { WorkspaceStateTestAccess::set<BurstsField::reviewExportSearchText>(controller->bursts(), "no such photo"); },
         "1 keeper selected. Export scope: all scanned photos."},
        {"two keepers in two groups", [&] { scanner.setRating(2, item(4).id); },
         "2 keepers selected. Export scope: all scanned photos."},
    };
    // The cases share one controller and run in order, so each act builds on the last. The filter
    // and search set in the middle stay in force when the second keeper arrives, and the count
    // still reaches 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        ASSERT_NE(controller->screens().reviewExport().model().summary(), nullptr);
        EXPECT_EQ(caption(), c.caption);
    }
    // After the loop, the noKeeperGroups filter and the unmatched search hide every group, yet the
    // caption counted 2 keepers, so it reads the whole summary.
    const auto& summary = *controller->screens().reviewExport().model().summary();
    EXPECT_TRUE(reviewExportDisplayGroups(summary.groups, controller->bursts().state().reviewExportFilter,
                                          controller->bursts().state().reviewExportSearchText)
                    .empty());
}

TEST_F(ReviewExportEntry, EntryResetsFilterBurstSelectionAndTopLimitAndKeepsSearchAndFlags) {
    // A burst open with a photo selected, a filter, a search and the flags
    // flipped from a last visit, and a stored top limit that names no case.
    controller->bursts().opening().openBurst(controller->model().primaryReviewBurstSummaries().front(),
                          controller->model().primaryReviewBurstSummaries(), "test", false, false);
    WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(controller->culling(), {item(1).id});
    WorkspaceStateTestAccess::set<PositionField::photoSelectionAnchorID>(controller->culling(), item(1).id);
    WorkspaceStateTestAccess::set<BurstsField::showOpenedBurstScoreLockedAll>(controller->bursts(), true);
    WorkspaceStateTestAccess::set<BurstsField::reviewExportFilter>(controller->bursts(), ImportReviewExportFilter::warnings);
    WorkspaceStateTestAccess::set<BurstsField::reviewExportSearchText>(controller->bursts(), "IMG_");
    WorkspaceStateTestAccess::set<BurstsField::reviewExportKeeperGroupsExpanded>(controller->bursts(), false);
    WorkspaceStateTestAccess::set<BurstsField::reviewExportWarningsExpanded>(controller->bursts(), false);
    WorkspaceStateTestAccess::set<BurstsField::reviewExportNoKeeperGroupsExpanded>(controller->bursts(), true);
    WorkspaceStateTestAccess::set<BurstsField::burstTopLimit>(controller->bursts(), ImportBurstTopLimit::top1);
    WorkspaceStateTestAccess::set<BurstsField::burstTopLimitUserOverride>(controller->bursts(), true);
    // The stored top limit matches no case; after entry, the limit reads top5Percent with no user
    // override.
    store.update([](SelvaneSettings& s) { s.importBurstTopLimit = "bogus"; });
    // The drain lets the opening and the settings change settle. The asserts then confirm there is
    // an opened burst and a selected photo for entry to clear.
    drainMainQueue();
    ASSERT_TRUE(controller->position().state().openedBurstID.has_value());
    ASSERT_TRUE(scanner.selectedID().has_value());

    // Read before the flush: its handlers (the normaliser) may pick a photo
    // of the whole source again.
    controller->screens().reviewExport().showReviewExport();
    const auto& s = controller->bursts().state();
    const auto& position = controller->position().state();
    EXPECT_TRUE(s.showReviewExportScreen);
    // Entry resets the filter to allKeepers but keeps the search text and the three expanded flags
    // exactly as they were set above.
    EXPECT_EQ(s.reviewExportFilter, ImportReviewExportFilter::allKeepers);
    EXPECT_EQ(s.reviewExportSearchText, "IMG_");
    EXPECT_FALSE(s.reviewExportKeeperGroupsExpanded);
    EXPECT_FALSE(s.reviewExportWarningsExpanded);
    EXPECT_TRUE(s.reviewExportNoKeeperGroupsExpanded);
    EXPECT_FALSE(position.openedBurstID.has_value());
    EXPECT_FALSE(position.openedBurstSnapshot.has_value());
    EXPECT_TRUE(s.openedBurstNavigationIDs.empty());
    EXPECT_TRUE(s.openedBurstAnchorItemIDs.empty());
    EXPECT_FALSE(s.showOpenedBurstScoreLockedAll);
    EXPECT_FALSE(s.activeOpenedBurstStackID.has_value());
    EXPECT_EQ(s.burstTopLimit, ImportBurstTopLimit::top5Percent);
    EXPECT_FALSE(s.burstTopLimitUserOverride);
    EXPECT_FALSE(scanner.selectedID().has_value());
    EXPECT_TRUE(position.selectedPhotoIDs.empty());
    EXPECT_FALSE(position.photoSelectionAnchorID.has_value());
    // Entry also hands focus to the import view and leaves no photo or selection anchor behind.
    EXPECT_TRUE(position.importHasFocus);

    // After the flush, the screen stays up and no burst has been reopened by any handler.
    drainMainQueue();
    EXPECT_TRUE(controller->bursts().state().showReviewExportScreen);
    EXPECT_FALSE(controller->position().state().openedBurstID.has_value());

    // Back: the screen closes and restores nothing of what entry cleared.
    WorkspaceStateTestAccess::set<PositionField::importHasFocus>(controller->culling(), false);
    controller->screens().reviewExport().closeReviewExport();
    EXPECT_FALSE(controller->bursts().state().showReviewExportScreen);
    // Closing restores neither the opened burst nor the top limit that entry changed.
    EXPECT_TRUE(controller->position().state().importHasFocus);
    EXPECT_FALSE(controller->position().state().openedBurstID.has_value());
    EXPECT_EQ(controller->bursts().state().burstTopLimit, ImportBurstTopLimit::top5Percent);
    drainMainQueue();
}

TEST_F(ReviewExportEntry, WorkflowGuideAndTourReachTheEntry) {
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    const std::vector<Case> cases{
        {"the workflow guide",
         [&] {
             // Every burst reviewed and a keeper chosen: the guide points at export.
             scanner.pick(item(0).id);
             // Each source burst is marked reviewed under the state store's key for its items and
             // the card root, which is the same root the fixture set in settings.
             ImportBurstReviewStates reviewed;
             for (const auto& burst : controller->model().sourceReviewBurstSummaries())
                 reviewed[ImportBurstReviewStateStore::key(burst.items, "/media/card")] =
                     ImportBurstReviewState::reviewed;
             WorkspaceStateTestAccess::set<BurstsField::burstReviewStates>(controller->bursts(), reviewed);
             drainMainQueue();
             // The assert ends the case early unless the guide's action is reviewKeepers, since
             // the next step acts on whatever the guide currently points at.
             ASSERT_EQ(controller->model().workflowGuide().action, ImportCullWorkflowGuide::Action::reviewKeepers);
             controller->toolbarActions().performWorkflowNextStep();
         }},
        {"the tour's primary action",
         [&] {
             controller->guidance().tourLogic().performImportTourPrimaryAction(ImportOnboardingTourAction::openReviewExport, {0},
                                                                    0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with the screen hidden and a non-default filter. That way, the reset to
        // allKeepers below shows that the entry itself ran, not just that the screen flag was set.
        WorkspaceStateTestAccess::set<BurstsField::showReviewExportScreen>(controller->bursts(), false);
        WorkspaceStateTestAccess::set<BurstsField::reviewExportFilter>(controller->bursts(), ImportReviewExportFilter::needsReview);
        drainMainQueue();
        c.call();
        drainMainQueue();
        EXPECT_TRUE(controller->bursts().state().showReviewExportScreen);
        EXPECT_EQ(controller->bursts().state().reviewExportFilter, ImportReviewExportFilter::allKeepers);
    }
}

}  // namespace
}  // namespace review_export_entry_test
}  // namespace kelvora::testing
