// The keyboard culling and navigation actions, through the controller's
// key entry where a key reaches them: moves, ratings and picks with their
// advance, the quickstart practice's refusals, Best Shots cards, moving
// between bursts and the rail review modes. The guidance and the burst
// navigation the actions call are recorded.
#include <gtest/gtest.h>

#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "workspace/position/immediate_selection_visual_state.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/position/photo_selection.h"
#include "workspace/culling_action_recorder.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace keyboard_actions_test {
namespace {

using kelvora::test::photos;
using kelvora::test::utc;

// Each test starts from eight photos one second apart; the controller, the immediate-selection
// visual state and the recorder are wired together in SetUp, and every guidance or
// burst-navigation call the actions make lands in the recorder as a string.
class KeyboardActionsTest : public WorkspaceFixture {
protected:
    // Eight photos, one second apart.
    std::vector<ImportMediaItem> all = photos("p", 8, utc(2026, 3, 10), 1);
    // Built in SetUp only after the scanner has been given its items, so the controller is created
    // with the eight photos in place.
    std::unique_ptr<WorkspaceController> controller;
    ImportImmediateSelectionVisualState visual;
    CullingActionRecorder recorder;
    // A reference into the recorder's own list, so clearing `calls` and the recorder's record are
    // the same operation.
    std::vector<std::string>& calls = recorder.calls;

    void SetUp() override {
        scanner.setItems(all);
        controller = makeController();
        // Attached so tests can check, through `visual.contains`, whether a photo's highlight has
        // been delivered yet.
        controller->position().setImmediateSelectionVisualState(&visual);
        recorder.attachGuidance(controller->culling());
        recorder.attachNavigation(controller->culling());
    }
    ImportPhotoID id(std::size_t i) const { return all[i].id; }
    // Returns the controller's answer to the key; the tests expect true for every key they press,
    // including keys that change nothing.
    bool key(DoviKey k, ModifierFlags m = {}) { return controller->culling().handleImportKey(k, m); }
    const ImportMediaItem& item(std::size_t i) { return scanner.items()[i]; }
    void select(std::size_t i) { controller->position().photos().selectSinglePhoto(id(i), ImportSelectionVisualDelivery::immediate, true); }
    // Swaps the list out for an empty one, so each check sees only the calls made since the
    // previous take.
    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }
};

