// The key table over a real workspace: the facts come from the controller
// and its model, the actions are recorded, and each key runs exactly the one
// action of its row (or none) with the row's consumption result. Then the
// controller's own entry, whose operations provided elsewhere reach their
// providers.
#include <gtest/gtest.h>

#include <functional>

#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace import_key_handler_test {
namespace {

using kelvora::test::photos;
using kelvora::test::utc;

// Stands in for the real actions and records each call as one string, with any step, rating or
// flag written into it, so a test can compare the whole sequence and its arguments at once.
// Several strings are shorter than the method names, for example "clear" and "zoom".
class RecordingKeyActions final : public ImportKeyActions {
public:
    std::vector<std::string> calls;
    void keepOpenedBurstShortlist() override { calls.push_back("keepOpenedBurstShortlist"); }
    void compareTopOfOpenedBurst() override { calls.push_back("compareTopOfOpenedBurst"); }
    void cyclePrimaryPhotoFocusFromShortcut() override { calls.push_back("cyclePrimaryPhotoFocus"); }
    void moveBestShotsFocusByKeyboard(std::int64_t s) override { calls.push_back("moveBestShotsFocus(" + std::to_string(s) + ")"); }
    void extendPhotoSelectionByKeyboard(std::int64_t s) override { calls.push_back("extend(" + std::to_string(s) + ")"); }
    void toggleReviewSurface() override { calls.push_back("toggleReviewSurface"); }
    void clearCurrentDecision() override { calls.push_back("clear"); }
    void setRatingAndAdvance(std::int64_t r) override { calls.push_back("rate(" + std::to_string(r) + ")"); }
    void togglePickSelected() override { calls.push_back("togglePickSelected"); }
    void openFocusedBestShotCandidate() override { calls.push_back("openFocusedBestShotCandidate"); }
    void showSelectedPhoto() override { calls.push_back("showSelectedPhoto"); }
    void togglePrimaryPhotoZoom() override { calls.push_back("zoom"); }
    void togglePrimaryAIIndicators() override { calls.push_back("indicators"); }
    void compareSelectedPair() override { calls.push_back("compareSelectedPair"); }
    void toggleOpenedBurstLeftOutVisibility() override { calls.push_back("toggleLeftOut"); }
    void cycleRailReviewModeFromShortcut() override { calls.push_back("cycleRail"); }
    void moveSelectionByKeyboard(std::int64_t s) override { calls.push_back("move(" + std::to_string(s) + ")"); }
    // Records the step and the flag, for example "moveOpenedBurst(-1,true)" for Up with a burst
    // open.
    void moveOpenedBurst(std::int64_t d, bool a) override {
        calls.push_back("moveOpenedBurst(" + std::to_string(d) + (a ? ",true)" : ",false)"));
    }
};

// Builds a real workspace controller over the fixture's scanner and settings store. Key presses go
// through the same row choice and action performer as the controller, but the actions are recorded
// rather than run.
class ImportKeyHandlerTest : public WorkspaceFixture {
protected:
    // The scanner's items; each table case sets them again so that a case emptying the scanner
    // does not affect later ones.
    std::vector<ImportMediaItem> all = photos("p", 6, utc(2026, 3, 10), 1);
    std::unique_ptr<WorkspaceController> controller;

