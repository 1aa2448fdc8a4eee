// The rail focus buttons' toggle, the "Not prioritized" key of the opened
// burst, the compare slot of a photo and the one rule behind every shown
// shortcut key, over a controller with a fake scanner and recording seams.
#include <gtest/gtest.h>

#include "engine/core/dovi_key.h"
#include "workspace/bursts/opened_burst_left_out.h"
#include "workspace/culling/compare_marks.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/position/photo_selection.h"
#include "workspace/secondary/secondary_review_sync.h"
#include "workspace/shortcut_key_title.h"
#include "workspace/toolbar/toolbar_menus.h"
#include "workspace/viewer/viewer_texts.h"
#include "workspace/culling_action_recorder.h"
#include "workspace/workspace_burst_fixture.h"
#include "workspace/workspace_rail_geometry.h"
#include "workspace/sessions/source_controls.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace focus_tools_left_out_test {
namespace {

using Mode = ImportEyeCheckMode;
using Direction = ImportFocusCycleDirection;

// Empty subclasses of WorkspaceFixture, so each group of tests gets its own suite name while
// sharing the fixture's controller factory, scanner and settings store.
class RailFocusToggle : public WorkspaceFixture {};
class CompareSlot : public WorkspaceFixture {};
class ShortcutKeyTitle : public WorkspaceFixture {};

// ------------------------------------------------------------------ rail focus buttons

TEST_F(RailFocusToggle, ChoosesOrReturnsToFullPhotosWithTheCycleDirection) {
    auto controller = makeController();
    CullingActionRecorder guidance;
    guidance.attachGuidance(controller->culling());
    // Keeps only the showShortcutCoach calls from the recorder, so other guidance calls made by
    // the toggle do not affect the comparisons below.
    const auto coach = [&] {
        std::vector<std::string> shown;
        for (const auto& call : guidance.calls)
            if (call.starts_with("showShortcutCoach(")) shown.push_back(call);
        return shown;
    };
    auto& culling = controller->culling();
    // Each row presets the current mode and cycle direction, then presses one button. Pressing the
    // active mode turns it off and resets the direction to forward. Pressing another mode selects
    // it, and the direction follows the pair as the rows show: subject to full gives backward,
    // while full to quick gives forward.
    struct Case {
        const char* name;
        Mode current;
        Direction currentDirection;
        Mode pressed;
        Mode mode;
        Direction direction;
        const char* status;
    } cases[] = {
        {"Head on Head: off, forward", Mode::quick, Direction::backward, Mode::quick, Mode::off, Direction::forward,
         "Rail thumbnails returned to full photos."},
        {"Eye while Subject: Eye, backward", Mode::subject, Direction::forward, Mode::full, Mode::full,
         Direction::backward, "Rail thumbnails show the best available eye or head detail."},
        {"Subject from off: forward", Mode::off, Direction::backward, Mode::subject, Mode::subject, Direction::forward,
         "Rail thumbnails show the complete subject."},
        {"Head while Eye: forward", Mode::full, Direction::backward, Mode::quick, Mode::quick, Direction::forward,
         "Rail thumbnails show the best available head crop."},
        {"Eye on Eye: off, forward", Mode::full, Direction::backward, Mode::full, Mode::off, Direction::forward,
         "Rail thumbnails returned to full photos."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every field is set again on each pass because the previous row's result stays in the
        // state. The eye sheet is opened and focus is taken away, so the checks below can see the
        // toggle close the sheet and give focus back to the import view.
        WorkspaceStateTestAccess::set<CullingField::eyeCheckMode>(culling, c.current);
        WorkspaceStateTestAccess::set<CullingField::eyeCheckCycleDirection>(culling, c.currentDirection);
        WorkspaceStateTestAccess::set<CullingField::eyeSheetMode>(culling, true);
        WorkspaceStateTestAccess::set<PositionField::importHasFocus>(culling, false);
        // Cleared so that coach() sees only the calls from this press.
        guidance.calls.clear();
        culling.keyboardActions().togglePhotoReviewEyeCheckMode(c.pressed, true);
        EXPECT_EQ(culling.state().eyeCheckMode, c.mode);
        EXPECT_EQ(culling.state().eyeCheckCycleDirection, c.direction);
        EXPECT_EQ(scanner.status(), c.status);
        EXPECT_FALSE(culling.state().eyeSheetMode);
        EXPECT_TRUE(culling.position().state().importHasFocus);
        EXPECT_EQ(coach(), std::vector<std::string>{"showShortcutCoach(rail_focus,E,to cycle rail views)"});
    }
    guidance.calls.clear();
    // The last row leaves the mode off, so this press selects subject. The false argument must
    // suppress the shortcut coach.
    culling.keyboardActions().togglePhotoReviewEyeCheckMode(Mode::subject, false);
    EXPECT_EQ(culling.state().eyeCheckMode, Mode::subject);
    EXPECT_TRUE(coach().empty()) << "no coach unless asked";
}

// ------------------------------------------------------------------ Not prioritized

class LeftOutToggle : public WorkspaceBurstFixture {
protected:
    // A manual rule suggests every photo scored 80 or more, none required.
    // "s": six photos scored 95 ... 40: s-0, s-1, s-2 suggested, s-3, s-4,
    // s-5 left out. "all": two photos at 95 and 90, both suggested. "none":
    // three photos under 80. "m": three photos, one without analysis (no
    // score tools).
    std::vector<ImportMediaItem> s = burst("s", 6, 0), all = burst("all", 2, 1), m = burst("m", 3, 2),
                                 none = burst("none", 3, 3);
    // Created in SetUp only after the bursts and their analyses are loaded, so the controller's
    // model holds all four bursts.
    std::unique_ptr<WorkspaceController> c;
    // Answers the secondary window's state the tests set.
    CullingActionRecorder navigation;
    // A reference into the recorder, so assigning window in a test changes what the recorder
    // reports as the secondary window's state.
    ImportSecondaryReviewWindowState& window = navigation.window;
    std::uint64_t scrolls = 0;

    void SetUp() override {
        ImportAIAnalysesByID analyses;
        const double scores[] = {95, 90, 85, 60, 50, 40};
        // Gives s-0 through s-5 the scores 95, 90, 85, 60, 50 and 40 in order. With the 80
        // threshold set below, only the first three are suggested.
        for (std::size_t i = 0; i < s.size(); ++i) analyses[s[i].id] = scored(scores[i]);
        analyse(analyses, all, 95, 5);
        // Only the first two photos of m are analysed, so m[2] has no analysis.
        analyse(analyses, {m[0], m[1]}, 90);
        analyse(analyses, none, 40);
        load({s, all, m, none}, analyses);
        c = makeController();
        navigation.attachNavigation(c->culling());
        ImportAutoKeepRules strict;
        strict.mode = ImportAutoKeepMode::manual;
        strict.minimumAIScore = 80;
        strict.minimumKeepersPerBurst = 0;
        // Each rule is keyed by the ID of the burst that holds the burst's first photo. Burst m
        // gets no rule.
        store.update([&](SelvaneSettings& settings) {
            for (const auto* b : {&s, &all, &none})
                settings.importBurstPreviewRulesByBurstID[burstHolding(c->model(), b->front().id).id] = strict;
        });
    }
    void openHolding(const ImportMediaItem& item) { open(*c, burstHolding(c->model(), item.id)); }
    void select(const ImportMediaItem& item) {
        c->position().photos().selectSinglePhoto(item.id, ImportSelectionVisualDelivery::immediate, true);
    }
    void toggle() { c->bursts().leftOut().toggleOpenedBurstLeftOutVisibility(); }
    bool shown() const { return c->bursts().state().showOpenedBurstLeftOut; }
    // The request revision counts navigation scrolls; tests compare it before and after a toggle.
    std::uint64_t scrollRevision() const { return c->position().state().photoScrollRequestRevision; }
};

TEST_F(LeftOutToggle, MinimisingMovesALeftOutCurrentPhotoToTheFirstSuggestionAndExpandingNeverMoves) {
    // The stored key is lower case, so the status text below checks that it is shown upper-cased
    // as K.
    store.update([](SelvaneSettings& settings) { settings.importShortcutToggleNotPrioritized = "k"; });
    openHolding(s[0]);
    // A precondition for the test: the threshold rule must have produced exactly three suggestions
    // before anything is toggled.
    ASSERT_EQ(names(c->model().openedBurstValues().openedBurstShortlistItems()), (std::vector<std::string>{"s-0", "s-1", "s-2"}));
    // s-4 scores 50, so it is left out and will be hidden by minimising.
    select(s[4]);
    // The revision is recorded and any grid scroll request already pending is discarded, so the
    // request taken after the toggle can only come from the toggle.
    const auto revision = scrollRevision();
    (void)c->position().gridPhotoScrollRequest().take();

    // Minimising while the current photo is left out moves the selection, the anchor and the
    // scanner to the first suggestion, s-0.
    toggle();
    EXPECT_FALSE(shown());
    EXPECT_EQ(scanner.selectedID(), s[0].id);
    EXPECT_EQ(c->position().state().selectedPhotoIDs, ImportPhotoIDSet{s[0].id});
    EXPECT_EQ(c->position().state().photoSelectionAnchorID, s[0].id);
    EXPECT_EQ(scrollRevision(), revision + 1) << "one navigation scroll";
    EXPECT_TRUE(c->position().state().shouldCenterPrimaryPhotoRailSelectionOnChange);
    const auto request = c->position().gridPhotoScrollRequest().take();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, s[0].id);
    // A request is handed out once; a second take finds nothing.
    EXPECT_FALSE(c->position().gridPhotoScrollRequest().take());
    EXPECT_EQ(scanner.status(), "Not prioritized minimized. Press K to expand lower-ranked photos.");
    EXPECT_TRUE(c->position().state().importHasFocus);

    // Expanding with a left-out photo current: nothing moves.
    select(s[5]);
    // From here the revision must stay put, because neither of the next two toggles moves the
    // selection.
    const auto before = scrollRevision();
    toggle();
    EXPECT_TRUE(shown());
    EXPECT_EQ(scanner.selectedID(), s[5].id);
    // Expanding never moves the selection, even though the current photo belongs to the
    // lower-ranked set.
    EXPECT_EQ(scrollRevision(), before);
    EXPECT_EQ(scanner.status(), OpenedBurstLeftOut::visibleStatus);

    // Minimising with a suggested photo current: nothing moves either.
    select(s[1]);
    // s-1 is a suggestion, so minimising leaves the selection where it is.
    toggle();
    EXPECT_FALSE(shown());
    EXPECT_EQ(scanner.selectedID(), s[1].id);
    EXPECT_EQ(c->position().state().selectedPhotoIDs, ImportPhotoIDSet{s[1].id});
    EXPECT_EQ(scrollRevision(), before);
}

TEST_F(LeftOutToggle, TheConfiguredKeyReachesTheToggleAndItsTitleIsShownAsStored) {
    openHolding(s[0]);
    select(s[3]);
    // The selection settles on the main queue before the key is changed, so the key press is the
    // only thing that moves it.
    drainMainQueue();
    store.update([](SelvaneSettings& settings) { settings.importShortcutToggleNotPrioritized = "k"; });
    // The key is matched against the stored setting, not a fixed key. Because s-3 (scored 60) is
    // left out, the press moves the selection to s-0.
    EXPECT_TRUE(c->culling().handleImportKey(DoviKey::character("k"), {}));
    EXPECT_FALSE(shown());
    EXPECT_EQ(scanner.selectedID(), s[0].id);
    EXPECT_EQ(scanner.status(), "Not prioritized minimized. Press K to expand lower-ranked photos.");

    // A stored text that is not one key is shown upper-cased as it stands, spaces kept.
    store.update([](SelvaneSettings& settings) { settings.importShortcutToggleNotPrioritized = " k k "; });
    // The first toggle expands the list and the second minimises it again, so the status is
    // rebuilt from the new stored text.
    toggle();
    toggle();
    EXPECT_EQ(scanner.status(), "Not prioritized minimized. Press  K K  to expand lower-ranked photos.");
}

// Rows cover each reason the toggle can refuse to act. The visibility flag stays shown, and the
// status, selection, scroll revision, secondary syncs and focus must all keep their values.
TEST_F(LeftOutToggle, EachUnmetPreconditionChangesNothingAndReportsNothing) {
    struct Case {
        const char* name;
        std::optional<ImportMediaItem> opened;
    } cases[] = {
        {"no burst open", std::nullopt},
        {"score tools off", m[0]},
        {"every photo suggested: nothing left out", all[0]},
        {"nothing suggested", none[0]},
    };
    // The secondary window is shown in the burst inspector, so a toggle that did run would be
    // counted as a forced sync.
    window = {.isWindowOpen = true, .mode = ImportSecondaryReviewMode::burstInspector};
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        if (cs.opened) {
            openHolding(*cs.opened);
            select(*cs.opened);
        } else {
            // Clears the opened burst directly, giving the row with no burst open.
            WorkspaceStateTestAccess::set<PositionField::openedBurstID>(c->bursts(), std::nullopt);
        }
        // The status and focus are set to marker values, so any report or focus change made by the
        // toggle would show up in the checks.
        scanner.setStatus("before");
        WorkspaceStateTestAccess::set<PositionField::importHasFocus>(c->culling(), false);
        const auto selected = scanner.selectedID();
        const auto syncs = c->secondary().forcedSyncCount();
        const auto revision = scrollRevision();
        toggle();
        EXPECT_TRUE(shown());
        EXPECT_EQ(scanner.status(), "before");
        EXPECT_EQ(scanner.selectedID(), selected);
        EXPECT_EQ(scrollRevision(), revision);
        EXPECT_EQ(c->secondary().forcedSyncCount(), syncs);
        EXPECT_FALSE(c->position().state().importHasFocus);
    }
    // The cases above really miss a list (and not something else).
    openHolding(all[0]);
    EXPECT_TRUE(c->model().openedBurstValues().openedBurstLeftOutItems().empty());
    openHolding(none[0]);
    EXPECT_TRUE(c->model().scoreTools().burstScoreToolsEnabled(*c->model().openedBurst()));
    EXPECT_TRUE(c->model().openedBurstValues().openedBurstShortlistItems().empty());
}

