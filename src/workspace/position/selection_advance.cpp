/*
 * Moves the review selection after a decision by comparing the visible order captured before the
 * decision with the order visibleItems_ returns afterwards. advanceSelection finds the decided
 * photo in the old order and prefers the old order's next photo if it is still shown. Otherwise it
 * takes the same index, clamped into the current order. The toggle operations either keep
 * still-shown photos selected or hand over to advanceSelection. Each selection change is one
 * ReviewPosition value write followed by a linear-navigation scroll request.
 */
#include "workspace/position/selection_advance.h"

#include <algorithm>
#include <set>

#include "workspace/position/review_position.h"

namespace kelvora {

namespace {

bool contains(const std::vector<ImportMediaItem>& items, const ImportPhotoID& id) {
    return std::ranges::any_of(items, [&](const ImportMediaItem& item) { return item.id == id; });
}

}  // namespace

void WorkspaceSelectionAdvance::selectPhoto(ImportPhotoID id) {
    position_.setPhotoSelectionValues(ImportPhotoIDSet{id}, id, id);
    position_.requestPhotoSelectionScroll(id, ImportPhotoSelectionOrigin::linearNavigation);
}

void WorkspaceSelectionAdvance::advanceSelection(const std::optional<ImportPhotoID>& after,
                                                 const std::vector<ImportMediaItem>& previous) {
    // With no previous order there is nothing to advance from, so the selection is left as it is,
    // even if photos are shown now.
    if (previous.empty()) return;
    std::size_t position = 0;
    if (after) {
        const auto found = std::ranges::find_if(previous, [&](const ImportMediaItem& i) { return i.id == *after; });
        // An absent or unknown id leaves position at 0, so the photo at index 1 of the previous
        // order is tried next.
        if (found != previous.end()) position = static_cast<std::size_t>(found - previous.begin());
    }
    const std::size_t next = position + 1;
    const auto& current = visibleItems_();
    if (current.empty()) {
        position_.clearPhotoSelection();
        return;
    }
    // Only the one candidate after the decided photo is tried.
    if (next < previous.size() && contains(current, previous[next].id)) {
        selectPhoto(previous[next].id);
        return;
    }
    // The index is kept but clamped: a photo decided at index 4 of 5 gives next 5, and with 3
    // photos shown now, current[2] is selected.
    selectPhoto(current[std::min(current.size() - 1, next)].id);
}

void WorkspaceSelectionAdvance::moveAfterToggle(const std::optional<ImportPhotoID>& itemID,
                                                const std::vector<ImportMediaItem>& previous, bool shouldAdvance) {
    if (!shouldAdvance && itemID && contains(visibleItems_(), *itemID)) {
        selectPhoto(*itemID);
        return;
    }
    advanceSelection(itemID, previous);
}

void WorkspaceSelectionAdvance::moveAfterBatchToggle(const std::vector<ImportPhotoID>& itemIDs,
                                                     const std::vector<ImportMediaItem>& previous) {
    const std::set<ImportPhotoID> toggled(itemIDs.begin(), itemIDs.end());
    std::vector<ImportPhotoID> stillShown;
    // stillShown follows the current display order, not the order of itemIDs, so front and back
    // are the first and last toggled photos on screen.
    for (const auto& item : visibleItems_())
        if (toggled.contains(item.id)) stillShown.push_back(item.id);
    if (!stillShown.empty()) {
        position_.setPhotoSelectionValues(ImportPhotoIDSet(stillShown.begin(), stillShown.end()), stillShown.back(),
                                          stillShown.front());
        position_.requestPhotoSelectionScroll(stillShown.back(), ImportPhotoSelectionOrigin::linearNavigation);
        return;
    }
    std::optional<ImportPhotoID> last;
    // last ends up as the toggled photo furthest down the previous order; if none appears there,
    // advancing starts as for an unknown id.
    for (const auto& item : previous)
        if (toggled.contains(item.id)) last = item.id;
    advanceSelection(last, previous);
}

}  // namespace kelvora