    void SetUp() override {
        scanner.setItems(all);
        controller = makeController();
        // A viewport width of 1000 with thumbnails of 100 gives a column step of 6, matching
        // importKeyColumnStep(1000, 100) in the key table tests; with a size of 400 the step
        // becomes 2.
        WorkspaceStateTestAccess::set<BurstsField::gridViewportWidth>(controller->bursts(), 1000);
        store.update([](SelvaneSettings& s) { s.importThumbnailSize = 100; });
    }
    struct Outcome {
        bool consumed;
        std::vector<std::string> calls;
    };
    // Reads the key state from the culling controller at the moment of the press, picks the row,
    // and performs it on a fresh recorder. Each press therefore sees the current settings and
    // workspace facts and reports only its own calls and whether the key was consumed.
    Outcome press(std::optional<DoviKey> key, ModifierFlags modifiers = {}) {
        RecordingKeyActions actions;
        const auto state = importKeyState(controller->culling(), controller->culling().keyboardActions());
        const bool consumed = performImportKeyRow(importKeyRow(key, modifiers, state), actions);
        return {consumed, actions.calls};
    }
};

TEST_F(ImportKeyHandlerTest, EachKeyRunsTheOneActionOfItsRowOverTheWorkspacesFacts) {
    using Calls = std::vector<std::string>;
    // One press: setup changes the reset baseline, and consumed and calls are the expected outcome
    // of performing the chosen row.
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::optional<DoviKey> key;
        ModifierFlags modifiers;
        bool consumed;
        Calls calls;
    };
    const auto nothing = [] {};
    // Opens the first burst the model summarises, so the rows that need an opened burst apply.
    const auto openBurst = [this] {
        WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), controller->model().allBurstSummaries().front().id);
    };
    const auto bestShots = [this] {
        WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::bestShots);
    };
    // Empties the scanner, which removes the photos, the bursts in scope and the current photo
    // together.
    const auto noPhotos = [this] { scanner.setItems({}); };
    const auto size400 = [this] { store.update([](SelvaneSettings& s) { s.importThumbnailSize = 400; }); };
    // "Return with no photos" is consumed with no call, which is the one no-action row that
    // consumes; "star without a burst" and "Alt+3 without a burst" fall through and are not
    // consumed.
    const std::vector<Case> cases = {
        {"unmapped key", nothing, std::nullopt, {}, false, {}},
        {"digit", nothing, DoviKey::character("4"), {}, true, {"rate(4)"}},
        {"zero", nothing, DoviKey::character("0"), {}, true, {"clear"}},
        {"pick", nothing, DoviKey::character("p"), {}, true, {"togglePickSelected"}},
        {"Down: a grid row of 1000/100 is 6", nothing, DoviKey::down(), {}, true, {"move(6)"}},
        {"Up: a grid row of 1000/400 is 2", size400, DoviKey::up(), {}, true, {"move(-2)"}},
        {"Shift+Down extends by a row", nothing, DoviKey::down(), {.shift = true}, true, {"extend(6)"}},
        {"Right", nothing, DoviKey::right(), {}, true, {"move(1)"}},
        {"Down with a burst open", openBurst, DoviKey::down(), {}, true, {"moveOpenedBurst(1,true)"}},
        {"Up with a burst open", openBurst, DoviKey::up(), {}, true, {"moveOpenedBurst(-1,true)"}},
        {"star with a burst open", openBurst, DoviKey::character("*"), {}, true, {"keepOpenedBurstShortlist"}},
        {"star without a burst", nothing, DoviKey::character("*"), {}, false, {}},
        {"Alt+3 with a burst open", openBurst, DoviKey::character("3"), {.option = true}, true,
         {"compareTopOfOpenedBurst"}},
        {"Alt+3 without a burst", nothing, DoviKey::character("3"), {.option = true}, false, {}},
        {"Ctrl+C", nothing, DoviKey::character("c"), {.command = true}, false, {}},
        {"g with bursts in scope", nothing, DoviKey::character("g"), {}, true, {"toggleReviewSurface"}},
        {"g with no photos", noPhotos, DoviKey::character("g"), {}, false, {}},
        {"c with no photos", noPhotos, DoviKey::character("c"), {}, false, {}},
        {"c", nothing, DoviKey::character("c"), {}, true, {"compareSelectedPair"}},
        {"l without the opened burst's split", nothing, DoviKey::character("l"), {}, false, {}},
        {"Return with photos shown", nothing, DoviKey::returnKey(), {}, true, {"showSelectedPhoto"}},
        {"Return with no photos", noPhotos, DoviKey::returnKey(), {}, true, {}},
        {"Left on Best Shots", bestShots, DoviKey::left(), {}, true, {"moveBestShotsFocus(-1)"}},
        {"Shift+Up on Best Shots", bestShots, DoviKey::up(), {.shift = true}, true, {"moveBestShotsFocus(-6)"}},
        {"Shift+E", nothing, DoviKey::character("e"), {.shift = true}, true, {"cyclePrimaryPhotoFocus"}},
        {"e", nothing, DoviKey::character("e"), {}, true, {"cycleRail"}},
        {"z", nothing, DoviKey::character("z"), {}, true, {"zoom"}},
        {"o", nothing, DoviKey::character("o"), {}, true, {"indicators"}},
        {"Escape", nothing, DoviKey::escape(), {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case shares one controller, so items, the opened burst, the surface mode and the
        // thumbnail size are reset before setup runs; otherwise an opened burst or Best Shots mode
        // left by one case would change the row chosen in the next.
        scanner.setItems(all);
        WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), std::nullopt);
        WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::photoReview);
        store.update([](SelvaneSettings& s) { s.importThumbnailSize = 100; });
        c.setup();
        const auto outcome = press(c.key, c.modifiers);
        EXPECT_EQ(outcome.consumed, c.consumed);
        EXPECT_EQ(outcome.calls, c.calls);
    }
}

