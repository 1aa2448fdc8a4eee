// The workspace's guidance: the quickstart practice walked through the real
// keys and bursts of a workspace (refusals, steps that count only when
// current, counters, finishing and skipping with their flags), the practice
// over a real scanner leaving "culling-state.json" and the decision feedback
// untouched, the shortcut coach on a manual scheduler and clock, and the
// first-use header's visibility rule and its persisted "Hide".
#include <gtest/gtest.h>

#include <chrono>

#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "scanner/scanner_test_support.h"
#include "workspace/guidance/first_use_guide.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/position/photo_selection.h"
#include "workspace/guidance/quickstart_practice.h"
#include "workspace/guidance/shortcut_coach.h"
#include "workspace/shortcut_key_title.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_guidance_test {
namespace {

using namespace std::chrono_literals;
using Step = ImportQuickstartStep;
using F = WorkspaceField;

// Fixture for the guidance tests: a controller whose coach timers run on their own manual
// scheduler, plus a log of the operation names the controller traces.
class GuidanceTest : public WorkspaceFixture {
protected:
    // Kept apart from defaultsScheduler, so advancing the coach's time never runs pending defaults
    // writes.
    ManualScheduler timers;
    std::unique_ptr<WorkspaceController> controller;
    std::vector<std::string> trace;

    // Three bursts of three photos, ten minutes apart.
    static std::vector<ImportMediaItem> threeBursts() {
        // Nine items: bursts b0, b1 and b2 start at 12:00, 12:10 and 12:20 UTC on the same day,
        // three photos each.
        std::vector<ImportMediaItem> items;
        for (int b = 0; b < 3; ++b) {
            const auto burst = test::photos("b" + std::to_string(b), 3, test::utc(2026, 3, 10, 12, 10 * b), 0.5);
            items.insert(items.end(), burst.begin(), burst.end());
        }
        return items;
    }
    // The controller is built here rather than through makeController, so its options can carry
    // the timers scheduler and the trace callback.
    void SetUp() override {
        auto o = options();
        o.scheduler = &timers;
        o.traceOperation = [this](std::string_view name) { trace.emplace_back(name); };
        controller = std::make_unique<WorkspaceController>(store, scanner, nullptr, std::nullopt, o);
    }
    QuickstartPractice& practice() { return controller->guidance().quickstartPractice(); }
    ShortcutCoach& coach() { return controller->guidance().shortcutCoach(); }
    const ImportQuickstartState& q() const { return controller->guidance().state().quickstartState; }
    // Sends one key with its modifiers through the culling slice and returns whether the key was
    // handled.
    bool key(DoviKey k, ModifierFlags m = {}) { return controller->culling().handleImportKey(k, m); }
    // Advances the coach's scheduler and runs the dismissal's hop.
    void advance(std::chrono::nanoseconds d) {
        timers.advance(d);
        drainMainQueue();
    }
};

// With no photos, starting the practice only sets a status and traces the folder chooser. With
// photos, it clears every covering surface, opens the first burst in Photo Review and clears the
// dismissed flag.
TEST_F(GuidanceTest, StartingWithoutPhotosAsksForASourceAndWithPhotosLandsInPhotoReview) {
    // No photos: the status and the source chooser, no practice.
    practice().startQuickstart();
    EXPECT_FALSE(q().isActive);
    EXPECT_EQ(scanner.status(), QuickstartPractice::noPhotosStatus);
    // The trace records that chooseFolder was requested.
    EXPECT_NE(std::ranges::find(trace, "chooseFolder"), trace.end());

    // With photos, from Review & Export, a compare, the viewer, the tour and Best Shots.
    scanner.setItems(threeBursts());
    // Set beforehand so the later check shows that starting clears it.
    controller->core().userDefaults().setImportQuickstartDismissed(true);
    WorkspaceStateTestAccess::set<BurstsField::showReviewExportScreen>(controller->bursts(), true);
    WorkspaceStateTestAccess::set<CullingField::compareSelection>(controller->culling(), ImportCompareSelection{});
    WorkspaceStateTestAccess::set<CullingField::viewerItem>(controller->culling(), scanner.items()[0]);
    WorkspaceStateTestAccess::set<GuidanceField::showImportTour>(controller->guidance(), true);
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::bestShots);
    WorkspaceStateTestAccess::set<PositionField::importHasFocus>(controller->culling(), false);
    // Every surface set above is open before the start, so each one the start clears shows up in
    // the checks below.
    practice().startQuickstart();
    const auto& s = controller->guidance().state();
    EXPECT_FALSE(controller->bursts().state().showReviewExportScreen);
    EXPECT_FALSE(controller->culling().state().compareSelection);
    EXPECT_FALSE(controller->culling().state().viewerItem);
    EXPECT_FALSE(s.showImportTour);
    EXPECT_EQ(controller->bursts().state().reviewSurfaceMode, ImportReviewSurfaceMode::photoReview);
    ASSERT_TRUE(controller->position().state().openedBurstID) << "the first burst of Photo Review is opened";
    EXPECT_TRUE(q().isActive);
    EXPECT_EQ(q().step, Step::movePhoto);
    // The opened burst is the first reviewed one, which is why the stats start at one burst.
    EXPECT_EQ(q().reviewedBurstIDs, ImportTextSet{*controller->position().state().openedBurstID});
    EXPECT_EQ(practice().quickstartStats(), (ImportQuickstartStats{.bursts = 1}));
    EXPECT_EQ(scanner.status(), QuickstartPractice::startedStatus);
    EXPECT_FALSE(controller->core().userDefaults().importQuickstartDismissed());
    EXPECT_TRUE(controller->position().state().importHasFocus);
}