TEST_F(KeyboardActionsTest, MovesStepThroughTheShownPhotosAndStopAtTheEnds) {
    struct Case {
        const char* name;
        std::optional<std::size_t> current;
        std::int64_t step;
        std::size_t want;
    };
    // Moves clamp at the ends: from index 6 a step of 5 would reach 11, but it stops at 7, the
    // last of the eight photos.
    const std::vector<Case> cases = {
        {"no current photo, forward: the first", std::nullopt, 1, 0},
        {"no current photo, back: the last", std::nullopt, -1, 7},
        {"forward one", 2, 1, 3},
        {"a step of 5 from the second-to-last: the last", 6, 5, 7},
        {"at the last, forward: the same", 7, 1, 7},
        {"at the first, back: the same", 0, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.current) {
            select(*c.current);
        } else {
            // Clears the scanner's selection, the selected set and the anchor together, so no
            // earlier case's photo is left to count as current.
            scanner.setSelectedID(std::nullopt);
            WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(controller->culling(), {});
            WorkspaceStateTestAccess::set<PositionField::photoSelectionAnchorID>(controller->culling(), std::nullopt);
        }
        // Runs the queued selection work before the move, so the move starts from a settled state.
        drainMainQueue();
        // Set to true before every move so the following check can show the move cleared it, even
        // when the selection stays the same.
        WorkspaceStateTestAccess::set<PositionField::shouldCenterGridSelectionOnChange>(controller->culling(), true);
        controller->culling().keyboardActions().moveSelectionByKeyboard(c.step);
        EXPECT_EQ(scanner.selectedID(), id(c.want));
        EXPECT_EQ(controller->position().state().selectedPhotoIDs, ImportPhotoIDSet{id(c.want)});
        EXPECT_EQ(controller->position().state().photoSelectionAnchorID, id(c.want));
        // The scroll request runs also when the move changed nothing.
        EXPECT_FALSE(controller->position().state().shouldCenterGridSelectionOnChange);
        drainMainQueue();
        EXPECT_TRUE(visual.contains(importPhotoIdentifier(id(c.want)), ImportImmediateSelectionScope::photo));
    }
    // No burst opened: no quickstart step.
    EXPECT_TRUE(std::ranges::none_of(calls, [](const std::string& c) { return c.starts_with("markQuickstart"); }));

    // The highlight of a keyboard move waits for the next main-queue turn.
    select(0);
    // Through the key path, unlike the direct call above, the highlight is not yet visible right
    // after the press.
    EXPECT_TRUE(key(DoviKey::right()));
    EXPECT_FALSE(visual.contains(importPhotoIdentifier(id(1)), ImportImmediateSelectionScope::photo));
    drainMainQueue();
    EXPECT_TRUE(visual.contains(importPhotoIdentifier(id(1)), ImportImmediateSelectionScope::photo));

    // With no photos shown nothing moves.
    scanner.setItems({});
    // The revisions are taken after a flush, so an unchanged selected-set revision proves the
    // right key wrote nothing even though it still reports the key as handled.
    const auto revisions = controller->core().flush().revisions();
    EXPECT_TRUE(key(DoviKey::right()));
    EXPECT_EQ(scanner.selectedID(), id(1));
    EXPECT_EQ(controller->position().revision(PositionField::selectedPhotoIDs), revisions[PositionField::selectedPhotoIDs]);
}

TEST_F(KeyboardActionsTest, RatingsAndClearsGoToTheScannerAndTheRatingAdvances) {
    select(2);
    // On photo 2, "3" stores rating 3, marks the burst as reviewed in this session and advances to
    // photo 3.
    EXPECT_TRUE(key(DoviKey::character("3")));
    EXPECT_EQ(item(2).rating, 3);
    EXPECT_TRUE(controller->sessions().state().didReviewBurstInSession);
    EXPECT_EQ(scanner.selectedID(), id(3));

    // Photo 3 is given a rating and a Keep mark first, so the "0" below can be seen to clear both.
    scanner.setRating(4, id(3));
    scanner.pick(id(3));
    EXPECT_TRUE(key(DoviKey::character("0")));
    EXPECT_EQ(item(3).rating, 0);
    EXPECT_FALSE(item(3).isPicked);
    EXPECT_EQ(scanner.selectedID(), id(3)) << "a clear does not advance";

    // "0" with no current photo changes no photo but counts as reviewing.
    WorkspaceStateTestAccess::set<SessionsField::didReviewBurstInSession>(controller->sessions(), false);
    scanner.setSelectedID(std::nullopt);
    const auto before = scanner.items();
    EXPECT_TRUE(key(DoviKey::character("0")));
    EXPECT_EQ(scanner.items(), before);
    EXPECT_TRUE(controller->sessions().state().didReviewBurstInSession);
}

TEST_F(KeyboardActionsTest, ThePracticeKeepsRatingsClearsAndPicksOutOfTheRealMarks) {
    scanner.setRating(4, id(1));
    scanner.pick(id(1));
    select(1);
    calls.clear();
    // Turning the quickstart on puts the rating, clear and pick keys into practice mode.
    WorkspaceStateTestAccess::update<GuidanceField::quickstartState>(controller->guidance(), [](ImportQuickstartState& q) { q.isActive = true; });
    const auto before = scanner.items();
    for (const char* digit : {"3", "0"}) {
        SCOPED_TRACE(digit);
        // The status is reset each round so a match shows that this press set the practice status.
        scanner.setStatus("Ready");
        EXPECT_TRUE(key(DoviKey::character(digit)));
        EXPECT_EQ(scanner.items(), before);
        EXPECT_EQ(scanner.status(), KeyboardActions::practiceRatingStatus);
        EXPECT_FALSE(controller->sessions().state().didReviewBurstInSession);
        EXPECT_EQ(scanner.selectedID(), id(1));
    }
    // In practice "p" changes no photo; it is only reported to guidance as a practice keeper,
    // named by filename.
    EXPECT_TRUE(key(DoviKey::character("p")));
    EXPECT_EQ(scanner.items(), before);
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"markPracticeKeeper(p-1.jpg)"});
}