// Shortcuts are taken from the settings at each press: before the edit "k" matches nothing,
// afterwards "K" acts as the pick key (the table tests show it is lowercased), and "p" is then no
// longer consumed.
TEST_F(ImportKeyHandlerTest, ShortcutsAreReadAfreshAtEachPress) {
    EXPECT_EQ(press(DoviKey::character("k")).calls, std::vector<std::string>{});
    store.update([](SelvaneSettings& s) { s.importShortcutPick = "K"; });
    EXPECT_EQ(press(DoviKey::character("k")).calls, std::vector<std::string>{"togglePickSelected"});
    EXPECT_FALSE(press(DoviKey::character("p")).consumed);
}

TEST_F(ImportKeyHandlerTest, TheControllerEntryReachesTheOperationsProvidedElsewhere) {
    // traceOperation is called by name for each operation the controller reaches, so the trace
    // records which operations provided elsewhere one key press touched, and in what order.
    std::vector<std::string> trace;
    auto o = options();
    o.traceOperation = [&](std::string_view name) { trace.emplace_back(name); };
    auto traced = std::make_unique<WorkspaceController>(store, scanner, nullptr, std::nullopt, o);
    struct Case {
        DoviKey key;
        ModifierFlags modifiers;
        std::vector<std::string> want;
    };
    // z and o reach only their own operation; Shift+E and c first note that a shortcut was used,
    // then reach their operation.
    const std::vector<Case> cases = {
        {DoviKey::character("z"), {}, {"togglePrimaryPhotoZoom"}},
        {DoviKey::character("o"), {}, {"togglePrimaryAIIndicators"}},
        {DoviKey::character("e"), {.shift = true}, {"noteShortcutUsed", "cyclePrimaryPhotoFocusMode"}},
        {DoviKey::character("c"), {}, {"noteShortcutUsed", "markQuickstartAction"}},
    };
    // Each press must be consumed and must produce exactly the wanted trace.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.description());
        trace.clear();
        EXPECT_TRUE(traced->culling().handleImportKey(c.key, c.modifiers));
        EXPECT_EQ(trace, c.want);
    }
    // "c" opened the compare view on the current photo and its neighbour.
    ASSERT_TRUE(traced->culling().state().compareSelection.has_value());
    // Sets an opened burst id directly on the bursts state, so the opened-burst rows apply to the
    // next presses.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(traced->bursts(), std::string("b"));
    trace.clear();
    // Alt+3 and "*" are the opened burst's own actions now: no seam traced;
    // with no such burst there is nothing to compare and nothing to keep.
    const auto compareBefore = traced->culling().state().compareSelection;
    // Alt+3 is still consumed and notes the shortcut, but the compare selection that c left behind
    // must not change.
    EXPECT_TRUE(traced->culling().handleImportKey(DoviKey::character("3"), {.option = true}));
    EXPECT_EQ(trace, (std::vector<std::string>{"noteShortcutUsed", "markQuickstartAction"}));
    EXPECT_EQ(traced->culling().state().compareSelection, compareBefore);
    trace.clear();
    // The keep action traces nothing; its only visible effect here is the scanner status message
    // checked next.
    EXPECT_TRUE(traced->culling().handleImportKey(DoviKey::character("*"), {}));
    EXPECT_EQ(trace, std::vector<std::string>{});
    EXPECT_EQ(scanner.status(), "AI scoring must finish before keeping suggested photos.");
    // "g" is the surfaces' own action now: Best Shots, with no seam traced.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(traced->bursts(), std::nullopt);
    trace.clear();
    EXPECT_TRUE(traced->culling().handleImportKey(DoviKey::character("g"), {}));
    EXPECT_EQ(trace, std::vector<std::string>{});
    // The surface toggle moves the bursts state from its default into Best Shots.
    EXPECT_EQ(traced->bursts().state().reviewSurfaceMode, ImportReviewSurfaceMode::bestShots);
}

}  // namespace
}  // namespace import_key_handler_test
}  // namespace kelvora::testing