// Walks every step in order. An action completes a step only while that step is current, and
// advancing is refused until the current step is complete.
TEST_F(GuidanceTest, EachStepCountsOnlyItsOwnActionWhileCurrentAndNextWaitsForIt) {
    scanner.setItems(threeBursts());
    practice().startQuickstart();
    const std::string first = *controller->position().state().openedBurstID;
    ASSERT_TRUE(scanner.selectedID());

    // Next before the action is refused and changes nothing.
    const auto before = q();
    EXPECT_FALSE(practice().canAdvance());
    practice().advanceQuickstart();
    EXPECT_EQ(q(), before);
    EXPECT_EQ(scanner.status(), QuickstartPractice::tooEarlyStatus);

    // A later step's action (a practice keeper) records the mark, not the step.
    EXPECT_TRUE(key(DoviKey::character("p")));
    EXPECT_EQ(q().practiceKeeperIDs.size(), 1u);
    EXPECT_TRUE(q().completedSteps.empty());
    EXPECT_EQ(q().step, Step::movePhoto);

    // Right: movePhoto.
    EXPECT_TRUE(key(DoviKey::right()));
    EXPECT_EQ(q().completedSteps, std::set<Step>{Step::movePhoto});
    practice().advanceQuickstart();
    EXPECT_EQ(q().step, Step::moveBurst);
    EXPECT_EQ(scanner.status(), QuickstartPractice::stepText(Step::moveBurst).instruction);

    // One Down completes moveBurst only; advanceBurst needs its own move later.
    EXPECT_TRUE(key(DoviKey::down()));
    const std::string second = *controller->position().state().openedBurstID;
    EXPECT_NE(second, first);
    EXPECT_EQ(q().completedSteps, (std::set<Step>{Step::movePhoto, Step::moveBurst}));
    EXPECT_EQ(q().reviewedBurstIDs, (ImportTextSet{first, second}));
    EXPECT_EQ(practice().quickstartStats().bursts, 2);
    practice().advanceQuickstart();
    EXPECT_EQ(q().step, Step::compareTop);

    // The compare shortcut.
    EXPECT_TRUE(key(DoviKey::character("c")));
    EXPECT_TRUE(q().completedSteps.contains(Step::compareTop));
    // The compare opened by the C key is closed again before the next step.
    WorkspaceStateTestAccess::set<CullingField::compareSelection>(controller->culling(), std::nullopt);
    practice().advanceQuickstart();
    ASSERT_EQ(q().step, Step::markKeeper);

    // The keeper made at movePhoto did not count: it has to be made again.
    EXPECT_FALSE(practice().canAdvance());
    const auto photo = *scanner.selectedID();
    EXPECT_TRUE(key(DoviKey::character("p")));
    EXPECT_TRUE(q().completedSteps.contains(Step::markKeeper));
    practice().advanceQuickstart();
    // A reject of the keeper's photo moves it from one practice set to the other.
    practice().markPracticeRejected(photo);
    EXPECT_TRUE(q().completedSteps.contains(Step::rejectPhoto));
    EXPECT_FALSE(q().practiceKeeperIDs.contains(photo));
    EXPECT_TRUE(q().practiceRejectedIDs.contains(photo));
    EXPECT_EQ(scanner.status(), QuickstartPractice::rejectMarkedStatus);
    practice().advanceQuickstart();
    ASSERT_EQ(q().step, Step::togglePhotoFilter);

    // The photo filter reaches the step through the guidance its control calls.
    controller->culling().guidanceActions().markQuickstartAction(Step::togglePhotoFilter);
    practice().advanceQuickstart();
    ASSERT_EQ(q().step, Step::advanceBurst);
    EXPECT_FALSE(practice().canAdvance()) << "the earlier Down did not count for advanceBurst";
    // This second Down is the one that completes advanceBurst.
    EXPECT_TRUE(key(DoviKey::down()));
    practice().advanceQuickstart();
    EXPECT_EQ(q().step, Step::complete);
    EXPECT_EQ(scanner.status(), QuickstartPractice::reachedCompleteStatus);
    // At complete, canAdvance is true; advancing from here is what finishes the practice in the
    // next test.
    EXPECT_TRUE(practice().canAdvance());
}

