// The toolbar's source controls, review-surface toggle, workflow guide and
// thumbnail size on the workspace side: texts, rules and actions, with a
// recording folder chooser and file manager and a recording discovery.
#include "workspace/sessions/session_discovery_flow.h"
#include "workspace/toolbar/toolbar_actions.h"
#include "workspace/sessions/source_controls.h"
#include "workspace/sessions/sessions_slice.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workspace/recording_folder_access.h"
#include "workspace/bursts/photo_sort.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_source_controls_test {
namespace {

using kelvora::test::photos;
using kelvora::test::utc;

// Whitespace-only paths count as no source, and the help shows the path with surrounding
// whitespace trimmed.
TEST(WorkspaceSourceTexts, FollowTheTrimmedRootPath) {
    struct Case {
        std::string rootPath, title, help;
    };
    const std::vector<Case> cases{
        {"", "No Source Selected", "No source selected"},
        {" \t\n \r\n", "No Source Selected", "No source selected"},
        {"/media/card", "Current Source", "/media/card"},
        {"  /media/My Card \n", "Current Source", "/media/My Card"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rootPath);
        EXPECT_EQ(currentSourceIconAccessibilityTitle(c.rootPath), c.title);
        EXPECT_EQ(currentSourceHelp(c.rootPath), c.help);
    }
}

// The stored shortcut is trimmed and upper-cased. An empty one leaves a blank between "with" and
// the full stop.
TEST(WorkspaceReviewSurfaceTexts, ShortcutTitleAndHelp) {
    struct Case {
        std::string stored, title;
    };
    const std::vector<Case> cases{{"g", "G"}, {" f ", "F"}, {"ab", "AB"}, {"\nB\t", "B"}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        SelvaneSettings settings;
        settings.importShortcutToggleReviewSurface = c.stored;
        EXPECT_EQ(reviewSurfaceShortcutTitle(settings), c.title);
        EXPECT_EQ(reviewSurfacePickerHelp(false, settings),
                  "Photo Review is active. Switch to Best Shots with " + c.title + ".");
        EXPECT_EQ(reviewSurfacePickerHelp(true, settings),
                  "Best Shots is active. Switch to Photo Review with " + c.title + ".");
        EXPECT_EQ(reviewSurfaceToggleGroupHelp(settings), "Choose Photo Review or Best Shots. Shortcut: " + c.title + ".");
    }
}

// The displayed size is clamped to 150..340 without rounding; the stored size is clamped and then
// rounded to the nearest whole number. For example, 184.5 stores as 185, 184.49 stores as 184, and
// -5 becomes 150 in both.
TEST(WorkspaceThumbnailSize, BindingLimitsAndRounds) {
    struct Case {
        double in, displayed, stored;
    };
    const std::vector<Case> cases{
        {150, 150, 150}, {340, 340, 340}, {190, 190, 190}, {100, 150, 150}, {400, 340, 340},
        {184.5, 184.5, 185}, {184.49, 184.49, 184}, {-5, 150, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(displayedThumbnailSize(c.in), c.displayed);
        EXPECT_EQ(storedThumbnailSize(c.in), c.stored);
    }
}

// Fixture whose folder chooser, file manager, traced operations and discovery all append to one
// calls list, so each test can check their order.
class WorkspaceSourceControls : public WorkspaceFixture {
protected:
    std::vector<std::string> calls;
    // Empty means the chooser is cancelled; a value is the folder the chooser returns.
    std::optional<std::string> chooserAnswer;
    const std::optional<std::string> noDestination;

    WorkspaceController::Options options() {
        auto o = WorkspaceFixture::options();
        // Each traced operation name, for example "openReview(true,false)", goes into calls in
        // order.
        o.traceOperation = [this](std::string_view name) { calls.emplace_back(name); };
        return o;
    }
    std::unique_ptr<WorkspaceController> controller() {
        auto c = std::make_unique<WorkspaceController>(store, scanner, nullptr, std::nullopt, options());
        // Installed after construction, so every folder action from here on is recorded and never
        // touches the real file system.
        c->sessions().setFolderAccess(std::make_unique<RecordingFolderAccess>(calls, chooserAnswer, noDestination));
        SessionDiscoveryHooks hooks;
        // The hook records the path and never calls the completion callback, so discovery stays
        // unfinished.
        hooks.discover = [this](const std::filesystem::path& url, double, SessionDiscoveryHooks::DiscoveryDone) {
            calls.push_back("discover " + url.string());
        };
        c->sessions().discovery().setHooks(std::move(hooks));
        return c;
    }
    void setRootPath(const std::string& path) {
        // Writes through the store, so settingsChanged fires for connected listeners.
        store.update([&](SelvaneSettings& s) { s.rootPath = path; });
    }
};

// setRootPath runs before the listener is connected, so its write is not counted.
TEST_F(WorkspaceSourceControls, ChoosingTheSameFolderAgainSavesResetsAndDiscoversAgain) {
    auto c = controller();
    setRootPath("/media/card");
    int writes = 0;
    QObject::connect(&store, &SelvaneSettingsStore::settingsChanged, [&] { ++writes; });
    chooserAnswer = "/media/card";
    // The flags are set again in each round, so the reset is checked on both choices, not only the
    // first.
    for (int round = 0; round < 2; ++round) {
        WorkspaceStateTestAccess::set<SessionsField::didRestoreImportSession>(c->sessions(), true);
        WorkspaceStateTestAccess::set<SessionsField::didReviewBurstInSession>(c->sessions(), true);
        WorkspaceStateTestAccess::set<WorkspaceField::importSummary>(c->legacy(), ImportCopySummary{});
        c->sessions().chooseSource();
        EXPECT_FALSE(c->sessions().state().didRestoreImportSession);
        EXPECT_FALSE(c->sessions().state().didReviewBurstInSession);
        EXPECT_FALSE(c->state().importSummary.has_value());
    }
    // One write per choice, even though the folder never changes.
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(store.settings().rootPath, "/media/card");
    EXPECT_EQ(calls, (std::vector<std::string>{"chooser", "discover /media/card", "chooser", "discover /media/card"}));
    // Runs the queued main-thread work before the controller is destroyed, as the other controller
    // tests do.
    drainMainQueue();
}

TEST_F(WorkspaceSourceControls, ACancelledChooserChangesNothing) {
    auto c = controller();
    setRootPath("/media/old");
    WorkspaceStateTestAccess::set<SessionsField::didRestoreImportSession>(c->sessions(), true);
    WorkspaceStateTestAccess::set<WorkspaceField::importSummary>(c->legacy(), ImportCopySummary{});
    int writes = 0;
    QObject::connect(&store, &SelvaneSettingsStore::settingsChanged, [&] { ++writes; });
    // An empty answer stands for the user cancelling the chooser.
    chooserAnswer.reset();
    c->sessions().chooseSource();
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(store.settings().rootPath, "/media/old");
    EXPECT_TRUE(c->sessions().state().didRestoreImportSession);
    EXPECT_TRUE(c->state().importSummary.has_value());
    // Only the chooser runs: no discovery, no settings write and no reset of session flags.
    EXPECT_EQ(calls, std::vector<std::string>{"chooser"});
    drainMainQueue();
}

TEST_F(WorkspaceSourceControls, RevealHandsOnTheStoredPathOnlyWhenThereIsOne) {
    auto c = controller();
    // With no root path set, the file manager is not called at all.
    c->sessions().openSourceInFinder();
    EXPECT_TRUE(calls.empty());
    setRootPath(" /media/card ");
    c->sessions().openSourceInFinder();
    // The stored path is passed on with its spaces, as the two spaces after "reveal" show.
    EXPECT_EQ(calls, std::vector<std::string>{"reveal  /media/card "});
    drainMainQueue();
}

TEST_F(WorkspaceSourceControls, ToggleIsDisabledWithoutPhotosAndEnabledInAScanOnceOneIsListed) {
    auto c = controller();
    const auto& model = c->model();
    // With no photos, the toggle is disabled whether or not a scan is running.
    EXPECT_TRUE(reviewSurfaceToggleDisabled(model, scanner));
    scanner.setIsScanning(true);
    EXPECT_TRUE(reviewSurfaceToggleDisabled(model, scanner));
    scanner.setItems(photos("a", 1, utc(2026, 3, 10, 12, 0), 0.5));
    // During a scan, a single listed photo is enough to enable it.
    EXPECT_FALSE(reviewSurfaceToggleDisabled(model, scanner));
    scanner.setIsScanning(false);
    // After the scan, the toggle is disabled exactly when there are no scoped review bursts.
    EXPECT_EQ(reviewSurfaceToggleDisabled(model, scanner), model.scopedReviewBurstSummaries().empty());
    drainMainQueue();
}

TEST_F(WorkspaceSourceControls, BestShotsWithABurstOpenClosesItAndSetsTheStatus) {
    auto c = controller();
    // Starting with a scrolled grid and an open burst, to see both reset.
    WorkspaceStateTestAccess::set<BurstsField::bestShotsGridHasUserScrolled>(c->bursts(), true);
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(c->bursts(), "burst-1");
    c->toolbarActions().showBestShotsSurface();
    EXPECT_EQ(scanner.status(), "Showing Best Shots from visible Bursts.");
    EXPECT_FALSE(c->bursts().state().bestShotsGridHasUserScrolled);
    // The candidate limit goes back to the initial display limit.
    EXPECT_EQ(c->bursts().state().bestShotsVisibleCandidateLimit, c->model().bestShotsCandidates().bestShotsInitialDisplayLimit());
    // The burst opening closes the burst back to Best Shots, keeping it selected.
    EXPECT_EQ(c->bursts().state().reviewSurfaceMode, ImportReviewSurfaceMode::bestShots);
    EXPECT_EQ(c->position().state().selectedBurstID, "burst-1");
    drainMainQueue();
}

TEST_F(WorkspaceSourceControls, BestShotsWithoutABurstSwitchesTheSurface) {
    auto c = controller();
    // Start from the export screen in photo gallery mode, to see both left behind.
    WorkspaceStateTestAccess::set<BurstsField::showReviewExportScreen>(c->bursts(), true);
    WorkspaceStateTestAccess::set<BurstsField::galleryMode>(c->bursts(), ImportGalleryMode::photos);
    c->toolbarActions().showBestShotsSurface();
    EXPECT_EQ(c->bursts().state().reviewSurfaceMode, ImportReviewSurfaceMode::bestShots);
    EXPECT_EQ(c->bursts().state().galleryMode, ImportGalleryMode::bursts);
    EXPECT_FALSE(c->bursts().state().showReviewExportScreen);
    // The switch also gives focus back to the import view.
    EXPECT_TRUE(c->position().state().importHasFocus);
    EXPECT_EQ(scanner.status(), "Showing Best Shots from visible Bursts.");
    EXPECT_TRUE(c->model().isBestShotsSurface());
    drainMainQueue();
}

TEST_F(WorkspaceSourceControls, PhotoReviewRemembersTheReturnSurfaceOnlyWithNoBurstOpen) {
    auto c = controller();
    // Start in Best Shots with a scan running and no burst open.
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(c->bursts(), ImportReviewSurfaceMode::bestShots);
    scanner.setIsScanning(true);
    c->toolbarActions().openPrimaryPhotoReviewFromGrid();
    EXPECT_EQ(c->bursts().state().reviewSurfaceMode, ImportReviewSurfaceMode::photoReview);
    // Best Shots is remembered as the surface to return to when the burst closes.
    EXPECT_EQ(c->bursts().state().returnSurfaceModeAfterOpenedBurst, ImportReviewSurfaceMode::bestShots);
    // The opening call itself refuses during a scan (forced, scanning not allowed).
    EXPECT_EQ(calls, std::vector<std::string>{"openReview(true,false)"});

    // With a burst already open, the call leaves the remembered surface as it was.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(c->bursts(), "burst-1");
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(c->bursts(), ImportReviewSurfaceMode::photoReview);
    c->toolbarActions().openPrimaryPhotoReviewFromGrid();
    EXPECT_EQ(c->bursts().state().returnSurfaceModeAfterOpenedBurst, ImportReviewSurfaceMode::bestShots);
    drainMainQueue();
}

TEST_F(WorkspaceSourceControls, NextStepActsOnTheGuideOfTheMomentOfTheClick) {
    auto c = controller();
    const auto& model = c->model();
    // An empty chooser answer means the first click only opens the chooser and changes nothing
    // else.
    chooserAnswer.reset();
    EXPECT_EQ(model.workflowGuide().action, ImportCullWorkflowGuide::Action::chooseSource);
    EXPECT_TRUE(model.workflowGuide().isEnabled);
    c->toolbarActions().performWorkflowNextStep();
    EXPECT_EQ(calls, std::vector<std::string>{"chooser"});

    // Drawn as "Choose Source", but a scan started before the click.
    calls.clear();
    // Copy of the guide as drawn before the state changes.
    const auto drawn = model.workflowGuide();
    setRootPath("/media/card");
    scanner.setIsScanning(true);
    EXPECT_EQ(drawn.action, ImportCullWorkflowGuide::Action::chooseSource);
    EXPECT_EQ(model.workflowGuide().action, ImportCullWorkflowGuide::Action::waitForScan);
    EXPECT_EQ(model.workflowGuideToolbarTitle(model.workflowGuide()), "Scanning");
    EXPECT_FALSE(model.workflowGuide().isEnabled);
    // The click acts on the current guide (waiting for the scan, disabled), not on the drawn copy,
    // so nothing is called.
    c->toolbarActions().performWorkflowNextStep();
    EXPECT_TRUE(calls.empty());

    scanner.setIsScanning(false);
    // Once the scan ends with a root path set, the next step is to scan that path.
    EXPECT_EQ(model.workflowGuide().action, ImportCullWorkflowGuide::Action::scanSource);
    c->toolbarActions().performWorkflowNextStep();
    EXPECT_EQ(scanner.scanRequests, std::vector<std::string>{"/media/card"});
    drainMainQueue();
}

TEST_F(WorkspaceSourceControls, ThumbnailSliderWritesOnlyAChangedSize) {
    int writes = 0;
    QObject::connect(&store, &SelvaneSettingsStore::settingsChanged, [&] { ++writes; });
    // 190 is already the stored size, so nothing is written.
    setThumbnailSizeFromSlider(store, 190);
    EXPECT_EQ(writes, 0);
    setThumbnailSizeFromSlider(store, 200);
    EXPECT_EQ(store.settings().importThumbnailSize, 200);
    // A stored size off the range stays until the slider moves.
    store.update([](SelvaneSettings& s) { s.importThumbnailSize = 500; });
    EXPECT_EQ(displayedThumbnailSize(store.settings().importThumbnailSize), 340);
    EXPECT_EQ(store.settings().importThumbnailSize, 500);
    setThumbnailSizeFromSlider(store, 330);
    EXPECT_EQ(store.settings().importThumbnailSize, 330);
    // Three writes: 200, the direct 500 and 330.
    EXPECT_EQ(writes, 3);
}

}  // namespace
}  // namespace workspace_source_controls_test
}  // namespace kelvora::testing

