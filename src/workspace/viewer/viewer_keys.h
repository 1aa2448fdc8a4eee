#pragma once
// The full-screen viewer's keys as two pure tables. `viewerKeyDown` is the
// window-local key-down table: it sees each key first and says what the
// viewer does and whether the key is consumed; keys it does not consume go
// on to the rest of the window. `viewerFocusedKeyPress` is the fallback for
// single keys that reach the focused viewer anyway: it ignores modifiers and
// knows neither the configurable keys nor Ctrl+arrow.
//
// Characters are tested in a fixed order ("z", "o", the focus key, "i", "0",
// "1"-"5", the pick key) and the first match decides, so "z" and "o" keep
// their meaning whatever the configurable keys are set to. On this platform
// "Control alone" on the arrows is Ctrl alone (`command`).
//
// Pure; any thread.

#include <optional>

#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "workspace/import_key_shortcuts.h"

namespace kelvora {

enum class ViewerKeyAction {
    none,
    close,
    moveHorizontally,     // value: direction
    moveToAdjacentBurst,  // value: direction
    move,                 // value: step
    toggleZoom,
    toggleAIIndicators,
    cycleFocusZoom,  // value: 1 when reversed
    toggleInternalScoreDetails,
    clearKeeperState,
    setRatingAndMove,  // value: rating
    markKeeperAndMove,
};

struct ViewerKeyCommand {
    ViewerKeyAction action = ViewerKeyAction::none;
    int value = 0;
    bool consumed = false;
    friend bool operator==(const ViewerKeyCommand&, const ViewerKeyCommand&) = default;
};

// What the tables read besides the key: the normalised pick and focus keys
// and whether the internal-scores panel may be offered.
struct ViewerKeyContext {
    ImportKeyShortcuts shortcuts;
    bool canShowInternalDiagnostics = false;
};

ViewerKeyCommand viewerKeyDown(const std::optional<DoviKey>& key, ModifierFlags modifiers,
                               const ViewerKeyContext& context);
// `consumed` here means handled by the focused viewer.
ViewerKeyCommand viewerFocusedKeyPress(const std::optional<DoviKey>& key, const ViewerKeyContext& context);

}  // namespace kelvora