// Marks made outside the practice are ignored. A keeper followed by a reject on the same photo
// leaves 0 keepers and 1 reject. A mark with no target is refused.
TEST_F(GuidanceTest, KeeperThenRejectCountsZeroAndOneAndMissingTargetsAreRefused) {
    scanner.setItems(threeBursts());
    // Outside the practice nothing is recorded.
    practice().markPracticeKeeper(scanner.items()[0].id);
    // Before the start, the mark leaves the state at its default.
    EXPECT_EQ(q(), ImportQuickstartState{});

    practice().startQuickstart();
    const auto photo = scanner.items()[1].id;
    practice().markPracticeKeeper(photo);
    EXPECT_EQ(scanner.status(), QuickstartPractice::keeperMarkedStatus);
    practice().markPracticeRejected(photo);
    const auto stats = practice().quickstartStats();
    EXPECT_EQ(stats.practiceKeepers, 0);
    EXPECT_EQ(stats.practiceRejects, 1);

    struct Case {
        const char* name;
        // Pointer to member, so one loop drives both mark methods with their own refusal status.
        void (QuickstartPractice::*mark)(const std::optional<ImportPhotoID>&);
        std::string_view status;
    };
    for (const Case& c : {Case{"keeper", &QuickstartPractice::markPracticeKeeper, QuickstartPractice::keeperNeedsPhotoStatus},
                          Case{"reject", &QuickstartPractice::markPracticeRejected, QuickstartPractice::rejectNeedsPhotoStatus}}) {
        SCOPED_TRACE(c.name);
        scanner.setSelectedID(std::nullopt);
        // The mark below gets nullopt while nothing is selected, so there is no photo to mark; the
        // state stays the same and the status says which mark needed a photo.
        const auto unchanged = q();
        (practice().*c.mark)(std::nullopt);
        EXPECT_EQ(q(), unchanged);
        EXPECT_EQ(scanner.status(), c.status);
    }

    // A rating during the practice is refused and writes nothing.
    scanner.setSelectedID(photo);
    // The rating key is handled but refused during the practice, so the item's rating stays 0.
    EXPECT_TRUE(key(DoviKey::character("4")));
    EXPECT_EQ(scanner.status(), KeyboardActions::practiceRatingStatus);
    EXPECT_EQ(scanner.items()[1].rating, 0);
}

