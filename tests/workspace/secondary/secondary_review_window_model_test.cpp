// The detached review window's model over a fake scanner: the burst
// inspector's keys and selection, its culling, the display list, the loupe's
// reset and the compare panes; and the window's frame text and placement.
#include <gtest/gtest.h>

#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "workspace/secondary/secondary_review_frame.h"
#include "workspace/secondary/secondary_review_window_model.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"

namespace kelvora::testing {
namespace secondary_review_window_model_test {
namespace {

using Mode = ImportSecondaryReviewMode;
using Focus = ImportSecondaryBurstFocusMode;
using Path = std::filesystem::path;

// The ch helper wraps a character key. ctrl sets the command flag, so the "Ctrl+p" case below is a
// command-modified key.
DoviKey ch(const char* text) { return DoviKey::character(text); }
ModifierFlags shift() { return {.shift = true}; }
ModifierFlags ctrl() { return {.command = true}; }

// Builds the model over the fixture's scanner and store and a context owned by the test, so a test
// can write the context directly and watch what the model does.
class SecondaryReviewWindowModelTest : public WorkspaceFixture {
protected:
    ImportSecondaryReviewContext context;
    std::vector<std::string> calls;
    std::unique_ptr<SecondaryReviewWindowModel> model;

    void SetUp() override {
        SecondaryReviewActions actions;
        // Each photo callback appends "<name> <stem>", for example "open b-9". The call order can
        // then be compared as one list of strings.
        const auto record = [this](const char* name) {
            return [this, name](const Path& id) { calls.push_back(std::string(name) + " " + id.stem().string()); };
        };
        actions.onKeeperMarked = record("marked");
        actions.onKeeperCleared = record("cleared");
        actions.onSelectPhoto = record("select");
        actions.onOpenBurstPhoto = record("open");
        // Burst-wide actions take no photo, so only their name is recorded.
        actions.onMarkSuggestedKeepers = [this] { calls.push_back("markSuggested"); };
        actions.onToggleNotPrioritized = [this] { calls.push_back("toggleLeftOut"); };
        model = std::make_unique<SecondaryReviewWindowModel>(context, scanner, store, std::move(actions));
    }

