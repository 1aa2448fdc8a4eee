// The workspace's side of an open detached review window: the restore runs
// once and leaves a later window alone, syncs keep the window's surface,
// the window's own close empties the slot, and the burst selection sees the
// window through its seam.
#include <gtest/gtest.h>

#include "workspace/secondary/secondary_review_sync.h"
#include "workspace/workspace_burst_fixture.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace secondary_review_sync_test {
namespace {

using Mode = ImportSecondaryReviewMode;

// Counts each performClose call and closes nothing, so a test can tell whether the sync asked the
// window to close.
struct FakeWindow final : ImportSecondaryReviewWindowController {
    int closes = 0;
    void performClose() override { ++closes; }
};

class SecondaryReviewSyncTest : public WorkspaceBurstFixture {
protected:
    std::vector<ImportMediaItem> first = burst("first", 3, 0);
    std::vector<ImportMediaItem> second = burst("second", 3, 1);
    std::unique_ptr<WorkspaceController> controller;
    FakeWindow window;

    void SetUp() override {
        load({first, second}, {});
        controller = makeController();
        controller->appear();
        drainMainQueue();
    }
    SecondaryReviewSync& sync() { return controller->secondary(); }
    ImportSecondaryReviewContext& context() { return controller->secondary().context(); }
    void openWindow() { sync().noteSecondaryReviewWindowOpened(&window); }
};

TEST_F(SecondaryReviewSyncTest, AnOpenWindowSurvivesBurstSelectionScanAndRestoreEvents) {
    // The restore already ran once here, so the explicit restore call near the end of this test
    // has to leave the window that is now open alone.
    ASSERT_TRUE(sync().state().didRestoreSecondaryReviewWindow) << "appearing ran the restore";
    openWindow();
    ASSERT_TRUE(context().isWindowOpen());
    const auto revision = context().revision();

    // Each burst is selected in turn, with a drain after each, so every queued sync runs while the
    // window is open.
    for (const auto& b : controller->model().allBurstSummaries()) {
        WorkspaceStateTestAccess::set<PositionField::selectedBurstID>(controller->bursts(), b.id);
        drainMainQueue();
    }
    scanner.setIsScanning(true);
    drainMainQueue();
    scanner.setIsScanning(false);
    drainMainQueue();
    controller->secondary().restoreSecondaryReviewWindowIfNeeded();

    EXPECT_EQ(window.closes, 0);
    EXPECT_TRUE(context().isWindowOpen());
    EXPECT_EQ(sync().state().secondaryReviewWindowController, &window);
    EXPECT_GT(context().revision(), revision) << "with the window open, unforced events sync in full";
    // Burst navigation reads the window's open flag and mode through its own seam. It sees
    // burstInspector because that is the surface opening starts on.
    const auto seen = controller->culling().burstNavigation().secondaryReviewWindowState();
    EXPECT_TRUE(seen.isWindowOpen);
    EXPECT_EQ(seen.mode, Mode::burstInspector);
}

TEST_F(SecondaryReviewSyncTest, TheWindowStartsOnTheBurstInspectorThenKeepsItsSurface) {
    context().setMode(Mode::loupe);
    openWindow();
    EXPECT_EQ(context().mode(), Mode::burstInspector) << "opening starts on the burst inspector";

    for (const Mode chosen : {Mode::loupe, Mode::compare, Mode::focusSheet}) {
        context().setMode(chosen);
        // Both an unforced and a forced sync run. Neither may change the surface the window
        // picked, and navigation has to see the same mode.
        controller->secondary().syncSecondaryReviewContext(false);
        controller->secondary().syncSecondaryReviewContext(true);
        EXPECT_EQ(context().mode(), chosen) << toString(chosen);
        EXPECT_EQ(controller->culling().burstNavigation().secondaryReviewWindowState().mode, chosen);
    }
}

TEST_F(SecondaryReviewSyncTest, TheWindowsOwnCloseEmptiesTheSlotWithoutAskingItToCloseAgain) {
    store.update([](SelvaneSettings& s) { s.importSecondaryReviewRestoreOnLaunch = true; });
    openWindow();
    // This is the close coming from the window itself. Since it is already closing, performClose
    // must not be called (closes stays 0).
    sync().noteSecondaryReviewWindowClosed();
    EXPECT_EQ(window.closes, 0);
    EXPECT_EQ(sync().state().secondaryReviewWindowController, nullptr);
    EXPECT_FALSE(context().isWindowOpen());
    EXPECT_FALSE(store.settings().importSecondaryReviewRestoreOnLaunch);

    // A workspace close after it finds nothing to close.
    controller->secondary().closeSecondaryReview();
    EXPECT_EQ(window.closes, 0);

    // Opened again, the workspace's close asks the window once.
    openWindow();
    // With the window open, the workspace-side close calls performClose exactly once.
    // preserveRestoreStateOnClose is not declared in FakeWindow, so it comes from the controller
    // base and has to stay false.
    controller->secondary().closeSecondaryReview();
    EXPECT_EQ(window.closes, 1);
    EXPECT_FALSE(window.preserveRestoreStateOnClose);
    EXPECT_FALSE(context().isWindowOpen());
}

}  // namespace
}  // namespace secondary_review_sync_test
}  // namespace kelvora::testing
