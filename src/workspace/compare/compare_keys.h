#pragma once
// The compare view's keys as two pure tables. `compareKeyDown` is the
// window-local key-down table: it sees each key first and says what the
// compare view does and whether the key is consumed; keys it does not
// consume go on to the focused widget, where `compareFocusedKeyPress`
// handles the single keys that still mean something there.
//
// The first row that applies decides: Escape or Return close; Ctrl+Tab
// (Ctrl alone) moves the active pane on, any other Tab passes; arrows pass;
// "z" toggles the zoom; Alt with "a", "b" or "c" activates that pane, the
// letter alone picks its photo (neither is consumed when the pane does not
// exist); "0" clears, "1"-"5" rate; the pick key picks the active photo
// when no modifier is held and passes otherwise. On this platform Alt is
// `option` and Ctrl is `command`.
//
// Pure; any thread.

#include <cstddef>
#include <optional>
#include <string>

#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"

namespace kelvora {

enum class CompareKeyAction {
    none,
    close,
    activateNextPane,
    toggleZoom,
    activatePane,  // value: pane index
    pickPane,      // value: pane index
    clearKeeperState,
    setRating,  // value: rating
    markActiveKeeper,
};

struct CompareKeyCommand {
    CompareKeyAction action = CompareKeyAction::none;
    int value = 0;
    bool consumed = false;
    friend bool operator==(const CompareKeyCommand&, const CompareKeyCommand&) = default;
};

// `pickKey`: the normalised pick shortcut (a stored value that is not one
// valid key stays as stored and never matches); `photoCount`: the panes shown.
CompareKeyCommand compareKeyDown(const std::optional<DoviKey>& key, ModifierFlags modifiers,
                                 const std::string& pickKey, std::size_t photoCount);

// The focused surface's fallback, whatever the modifiers: Escape and Return
// close, "z" toggles the zoom, "0" clears, "1"-"5" rate, and "a", "b", "c"
// pick pane 0, 1, 2 (a pane that does not exist picks nothing; the press
// still counts as handled). `consumed` means handled.
CompareKeyCommand compareFocusedKeyPress(const std::optional<DoviKey>& key);

// The pane a letter names ("a" 0, "b" 1, "c" 2), else none.
std::optional<int> comparePaneLetterIndex(const DoviKey& key);

}  // namespace kelvora