    // Makes `count` photos. As the expected values show, their stems read name-index, such as
    // "b-0".
    static std::vector<ImportMediaItem> shots(const std::string& name, int count) {
        return test::photos(name, count, test::utc(2026, 3, 10, 12, 0), 0.5);
    }
    // A burst inspected with `primary` and `leftOut` photos, written as a sync writes it.
    void inspect(const std::string& burstID, std::vector<ImportMediaItem> primary,
                 std::vector<ImportMediaItem> leftOut = {}, bool leftOutIsVisible = true) {
        ImportSecondaryBurstReviewSnapshot snapshot;
        snapshot.burstID = burstID;
        snapshot.primaryItemSnapshots = std::move(primary);
        snapshot.leftOutItemSnapshots = std::move(leftOut);
        snapshot.leftOutIsVisible = leftOutIsVisible;
        context.setInspectedBurstID(burstID);
        context.setBurstReviewSnapshot(std::move(snapshot));
        context.raiseRevision();
    }
    static std::vector<std::string> names(const std::vector<ImportMediaItem>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.id.stem().string());
        return out;
    }
    std::string selectedName() const {
        const auto selected = model->burstInspectorSelectedItem();
        // Reports "none" when nothing is selected, so an empty selection can be compared as a
        // string.
        return selected ? selected->id.stem().string() : "none";
    }
};

// An empty command is what every unhandled key gives. The command or option modifier gives
// nothing. Shift is accepted only for focus (step -1), mark suggested, and the pick key when it is
// "*". Up and down step by 4 and left and right by 1. Keys 0 to 5 clear or rate, while 6, escape
// and return do nothing.
TEST(SecondaryReviewWindowModelKeys, KeyTableRowsInOrder) {
    using A = SecondaryBurstKeyAction;
    const ImportKeyShortcuts defaults;  // pick "p", focus "e", left-out "l", mark suggested "*"
    ImportKeyShortcuts starPick;
    // Moving pick to "*" makes it clash with the default mark-suggested key, so that key moves to
    // "k". The Shift+"*" case then reads as a pick.
    starPick.pick = "*";
    starPick.markSuggestedKeepers = "k";
    struct Case {
        const char* name;
        std::optional<DoviKey> key;
        ModifierFlags modifiers;
        const ImportKeyShortcuts& shortcuts;
        SecondaryBurstKeyCommand expected;
    } cases[] = {
        {"no key", std::nullopt, {}, defaults, {}},
        {"Ctrl+p", ch("p"), ctrl(), defaults, {}},
        {"Alt+right", DoviKey::right(), {.option = true}, defaults, {}},
        {"focus", ch("e"), {}, defaults, {A::stepFocusMode, 1, true}},
        {"Shift+focus", ch("e"), shift(), defaults, {A::stepFocusMode, -1, true}},
        {"Shift+mark suggested", ch("*"), shift(), defaults, {A::markSuggestedKeepers, 0, true}},
        {"left-out", ch("l"), {}, defaults, {A::toggleNotPrioritized, 0, true}},
        {"Shift+3", ch("3"), shift(), defaults, {}},
        {"Shift+right", DoviKey::right(), shift(), defaults, {}},
        {"Shift+pick letter", ch("p"), shift(), defaults, {}},
        {"Shift+pick star", ch("*"), shift(), starPick, {A::pick, 0, true}},
        {"pick star", ch("*"), {}, starPick, {A::pick, 0, true}},
        {"left", DoviKey::left(), {}, defaults, {A::move, -1, true}},
        {"right", DoviKey::right(), {}, defaults, {A::move, 1, true}},
        {"up", DoviKey::up(), {}, defaults, {A::move, -4, true}},
        {"down", DoviKey::down(), {}, defaults, {A::move, 4, true}},
        {"0", ch("0"), {}, defaults, {A::clear, 0, true}},
        {"5", ch("5"), {}, defaults, {A::rate, 5, true}},
        {"6", ch("6"), {}, defaults, {}},
        {"pick", ch("p"), {}, defaults, {A::pick, 0, true}},
        {"escape", DoviKey::escape(), {}, defaults, {}},
        {"return", DoviKey::returnKey(), {}, defaults, {}},
        {"other", ch("x"), {}, defaults, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(secondaryBurstInspectorKeyCommand(c.key, c.modifiers, c.shortcuts), c.expected);
    }
}

// Moves are clamped to the ten photos. From 8, down (+4) would reach 12 but stops at b-9. From 1,
// up (-4) stops at b-0. With nothing selected, right lands on b-1, as if the move started from
// index 0. From 2, down reaches b-6.
TEST_F(SecondaryReviewWindowModelTest, ArrowsMoveTheSelectionClampedAndOpenThePhotoInTheWorkspace) {
    const auto ten = shots("b", 10);
    scanner.setItems(ten);
    inspect("burst", ten);
    struct Case {
        std::optional<int> selected;  // none: nothing stored
        DoviKey key;
        const char* expected;
    } cases[] = {
        {8, DoviKey::down(), "b-9"},
        {1, DoviKey::up(), "b-0"},
        {std::nullopt, DoviKey::right(), "b-1"},
        {0, DoviKey::left(), "b-0"},
        {2, DoviKey::down(), "b-6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.description() + " from " + (c.selected ? std::to_string(*c.selected) : "none"));
        // Resetting before each case makes the "none" case really start with nothing selected.
        model->resetBurstInspectorSelection();
        if (c.selected) model->selectBurstInspectorItem(ten[*c.selected], false);
        // The calls are cleared after selecting, so only the key's own "open" callback is checked.
        calls.clear();
        EXPECT_TRUE(model->handleKey(c.key, {}));
        EXPECT_EQ(selectedName(), c.expected);
        EXPECT_EQ(context.selectedItemID()->stem().string(), c.expected) << "the window follows its own choice";
        EXPECT_EQ(calls, std::vector<std::string>{std::string("open ") + c.expected});
    }
}

// The cases trace the cycle normal → head → eye → sheet → normal. Shift walks it backward, from
// normal to sheet and from eye to head.
TEST_F(SecondaryReviewWindowModelTest, FocusKeyStepsTheCropModeAndShiftStepsBack) {
    struct Case {
        Focus from;
        ModifierFlags modifiers;
        Focus to;
    } cases[] = {{Focus::normal, {}, Focus::head},  {Focus::normal, shift(), Focus::sheet},
                 {Focus::sheet, {}, Focus::normal}, {Focus::eye, shift(), Focus::head}};
    for (const auto& c : cases) {
        context.setBurstInspectorFocusMode(c.from);
        EXPECT_TRUE(model->handleKey(ch("e"), c.modifiers));
        EXPECT_EQ(context.burstInspectorFocusMode(), c.to) << toRawValue(c.from);
    }
}

TEST_F(SecondaryReviewWindowModelTest, KeysAreConsumedOnlyInTheBurstInspectorAndDoNothingWithoutPhotos) {
    // With no photos inspected, a rating key is still consumed but marks nothing. Shift+"*" runs
    // only the burst-wide callback.
    EXPECT_TRUE(model->handleKey(ch("3"), {})) << "a rating with no photos is consumed";
    EXPECT_TRUE(model->handleKey(ch("*"), shift()));
    EXPECT_EQ(calls, std::vector<std::string>{"markSuggested"}) << "only the burst-wide action ran";

    const auto three = shots("c", 3);
    scanner.setItems(three);
    inspect("burst", three);
    // Outside the burst inspector, none of these keys is consumed. The rating and the focus mode
    // stay at their defaults afterward.
    for (const Mode mode : {Mode::loupe, Mode::compare, Mode::focusSheet}) {
        context.setMode(mode);
        for (const auto& key : {ch("3"), DoviKey::right(), ch("e"), ch("l")})
            EXPECT_FALSE(model->handleKey(key, {})) << toString(mode) << " " << key.description();
    }
    EXPECT_EQ(scanner.items()[0].rating, 0);
    EXPECT_EQ(context.burstInspectorFocusMode(), Focus::normal);
}

// The photo "lost" is only in the snapshot and not in the scanner.
TEST_F(SecondaryReviewWindowModelTest, CullingGoesToTheScannerThenTheCallbacksEvenForALostPhoto) {
    auto held = shots("d", 2);
    const auto lost = test::photo("lost", std::nullopt);
    scanner.setItems(held);
    inspect("burst", {held[0], held[1], lost});

    // With nothing chosen, the keys act on the first photo, d-0. A pick and a rating each report
    // "marked", and 0 clears every mark and reports "cleared".
    EXPECT_TRUE(model->handleKey(ch("3"), {}));
    EXPECT_EQ(scanner.items()[0].rating, 3);
    EXPECT_EQ(context.selectedItemSnapshot()->rating, 3) << "the new copy is followed";
    EXPECT_TRUE(model->handleKey(ch("p"), {}));
    EXPECT_TRUE(scanner.items()[0].isPicked);
    EXPECT_TRUE(model->handleKey(ch("0"), {}));
    EXPECT_EQ(scanner.items()[0].marks(), CullingMarks{});
    EXPECT_EQ(calls, (std::vector<std::string>{"marked d-0", "marked d-0", "cleared d-0"}));

    calls.clear();
    model->selectBurstInspectorItem(lost, false);
    const auto before = scanner.items();
    // For a photo the scanner doesn't hold, the scanner items stay the same, but each culling key
    // still reports "marked".
    EXPECT_TRUE(model->handleKey(ch("p"), {}));
    EXPECT_TRUE(model->handleKey(ch("4"), {}));
    EXPECT_EQ(scanner.items(), before);
    EXPECT_EQ(calls, (std::vector<std::string>{"marked lost", "marked lost"}));
    EXPECT_EQ(selectedName(), "lost") << "shown from its snapshot";
}

// Primary photos come first and left-out photos after them. A repeat keeps its first place, so e-0
// is not shown again among the left-out photos. Hidden left-out photos are dropped, and a repeated
// left-out photo appears once.
TEST_F(SecondaryReviewWindowModelTest, DisplayListShowsEachPhotoOnceAtItsPrimaryPlace) {
    const auto all = shots("e", 5);
    scanner.setItems(all);
    struct Case {
        const char* name;
        std::vector<ImportMediaItem> primary, leftOut;
        bool leftOutIsVisible;
        std::vector<std::string> expected;
    } cases[] = {
        {"repeat", {all[0], all[1]}, {all[2], all[0], all[3]}, true, {"e-0", "e-1", "e-2", "e-3"}},
        {"hidden", {all[0], all[1]}, {all[2]}, false, {"e-0", "e-1"}},
        {"left-out only", {}, {all[4], all[4]}, true, {"e-4"}},
    };
    for (const auto& c : cases) {
        inspect(c.name, c.primary, c.leftOut, c.leftOutIsVisible);
        EXPECT_EQ(names(model->burstReviewDisplayItems()), c.expected) << c.name;
    }

    // Without snapshot photos, the inspected burst's ranked photos.
    context.setInspectedBurstSnapshot(ImportBurstSummarizer::summary(0, all, {}));
    inspect("empty", {}, {});
    EXPECT_EQ(names(model->burstReviewDisplayItems()), names(all));
}

TEST_F(SecondaryReviewWindowModelTest, ABurstChangeResetsTheSelectionToItsFirstPhoto) {
    const auto first = shots("f", 4);
    const auto second = shots("g", 3);
    auto both = first;
    both.insert(both.end(), second.begin(), second.end());
    scanner.setItems(both);
    inspect("first", first);
    model->selectBurstInspectorItem(first[2], false);
    context.setBurstInspectorSelectedMomentID("moment");

    // The same burst is inspected again, so the selection f-2 stays.
    inspect("first", first);
    EXPECT_EQ(selectedName(), "f-2") << "the same burst keeps it";

    // A different burst resets the selection to its first photo, updates the context's selected
    // ID, and clears the stored moment ID.
    inspect("second", second);
    EXPECT_EQ(selectedName(), "g-0");
    EXPECT_EQ(model->burstInspectorSelectedItemID(), second[0].id);
    EXPECT_EQ(context.selectedItemID()->stem(), "g-0");
    EXPECT_FALSE(context.burstInspectorSelectedMomentID());
}

TEST_F(SecondaryReviewWindowModelTest, ANewlyFollowedPhotoOpensTheLoupeFitted) {
    const auto two = shots("h", 2);
    context.setSelectedItemID(two[0].id);
    model->setLoupeZoomPreset(PhotoZoomPreset::twoHundred);
    model->setLoupeTransform({.preset = PhotoZoomPreset::twoHundred, .center = {0.3, 0.7}});
    ASSERT_TRUE(model->loupeCommand());

    context.setSelectedItemID(two[0].id);
    EXPECT_EQ(model->loupeTransform().preset, PhotoZoomPreset::twoHundred) << "the same photo keeps its zoom";

    // A newly selected ID resets the loupe to the fit transform and drops its pending command.
    context.setSelectedItemID(two[1].id);
    EXPECT_EQ(model->loupeTransform(), secondaryFitTransform());
    EXPECT_FALSE(model->loupeCommand());

    // With following turned off, a change of selection leaves the current command in place.
    context.setFollowsSelection(false);
    model->setLoupeZoomPreset(PhotoZoomPreset::hundred);
    const auto command = model->loupeCommand();
    context.setSelectedItemID(two[0].id);
    EXPECT_EQ(model->loupeCommand(), command) << "not following: the zoom stays";

    // Two presses of the same zoom button are two distinct commands.
    model->setLoupeZoomPreset(PhotoZoomPreset::hundred);
    // Pressing the same preset twice gives a new command id each time, so the second press is not
    // mistaken for the first.
    EXPECT_NE(model->loupeCommand()->id, command->id);
}

TEST_F(SecondaryReviewWindowModelTest, ComparePanesAreBoundByIndexAndActivatingOneSelectsItsPhoto) {
    const auto three = shots("i", 3);
    // Three compare panes, indexed 0 to 2. The writes at index 3 and index 5 fall outside them and
    // are dropped. Reads outside also give the fit transform or no command.
    context.setCompareItemSnapshots(three);
    const PhotoViewportTransform zoomed{.preset = PhotoZoomPreset::hundred, .center = {0.2, 0.2}};
    model->setCompareTransform(1, zoomed);
    model->setCompareTransform(3, zoomed);
    model->setCompareCommand(5, PhotoViewportCommand{});
    EXPECT_EQ(model->compareTransform(1), zoomed);
    EXPECT_EQ(model->compareTransform(0), secondaryFitTransform());
    EXPECT_EQ(model->compareTransform(3), secondaryFitTransform()) << "a write outside the panes is lost";
    EXPECT_FALSE(model->compareCommand(5));

    // Activating a pane records its index and selects that pane's photo through onSelectPhoto.
    model->activateComparePane(2);
    EXPECT_EQ(model->compareActiveIndex(), 2u);
    EXPECT_EQ(calls, std::vector<std::string>{"select i-2"});
    // Panes 0 and 2 are titled "A" and "C", while index 3 is titled "4".
    EXPECT_EQ(SecondaryReviewWindowModel::comparePaneTitle(0) + SecondaryReviewWindowModel::comparePaneTitle(2) +
                  SecondaryReviewWindowModel::comparePaneTitle(3),
              "AC4");
}

TEST_F(SecondaryReviewWindowModelTest, AFocusCardOpensItsPhotoInTheLoupeAndPicksThroughTheScanner) {
    const auto two = shots("j", 2);
    scanner.setItems(two);
    context.setFocusItemSnapshots(two);
    context.setMode(Mode::focusSheet);
    // Inspecting a focus card switches the window to the loupe and selects that photo. Picking
    // marks the photo in the scanner and then reports "marked".
    model->inspectFocusPhoto(two[1]);
    EXPECT_EQ(context.mode(), Mode::loupe);
    EXPECT_EQ(context.selectedItemID(), two[1].id);
    model->pickFocusPhoto(two[0]);
    EXPECT_TRUE(scanner.items()[0].isPicked);
    EXPECT_EQ(calls, (std::vector<std::string>{"select j-1", "marked j-0"}));
}

// ------------------------------------------------------------------ frame

TEST(SecondaryReviewFrame, TextRoundTripsAndAnythingElseIsNoFrame) {
    const SecondaryReviewRect frame{-120, 40, 1200, 800};
    // The format is exactly "{{x, y}, {w, h}}", with a comma and a space. Parsing accepts only
    // that form, and a negative origin such as -120 is allowed. NaN, a zero width, a negative
    // height, a fractional origin, trailing text, an oversized number and missing spaces all parse
    // to no frame.
    EXPECT_EQ(secondaryReviewFrameText(frame), "{{-120, 40}, {1200, 800}}");
    EXPECT_EQ(parseSecondaryReviewFrame(secondaryReviewFrameText(frame)), frame);
    for (const char* text : {"", "garbage", "{{nan, 0}, {900, 620}}", "{{0, 0}, {NaN, 620}}", "{{0, 0}, {0, 620}}",
                             "{{0, 0}, {900, -1}}", "{{1.5, 0}, {900, 620}}", "{{0, 0}, {900, 620}} ",
                             "{{99999999999, 0}, {900, 620}}", "{{0,0},{900,620}}"})
        EXPECT_FALSE(parseSecondaryReviewFrame(text)) << text;
}

// onSecond is centred on the second screen: x = 1920 + (2560 − 1200) / 2 = 2600 and y = (1410 −
// 800) / 2 = 305. onPrimary is centred on the first screen: x = (1920 − 1200) / 2 = 360 and y =
// (1050 − 800) / 2 = 125.
TEST(SecondaryReviewFrame, PlacementKeepsAFrameOnAScreenElseCentresOnThePreferredScreen) {
    const std::vector<SecondaryReviewRect> two{{0, 0, 1920, 1050}, {1920, 0, 2560, 1410}};
    const std::vector<SecondaryReviewRect> one{{0, 0, 1920, 1050}};
    const std::vector<SecondaryReviewRect> small{{0, 0, 1000, 700}};
    const SecondaryReviewRect onSecond{2600, 305, 1200, 800};
    const SecondaryReviewRect onPrimary{360, 125, 1200, 800};
    struct Case {
        const char* stored;
        bool prefersSecond;
        const std::vector<SecondaryReviewRect>& screens;
        SecondaryReviewRect expected;
    } cases[] = {
        {"{{100, 50}, {900, 620}}", true, two, {100, 50, 900, 620}},
        {"{{1900, -300}, {900, 620}}", false, two, {1900, -300, 900, 620}},  // partly on a screen
        {"garbage", true, two, onSecond},
        {"{{nan, 0}, {900, 620}}", true, two, onSecond},
        {"{{0, 0}, {0, 0}}", true, two, onSecond},
        {"{{9000, 9000}, {900, 620}}", true, two, onSecond},
        {"{{9000, 9000}, {900, 620}}", false, two, onPrimary},
        {"", true, one, onPrimary},
        {"", true, small, {0, 0, 1000, 700}},
        {"", true, {}, {0, 0, 1200, 800}},
    };
    // A stored frame is kept if any part of it lies on a screen. A bad or off-screen frame is
    // centred on the preferred screen, or on the main screen when there is only one. On a 1000 by
    // 700 screen the window shrinks to the whole screen, and with no screens it gets 1200 by 800
    // at the origin.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + (c.prefersSecond ? " second" : " main"));
        EXPECT_EQ(secondaryReviewPlacement(c.stored, c.prefersSecond, c.screens), c.expected);
    }
    // A frame on the second screen is titled "Second display". A frame on the first screen, or on
    // no screen at all, is titled "Main display".
    EXPECT_EQ(secondaryReviewPlacementTitle(onSecond, two), "Second display");
    EXPECT_EQ(secondaryReviewPlacementTitle(onPrimary, two), "Main display");
    EXPECT_EQ(secondaryReviewPlacementTitle({9000, 9000, 10, 10}, two), "Main display");
}

}  // namespace
}  // namespace secondary_review_window_model_test
}  // namespace kelvora::testing