TEST_F(KeyboardActionsTest, PickAdvancesUnpickStaysAndSeveralToggleAsOneBatch) {
    select(4);
    EXPECT_TRUE(key(DoviKey::character("p")));
    EXPECT_TRUE(item(4).isPicked);
    EXPECT_EQ(scanner.selectedID(), id(5));

    select(4);
    // Shift+P removes the Keep mark instead of toggling it.
    EXPECT_TRUE(key(DoviKey::character("p"), {.shift = true}));
    EXPECT_FALSE(item(4).isPicked);
    EXPECT_EQ(scanner.selectedID(), id(4)) << "removing a Keep mark does not advance";

    controller->position().photos().setPhotoSelection({id(1), id(2), id(3)}, id(3), id(1),
                                                   ImportSelectionVisualDelivery::immediate, true);
    EXPECT_TRUE(key(DoviKey::character("p")));
    // Three selected photos are toggled by a single scanner call, not one call per photo.
    EXPECT_EQ(scanner.togglePickItemsCalls, 1);
    for (std::size_t i : {1u, 2u, 3u}) EXPECT_TRUE(item(i).isPicked) << i;
}

TEST_F(KeyboardActionsTest, BestShotsCardsOpenTheirBurstWhileItExists) {
    const auto& model = controller->model();
    // The fixture's photos must form at least one burst for this test to have a card to open.
    ASSERT_FALSE(model.allBurstSummaries().empty());
    const auto burst = model.allBurstSummaries().front();
    ImportBestShotCandidate card;
    card.burstID = burst.id;
    // The card points at the burst's last photo, so opening it must move the selection to that
    // photo, not to the burst's first.
    card.item = burst.items.back();

    // A burst the Photo Review filter no longer lists still opens.
    WorkspaceStateTestAccess::set<BurstsField::burstTypeFilters>(controller->bursts(), {ImportBurstTypeFilter::bestBursts});
    ASSERT_TRUE(model.primaryReviewBurstSummaries().empty());
    controller->culling().keyboardActions().openBestShotCandidate(card);
    // The interaction note is recorded both before and after the burst is opened.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"notePhotoReviewInteractionForAI", "openBurst(" + burst.id +
                                                         ",0,best_shots,true,true)",
                                                     "notePhotoReviewInteractionForAI"}));
    EXPECT_EQ(controller->core().caches().bestShotsFocusState.selectedItemID(), card.item.id);
    EXPECT_EQ(controller->core().caches().bestShotsFocusState.selectedBurstID(), burst.id);
    EXPECT_EQ(scanner.selectedID(), card.item.id);
    // Taking the request consumes it; the grid is asked to scroll to the card's photo.
    const auto scroll = controller->position().gridPhotoScrollRequest().take();
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->id, card.item.id);

    // A card whose burst is gone does nothing, not even move the focus.
    ImportBestShotCandidate gone;
    gone.burstID = "no-such-burst";
    gone.item = all[0];
    controller->culling().keyboardActions().openBestShotCandidate(gone);
    // A card for an unknown burst records no calls and leaves the Best Shots focus on the previous
    // card's photo.
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(controller->core().caches().bestShotsFocusState.selectedItemID(), card.item.id);
}