namespace kelvora::testing {
namespace workspace_source_controls_test {
namespace {

TEST(WorkspaceSortTexts, DirectionSymbolFollowsTheNaturalDirection) {
    using O = ImportPhotoSortOrder;
    // Capture date and filename rise by default and fall when reversed; rating and score fall by
    // default and rise when reversed.
    EXPECT_EQ(sortDirectionSymbol(O::captureDate, false), "arrow.up");
    EXPECT_EQ(sortDirectionSymbol(O::filename, true), "arrow.down");
    EXPECT_EQ(sortDirectionSymbol(O::rating, false), "arrow.down");
    EXPECT_EQ(sortDirectionSymbol(O::aiScore, true), "arrow.up");
}

TEST_F(WorkspaceSourceControls, SortTextsFollowTheActiveContext) {
    auto c = controller();
    const auto& model = c->model();
    // Sets a filename order, reversed, for the overview.
    c->photoSort().setOrder(ImportPhotoSortOrder::filename);
    c->photoSort().setReversed(true);
    EXPECT_EQ(sortMenuCompactHelp(model), "Sort photos. Current: Filename, Z-A.");
    EXPECT_EQ(sortPickerHelp(model.isBurstOpen()),
              "Sort individual photos by capture time, filename, star rating, or Kelvora score.");
    // A burst shows its own pair: by default the score order, not reversed,
    // which no score supports here.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(c->bursts(), "burst-1");
    // Opening a burst switches the help to the burst's own sort order, while the overview's order
    // is kept.
    EXPECT_EQ(sortMenuCompactHelp(model), "Sort photos. Current: QV Score, High QV.");
    // With no score available, the direction control is disabled.
    EXPECT_FALSE(sortDirectionEnabled(model));
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(c->bursts(), std::nullopt);
    // Closing the burst brings back the overview order unchanged.
    EXPECT_EQ(sortMenuCompactHelp(model), "Sort photos. Current: Filename, Z-A.");
    EXPECT_TRUE(sortDirectionEnabled(model));
    drainMainQueue();
}

}  // namespace
}  // namespace workspace_source_controls_test
}  // namespace kelvora::testing
