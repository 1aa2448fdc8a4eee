/*
 * Implements the two compare key tables as chains of early returns, so the first row that applies
 * decides and later rows never see the key. Each row returns `act`, which marks the command
 * consumed, or `pass`, the unconsumed no-op; the caller carries out the action.
 */
#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "workspace/compare/compare_keys.h"

namespace kelvora {

namespace {

using Action = CompareKeyAction;

CompareKeyCommand act(Action action, int value = 0) { return {action, value, true}; }
constexpr CompareKeyCommand pass{};

bool noModifiers(ModifierFlags m) { return !m.shift && !m.command && !m.option && !m.control; }

// "1"..."5" as the rating, else 0.
int ratingOf(const DoviKey& key) {
    // Only a one-character key counts: "3" gives 3, while "0" or "12" give 0, which callers read
    // as no rating.
    if (key.kind != DoviKey::Kind::character || key.text.size() != 1) return 0;
    const char c = key.text[0];
    return c >= '1' && c <= '5' ? c - '0' : 0;
}

}  // namespace

std::optional<int> comparePaneLetterIndex(const DoviKey& key) {
    if (key.isCharacter("a")) return 0;
    if (key.isCharacter("b")) return 1;
    if (key.isCharacter("c")) return 2;
    return std::nullopt;
}

CompareKeyCommand compareKeyDown(const std::optional<DoviKey>& key, ModifierFlags modifiers,
                                 const std::string& pickKey, std::size_t photoCount) {
    if (!key) return pass;
    switch (key->kind) {
        case DoviKey::Kind::escape:
        case DoviKey::Kind::returnKey: return act(Action::close);
        case DoviKey::Kind::tab:
            if (modifiers.command && !modifiers.shift && !modifiers.option && !modifiers.control)
                return act(Action::activateNextPane);
            return pass;
        case DoviKey::Kind::left:
        case DoviKey::Kind::right:
        case DoviKey::Kind::up:
        case DoviKey::Kind::down: return pass;
        case DoviKey::Kind::character: break;
    }
    // These rows come before the pick-key row, so a pick key equal to "z", a pane letter, "0" or
    // "1"-"5" is taken by the earlier row and never marks the keeper.
    if (key->isCharacter("z")) return act(Action::toggleZoom);
    if (const auto pane = comparePaneLetterIndex(*key)) {
        // With two photos "c" is pane 2, not below 2, so it passes unconsumed; option alone
        // chooses activate over pick, and other modifiers are ignored.
        if (static_cast<std::size_t>(*pane) >= photoCount) return pass;
        return act(modifiers.option ? Action::activatePane : Action::pickPane, *pane);
    }
    if (key->isCharacter("0")) return act(Action::clearKeeperState);
    if (const int rating = ratingOf(*key)) return act(Action::setRating, rating);
    if (key->isCharacter(pickKey)) return noModifiers(modifiers) ? act(Action::markActiveKeeper) : pass;
    return pass;
}

CompareKeyCommand compareFocusedKeyPress(const std::optional<DoviKey>& key) {
    if (!key) return pass;
    if (key->kind == DoviKey::Kind::escape || key->kind == DoviKey::Kind::returnKey) return act(Action::close);
    if (key->isCharacter("z")) return act(Action::toggleZoom);
    if (key->isCharacter("0")) return act(Action::clearKeeperState);
    if (const int rating = ratingOf(*key)) return act(Action::setRating, rating);
    // No photo count is known here, so a letter for a missing pane is still consumed and the
    // caller must ignore the index.
    if (const auto pane = comparePaneLetterIndex(*key)) return act(Action::pickPane, *pane);
    return pass;
}

}  // namespace kelvora
