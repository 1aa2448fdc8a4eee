// ReviewPosition: keeping the selections valid as the lists change.

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <vector>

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

void ReviewPosition::keepPhotoSelectionWithin(const std::vector<ImportMediaItem>& visible) {
    auto& scanner = this->scanner();
    if (visible.empty()) {
        clearPhotoSelection();
        return;
    }
    // Only the ids asked about are looked for (the stored set, the anchor,
    // the current photo): a set of every listed photo would cost each
    // normalisation the whole source.
    ImportPhotoIDSet asked = state().selectedPhotoIDs;
    if (const auto& anchor = state().photoSelectionAnchorID) asked.insert(*anchor);
    if (const auto selected = scanner.selectedID()) asked.insert(*selected);
    // By their texts: a few are compared in turn, many through a hash set.
    std::vector<std::string_view> names;
    names.reserve(asked.size());
    for (const auto& id : asked) names.emplace_back(id.native());
    constexpr std::size_t fewNames = 16;
    std::unordered_set<std::string_view> nameSet;
    if (names.size() > fewNames) nameSet.insert(names.begin(), names.end());
    ImportPhotoIDSet visibleIDs;
    for (const auto& item : visible) {
        if (visibleIDs.size() == asked.size()) break;
        const std::string_view name = item.id.native();
        const bool isAsked = names.size() > fewNames ? nameSet.contains(name) : std::ranges::find(names, name) != names.end();
        if (isAsked) visibleIDs.insert(item.id);
    }
    update<PositionField::selectedPhotoIDs>([&](ImportPhotoIDSet& ids) {
        std::erase_if(ids, [&](const ImportPhotoID& id) { return !visibleIDs.contains(id); });
    });
    const auto& anchor = state().photoSelectionAnchorID;
    if (anchor && !visibleIDs.contains(*anchor)) set<PositionField::photoSelectionAnchorID>(std::nullopt);

    if (const auto selected = scanner.selectedID(); selected && visibleIDs.contains(*selected)) {
        if (state().selectedPhotoIDs.empty()) set<PositionField::selectedPhotoIDs>(ImportPhotoIDSet{*selected});
        if (!state().photoSelectionAnchorID) set<PositionField::photoSelectionAnchorID>(*selected);
        return;
    }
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
