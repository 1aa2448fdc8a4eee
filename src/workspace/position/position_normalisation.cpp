// ReviewPosition: keeping the selections valid as the lists change.

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "workspace/position/review_position.h"
#include "workspace/scanner_view.h"

namespace kelvora {

void ReviewPosition::resetBurstSelection() {
    setBurstSelectionValues({}, std::nullopt, std::nullopt);
    closeOpenedBurst();
}

bool ReviewPosition::keepBurstSelectionWithin(const std::vector<ImportBurstSummary>& summaries,
                                              const std::function<void()>& beforeClosingOpenedBurst) {
    // One pass over the bursts answers every question below: whether the
    // anchor, the opened and the active burst are listed, which selected
    // bursts are, and the first of them in list order. The selected ids are
    // compared directly while they are few, instead of a set lookup per burst.
    const auto& selected = state().selectedBurstIDs;
    const auto* anchorID = state().burstSelectionAnchorID ? &*state().burstSelectionAnchorID : nullptr;
    const auto* openedID = state().openedBurstID ? &*state().openedBurstID : nullptr;
    const auto* activeID = state().selectedBurstID ? &*state().selectedBurstID : nullptr;
    bool anchorListed = false;
    bool openedListed = false;
    bool activeListed = false;
    const ImportBurstSummary* firstSelected = nullptr;
    ImportTextSet listed;
    constexpr std::size_t fewSelected = 8;
    for (const auto& burst : summaries) {
        const auto& id = burst.id;
        if (anchorID && !anchorListed && id == *anchorID) anchorListed = true;
        if (openedID && !openedListed && id == *openedID) openedListed = true;
        if (activeID && !activeListed && id == *activeID) activeListed = true;
        if (selected.empty() || listed.size() == selected.size()) continue;
        const bool chosen = selected.size() <= fewSelected
                                ? std::ranges::any_of(selected, [&](const std::string& s) { return s == id; })
                                : selected.contains(id);
        if (!chosen) continue;
        listed.insert(id);
        if (!firstSelected) firstSelected = &burst;
    }
    if (!selected.empty() && listed.size() != selected.size())
        set<PositionField::selectedBurstIDs>(std::move(listed));
    if (anchorID && !anchorListed) set<PositionField::burstSelectionAnchorID>(std::nullopt);

    if (state().openedBurstID) {
        const std::string opened = *state().openedBurstID;
        if (openedListed) {
            setBurstSelectionValues(ImportTextSet{opened}, opened, opened);
            return true;
        }
        if (beforeClosingOpenedBurst) beforeClosingOpenedBurst();
        closeOpenedBurst();
        clearPhotoSelection();
    }
    if (state().selectedBurstID && activeListed) {
        const std::string active = *state().selectedBurstID;
        if (state().selectedBurstIDs.empty()) set<PositionField::selectedBurstIDs>(ImportTextSet{active});
        if (!state().burstSelectionAnchorID) set<PositionField::burstSelectionAnchorID>(active);
        return false;
    }
    // The first burst of the list among the selected ones (the selection
    // only lost unlisted ids above).
    if (firstSelected) {
        const std::string id = firstSelected->id;
        set<PositionField::selectedBurstID>(id);
        if (!state().burstSelectionAnchorID) set<PositionField::burstSelectionAnchorID>(id);
        return false;
    }
    const std::string first = summaries.front().id;
    setBurstSelectionValues(ImportTextSet{first}, first, first);
    return false;
}

namespace {

// Which of `wanted` the list holds. Matched by text in one hashed pass;
// ids left over (a selection that left the list, or one spelled another
// way) are compared as paths.
ImportPhotoIDSet listedAmong(const std::vector<ImportMediaItem>& visible, const ImportPhotoIDSet& wanted) {
    ImportPhotoIDSet found;
    if (wanted.empty()) return found;
    std::unordered_set<std::string_view> texts;
    for (const auto& id : wanted) texts.insert(id.native());
    for (const auto& item : visible) {
        if (!texts.contains(item.id.native())) continue;
        found.insert(item.id);
        if (found.size() == wanted.size()) return found;
    }
    for (const auto& id : wanted) {
        if (found.contains(id)) continue;
        if (std::ranges::any_of(visible, [&id](const ImportMediaItem& item) { return item.id == id; }))
            found.insert(id);
    }
    return found;
}

}  // namespace

ImportPhotoIDSet ReviewPosition::wantedPhotoIDs() const {
    ImportPhotoIDSet wanted = state().selectedPhotoIDs;
    if (const auto& anchor = state().photoSelectionAnchorID) wanted.insert(*anchor);
    if (const auto& selected = scanner().selectedID()) wanted.insert(*selected);
    return wanted;
}

bool ReviewPosition::keepListedPhotoSelection(const ImportPhotoIDSet& visibleIDs) {
    update<PositionField::selectedPhotoIDs>([&](ImportPhotoIDSet& ids) {
        std::erase_if(ids, [&](const ImportPhotoID& id) { return !visibleIDs.contains(id); });
    });
    const auto& anchor = state().photoSelectionAnchorID;
    if (anchor && !visibleIDs.contains(*anchor)) set<PositionField::photoSelectionAnchorID>(std::nullopt);

    const auto selected = scanner().selectedID();
    if (!selected || !visibleIDs.contains(*selected)) return false;
    if (state().selectedPhotoIDs.empty()) set<PositionField::selectedPhotoIDs>(ImportPhotoIDSet{*selected});
    if (!state().photoSelectionAnchorID) set<PositionField::photoSelectionAnchorID>(*selected);
    return true;
}

bool ReviewPosition::keepPhotoSelectionAroundListedCurrent(
    const std::function<std::optional<ImportPhotoIDSet>(const ImportPhotoIDSet&)>& listedOf) {
    const auto selected = scanner().selectedID();
    if (!selected) return false;
    const auto listed = listedOf(wantedPhotoIDs());
    // The current photo listed: the list is not empty and its order is not read.
    if (!listed || !listed->contains(*selected)) return false;
    return keepListedPhotoSelection(*listed);
}

void ReviewPosition::keepPhotoSelectionWithin(const std::vector<ImportMediaItem>& visible) {
    auto& scanner = this->scanner();
    if (visible.empty()) {
        clearPhotoSelection();
        return;
    }
    // Only the ids asked about below (the selected photos, the anchor, the
    // current photo) need an answer: one pass over the list finds which of
    // them it holds, by their text first, without copying the list's ids.
    if (keepListedPhotoSelection(listedAmong(visible, wantedPhotoIDs()))) return;
    // The active photo selection in visible order: the stored set, else the current photo.
    std::optional<ImportPhotoID> next;
    const auto& stored = state().selectedPhotoIDs;
    for (const auto& item : visible) {
        if (stored.empty() ? (scanner.selectedID() == item.id) : stored.contains(item.id)) {
            next = item.id;
            break;
        }
    }
    if (!next) next = visible.front().id;
    scanner.setSelectedID(next);
    if (state().selectedPhotoIDs.empty()) set<PositionField::selectedPhotoIDs>(ImportPhotoIDSet{*next});
    set<PositionField::photoSelectionAnchorID>(next);
}

}  // namespace kelvora
