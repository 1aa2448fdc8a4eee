// The key table: every row through the pure row choice, the order of the
// rows where keys collide, the shortcut normalisation and the column step.
#include <gtest/gtest.h>

#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "engine/core/selvane_settings.h"
#include "workspace/culling/key_table.h"

namespace kelvora {
namespace import_key_table_test {
namespace {

using Action = ImportKeyAction;

// Plain inputs to the row choice. The defaults describe the common case: no opened burst, photo
// review, bursts in scope, photos present, no split, no focused card, a current photo, four
// columns and default shortcuts. Each case states only what it changes.
struct Facts {
    bool opened = false;
    bool bestShots = false;
    bool scopedBursts = true;
    bool scannerItems = true;
    bool split = false;
    bool focusedCard = false;
    bool selectedItem = true;
    // With four columns, vertical moves step by 4 and -4, which tells them apart from the ±1
    // horizontal steps.
    std::int64_t columns = 4;
    ImportKeyShortcuts shortcuts{};
};

// One expectation: the row number and action, plus the step and rating, which stay 0 for rows that
// carry neither.
struct KeyCase {
    const char* name;
    std::optional<DoviKey> key;
    ModifierFlags modifiers;
    Facts facts;
    int row;
    Action action;
    std::int64_t step = 0;
    std::int64_t rating = 0;
};

// Lets gtest print a failing parameter by its name rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const KeyCase& c) { return out << c.name; }

// opened and bestShots are plain values, while the other facts are callables that the row choice
// may skip. Each lambda holds its own copy of f, so the state stays valid after the Facts argument
// is gone.
ImportKeyState stateOf(const Facts& f) {
    return {.shortcuts = f.shortcuts,
            .opened = f.opened,
            .bestShots = f.bestShots,
            .columns = [f] { return f.columns; },
            .hasScopedReviewBursts = [f] { return f.scopedBursts; },
            .hasScannerItems = [f] { return f.scannerItems; },
            .showsOpenedBurstSplit = [f] { return f.split; },
            .hasFocusedBestShotCandidate = [f] { return f.focusedCard; },
            .hasSelectedItem = [f] { return f.selectedItem; }};
}

DoviKey ch(const char* text) { return DoviKey::character(text); }
// Single-modifier sets: the case names read command as Ctrl and control as Meta.
constexpr ModifierFlags none{};
constexpr ModifierFlags shift{.shift = true};
constexpr ModifierFlags command{.command = true};
constexpr ModifierFlags option{.option = true};
constexpr ModifierFlags control{.control = true};

// Shorthands for the two most common states: a burst open, and the Best Shots surface.
Facts opened() { return {.opened = true}; }
Facts bestShots() { return {.bestShots = true}; }
// The captureless lambdas in the cases convert to this function pointer; the edit is applied to
// the default shortcuts, optionally with a burst open.
Facts withShortcuts(void (*edit)(ImportKeyShortcuts&), bool isOpened = false) {
    Facts f{.opened = isOpened};
    edit(f.shortcuts);
    return f;
}

// Rows whose action is "nothing" are consumed only for 17 (no current photo) .
bool consumedRow(int row) { return !(row == 1 || row == 4 || row == 5 || row == 11 || row == 21 || row == 24 || row == 31); }

class ImportKeyTableTest : public ::testing::TestWithParam<KeyCase> {};

// Besides row, action, step and rating, consumption is checked against consumedRow, so whether a
// key is consumed depends only on its row number and never on the case.
TEST_P(ImportKeyTableTest, KeyFallsUnderItsRow) {
    const auto& c = GetParam();
    const auto row = importKeyRow(c.key, c.modifiers, stateOf(c.facts));
    EXPECT_EQ(row.number, c.row);
    EXPECT_EQ(row.action, c.action);
    EXPECT_EQ(row.step, c.step);
    EXPECT_EQ(row.rating, c.rating);
    EXPECT_EQ(row.consumed, consumedRow(c.row));
}

// Row order settles overlaps. For example, Return on Best Shots with no focused card skips 16,
// passes 17 because there is a current photo, and lands on 18. Up with both a burst open and Best
// Shots stops at 28 before reaching 29. Down with one column gives step 1 at row 30.
INSTANTIATE_TEST_SUITE_P(
    Rows, ImportKeyTableTest,
    ::testing::Values(
        KeyCase{"1 no key", std::nullopt, none, {}, 1, Action::none},
        KeyCase{"1 no key with a burst open and Alt", std::nullopt, option, opened(), 1, Action::none},
        KeyCase{"2 star with a burst open", ch("*"), none, opened(), 2, Action::keepOpenedBurstShortlist},
        KeyCase{"2 star with Shift", ch("*"), shift, opened(), 2, Action::keepOpenedBurstShortlist},
        KeyCase{"star without a burst goes down the table", ch("*"), none, {}, 31, Action::none},
        KeyCase{"3 Alt+3 with a burst", ch("3"), option, opened(), 3, Action::compareTopOfOpenedBurst},
        KeyCase{"3 Alt+Shift+3 with a burst", ch("3"), {.shift = true, .option = true}, opened(), 3,
                Action::compareTopOfOpenedBurst},
        KeyCase{"4 Alt+x with a burst", ch("x"), option, opened(), 4, Action::none},
        KeyCase{"4 Alt+star with a burst", ch("*"), option, opened(), 4, Action::none},
        KeyCase{"5 Alt+3 without a burst", ch("3"), option, {}, 5, Action::none},
        KeyCase{"5 Ctrl+Alt+3 with a burst", ch("3"), {.command = true, .option = true}, opened(), 5, Action::none},
        KeyCase{"5 Ctrl+C", ch("c"), command, {}, 5, Action::none},
        KeyCase{"5 Meta+Z", ch("z"), control, {}, 5, Action::none},
        KeyCase{"5 Ctrl+Right", DoviKey::right(), command, {}, 5, Action::none},
        KeyCase{"6 Shift+E", ch("e"), shift, {}, 6, Action::cyclePrimaryPhotoFocusMode},
        KeyCase{"7 Shift+Left on Best Shots", DoviKey::left(), shift, bestShots(), 7, Action::moveBestShotsFocus, -1},
        KeyCase{"8 Shift+Right", DoviKey::right(), shift, {}, 8, Action::extendPhotoSelection, 1},
        KeyCase{"9 Shift+Up on Best Shots", DoviKey::up(), shift, bestShots(), 9, Action::moveBestShotsFocus, -4},
        KeyCase{"10 Shift+Down", DoviKey::down(), shift, {}, 10, Action::extendPhotoSelection, 4},
        KeyCase{"10 Shift+Down with a burst open", DoviKey::down(), shift, opened(), 10, Action::extendPhotoSelection, 4},
        KeyCase{"11 g with no bursts in scope", ch("g"), none, Facts{.scopedBursts = false}, 11, Action::none},
        KeyCase{"12 g", ch("g"), none, {}, 12, Action::toggleReviewSurface},
        KeyCase{"Shift+G passes", ch("g"), shift, {}, 31, Action::none},
        KeyCase{"13 zero", ch("0"), none, {}, 13, Action::clearCurrentDecision},
        KeyCase{"13 zero with no current photo", ch("0"), none, Facts{.selectedItem = false}, 13,
                Action::clearCurrentDecision},
        KeyCase{"14 one", ch("1"), none, {}, 14, Action::setRatingAndAdvance, 0, 1},
        KeyCase{"14 five with Shift", ch("5"), shift, {}, 14, Action::setRatingAndAdvance, 0, 5},
        KeyCase{"six is no rating", ch("6"), none, {}, 31, Action::none},
        KeyCase{"15 p", ch("p"), none, {}, 15, Action::togglePickSelected},
        KeyCase{"15 Shift+P", ch("p"), shift, {}, 15, Action::togglePickSelected},
        KeyCase{"16 Return on a focused card", DoviKey::returnKey(), none, Facts{.bestShots = true, .focusedCard = true},
                16, Action::openFocusedBestShotCandidate},
        KeyCase{"Return on Best Shots with no cards falls back to the photo", DoviKey::returnKey(), none, bestShots(),
                18, Action::showSelectedPhoto},
        KeyCase{"17 Return with no current photo", DoviKey::returnKey(), none, Facts{.selectedItem = false}, 17,
                Action::none},
        KeyCase{"18 Return", DoviKey::returnKey(), none, {}, 18, Action::showSelectedPhoto},
        KeyCase{"18 Shift+Return", DoviKey::returnKey(), shift, {}, 18, Action::showSelectedPhoto},
        KeyCase{"19 z", ch("z"), none, {}, 19, Action::togglePrimaryPhotoZoom},
        KeyCase{"20 o", ch("o"), none, {}, 20, Action::togglePrimaryAIIndicators},
        KeyCase{"21 c with no photos", ch("c"), none, Facts{.scannerItems = false}, 21, Action::none},
        KeyCase{"22 c", ch("c"), none, {}, 22, Action::compareSelectedPair},
        KeyCase{"23 l with the split shown", ch("l"), none, Facts{.split = true}, 23, Action::toggleOpenedBurstLeftOut},
        KeyCase{"24 l without the split", ch("l"), none, {}, 24, Action::none},
        KeyCase{"25 e", ch("e"), none, {}, 25, Action::cyclePhotoThumbnailReviewMode},
        KeyCase{"26 Left on Best Shots", DoviKey::left(), none, bestShots(), 26, Action::moveBestShotsFocus, -1},
        KeyCase{"27 Right", DoviKey::right(), none, {}, 27, Action::moveSelection, 1},
        KeyCase{"27 Left with a burst open", DoviKey::left(), none, opened(), 27, Action::moveSelection, -1},
        KeyCase{"28 Down on Best Shots", DoviKey::down(), none, bestShots(), 28, Action::moveBestShotsFocus, 4},
        KeyCase{"28 Best Shots wins over an opened burst", DoviKey::up(), none, Facts{.opened = true, .bestShots = true},
                28, Action::moveBestShotsFocus, -4},
        KeyCase{"29 Down with a burst open", DoviKey::down(), none, opened(), 29, Action::moveOpenedBurst, 1},
        KeyCase{"29 Up with a burst open", DoviKey::up(), none, opened(), 29, Action::moveOpenedBurst, -1},
        KeyCase{"30 Up", DoviKey::up(), none, {}, 30, Action::moveSelection, -4},
        KeyCase{"30 Down with one column", DoviKey::down(), none, Facts{.columns = 1}, 30, Action::moveSelection, 1},
        KeyCase{"31 Escape", DoviKey::escape(), none, {}, 31, Action::none},
        KeyCase{"31 Tab", DoviKey::tab(), shift, {}, 31, Action::none},
        KeyCase{"31 q", ch("q"), none, {}, 31, Action::none},
        // Collisions: the first row wins.
        KeyCase{"pick set to z wins over zoom", ch("z"), none,
                withShortcuts([](ImportKeyShortcuts& s) { s.pick = "z"; }), 15, Action::togglePickSelected},
        KeyCase{"compare set to z never acts", ch("z"), none,
                withShortcuts([](ImportKeyShortcuts& s) { s.compare = "z"; }), 19, Action::togglePrimaryPhotoZoom},
        KeyCase{"not-prioritized set to o never acts", ch("o"), none,
                withShortcuts([](ImportKeyShortcuts& s) { s.toggleNotPrioritized = "o"; }), 20,
                Action::togglePrimaryAIIndicators},
        KeyCase{"focus set to o acts only with Shift", ch("o"), shift,
                withShortcuts([](ImportKeyShortcuts& s) { s.focus = "o"; }), 6, Action::cyclePrimaryPhotoFocusMode},
        KeyCase{"focus set to o without Shift is the indicators", ch("o"), none,
                withShortcuts([](ImportKeyShortcuts& s) { s.focus = "o"; }), 20, Action::togglePrimaryAIIndicators},
        KeyCase{"surface set to c hides compare", ch("c"), none,
                withShortcuts([](ImportKeyShortcuts& s) { s.toggleReviewSurface = "c"; }), 12,
                Action::toggleReviewSurface},
        KeyCase{"surface set to p with no bursts ends at row 11",
                ch("p"), none,
                [] {
                    // With no bursts in scope, p first meets the surface shortcut and ends at row
                    // 11 with no action and not consumed, before it could reach the pick row 15.
                    Facts f{.scopedBursts = false};
                    f.shortcuts.toggleReviewSurface = "p";
                    return f;
                }(),
                11, Action::none},
        KeyCase{"keepers set to z with a burst open", ch("z"), none,
                withShortcuts([](ImportKeyShortcuts& s) { s.markSuggestedKeepers = "z"; }, true), 2,
                Action::keepOpenedBurstShortlist},
        KeyCase{"keepers set to z without a burst is zoom", ch("z"), none,
                withShortcuts([](ImportKeyShortcuts& s) { s.markSuggestedKeepers = "z"; }), 19,
                Action::togglePrimaryPhotoZoom}));

// Stored shortcuts go through ImportKeyShortcuts::from: " P " becomes "p", "q" is kept, and " X "
// is kept exactly as stored.
TEST(ImportKeyShortcutsTest, StoredValuesAreNormalisedOrComparedUnchanged) {
    SelvaneSettings settings;
    settings.importShortcutPick = " P ";
    settings.importShortcutCompare = "q";
    settings.importShortcutFocus = " X ";
    const auto shortcuts = ImportKeyShortcuts::from(settings);
    EXPECT_EQ(shortcuts.pick, "p");
    EXPECT_EQ(shortcuts.compare, "q");
    EXPECT_EQ(shortcuts.focus, " X ");
    Facts facts;
    facts.shortcuts = shortcuts;
    EXPECT_EQ(importKeyRow(DoviKey::character("p"), none, stateOf(facts)).number, 15);
    // The compare shortcut moved to q, so q now reaches compare at row 22.
    EXPECT_EQ(importKeyRow(DoviKey::character("q"), none, stateOf(facts)).number, 22);
    // " X " trims to no valid key, so it stays as stored and matches no key.
    EXPECT_EQ(importKeyRow(DoviKey::character("x"), shift, stateOf(facts)).number, 31);
    EXPECT_EQ(importKeyRow(DoviKey::character("x"), none, stateOf(facts)).number, 31);
    // With default settings, the keepers shortcut is "*", the key that the star cases rely on.
    EXPECT_EQ(ImportKeyShortcuts::from(SelvaneSettings{}).markSuggestedKeepers, "*");
}

// The step is the number of thumbnails per grid row: 1000 with 100 gives 6, 1000 with 400 gives 2,
// and a zero width still gives 1, so a vertical move is never zero.
TEST(ImportKeyShortcutsTest, ColumnStepClampsTheThumbnailSize) {
    EXPECT_EQ(importKeyColumnStep(1000, 100), 6);
    EXPECT_EQ(importKeyColumnStep(1000, 400), 2);
    EXPECT_EQ(importKeyColumnStep(0, 190), 1);
}

// Every fact callable increments asked, so the count shows exactly which rows evaluated a costly
// fact.
TEST(ImportKeyShortcutsTest, CostlyFactsAreAskedOnlyByTheRowsThatNeedThem) {
    int asked = 0;
    ImportKeyState state{.shortcuts = {},
                         .opened = false,
                         .bestShots = false,
                         .columns = [&] { return ++asked, std::int64_t{3}; },
                         .hasScopedReviewBursts = [&] { return ++asked, true; },
                         .hasScannerItems = [&] { return ++asked, true; },
                         .showsOpenedBurstSplit = [&] { return ++asked, true; },
                         .hasFocusedBestShotCandidate = [&] { return ++asked, true; },
                         .hasSelectedItem = [&] { return ++asked, true; }};
    // Right and the digit 3 are settled by key and modifiers alone, so no fact is asked.
    EXPECT_EQ(importKeyRow(DoviKey::right(), none, state).number, 27);
    EXPECT_EQ(importKeyRow(ch("3"), none, state).number, 14);
    EXPECT_EQ(asked, 0);
    // Down with no burst open and not on Best Shots needs the column count: one call, and the step
    // equals the 3 it returned.
    EXPECT_EQ(importKeyRow(DoviKey::down(), none, state).step, 3);
    EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace import_key_table_test
}  // namespace kelvora
