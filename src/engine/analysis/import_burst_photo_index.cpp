/*
 * Indexes each photo of a burst list by a hash of its id, so the bursts that may hold a photo are
 * found by a binary search instead of by reading every burst. The constructor builds a hash-sorted
 * table of (hash, slot) entries, records each slot's grouping index, and starts each slot's
 * position equal to the slot. `positionsOf` checks every position it names against the list it is
 * given before reporting it. `follow` rebuilds the slot-to-position map from the grouping indexes,
 * or resets the index when it cannot. Copies share the two tables through shared pointers; only
 * `positionOfSlot_` belongs to each copy.
 */
#include "engine/analysis/import_burst_photo_index.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace kelvora {

std::size_t ImportBurstPhotoIndex::idHash(std::string_view id) { return std::hash<std::string_view>{}(id); }

// Counts the photos first, so a single reserve covers every push; a slot is the burst's position
// at construction, stored as uint32.
ImportBurstPhotoIndex::ImportBurstPhotoIndex(const std::vector<ImportBurstSummary>& bursts) {
    std::size_t photoCount = 0;
    for (const auto& burst : bursts) photoCount += burst.items.size();
    auto photos = std::make_shared<std::vector<Photo>>();
    photos->reserve(photoCount);
    auto groupingIndexes = std::make_shared<std::vector<std::int64_t>>();
    groupingIndexes->reserve(bursts.size());
    positionOfSlot_.reserve(bursts.size());
    for (std::size_t slot = 0; slot < bursts.size(); ++slot) {
        for (const auto& item : bursts[slot].items)
            photos->push_back({idHash(item.id.native()), static_cast<std::uint32_t>(slot)});
        groupingIndexes->push_back(bursts[slot].index);
        positionOfSlot_.push_back(static_cast<std::uint32_t>(slot));
    }
    // Sorting by hash and then slot puts each hash's entries in one run ordered by slot. For
    // example (7,2), (3,0), (7,0) become (3,0), (7,0), (7,2). `equal_range` and the repeated-slot
    // skip below both depend on this order.
    std::ranges::sort(*photos, [](const Photo& a, const Photo& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.slot < b.slot;
    });
    // The tables are published only once they are filled and sorted; they are read through
    // pointers to const from then on.
    photos_ = std::move(photos);
    groupingIndexOfSlot_ = std::move(groupingIndexes);
}

bool ImportBurstPhotoIndex::positionsOf(std::string_view id, const std::vector<ImportBurstSummary>& bursts,
                                        std::vector<std::size_t>& positions) const {
    if (!photos_ || positionOfSlot_.size() != bursts.size()) return false;
    const std::size_t hash = idHash(id);
    // An id whose hash is absent gives an empty range, appends nothing and returns true.
    const auto [first, last] = std::ranges::equal_range(*photos_, hash, {}, &Photo::hash);
    const std::size_t before = positions.size();
    // Starting at slot 0 is harmless: the `at != first` test keeps the first entry from being
    // skipped.
    std::uint32_t previousSlot = 0;
    for (auto at = first; at != last; ++at) {
        // Photos of one burst with equal hashes lie together (sorted by slot too).
        if (at != first && at->slot == previousSlot) continue;
        previousSlot = at->slot;
        const std::size_t position = positionOfSlot_[at->slot];
        // A grouping index that differs at that position means the list changed without `follow`.
        // The pushes made so far are undone, so `positions` is left as it was.
        if (position >= bursts.size() || bursts[position].index != (*groupingIndexOfSlot_)[at->slot]) {
            positions.resize(before);
            return false;
        }
        positions.push_back(position);
    }
    return true;
}

void ImportBurstPhotoIndex::follow(const std::vector<ImportBurstSummary>& bursts) {
    if (!photos_) return;
    const auto& groupingIndexes = *groupingIndexOfSlot_;
    std::unordered_map<std::int64_t, std::uint32_t> positionOfGroupingIndex;
    positionOfGroupingIndex.reserve(bursts.size());
    // The lengths must match, and each grouping index in the new list must be unique: `emplace`
    // reports a repeat as false, which stops the loop.
    bool followed = bursts.size() == groupingIndexes.size();
    for (std::size_t position = 0; followed && position < bursts.size(); ++position)
        followed = positionOfGroupingIndex.emplace(bursts[position].index, static_cast<std::uint32_t>(position)).second;
    for (std::size_t slot = 0; followed && slot < groupingIndexes.size(); ++slot) {
        const auto found = positionOfGroupingIndex.find(groupingIndexes[slot]);
        if (found == positionOfGroupingIndex.end()) {
            followed = false;
        } else {
            positionOfSlot_[slot] = found->second;
        }
    }
    // The default value has a null `photos_`, so `isMade` is false and `positionsOf` answers false
    // until the index is built again.
    if (!followed) *this = ImportBurstPhotoIndex();
}

}  // namespace kelvora