// The three ways to end a practice all reset its state. Only finishing sets the completed flag,
// and only a skip with dismiss set sets the dismissed flag.
TEST_F(GuidanceTest, FinishingAndSkippingDropThePracticeMarksAndWriteTheirFlags) {
    scanner.setItems(threeBursts());
    struct Case {
        const char* name;
        std::function<void()> end;
        std::string_view status;
        bool completed;
        bool dismissed;
    };
    // Each case ends a freshly started practice in its own way.
    const std::vector<Case> cases = {
        {"start real review at the last step",
         [this] {
             // Jumps straight to complete, then advances from there, which finishes the practice.
             WorkspaceStateTestAccess::update<GuidanceField::quickstartState>(controller->guidance(), [](ImportQuickstartState& p) { p.step = Step::complete; });
             practice().advanceQuickstart();
         },
         QuickstartPractice::finishedStatus, true, false},
        {"skip", [this] { practice().stopQuickstart(true); }, QuickstartPractice::skippedStatus, false, true},
        {"stopped without dismissing", [this] { practice().stopQuickstart(false); }, QuickstartPractice::skippedStatus,
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both flags are reset before each start, so each case's expectations come from its own
        // ending alone.
        controller->core().userDefaults().setImportQuickstartCompleted(false);
        controller->core().userDefaults().setImportQuickstartDismissed(true);
        practice().startQuickstart();
        EXPECT_FALSE(controller->core().userDefaults().importQuickstartDismissed()) << "starting clears the flag";
        // With no explicit photo, the mark takes the selection the start made, so the keeper set
        // becomes non-empty.
        practice().markPracticeKeeper(std::nullopt);
        ASSERT_FALSE(q().practiceKeeperIDs.empty());
        c.end();
        // Every ending returns the practice state to its default, dropping the practice marks.
        EXPECT_EQ(q(), ImportQuickstartState{});
        EXPECT_EQ(scanner.status(), c.status);
        EXPECT_EQ(controller->core().userDefaults().importQuickstartCompleted(), c.completed);
        EXPECT_EQ(controller->core().userDefaults().importQuickstartDismissed(), c.dismissed);
    }
    // The flags reach the defaults file under their keys.
    EXPECT_EQ(defaults.boolValue(ImportViewUserDefaults::quickstartDismissedKey), false);

    // "Show shortcuts" at the last step: the Tab toast, the status, the step recorded.
    practice().startQuickstart();
    // At the last step, "show shortcuts" raises the Tab toast and records the complete step.
    WorkspaceStateTestAccess::update<GuidanceField::quickstartState>(controller->guidance(), [](ImportQuickstartState& p) { p.step = Step::complete; });
    practice().showShortcuts();
    ASSERT_TRUE(controller->guidance().state().shortcutCoachToast);
    EXPECT_EQ(controller->guidance().state().shortcutCoachToast->action, "show_shortcuts");
    EXPECT_EQ(controller->guidance().state().shortcutCoachToast->keyTitle, "Tab");
    EXPECT_EQ(controller->guidance().state().shortcutCoachToast->detail, "to show keyboard shortcuts");
    EXPECT_EQ(scanner.status(), QuickstartPractice::showShortcutsStatus);
    EXPECT_TRUE(q().completedSteps.contains(Step::complete));
    // Starting again begins at the first step with nothing carried over.
    practice().startQuickstart();
    // A new start goes back to movePhoto with the completed steps cleared.
    EXPECT_EQ(q().step, Step::movePhoto);
    EXPECT_TRUE(q().completedSteps.empty());
}

// Every step maps to the next one in practice order, and complete maps to itself.
TEST_F(GuidanceTest, NextStepOrderEndsAtComplete) {
    const std::vector<std::pair<Step, Step>> cases = {
        {Step::movePhoto, Step::moveBurst},       {Step::moveBurst, Step::compareTop},
        {Step::compareTop, Step::markKeeper},     {Step::markKeeper, Step::rejectPhoto},
        {Step::rejectPhoto, Step::togglePhotoFilter}, {Step::togglePhotoFilter, Step::advanceBurst},
        {Step::advanceBurst, Step::complete},     {Step::complete, Step::complete},
    };
    for (const auto& [from, to] : cases) EXPECT_EQ(QuickstartPractice::quickstartNextStep(from), to);
}

// ---------------------------------------------------------------- shortcut coach

TEST_F(GuidanceTest, CoachShowsAnActionOncePerThirtySecondsAndDismissesAfterItsOwnThreePointTwo) {
    // Reads the current toast each time it is called, not a snapshot.
    const auto toast = [this] { return controller->guidance().state().shortcutCoachToast; };
    coach().showShortcutCoach("rail_focus", "F", "to cycle rail views");
    ASSERT_TRUE(toast());
    EXPECT_EQ(toast()->keyTitle, "F");
    // The show time of each action is kept by action name, and it is the basis of the 30-second
    // limit.
    const auto firstShown = controller->guidance().state().shortcutCoachLastShownAt.at("rail_focus");

    // The toast is still up at 3199 ms and gone at 3200 ms, and its dismiss task is cleared too.
    advance(3199ms);
    EXPECT_TRUE(toast());
    advance(1ms);
    EXPECT_FALSE(toast());
    EXPECT_FALSE(controller->guidance().state().shortcutCoachDismissTask);

    // 10 s after the first: not again, and the limit is not moved.
    advance(6800ms);
    // 3.2 s plus 6.8 s is 10 s after the first show, so this call is refused and the recorded show
    // time is not moved.
    coach().showShortcutCoach("rail_focus", "F", "to cycle rail views");
    EXPECT_FALSE(toast());
    EXPECT_EQ(controller->guidance().state().shortcutCoachLastShownAt.at("rail_focus"), firstShown);
    // 30 s after the first: shown again.
    advance(20s);
    // 10 s plus 20 s is 30 s after the first show, so the toast shows again.
    coach().showShortcutCoach("rail_focus", "F", "to cycle rail views");
    EXPECT_TRUE(toast());
    advance(4s);

    // A second action 1 s after a first replaces it and keeps its full 3.2 s.
    coach().showShortcutCoach("show_shortcuts", "Tab", "to show keyboard shortcuts");
    // One second after show_shortcuts, compare_top replaces it and starts its own 3.2 s timer.
    advance(1s);
    coach().showShortcutCoach("compare_top", "C", "to compare");
    EXPECT_EQ(toast()->action, "compare_top");
    // Together with the 1 s before, 2.2 s makes 3.2 s since the first toast, yet compare_top
    // stays: the first toast's dismissal no longer applies.
    advance(2200ms);  // the first toast's 3.2 s have passed
    ASSERT_TRUE(toast());
    EXPECT_EQ(toast()->action, "compare_top");
    // 3.2 s after compare_top was shown, it is dismissed.
    advance(1s);
    EXPECT_FALSE(toast());
    // No timer is left pending, including the one for the replaced toast.
    EXPECT_EQ(timers.pendingCount(), 0u);
}

// While the viewer, a compare or the tour covers the screen, the coach shows nothing and records
// no show time, so the 30-second limit never starts.
TEST_F(GuidanceTest, CoachIsSilentUnderTheViewerCompareAndTourAndRecordsNoDate) {
    struct Case {
        const char* name;
        std::function<void()> cover;
        std::function<void()> uncover;
    };
    // A minimal item, just enough to open the viewer.
    ImportMediaItem item;
    item.id = item.url = "/photos/a.jpg";
    const std::vector<Case> cases = {
        {"viewer", [&] { WorkspaceStateTestAccess::set<CullingField::viewerItem>(controller->culling(), item); }, [&] { WorkspaceStateTestAccess::set<CullingField::viewerItem>(controller->culling(), std::nullopt); }},
        {"compare", [&] { WorkspaceStateTestAccess::set<CullingField::compareSelection>(controller->culling(), ImportCompareSelection{}); },
         [&] { WorkspaceStateTestAccess::set<CullingField::compareSelection>(controller->culling(), std::nullopt); }},
        {"tour", [&] { WorkspaceStateTestAccess::set<GuidanceField::showImportTour>(controller->guidance(), true); }, [&] { WorkspaceStateTestAccess::set<GuidanceField::showImportTour>(controller->guidance(), false); }},
    };
    // Each case is uncovered again before the next one, so only one cover is active at a time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.cover();
        coach().showShortcutCoach("rail_focus", "F", "to cycle rail views");
        EXPECT_FALSE(controller->guidance().state().shortcutCoachToast);
        EXPECT_TRUE(controller->guidance().state().shortcutCoachLastShownAt.empty());
        c.uncover();
    }
    // Uncovered, the same call shows at once: the silent ones did not count.
    coach().showShortcutCoach("rail_focus", "F", "to cycle rail views");
    // Shown at once because the refused calls left no show time behind.
    EXPECT_TRUE(controller->guidance().state().shortcutCoachToast);
}

