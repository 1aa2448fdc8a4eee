/*
 * Checks how a Qt key event, given as key code, text and modifiers, maps to a DoviKey. A table
 * pins the named keys (escape, return, tab, arrows), the characters and the events that must map
 * to nothing, then the modifier filter and the character comparison are tested apart. Characters
 * come out lowercased whatever the modifiers: from the key code when the text is a control code or
 * composed, and from the text when the code is unknown. Dead keys, bare modifiers and control
 * texts with no letter behind them give no key.
 */
#include "engine/core/dovi_key.h"
#include "ui/kit/key_event_monitor.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kelvora {
namespace dovi_key_test {
namespace {

// One row: the Qt key code, the text the event carries, its modifiers, and the key expected, or
// nullopt when the event must produce none.
struct MappingCase {
    const char* name;
    int key;
    QString text;
    Qt::KeyboardModifiers modifiers;
    std::optional<DoviKey> expected;
};

TEST(DoviKeyTest, MappingTable) {
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // Keypad and Ctrl leave return as return, Key_Backtab with Shift still gives tab, and "alt+3"
    // gives "3" even when the text is a composed sign. With Key_unknown, the text is lowercased
    // without a locale, so "I" becomes "i" and "AB" becomes "ab".
    const MappingCase cases[] = {
        {"escape", Qt::Key_Escape, QStringLiteral("\x1b"), none, DoviKey::escape()},
        {"return", Qt::Key_Return, QStringLiteral("\r"), none, DoviKey::returnKey()},
        {"keypad enter", Qt::Key_Enter, QStringLiteral("\r"), Qt::KeypadModifier, DoviKey::returnKey()},
        {"ctrl+return", Qt::Key_Return, QStringLiteral("\r"), Qt::ControlModifier, DoviKey::returnKey()},
        {"tab", Qt::Key_Tab, QStringLiteral("\t"), none, DoviKey::tab()},
        {"shift+tab arrives as backtab", Qt::Key_Backtab, QString(), Qt::ShiftModifier, DoviKey::tab()},
        {"shift+left", Qt::Key_Left, QString(), Qt::ShiftModifier, DoviKey::left()},
        {"right", Qt::Key_Right, QString(), Qt::KeypadModifier, DoviKey::right()},
        {"alt+up", Qt::Key_Up, QString(), Qt::AltModifier, DoviKey::up()},
        {"down", Qt::Key_Down, QString(), none, DoviKey::down()},
        {"shift+8 gives *", Qt::Key_Asterisk, QStringLiteral("*"), Qt::ShiftModifier, DoviKey::character("*")},
        {"keypad *", Qt::Key_Asterisk, QStringLiteral("*"), Qt::KeypadModifier, DoviKey::character("*")},
        {"shift+a", Qt::Key_A, QStringLiteral("A"), Qt::ShiftModifier, DoviKey::character("a")},
        {"p", Qt::Key_P, QStringLiteral("p"), none, DoviKey::character("p")},
        {"alt+3", Qt::Key_3, QStringLiteral("3"), Qt::AltModifier, DoviKey::character("3")},
        {"alt+3 composing a sign", Qt::Key_3, QStringLiteral("\u00b3"), Qt::AltModifier, DoviKey::character("3")},
        {"ctrl+a with a control text", Qt::Key_A, QStringLiteral("\x01"), Qt::ControlModifier, DoviKey::character("a")},
        {"ctrl+shift+z", Qt::Key_Z, QStringLiteral("\x1a"), Qt::ControlModifier | Qt::ShiftModifier,
         DoviKey::character("z")},
        {"meta+k", Qt::Key_K, QString(), Qt::MetaModifier, DoviKey::character("k")},
        {"keypad 5", Qt::Key_5, QStringLiteral("5"), Qt::KeypadModifier, DoviKey::character("5")},
        {"unicode upper case", Qt::Key_unknown, QStringLiteral("\u00c4"), Qt::ShiftModifier, DoviKey::character("\xc3\xa4")},
        {"turkish dotted I, locale-free", Qt::Key_unknown, QStringLiteral("I"), Qt::ShiftModifier, DoviKey::character("i")},
        {"two characters stay two", Qt::Key_unknown, QStringLiteral("AB"), none, DoviKey::character("ab")},
        {"space", Qt::Key_Space, QStringLiteral(" "), none, DoviKey::character(" ")},
        {"dead key", Qt::Key_Dead_Acute, QString(), none, std::nullopt},
        {"bare shift", Qt::Key_Shift, QString(), Qt::ShiftModifier, std::nullopt},
        {"ctrl+[ (a control text, no letter)", Qt::Key_BracketLeft, QStringLiteral("\x1b"), Qt::ControlModifier,
         std::nullopt},
        {"backspace text", Qt::Key_Backspace, QStringLiteral("\b"), none, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto key = doviKey(c.key, c.text, c.modifiers);
        // ASSERT rather than EXPECT, so a case that wrongly yields a key never dereferences an
        // empty expected value below.
        ASSERT_EQ(key.has_value(), c.expected.has_value());
        if (key) {
            // Descriptions are compared as well as whole keys, so a mismatch also shows in
            // readable form.
            EXPECT_EQ(key->description(), c.expected->description());
        }
        EXPECT_EQ(key, c.expected);
    }
}

TEST(DoviKeyTest, ModifiersIgnoreKeypadAndGroupSwitch) {
    // The keypad and group switch bits are dropped; with nothing else set, the result is empty.
    EXPECT_EQ(doviKeyModifiers(Qt::KeypadModifier | Qt::GroupSwitchModifier), Qt::KeyboardModifiers());
    const auto all = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    // Shift, Control, Alt and Meta pass through unchanged when the keypad bit is dropped.
    EXPECT_EQ(doviKeyModifiers(all | Qt::KeypadModifier), all);
    EXPECT_EQ(doviKeyModifiers(Qt::ShiftModifier | Qt::GroupSwitchModifier), Qt::ShiftModifier);
}

TEST(DoviKeyTest, CharacterTest) {
    EXPECT_TRUE(DoviKey::character("z").isCharacter("z"));
    // isCharacter compares case-sensitively: a key built from "z" does not match "Z".
    EXPECT_FALSE(DoviKey::character("z").isCharacter("Z"));
    // A named key such as escape is not a character, not even of empty text.
    EXPECT_FALSE(DoviKey::escape().isCharacter(""));
    EXPECT_NE(DoviKey::character("a"), DoviKey::character("b"));
}

}  // namespace
}  // namespace dovi_key_test
}  // namespace kelvora