TEST_F(LeftOutToggle, TheSecondaryContextIsSyncedOnlyWhileItsWindowShowsTheBurstInspector) {
    openHolding(s[0]);
    select(s[0]);
    struct Case {
        bool open;
        ImportSecondaryReviewMode mode;
        bool synced;
    } cases[] = {{false, ImportSecondaryReviewMode::burstInspector, false},
                 {true, ImportSecondaryReviewMode::loupe, false},
                 {true, ImportSecondaryReviewMode::focusSheet, false},
                 {true, ImportSecondaryReviewMode::burstInspector, true}};
    // Only the last row, an open window in burst inspector mode, should add a sync. Each toggle
    // flips the visibility, but the sync depends only on the window.
    for (const auto& cs : cases) {
        SCOPED_TRACE(std::string(cs.open ? "open " : "closed ") + std::string(toString(cs.mode)));
        window = {.isWindowOpen = cs.open, .mode = cs.mode};
        const auto syncs = c->secondary().forcedSyncCount();
        toggle();
        EXPECT_EQ(c->secondary().forcedSyncCount(), syncs + (cs.synced ? 1 : 0));
    }
}

// ------------------------------------------------------------------ compare slots

TEST_F(CompareSlot, IsAFirstThenBAndNoneOutsideBoth) {
    auto controller = makeController();
    auto& culling = controller->culling();
    const ImportPhotoID a = "/src/a.jpg", b = "/src/b.jpg", other = "/src/c.jpg";
    // With both slots empty, no photo has a slot.
    EXPECT_EQ(culling.compare().compareSlot(a), std::nullopt) << "both slots empty";
    WorkspaceStateTestAccess::set<CullingField::compareLeftID>(culling, a);
    WorkspaceStateTestAccess::set<CullingField::compareRightID>(culling, b);
    EXPECT_EQ(culling.compare().compareSlot(a), GalleryCompareSlot::left);
    EXPECT_EQ(culling.compare().compareSlot(b), GalleryCompareSlot::right);
    EXPECT_EQ(culling.compare().compareSlot(other), std::nullopt);
    // When one photo fills both slots, the left slot is reported first.
    WorkspaceStateTestAccess::set<CullingField::compareRightID>(culling, a);
    EXPECT_EQ(culling.compare().compareSlot(a), GalleryCompareSlot::left) << "in both slots: A";
    // Marking keeps a photo in one slot; the badge follows.
    culling.compare().markForCompare(b, GalleryCompareSlot::right);
    // Marking b left after right replaces a in the left slot, so b now reports the left slot.
    culling.compare().markForCompare(b, GalleryCompareSlot::left);
    EXPECT_EQ(culling.compare().compareSlot(b), GalleryCompareSlot::left);
}