// Using a shortcut hides the toast only when the toast belongs to that shortcut's action.
TEST_F(GuidanceTest, AUsedShortcutHidesOnlyTheToastOfItsOwnAction) {
    scanner.setItems(threeBursts());
    coach().showShortcutCoach("compare_top", "C", "to compare");
    // The focus key notes "rail_focus" (and cycles the rail): the compare toast stays.
    EXPECT_TRUE(key(DoviKey::character("e")));
    // The E key is noted as rail_focus, so the compare toast stays and its transition is still the
    // show animation.
    ASSERT_TRUE(controller->guidance().state().shortcutCoachToast);
    EXPECT_EQ(coach().lastTransitionDuration(), ShortcutCoach::showAnimation);
    // The compare shortcut hides it at once, with the shorter fade.
    EXPECT_TRUE(key(DoviKey::character("c")));
    // The C key matches compare_top: the toast and its dismiss task are cleared, and the
    // early-hide fade is used.
    EXPECT_FALSE(controller->guidance().state().shortcutCoachToast);
    EXPECT_FALSE(controller->guidance().state().shortcutCoachDismissTask);
    EXPECT_EQ(coach().lastTransitionDuration(), ShortcutCoach::earlyHideAnimation);
    // The cancelled dismissal does nothing later; the 30 s limit still holds.
    WorkspaceStateTestAccess::set<CullingField::compareSelection>(controller->culling(), std::nullopt);
    // The C key's compare was closed first, so the refusal below comes from the 30-second limit
    // and not from the compare cover. The cancelled dismissal does nothing when its time passes.
    advance(4s);
    coach().showShortcutCoach("compare_top", "C", "to compare");
    EXPECT_FALSE(controller->guidance().state().shortcutCoachToast);
}

