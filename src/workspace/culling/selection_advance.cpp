/*
 * Chooses the photo that becomes current after a rating or keep decision. Each operation receives
 * the visible order read before the decision, re-reads the visible items through `Sources`
 * afterwards, and writes the result to the scanner's current photo, the selected set and the
 * anchor, together with a scroll request. `advanceSelection` is the shared fallback: the single
 * toggle and the batch toggle call it when they cannot keep their photos selected.
 */
#include "workspace/culling/selection_advance.h"

#include <algorithm>
#include <set>

#include "workspace/culling/culling_slice.h"
#include "workspace/guidance/guidance_slice.h"
#include "workspace/scanner_view.h"
#include "workspace/sessions/sessions_slice.h"

namespace kelvora {

namespace {

bool contains(const std::vector<ImportMediaItem>& items, const ImportPhotoID& id) {
    return std::ranges::any_of(items, [&](const ImportMediaItem& item) { return item.id == id; });
}

}  // namespace

// Every single-photo result goes through here: the current photo, a one-id selected set, the
// anchor and the scroll request all point at the same id.
void WorkspaceSelectionAdvance::selectPhoto(const ImportPhotoID& id) {
    culling_.scanner().setSelectedID(id);
    culling_.set<CullingField::selectedPhotoIDs>(ImportPhotoIDSet{id});
    culling_.set<CullingField::photoSelectionAnchorID>(id);
    culling_.requestPhotoSelectionScroll(id, ImportPhotoSelectionOrigin::linearNavigation);
}

void WorkspaceSelectionAdvance::advanceSelection(const std::optional<ImportPhotoID>& after,
                                                 const std::vector<ImportMediaItem>& previous) {
    // An empty earlier order changes nothing, even when photos are shown now.
    if (previous.empty()) return;
    std::size_t position = 0;
    if (after) {
        const auto found = std::ranges::find_if(previous, [&](const ImportMediaItem& i) { return i.id == *after; });
        if (found != previous.end()) position = static_cast<std::size_t>(found - previous.begin());
    }
    // A missing or unknown `after` counts as position 0. Example: earlier order [A, B, C, D] with
    // B decided gives next = 2; if C is hidden and the shown list is [A, B, D], the fallback picks
    // index min(2, 2), which is D.
    const std::size_t next = position + 1;
    const auto current = sources_.visibleItems();
    // When nothing is shown any more, the current photo, the selected set and the anchor are all
    // cleared.
    if (current.empty()) {
        culling_.scanner().setSelectedID(std::nullopt);
        culling_.set<CullingField::selectedPhotoIDs>({});
        culling_.set<CullingField::photoSelectionAnchorID>(std::nullopt);
        return;
    }
    // Only the one candidate after the decided photo is tried.
    if (next < previous.size() && contains(current, previous[next].id)) {
        selectPhoto(previous[next].id);
        return;
    }
    selectPhoto(current[std::min(current.size() - 1, next)].id);
}

void WorkspaceSelectionAdvance::moveAfterToggle(const std::optional<ImportPhotoID>& itemID,
                                                const std::vector<ImportMediaItem>& previous, bool shouldAdvance) {
    // If the photo did not become a keeper and is still shown, it stays the only selection.
    if (!shouldAdvance && itemID && contains(sources_.visibleItems(), *itemID)) {
        selectPhoto(*itemID);
        return;
    }
    advanceSelection(itemID, previous);
}

void WorkspaceSelectionAdvance::moveAfterBatchToggle(const std::vector<ImportPhotoID>& itemIDs,
                                                     const std::vector<ImportMediaItem>& previous) {
    const std::set<ImportPhotoID> toggled(itemIDs.begin(), itemIDs.end());
    std::vector<ImportPhotoID> stillShown;
    for (const auto& item : sources_.visibleItems())
        if (toggled.contains(item.id)) stillShown.push_back(item.id);
    if (!stillShown.empty()) {
        culling_.set<CullingField::selectedPhotoIDs>(ImportPhotoIDSet(stillShown.begin(), stillShown.end()));
        // The current photo is the last toggled photo still shown, in display order, and the
        // anchor is the first of them.
        culling_.scanner().setSelectedID(stillShown.back());
        culling_.set<CullingField::photoSelectionAnchorID>(stillShown.front());
        culling_.requestPhotoSelectionScroll(stillShown.back(), ImportPhotoSelectionOrigin::linearNavigation);
        return;
    }
    std::optional<ImportPhotoID> last;
    // The last toggled photo in the earlier order; if none of them was in it, `advanceSelection`
    // starts from position 0.
    for (const auto& item : previous)
        if (toggled.contains(item.id)) last = item.id;
    advanceSelection(last, previous);
}

void WorkspaceSelectionAdvance::togglePickSelection(const std::vector<ImportPhotoID>& itemIDs) {
    if (culling_.guidance().state().quickstartState.isActive) {
        // Nothing happens during the practice when no callback is set.
        if (sources_.markPracticeKeeper)
            sources_.markPracticeKeeper(itemIDs.empty() ? std::nullopt : std::optional<ImportPhotoID>(itemIDs.front()));
        return;
    }
    const auto previous = sources_.visibleItems();
    culling_.scanner().togglePickItems(itemIDs);
    culling_.sessions().set<SessionsField::didReviewBurstInSession>(true);
    moveAfterBatchToggle(itemIDs, previous);
}

}  // namespace kelvora
