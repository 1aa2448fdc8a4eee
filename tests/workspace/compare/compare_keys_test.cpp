/*
 * Checks the compare screen's key mapping. compareKeyDown turns a key, the held modifiers, the
 * pick shortcut and the photo count into a CompareKeyCommand. compareFocusedKeyPress maps a key
 * alone, with no modifiers or pane count. A default-constructed CompareKeyCommand is the answer
 * for a key that is not consumed, and each table row is reported by its name.
 */
#include <gtest/gtest.h>

#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "workspace/compare/compare_keys.h"

namespace kelvora {
namespace compare_keys_test {
namespace {

using A = CompareKeyAction;

// Each letter of `held` sets one flag: 's' shift, 'C' command, 'A' option, 'M' control. Other
// characters are ignored, and "" holds nothing.
ModifierFlags mods(const char* held) {
    ModifierFlags m;
    for (const char* c = held; *c; ++c) {
        if (*c == 's') m.shift = true;
        if (*c == 'C') m.command = true;  // Ctrl
        if (*c == 'A') m.option = true;   // Alt
        if (*c == 'M') m.control = true;  // Meta
    }
    return m;
}

DoviKey ch(const char* text) { return DoviKey::character(text); }

TEST(CompareKeys, KeyDownTable) {
    struct Case {
        const char* name;
        std::optional<DoviKey> key;
        const char* held;
        std::string pickKey;
        std::size_t photos;
        CompareKeyCommand want;
    };
    // `yes` builds a consumed command whose value defaults to 0. `no` is the default command that
    // lets the key pass.
    const auto yes = [](A action, int value = 0) { return CompareKeyCommand{action, value, true}; };
    const CompareKeyCommand no{};
    // Pane letters map to indexes (a 0, b 1, c 2), and c only counts with three photos. A pick key
    // that is itself a pane letter or z takes that meaning rather than marking the keeper. A
    // two-letter pick key matches nothing.
    const std::vector<Case> cases{
        {"escape closes", DoviKey::escape(), "", "p", 2, yes(A::close)},
        {"return with shift closes", DoviKey::returnKey(), "s", "p", 2, yes(A::close)},
        {"ctrl+tab moves on", DoviKey::tab(), "C", "p", 3, yes(A::activateNextPane)},
        {"tab alone passes", DoviKey::tab(), "", "p", 3, no},
        {"ctrl+shift+tab passes", DoviKey::tab(), "Cs", "p", 3, no},
        {"alt+tab belongs to the window manager", DoviKey::tab(), "A", "p", 3, no},
        {"arrows pass", DoviKey::left(), "", "p", 2, no},
        {"no key passes", std::nullopt, "", "p", 2, no},
        {"z with ctrl toggles zoom", ch("z"), "C", "p", 2, yes(A::toggleZoom)},
        {"alt+b activates", ch("b"), "A", "p", 2, yes(A::activatePane, 1)},
        {"b picks", ch("b"), "", "p", 2, yes(A::pickPane, 1)},
        {"alt+c with two photos passes", ch("c"), "A", "p", 2, no},
        {"c with two photos passes", ch("c"), "", "p", 2, no},
        {"c with three photos picks", ch("c"), "", "p", 3, yes(A::pickPane, 2)},
        {"0 clears", ch("0"), "C", "p", 2, yes(A::clearKeeperState)},
        {"ctrl+3 rates", ch("3"), "C", "p", 2, yes(A::setRating, 3)},
        {"6 is no rating", ch("6"), "", "p", 2, no},
        {"pick key picks the active photo", ch("p"), "", "p", 2, yes(A::markActiveKeeper)},
        {"shift+pick key passes", ch("p"), "s", "p", 2, no},
        {"two-letter pick key never matches", ch("p"), "", "pp", 2, no},
        {"pick key a is a pane pick", ch("a"), "", "a", 2, yes(A::pickPane, 0)},
        {"pick key z toggles zoom", ch("z"), "", "z", 2, yes(A::toggleZoom)},
        {"anything else passes", ch("x"), "", "p", 2, no},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compareKeyDown(c.key, mods(c.held), c.pickKey, c.photos), c.want);
    }
}

// Without a pane count, "c" still picks pane 2. "p" passes because no pick key is given here.
TEST(CompareKeys, FocusedFallbackIgnoresModifiersAndPaneCount) {
    const auto yes = [](A action, int value = 0) { return CompareKeyCommand{action, value, true}; };
    EXPECT_EQ(compareFocusedKeyPress(DoviKey::returnKey()), yes(A::close));
    EXPECT_EQ(compareFocusedKeyPress(ch("z")), yes(A::toggleZoom));
    EXPECT_EQ(compareFocusedKeyPress(ch("0")), yes(A::clearKeeperState));
    EXPECT_EQ(compareFocusedKeyPress(ch("5")), yes(A::setRating, 5));
    EXPECT_EQ(compareFocusedKeyPress(ch("c")), yes(A::pickPane, 2));
    EXPECT_EQ(compareFocusedKeyPress(ch("p")), CompareKeyCommand{});
    EXPECT_EQ(compareFocusedKeyPress(DoviKey::tab()), CompareKeyCommand{});
}

}  // namespace
}  // namespace compare_keys_test
}  // namespace kelvora
