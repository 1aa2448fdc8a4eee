#include "engine/core/import_viewer_focus_mode_state.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvora {
namespace import_viewer_focus_mode_state_test {
namespace {

using Stage = ImportViewerFocusStage;
using State = ImportViewerFocusModeState;
using Path = std::filesystem::path;

const Path a = "/card/DSC_0001.NEF";
const Path b = "/card/DSC_0002.NEF";
const Path c = "/card/DSC_0003.NEF";

// The state while `photo` shows `stage` (the host applied the zoom).
State focusedOn(const Path& photo, Stage stage, std::int64_t target = 0) {
    State s;
    s.isEnabled = true;
    s.sessionItemID = photo;
    s.stage = stage;
    s.targetIndex = target;
    return s;
}

TEST(ImportViewerFocusModeStateTest, CyclesThreeStepsEachWayAndResets) {
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "backward" : "forward");
        State s;
        const auto first = s.advanceFocusCycle(a, reverse);
        EXPECT_EQ(first, reverse ? Stage::detail : Stage::subject);
        EXPECT_TRUE(s.isEnabled);
        EXPECT_EQ(s.pendingItemID, a);
        EXPECT_EQ(s.sessionItemID, std::nullopt);
        EXPECT_FALSE(s.isFocused(a));  // pending until the host applies the zoom

        // The host applies the zoom between steps: the photo becomes the focused one.
        s.sessionItemID = a;
        s.pendingItemID.reset();
        s.targetIndex = 2;
        EXPECT_TRUE(s.isFocused(a));
        EXPECT_EQ(s.advanceFocusCycle(a, reverse), reverse ? Stage::subject : Stage::detail);
        EXPECT_EQ(s.pendingItemID, a);
        EXPECT_EQ(s.sessionItemID, std::nullopt);
        EXPECT_EQ(s.targetIndex, -1);

        // Third step, on the pending photo this time: back to the whole photo.
        EXPECT_EQ(s.advanceFocusCycle(a, reverse), std::nullopt);
        EXPECT_EQ(s, State{});
    }
}

TEST(ImportViewerFocusModeStateTest, AStepOnAnotherPhotoStartsOverAndMakesItPending) {
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "backward" : "forward");
        State s = focusedOn(a, reverse ? Stage::subject : Stage::detail, 1);
        EXPECT_EQ(s.advanceFocusCycle(b, reverse), reverse ? Stage::detail : Stage::subject);
        State want;
        want.isEnabled = true;
        want.stage = reverse ? Stage::detail : Stage::subject;
        want.pendingItemID = b;
        EXPECT_EQ(s, want);
    }
    // With the mode off, the photo that held a stage is not the state's own.
    State off;
    off.sessionItemID = a;
    off.stage = Stage::subject;
    EXPECT_EQ(off.advanceFocusCycle(a, false), Stage::subject);
    // An empty path is a photo like any other.
    State empty;
    EXPECT_EQ(empty.advanceFocusCycle(Path{}, false), Stage::subject);
    EXPECT_EQ(empty.pendingItemID, Path{});
    EXPECT_EQ(empty.advanceFocusCycle(Path{}, false), Stage::detail);
}

TEST(ImportViewerFocusModeStateTest, NavigationHandsThePendingPhotoOver) {
    struct Case {
        const char* name;
        State before;
        Path from;
        std::optional<Path> wantPending;
    };
    State pendingA;
    pendingA.pendingItemID = a;
    State focusedOff;  // focused on a without the mode (never left by the operations, still handled)
    focusedOff.sessionItemID = a;
    focusedOff.stage = Stage::detail;
    focusedOff.targetIndex = 3;
    const std::vector<Case> cases{
        {"mode off, leaving the pending photo", pendingA, a, b},
        {"mode off, leaving another photo", pendingA, c, std::nullopt},
        {"mode off, nothing pending", State{}, a, std::nullopt},
        {"mode off, focused on the photo left", focusedOff, a, b},
        {"mode on, focused photo", focusedOn(a, Stage::detail, 3), a, b},
        {"mode on, another photo", focusedOn(a, Stage::subject, 1), c, b},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        State s = k.before;
        s.prepareNavigation(k.from, b);
        EXPECT_EQ(s.pendingItemID, k.wantPending);
        EXPECT_EQ(s.sessionItemID, std::nullopt);
        EXPECT_EQ(s.targetIndex, -1);
        EXPECT_EQ(s.isEnabled, k.before.isEnabled);
        EXPECT_EQ(s.stage, k.before.stage);
    }
}

TEST(ImportViewerFocusModeStateTest, PendingFocusCarriesThroughNavigationIntoTheNextStep) {
    // The viewer's path: a focus key on a, a move to b, the host applies the
    // zoom on b, then the next key on b continues the cycle there.
    State s;
    ASSERT_EQ(s.advanceFocusCycle(a, false), Stage::subject);
    s.prepareNavigation(a, b);
    EXPECT_EQ(s.pendingItemID, b);
    EXPECT_EQ(s.stage, Stage::subject);
    s.sessionItemID = s.pendingItemID;
    s.pendingItemID.reset();
    EXPECT_TRUE(s.isFocused(b));
    EXPECT_EQ(s.advanceFocusCycle(b, false), Stage::detail);
}

TEST(ImportViewerFocusModeStateTest, RecordsDifferingInOneFieldAreUnequal) {
    const State base = focusedOn(a, Stage::subject, 0);
    const std::vector<std::pair<const char*, std::function<void(State&)>>> changes{
        {"isEnabled", [](State& s) { s.isEnabled = false; }},
        {"sessionItemID", [](State& s) { s.sessionItemID = b; }},
        {"targetIndex", [](State& s) { s.targetIndex = 1; }},
        {"stage", [](State& s) { s.stage = Stage::detail; }},
        {"pendingItemID", [](State& s) { s.pendingItemID = c; }},
    };
    for (const auto& [field, change] : changes) {
        SCOPED_TRACE(field);
        State other = base;
        change(other);
        EXPECT_NE(other, base);
    }
    EXPECT_EQ(State(base), base);
}

}  // namespace
}  // namespace import_viewer_focus_mode_state_test
}  // namespace kelvora
