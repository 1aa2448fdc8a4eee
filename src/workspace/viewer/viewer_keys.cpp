/*
 * Maps one key press, with its modifiers and the viewer's settings, to a ViewerKeyCommand without
 * side effects. Both public tables first sort by key kind (escape, return, tab, arrows) and pass
 * characters to a shared helper that tests fixed letters, the focus key and digits in order. The
 * key-down table then also tries the pick key. A command with consumed false, the default `pass`,
 * tells the caller to let the key go on.
 */
#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "workspace/viewer/viewer_keys.h"

namespace kelvora {

namespace {

using Action = ViewerKeyAction;

// Every row that acts is consumed; value carries the direction, step, rating or reverse flag that
// the action reads.
ViewerKeyCommand act(Action action, int value = 0) { return {action, value, true}; }
// Action none, value 0, consumed false: the key is not handled here.
constexpr ViewerKeyCommand pass{};

bool noModifiers(ModifierFlags m) { return !m.shift && !m.command && !m.option && !m.control; }
bool ctrlAlone(ModifierFlags m) { return m.command && !m.shift && !m.option && !m.control; }

// "1"..."5" as the rating, else 0.
int ratingOf(const DoviKey& key) {
    // Only a one-character character key can rate; for example "3" gives 3, while "6", "a" or "33"
    // give 0.
    if (key.kind != DoviKey::Kind::character || key.text.size() != 1) return 0;
    const char c = key.text[0];
    return c >= '1' && c <= '5' ? c - '0' : 0;
}

// The characters both tables share: "z", "o", "i" (with the flag), "0", "1"-"5".
std::optional<ViewerKeyCommand> sharedCharacter(const DoviKey& key, const ViewerKeyContext& context,
                                                bool focusKeyFirst, ModifierFlags modifiers) {
    if (key.isCharacter("z")) return act(Action::toggleZoom);
    if (key.isCharacter("o")) return act(Action::toggleAIIndicators);
    // Checked before "i", "0" and the digits, so a focus key set to one of those wins over them
    // here. Presses with command, option or control are left unconsumed, and Shift alone reverses
    // the cycle (value 1).
    if (focusKeyFirst && key.isCharacter(context.shortcuts.focus)) {
        if (modifiers.hasCommandOptionOrControl()) return pass;
        return act(Action::cycleFocusZoom, modifiers.shift ? 1 : 0);
    }
    // Without the diagnostics permission, "i" is neither acted on nor consumed.
    if (key.isCharacter("i"))
        return context.canShowInternalDiagnostics ? act(Action::toggleInternalScoreDetails) : pass;
    if (key.isCharacter("0")) return act(Action::clearKeeperState);
    // Zero means no rating, which makes the if-initialiser false and lets the key fall through to
    // nullopt.
    if (const int rating = ratingOf(key)) return act(Action::setRatingAndMove, rating);
    return std::nullopt;
}

}  // namespace

ViewerKeyCommand viewerKeyDown(const std::optional<DoviKey>& key, ModifierFlags modifiers,
                               const ViewerKeyContext& context) {
    // A key that could not be read is never consumed.
    if (!key) return pass;
    switch (key->kind) {
        case DoviKey::Kind::escape:
        case DoviKey::Kind::returnKey: return act(Action::close);
        case DoviKey::Kind::tab: return pass;
        case DoviKey::Kind::left:
        case DoviKey::Kind::right: {
            const int direction = key->kind == DoviKey::Kind::left ? -1 : 1;
            if (noModifiers(modifiers)) return act(Action::moveHorizontally, direction);
            if (ctrlAlone(modifiers)) return act(Action::moveToAdjacentBurst, direction);
            return pass;
        }
        case DoviKey::Kind::up:
        case DoviKey::Kind::down:
            // Any modifier on up or down leaves the key to the window.
            if (!noModifiers(modifiers)) return pass;
            return act(Action::move, key->kind == DoviKey::Kind::up ? -1 : 1);
        case DoviKey::Kind::character: break;
    }
    // The shared characters are tested before any modifier check, so for example Shift+"z" still
    // toggles zoom; only the focus key looks at modifiers.
    if (const auto shared = sharedCharacter(*key, context, true, modifiers)) return *shared;
    // Reached only when no shared character matched, so a pick key equal to "z", "o", "i", "0" or
    // a digit never marks a keeper.
    if (key->isCharacter(context.shortcuts.pick) && noModifiers(modifiers)) return act(Action::markKeeperAndMove);
    return pass;
}

ViewerKeyCommand viewerFocusedKeyPress(const std::optional<DoviKey>& key, const ViewerKeyContext& context) {
    if (!key) return pass;
    switch (key->kind) {
        case DoviKey::Kind::escape:
        case DoviKey::Kind::returnKey: return act(Action::close);
        case DoviKey::Kind::tab: return pass;
        case DoviKey::Kind::left: return act(Action::moveHorizontally, -1);
        case DoviKey::Kind::right: return act(Action::moveHorizontally, 1);
        case DoviKey::Kind::up: return act(Action::move, -1);
        case DoviKey::Kind::down: return act(Action::move, 1);
        case DoviKey::Kind::character: break;
    }
    // Passes an empty modifier set and skips the focus-key test, so the focus and pick keys fall
    // through to `pass` unless they match a shared character.
    return sharedCharacter(*key, context, false, {}).value_or(pass);
}

}  // namespace kelvora
