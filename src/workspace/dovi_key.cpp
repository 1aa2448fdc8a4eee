/*
 * Maps a Qt key code, its text and its modifiers onto the workspace's small key vocabulary, and
 * names each key. doviKeyModifiers keeps only the four modifiers that handlers read.
 */
#include "workspace/dovi_key.h"

namespace kelvora {

std::string DoviKey::description() const {
    switch (kind) {
        case Kind::escape: return "escape";
        case Kind::returnKey: return "return";
        case Kind::tab: return "tab";
        case Kind::left: return "left";
        case Kind::right: return "right";
        case Kind::up: return "up";
        case Kind::down: return "down";
        case Kind::character: return text;
    }
    // Reached only when `kind` holds a value outside the enum; the name is then empty.
    return {};
}

Qt::KeyboardModifiers doviKeyModifiers(Qt::KeyboardModifiers modifiers) {
    // The mask drops every other flag, so Shift together with the keypad flag compares equal to
    // plain Shift.
    return modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

std::optional<DoviKey> doviKey(int key, const QString& text, Qt::KeyboardModifiers modifiers) {
    switch (key) {
        case Qt::Key_Escape: return DoviKey::escape();
        case Qt::Key_Return:
        case Qt::Key_Enter: return DoviKey::returnKey();
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return DoviKey::tab();
        case Qt::Key_Left: return DoviKey::left();
        case Qt::Key_Right: return DoviKey::right();
        case Qt::Key_Up: return DoviKey::up();
        case Qt::Key_Down: return DoviKey::down();
        default: break;
    }
    // "*" is matched before the modifier rule, so it comes through whatever modifiers are held.
    if (text == QStringLiteral("*")) return DoviKey::character("*");
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        // The letter is found by its offset from Key_A: Key_A + 2 gives 'a' + 2, which is "c".
        if (key >= Qt::Key_A && key <= Qt::Key_Z) return DoviKey::character(std::string(1, char('a' + (key - Qt::Key_A))));
        if (key >= Qt::Key_0 && key <= Qt::Key_9) return DoviKey::character(std::string(1, char('0' + (key - Qt::Key_0))));
    }
    if (text.isEmpty()) return std::nullopt;
    // A text holding any control character gives no key, even when other characters are printable.
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control) return std::nullopt;
    // QString::toLower is Unicode lower-casing and is independent of the locale.
    return DoviKey::character(text.toLower().toStdString());
}

}  // namespace kelvora
