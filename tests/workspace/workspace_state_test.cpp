// The workspace's stored values at construction: the defaults, the probe
// state, the user-default values, and what two workspaces share.
#include <gtest/gtest.h>

#include "workspace/secondary/secondary_review_sync.h"
#include "workspace/workspace_fixture.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_state_test {
namespace {

using WorkspaceStateDefaults = WorkspaceFixture;

// Each sub-state is reached through its own accessor (bursts, position, culling, secondary,
// guidance) on one fresh controller. The reference s is the controller's own state and is read
// only for showImportCopyDetails, the one checked field that sits outside those sub-states.
TEST_F(WorkspaceStateDefaults, FreshWorkspaceShowsEverythingOnPhotoReview) {
    auto controller = makeController();
    const auto& s = controller->state();
    // All photos: no filter, no burst-type filter, no session or date narrowing.
    EXPECT_EQ(controller->bursts().state().filter, ImportFilter::all);
    EXPECT_TRUE(controller->bursts().state().burstTypeFilters.empty());
    EXPECT_TRUE(controller->bursts().state().selectedReviewSessionIDs.empty());
    EXPECT_EQ(controller->bursts().state().dateFilterMode, ImportDateFilterMode::all);
    EXPECT_EQ(controller->bursts().state().selectedDateKey, "");
    // Photo Review in the bursts gallery; Best Shots top 1 per burst by score; top 5 % per burst.
    EXPECT_EQ(controller->bursts().state().reviewSurfaceMode, ImportReviewSurfaceMode::photoReview);
    // The surface to come back to after closing an opened burst starts equal to the current
    // surface, so a workspace that has never opened a burst returns to Photo Review.
    EXPECT_EQ(controller->bursts().state().returnSurfaceModeAfterOpenedBurst, ImportReviewSurfaceMode::photoReview);
    EXPECT_EQ(controller->bursts().state().galleryMode, ImportGalleryMode::bursts);
    EXPECT_EQ(controller->bursts().state().bestShotsLimit, ImportBestShotsLimit::top1);
    EXPECT_EQ(controller->bursts().state().bestShotsSortOrder, ImportBestShotsSortOrder::score);
    EXPECT_EQ(controller->bursts().state().burstTopLimit, ImportBurstTopLimit::top5Percent);
    // The top-5 % limit above is the built-in value; this flag stays false until something marks
    // the limit as chosen by the user.
    EXPECT_FALSE(controller->bursts().state().burstTopLimitUserOverride);
    EXPECT_FALSE(controller->bursts().state().burstPhotoFilter.has_value());
    // No burst open, nothing selected, no viewer, no compare.
    EXPECT_FALSE(controller->position().state().openedBurstID.has_value());
    EXPECT_FALSE(controller->position().state().selectedBurstID.has_value());
    EXPECT_FALSE(controller->culling().state().viewerItem.has_value());
    EXPECT_FALSE(controller->culling().state().compareSelection.has_value());
    // A null controller means no second review window exists at construction.
    EXPECT_EQ(controller->secondary().state().secondaryReviewWindowController, nullptr);
    // The values whose default is not the type's zero.
    EXPECT_TRUE(controller->bursts().state().showOpenedBurstLeftOut);
    // This is the only checked value that lives on the controller's own state rather than on a
    // sub-state.
    EXPECT_TRUE(s.showImportCopyDetails);
    EXPECT_TRUE(controller->bursts().state().reviewExportKeeperGroupsExpanded);
    EXPECT_TRUE(controller->bursts().state().reviewExportWarningsExpanded);
    EXPECT_FALSE(controller->bursts().state().reviewExportNoKeeperGroupsExpanded);
    EXPECT_EQ(controller->bursts().state().reviewExportFilter, ImportReviewExportFilter::allKeepers);
    EXPECT_EQ(controller->guidance().state().importTourKind, ImportOnboardingTourKind::emptyImport);
    EXPECT_EQ(controller->culling().state().primaryAIIndicatorMode, ImportAIIndicatorMode::hidden);
    EXPECT_EQ(controller->culling().state().eyeCheckMode, ImportEyeCheckMode::off);
    EXPECT_EQ(controller->culling().state().primaryPhotoTransform, PhotoViewportTransform{});
    // Checking the center separately pins down what the default-constructed transform is: centred
    // at (0.5, 0.5), not at the zero point.
    EXPECT_EQ(controller->culling().state().primaryPhotoTransform.center, (PhotoViewportPoint{0.5, 0.5}));
    // The full and detail preview tokens start distinct, so a fresh full preview and a fresh
    // detail preview cannot be taken for the same request.
    EXPECT_NE(controller->culling().state().primaryPhotoFullPreviewToken, controller->culling().state().primaryPhotoDetailPreviewToken);
    EXPECT_EQ(controller->guidance().state().quickstartState, ImportQuickstartState{});
    // The default quickstart state starts at movePhoto, the step that importQuickstartStep(0)
    // returns in the last test of this file.
    EXPECT_EQ(controller->guidance().state().quickstartState.step, ImportQuickstartStep::movePhoto);
    EXPECT_FALSE(controller->position().state().importHasFocus);
}

// Both range ends start at the local midnight of the fixture clock's wall time, so a fresh range
// covers one day. Each makeController reads the clock when it is built, so moving the clock later
// leaves controllers that already exist unchanged.
TEST_F(WorkspaceStateDefaults, RangeDefaultsToTheLocalDayOfCreation) {
    // 15:30 in New York on 2026-03-14: the day began at 04:00 UTC.
    const Date localMidnight = Date::fromUnixTime(1773460800.0);
    auto controller = makeController();
    EXPECT_EQ(controller->bursts().state().rangeStart, localMidnight);
    EXPECT_EQ(controller->bursts().state().rangeEnd, localMidnight);

    // Just before midnight local time, it is still the same day; just after, the next.
    clock.setWallTime(Date::fromUnixTime(1773460800.0 + 86400 - 1));
    EXPECT_EQ(makeController()->bursts().state().rangeStart, localMidnight);
    // Exactly 86400 seconds later is the next local midnight, so the range starts at that instant
    // itself.
    clock.setWallTime(Date::fromUnixTime(1773460800.0 + 86400));
    EXPECT_EQ(makeController()->bursts().state().rangeStart, Date::fromUnixTime(1773460800.0 + 86400));
}

// Without a probe configuration the scroll-probe state must stay identical to a
// default-constructed one; no field is touched at construction.
TEST_F(WorkspaceStateDefaults, ProbeStateKeepsItsDefaultsWithoutAConfiguration) {
    auto controller = makeController();
    EXPECT_FALSE(controller->probe().configuration().has_value());
    const auto& probe = controller->probe().state().uiScrollProbe;
    EXPECT_EQ(probe, ImportUIScrollProbeState{});
    // -1, not 0: no check was made yet.
    EXPECT_EQ(probe.uiScrollProbeLastThumbnailReadyURLCount, -1);
    EXPECT_FALSE(probe.uiScrollProbeDidStart);
    EXPECT_TRUE(probe.uiScrollProbeSteps.empty());
}

// The controller is built directly rather than through makeController, so each input can be
// checked by identity afterwards. The check also confirms that construction posts no work, starts
// no flush and writes no defaults.
TEST_F(WorkspaceStateDefaults, ConstructorStoresItsInputsAndSchedulesNothing) {
    ImportUIScrollProbeConfiguration configuration;
    configuration.sourceURL = "/cards/A";
    // A non-null pointer makes the equality check below meaningful, because a default nullptr
    // would match by accident.
    auto* sidebar = reinterpret_cast<ImportViewerSidebarContext*>(0x10);  // only stored, never used
    WorkspaceController controller(store, scanner, sidebar, configuration, options());
    EXPECT_EQ(controller.core().viewerSidebarContext(), sidebar);
    EXPECT_EQ(controller.probe().configuration(), configuration);
    // Comparing addresses shows that the controller refers to the fixture's store and scanner
    // rather than to copies of them.
    EXPECT_EQ(&controller.store(), &store);
    EXPECT_EQ(&controller.scanner(), &scanner);
    // An empty main queue shows that the constructor defers nothing to a later turn.
    EXPECT_EQ(mainQueue.pendingCount(), 0u);
    EXPECT_FALSE(controller.core().flush().isFlushPosted());
    // The flush has been neither posted nor run, so no state was pushed out during construction.
    EXPECT_EQ(controller.core().flush().flushCount(), 0u);
    // Nothing was written to the defaults either.
    EXPECT_FALSE(defaults.contains(ImportViewUserDefaults::quickstartCompletedKey));
    // The settings store's own key is absent as well, so building a controller does not persist
    // settings.
    EXPECT_FALSE(defaults.contains(SelvaneSettingsStore::defaultsKey));
}

// On a fresh defaults store, each getter returns its built-in fallback: a panel height of 420 and
// false for the three quickstart and coach-mark flags.
TEST_F(WorkspaceStateDefaults, UserDefaultValuesReadTheirDefaultsOnANewInstallation) {
    auto controller = makeController();
    auto& values = controller->core().userDefaults();
    EXPECT_EQ(values.openedBurstLeftOutPanelHeight(), 420);
    EXPECT_FALSE(values.importQuickstartCompleted());
    EXPECT_FALSE(values.importQuickstartDismissed());
    EXPECT_FALSE(values.importCoachMarksDisabled());
    // A value of the wrong type reads as the default.
    defaults.setString(ImportViewUserDefaults::openedBurstLeftOutPanelHeightKey, "tall");
    EXPECT_EQ(values.openedBurstLeftOutPanelHeight(), 420);
}

// Both controllers read and write the fixture's single defaults store, so a setting written
// through one is seen by the other. Workspace state and caches are owned by each controller and
// are not shared.
TEST_F(WorkspaceStateDefaults, TwoWorkspacesShareDefaultsButNotStateOrCaches) {
    FakeScannerView otherScanner;
    auto first = makeController();
    // The second controller gets its own fake scanner, so nothing but the fixture's defaults and
    // settings store is shared.
    auto second = makeController(&otherScanner);

    first->core().userDefaults().setImportQuickstartCompleted(true);
    first->core().userDefaults().setOpenedBurstLeftOutPanelHeight(300);
    EXPECT_TRUE(second->core().userDefaults().importQuickstartCompleted());
    EXPECT_EQ(second->core().userDefaults().openedBurstLeftOutPanelHeight(), 300);

    // The test accessor writes the field directly, without going through an action, so only the
    // first controller's state changes.
    WorkspaceStateTestAccess::set<BurstsField::filter>(first->bursts(), ImportFilter::keepers);
    EXPECT_EQ(second->bursts().state().filter, ImportFilter::all);

    // Any key will do here; what matters is that the second controller looks up the same key and
    // gets nullptr, which is the lookup result for a miss.
    ImportBurstSummaryCache::CacheKey key{7, ImportBurstSortOrder::captureDate, false, true};
    first->core().caches().burstSummaryCache.store(key, {ImportBurstSummary{}});
    EXPECT_EQ(second->core().caches().burstSummaryCache.lookup(key), nullptr);
    EXPECT_NE(&first->core().caches(), &second->core().caches());
    // The Best Shots focus state also lives in the per-controller caches, so selecting a burst in
    // one leaves the other with no selection.
    first->core().caches().bestShotsFocusState.setSelectedBurstID("b1");
    EXPECT_FALSE(second->core().caches().bestShotsFocusState.selectedBurstID().has_value());
}

// The first controller writes two flags inside a scope and is destroyed. The defaults are then
// flushed to disk, and a new UserDefaults, settings store and controller are built over the same
// file to read them back.
TEST_F(WorkspaceStateDefaults, UserDefaultsSurviveARestart) {
    {
        auto controller = makeController();
        controller->core().userDefaults().setImportCoachMarksDisabled(true);
        controller->core().userDefaults().setImportQuickstartDismissed(true);
    }
    // Asserted rather than expected: without a completed flush, the reopened store would read only
    // fallbacks and the checks below would mean nothing.
    ASSERT_TRUE(defaults.flush());
    // The test depends on this path being the file the fixture's defaults flush to; a different
    // path would reopen an empty store.
    UserDefaults reopened(temp.path() / "Preferences" / "defaults.json",
                          UserDefaults::Options{.scheduler = &defaultsScheduler, .writeExecutor = &defaultsWrites});
    SelvaneSettingsStore reopenedStore(reopened);
    WorkspaceController controller(reopenedStore, scanner, nullptr, std::nullopt, options());
    EXPECT_TRUE(controller.core().userDefaults().importCoachMarksDisabled());
    EXPECT_TRUE(controller.core().userDefaults().importQuickstartDismissed());
    // Only the two flags that were written survive; the completed flag was never set and still
    // reads false.
    EXPECT_FALSE(controller.core().userDefaults().importQuickstartCompleted());
}

// Each field's name must equal the spelling of its enumerator. The table count must equal the last
// ProbeField value plus one, so adding a probe field after uiScrollProbe without extending the
// table fails here.
TEST(WorkspaceFieldTable, NamesFollowTheTable) {
    EXPECT_EQ(workspaceFieldName(BurstsField::filter), "filter");
    EXPECT_EQ(workspaceFieldName(PositionField::openedBurstID), "openedBurstID");
    EXPECT_EQ(workspaceFieldName(ProbeField::uiScrollProbe), "uiScrollProbe");
    EXPECT_EQ(static_cast<std::size_t>(ProbeField::uiScrollProbe) + 1, WorkspaceStateTable<ProbeField>::count);
}

// Step indices 0 and 7 map to the first and last steps, while 8 and -1 give no step. Grid and
// navigation selections are shown at once; linear navigation and Best Shots selections are shown
// on the next main-loop turn.
TEST(ImportViewValues, QuickstartStepsAndSelectionDelivery) {
    EXPECT_EQ(importQuickstartStep(0), ImportQuickstartStep::movePhoto);
    EXPECT_EQ(importQuickstartStep(7), ImportQuickstartStep::complete);
    EXPECT_FALSE(importQuickstartStep(8).has_value());
    EXPECT_FALSE(importQuickstartStep(-1).has_value());
    EXPECT_EQ(visualDelivery(ImportPhotoSelectionOrigin::grid), ImportSelectionVisualDelivery::immediate);
    EXPECT_EQ(visualDelivery(ImportPhotoSelectionOrigin::navigation), ImportSelectionVisualDelivery::immediate);
    EXPECT_EQ(visualDelivery(ImportPhotoSelectionOrigin::linearNavigation),
              ImportSelectionVisualDelivery::nextMainTurn);
    EXPECT_EQ(visualDelivery(ImportPhotoSelectionOrigin::bestShots), ImportSelectionVisualDelivery::nextMainTurn);
}

}  // namespace
}  // namespace workspace_state_test
}  // namespace kelvora::testing
