/*
 * Steps one photo view through the focus-zoom stages. Each step either arms a stage on a photo,
 * which makes that photo pending and clears the focused one, or resets the whole state once the
 * last stage is passed. prepareNavigation carries the pending photo along when the view moves to
 * another photo.
 */
#include "engine/core/import_viewer_focus_mode_state.h"

namespace kelvora {

using Stage = ImportViewerFocusStage;

bool ImportViewerFocusModeState::isFocused(const std::filesystem::path& itemID) const {
    return sessionItemID == itemID && stage.has_value();
}

bool ImportViewerFocusModeState::isOwnPhoto(const std::filesystem::path& itemID) const {
    return isEnabled && (sessionItemID == itemID || pendingItemID == itemID);
}

// Clearing the focused photo and its target index keeps the pending and focused photos from both
// being set. The holder applies the zoom later.
std::optional<Stage> ImportViewerFocusModeState::arm(const std::filesystem::path& itemID, Stage next) {
    isEnabled = true;
    stage = next;
    pendingItemID = itemID;
    sessionItemID.reset();
    targetIndex = -1;
    return next;
}

std::optional<Stage> ImportViewerFocusModeState::advanceFocusCycle(const std::filesystem::path& itemID,
                                                                   bool reverse) {
    if (reverse) return reverseFocusCycle(itemID);
    // A different photo, or no stage yet, starts the cycle again. For example, detail on photo A
    // followed by a step on photo B gives subject on B.
    if (!isOwnPhoto(itemID) || !stage) return arm(itemID, Stage::subject);
    if (*stage == Stage::subject) return arm(itemID, Stage::detail);
    *this = ImportViewerFocusModeState{};
    return std::nullopt;
}

std::optional<Stage> ImportViewerFocusModeState::reverseFocusCycle(const std::filesystem::path& itemID) {
    if (!isOwnPhoto(itemID) || !stage) return arm(itemID, Stage::detail);
    if (*stage == Stage::detail) return arm(itemID, Stage::subject);
    *this = ImportViewerFocusModeState{};
    return std::nullopt;
}

void ImportViewerFocusModeState::prepareNavigation(const std::filesystem::path& from,
                                                   const std::filesystem::path& to) {
    if (isEnabled || isFocused(from)) pendingItemID = to;
    else if (pendingItemID == from) pendingItemID = to;
    else pendingItemID.reset();
    sessionItemID.reset();
    targetIndex = -1;
}

}  // namespace kelvora