TEST(ShortcutCoachWidth, FollowsTheViewportWithinItsBounds) {
    // Every pair fits the viewport minus 44, clamped to the range 220 to 620: 264 gives 220, 500
    // gives 456, and 664 and up give 620.
    const std::vector<std::pair<double, double>> cases = {{200, 220}, {264, 220}, {500, 456}, {664, 620}, {1000, 620}};
    for (const auto& [viewport, width] : cases) EXPECT_EQ(ShortcutCoach::maximumToastWidth(viewport), width) << viewport;
    // The key title is trimmed of whitespace and upper-cased.
    EXPECT_EQ(importShortcutKeyTitle(" C\n"), "C");
    EXPECT_EQ(importShortcutKeyTitle("ctrl+q"), "CTRL+Q") << "not a shortcut key: as stored";
}

// ---------------------------------------------------------------- first-use header

TEST_F(GuidanceTest, FirstUseHeaderVisibilityFollowsTheBurstTheTourAndTheHiddenSetting) {
    using K = ImportOnboardingTourKind;
    // One row of inputs for the visibility rule, with the expected result in shows.
    struct Case {
        const char* name;
        bool opened;
        bool tour;
        K kind;
        bool hidden;
        bool reviewExport;
        bool shows;
    };
    // By these cases, Review & Export hides the header in every case. An empty-import tour shows
    // it even when it is hidden or a burst is open. Another tour hides it. With no tour, it shows
    // only when it is not hidden and no burst is open.
    const std::vector<Case> cases = {
        {"fresh, no burst", false, false, K::emptyImport, false, false, true},
        {"fresh, burst opened", true, false, K::emptyImport, false, false, false},
        {"hidden, no burst", false, false, K::emptyImport, true, false, false},
        {"hidden, burst opened", true, false, K::emptyImport, true, false, false},
        {"hidden, empty-import tour", false, true, K::emptyImport, true, false, true},
        {"burst opened, empty-import tour", true, true, K::emptyImport, true, false, true},
        {"burst opened, another tour", true, true, K::twoRailCoachMarks, false, false, false},
        {"hidden, another tour, no burst", false, true, K::scannedOverview, true, false, false},
        {"Review & Export, everything else holding", false, true, K::emptyImport, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // States are built fresh for each case and passed directly; the controller is not
        // involved.
        GuidanceState state;
        PositionState position;
        BurstsState bursts;
        if (c.opened) position.openedBurstID = "b";
        state.showImportTour = c.tour;
        state.importTourKind = c.kind;
        bursts.showReviewExportScreen = c.reviewExport;
        SelvaneSettings settings;
        settings.importFirstUseGuideHidden = c.hidden;
        EXPECT_EQ(showsImportCullFirstUseHeader(state, position, bursts, settings), c.shows);
    }
}

TEST_F(GuidanceTest, HideIsSavedAndANewStoreOnTheSameFileKeepsItHidden) {
    // Shown at first, with nothing hidden and no burst open.
    EXPECT_TRUE(shouldShowImportCullFirstUseHeader(controller->guidance().state(), controller->position().state(), store.settings()));
    hideImportFirstUseGuide(store);
    EXPECT_FALSE(shouldShowImportCullFirstUseHeader(controller->guidance().state(), controller->position().state(), store.settings()));
    // The defaults write waits on the manual scheduler and then on the write executor; both must
    // run before the file holds the value.
    defaultsScheduler.advance(10s);
    defaultsWrites.runAll();
    // A second domain on the same file, built without options, reads back what was written.
    UserDefaults reread{temp.path() / "Preferences" / "defaults.json"};
    SelvaneSettingsStore again{reread};
    EXPECT_TRUE(again.settings().importFirstUseGuideHidden);
    // A new controller over the re-read store also keeps the header hidden.
    WorkspaceController next(again, scanner, nullptr, std::nullopt, options());
    EXPECT_FALSE(shouldShowImportCullFirstUseHeader(next.guidance().state(), next.position().state(), again.settings()));
}

// ---------------------------------------------------------------- over a real scanner

class RealScannerPractice : public test::ScannerFixture {
protected:
    // Its own defaults and coach schedulers, with the defaults file under the scanner fixture's
    // root.
    ManualScheduler defaultsScheduler;
    ManualExecutor defaultsWrites;
    ManualScheduler timers;
    UserDefaults defaults{root.path() / "Preferences" / "defaults.json",
                          UserDefaults::Options{.scheduler = &defaultsScheduler, .writeExecutor = &defaultsWrites}};
    SelvaneSettingsStore settings{defaults};
};

// Over a real scanner, a pick during the practice changes neither the item, the stored file nor
// the feedback. After a skip, the same key makes a real pick.
TEST_F(RealScannerPractice, ThePickKeyWritesNoCullingStateAndNoFeedbackUntilThePracticeEnds) {
    auto scanner = makeScanner();
    // One burst of six frames half a second apart.
    auto items = syntheticItems(6);
    // Capture dates half a second apart, which the tests treat as one burst.
    for (std::size_t i = 0; i < items.size(); ++i) items[i].captureDate = Date{1000.0 + 0.5 * static_cast<double>(i)};
    scanner->setItems(items);
    ImportScannerView view(*scanner);
    WorkspaceController::Options options;
    options.scheduler = &timers;
    // Default options with only the coach scheduler set; the base fixture's clock is not used
    // here.
    WorkspaceController controller(settings, view, nullptr, std::nullopt, options);
    controller.guidance().quickstartPractice().startQuickstart();
    ASSERT_TRUE(controller.guidance().state().quickstartState.isActive);

    // Practice: the pick key on photo 2 is a practice keeper only.
    const auto select = [&](std::size_t i) {
        // Selects one photo immediately by the scanner item's ID.
        controller.position().photos().selectSinglePhoto(scanner->items()[i].id, ImportSelectionVisualDelivery::immediate, true);
    };
    select(2);
    EXPECT_TRUE(controller.culling().handleImportKey(DoviKey::character("p"), {}));
    EXPECT_TRUE(controller.guidance().state().quickstartState.practiceKeeperIDs.contains(scanner->items()[2].id));
    // The item is not picked, no feedback is recorded and the selection does not move forward.
    EXPECT_FALSE(scanner->items()[2].isPicked);
    EXPECT_TRUE(runs->feedback.empty());
    EXPECT_EQ(view.selectedID(), scanner->items()[2].id) << "no advance";

    // After skipping, the same key on photo 4 is a real pick: the file and
    // the feedback hold photo 4 and nothing of photo 2.
    controller.guidance().quickstartPractice().stopQuickstart(true);
    // The practice was skipped just before, so this pick key is a real one.
    select(4);
    EXPECT_TRUE(controller.culling().handleImportKey(DoviKey::character("p"), {}));
    EXPECT_TRUE(scanner->items()[4].isPicked);
    ASSERT_EQ(runs->feedback.size(), 1u);
    EXPECT_EQ(runs->feedback[0].itemID, scanner->items()[4].id);
    // The stored culling file names photo 4's key and not photo 2's, so the practice keeper never
    // reached it.
    const auto file = storedFile();
    EXPECT_TRUE(file.contains("key-4"));
    EXPECT_FALSE(file.contains("key-2"));
    EXPECT_FALSE(scanner->items()[2].isPicked);
}

}  // namespace
}  // namespace workspace_guidance_test
}  // namespace kelvora::testing
