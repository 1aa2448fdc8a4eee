#pragma once
// The small key vocabulary every keyboard handler switches on: escape,
// return, tab, the four arrows, or a character (the key's text, lower-cased).
// The widget layer turns a key event into it (ui/kit key_event_monitor.h).
// Plain values; any thread.

#include <string>
#include <string_view>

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

}  // namespace kelvora