// ------------------------------------------------------------------ shortcut key titles

TEST_F(ShortcutKeyTitle, IsOneRuleForEveryPlaceThatShowsAKey) {
    auto controller = makeController();
    CullingActionRecorder guidance;
    guidance.attachGuidance(controller->culling());
    // The key title of the last coach shown.
    const auto coachKey = [&] {
        for (auto call = guidance.calls.rbegin(); call != guidance.calls.rend(); ++call)
            if (call->starts_with("showShortcutCoach(")) {
                const auto from = call->find(',') + 1;
                return call->substr(from, call->find(',', from) - from);
            }
        return std::string();
    };
    struct Case {
        const char* stored;
        const char* title;
    } cases[] = {{"e", "E"}, {" E ", "E"}, {"ee", "EE"}, {"\u00e9", "\u00c9"}, {" k k ", " K K "}, {"\n c\t", "C"}};
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.stored);
        EXPECT_EQ(importShortcutKeyTitle(cs.stored), cs.title);
        // The same stored text goes into all four shortcut settings, so every place that shows a
        // key reads the same input.
        store.update([&](SelvaneSettings& settings) {
            settings.importShortcutFocus = cs.stored;
            settings.importShortcutToggleReviewSurface = cs.stored;
            settings.importShortcutCompare = cs.stored;
            settings.importShortcutPick = cs.stored;
        });
        // The true argument asks for the coach, whose key title coachKey then extracts.
        controller->culling().keyboardActions().setPhotoReviewEyeCheckMode(Mode::subject, true);
        EXPECT_EQ(coachKey(), cs.title);
        // The main-photo focus title is the same title with a Shift+ prefix.
        EXPECT_EQ(ImportRailGeometry::mainPhotoFocusShortcutTitle(cs.stored), std::string("Shift+") + cs.title);
        EXPECT_EQ(reviewSurfaceShortcutTitle(store.settings()), cs.title);
        EXPECT_EQ(compareShortcutTitle(store.settings()), cs.title);
        const std::string viewerLine = viewer_texts::shortcuts(false, false, cs.stored);
        // The viewer's shortcut line must end with the keeper entry built from the same title.
        EXPECT_TRUE(viewerLine.ends_with(std::string(" | ") + cs.title + " keeper")) << viewerLine;
        EXPECT_EQ(OpenedBurstLeftOut::minimizedStatus(cs.stored),
                  std::string("Not prioritized minimized. Press ") + cs.title + " to expand lower-ranked photos.");
    }
}

}  // namespace
}  // namespace focus_tools_left_out_test
}  // namespace kelvora::testing
