#pragma once
// The small key vocabulary every keyboard handler of the workspace switches
// on: escape, return, tab, the four arrows, or a character (the key's text,
// lower-cased). The widget layer turns a QKeyEvent into it (ui/kit
// key_event_monitor.h) through `doviKey` below, which needs no widgets.
// Plain values; any thread.

#include <optional>
#include <string>
#include <string_view>

#include <QString>
#include <QtCore/qnamespace.h>

namespace kelvora {

struct DoviKey {
    // `returnKey` stands for the key named "return" (a C++ keyword).
    enum class Kind { escape, returnKey, tab, left, right, up, down, character };

    Kind kind = Kind::escape;
    // The key's text (UTF-8) when `kind` is `character`; empty otherwise.
    std::string text;

    static DoviKey escape() { return {Kind::escape, {}}; }
    static DoviKey returnKey() { return {Kind::returnKey, {}}; }
    static DoviKey tab() { return {Kind::tab, {}}; }
    static DoviKey left() { return {Kind::left, {}}; }
    static DoviKey right() { return {Kind::right, {}}; }
    static DoviKey up() { return {Kind::up, {}}; }
    static DoviKey down() { return {Kind::down, {}}; }
    static DoviKey character(std::string text) { return {Kind::character, std::move(text)}; }

    // True for the character key with exactly this text.
    bool isCharacter(std::string_view characterText) const {
        return kind == Kind::character && text == characterText;
    }
    // "escape", "return", "tab", "left", "right", "up", "down" or the character's text.
    std::string description() const;

    friend bool operator==(const DoviKey&, const DoviKey&) = default;
};

// The modifiers handlers look at: Shift, Ctrl, Alt and Meta; the keypad and
// group-switch flags never count.
Qt::KeyboardModifiers doviKeyModifiers(Qt::KeyboardModifiers modifiers);

// The key of a key event given by its Qt key code, its text and its
// modifiers; the first rule that applies decides:
//   Escape; Return and keypad Enter; Tab and Backtab (Shift+Tab); the arrows,
//   whatever the modifiers;
//   a text equal to "*";
//   with Ctrl, Alt or Meta held and a letter or digit key, that letter or
//   digit lower-cased (the text is then a control character or a composed one);
//   otherwise the text, lower-cased (Unicode, independent of the locale),
//   unless it is empty or holds a control character;
//   else none (dead keys, bare modifiers).
std::optional<DoviKey> doviKey(int key, const QString& text, Qt::KeyboardModifiers modifiers);

}  // namespace kelvora