TEST_F(KeyboardActionsTest, DownPastTheLastBurstShowsTheEndAndUpOnTheFirstIsConsumed) {
    // With a burst open and no move target set on the recorder yet, down has nowhere to go.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), std::string("opened"));
    EXPECT_TRUE(key(DoviKey::down()));
    EXPECT_TRUE(controller->culling().state().showPrimaryReviewCompletion);
    EXPECT_EQ(scanner.status(), KeyboardActions::endOfReviewStatus);
    EXPECT_EQ(controller->position().state().openedBurstID, "opened");
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"openedBurstMoveTarget(1)"});

    // Completion and status are reset so the up press's effect, or lack of one, is visible.
    WorkspaceStateTestAccess::set<CullingField::showPrimaryReviewCompletion>(controller->culling(), false);
    scanner.setStatus("Ready");
    // Up on the first burst is still consumed, but shows no completion and leaves the status
    // alone.
    EXPECT_TRUE(key(DoviKey::up()));
    EXPECT_FALSE(controller->culling().state().showPrimaryReviewCompletion);
    EXPECT_EQ(scanner.status(), "Ready");
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"openedBurstMoveTarget(-1)"});

    ImportBurstSummary target;
    target.id = "second";
    // Once the recorder offers a target, down opens it by key and reports two quickstart actions.
    recorder.moveTarget = ImportBurstMoveTarget{target, {target, target}};
    EXPECT_TRUE(key(DoviKey::down()));
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"openedBurstMoveTarget(1)", "openBurstByKey(second,2)",
                                                     "markQuickstartAction(1)", "markQuickstartAction(6)"}));
}

TEST_F(KeyboardActionsTest, SevenRailFocusPressesFromOffEndInSubject) {
    // From off the presses bounce through subject, quick, full, back through quick and subject to
    // off, then start again at subject.
    const std::vector<std::pair<ImportEyeCheckMode, std::string>> want = {
        {ImportEyeCheckMode::subject, "Rail thumbnails show the complete subject."},
        {ImportEyeCheckMode::quick, "Rail thumbnails show the best available head crop."},
        {ImportEyeCheckMode::full, "Rail thumbnails show the best available eye or head detail."},
        {ImportEyeCheckMode::quick, "Rail thumbnails show the best available head crop."},
        {ImportEyeCheckMode::subject, "Rail thumbnails show the complete subject."},
        {ImportEyeCheckMode::off, "Rail thumbnails returned to full photos."},
        {ImportEyeCheckMode::subject, "Rail thumbnails show the complete subject."},
    };
    // Each press is expected to request the same mini tour, whose kind is recorded as its integer
    // value.
    const std::string miniTour =
        "maybeStartMiniTour(" + std::to_string(static_cast<int>(ImportOnboardingTourKind::focusSheetTip)) + ")";
    // The eye sheet is opened first so each press can be seen to close it.
    WorkspaceStateTestAccess::set<CullingField::eyeSheetMode>(controller->culling(), true);
    for (std::size_t press = 0; press < want.size(); ++press) {
        SCOPED_TRACE(press);
        EXPECT_TRUE(key(DoviKey::character("e")));
        EXPECT_EQ(controller->culling().state().eyeCheckMode, want[press].first);
        EXPECT_EQ(scanner.status(), want[press].second);
        EXPECT_FALSE(controller->culling().state().eyeSheetMode);
        EXPECT_EQ(takeCalls(), (std::vector<std::string>{"noteShortcutUsed(rail_focus)", miniTour}));
    }
    // The toolbar's buttons show the coach with the focus key, upper-cased.
    store.update([](SelvaneSettings& s) { s.importShortcutFocus = " F "; });
    // The direct call with true stands for a toolbar button, which shows the shortcut coach
    // instead of noting a shortcut use.
    controller->culling().keyboardActions().setPhotoReviewEyeCheckMode(ImportEyeCheckMode::full, true);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"showShortcutCoach(rail_focus,F,to cycle rail views)",
                                                     miniTour}));
    // After the toolbar call, focus is with the import view.
    EXPECT_TRUE(controller->position().state().importHasFocus);
}

}  // namespace
}  // namespace keyboard_actions_test
}  // namespace kelvora::testing
