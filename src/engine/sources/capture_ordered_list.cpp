// Batches merged into a capture-date-then-name order.

#include "engine/sources/capture_ordered_list.h"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "base/name_order.h"

namespace kelvora {

// Undated photos sort after every dated one; for example a photo dated 10 comes before an undated
// one, whatever their names. Equal or missing dates fall back to the name sort key.
bool CaptureOrderedList::less(const Key& a, const Key& b) {
    if (a.date && b.date && *a.date != *b.date) return *a.date < *b.date;
    if (a.date.has_value() != b.date.has_value()) return a.date.has_value();
    return a.name < b.name;
}

void CaptureOrderedList::addBatch(std::vector<ImportMediaItem> batch) {
    std::vector<Entry> entries;
    entries.reserve(batch.size());
    for (auto& item : batch) entries.push_back(std::make_shared<const ImportMediaItem>(std::move(item)));
    addBatch(std::move(entries));
}

// Keys are built once per photo, the batch is sorted alone, and then one linear merge with the
// existing list keeps `keys_` aligned index by index with `items_`.
void CaptureOrderedList::addBatch(std::vector<Entry> batch) {
    if (batch.empty()) return;
    std::vector<Key> batchKeys;
    batchKeys.reserve(batch.size());
    for (const auto& entry : batch) {
        const ImportMediaItem& item = *entry;
        std::string_view path = item.url.native();
        // With no slash the whole path is the name.
        const std::size_t slash = path.rfind('/');
        // A path ending in "/" has no file name.
        if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
        batchKeys.push_back({item.captureDate, nameSortKey(path)});
    }
    // An index permutation is sorted so `batch` and `batchKeys` stay paired, and a stable sort
    // keeps tied photos in the order added.
    std::vector<std::size_t> order(batch.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return less(batchKeys[a], batchKeys[b]); });

    std::vector<Entry> merged;
    std::vector<Key> mergedKeys;
    merged.reserve(items_.size() + batch.size());
    mergedKeys.reserve(items_.size() + batch.size());
    std::size_t old = 0;
    std::size_t added = 0;
    // On a tie the photo already in the list goes first: it was added earlier.
    while (old < items_.size() || added < order.size()) {
        // Once the old list is used up, the rest of the batch follows in sorted order.
        const bool takeAdded =
            old == items_.size() ||
            (added < order.size() && less(batchKeys[order[added]], keys_[old]));
        if (takeAdded) {
            merged.push_back(std::move(batch[order[added]]));
            mergedKeys.push_back(std::move(batchKeys[order[added]]));
            ++added;
        } else {
            merged.push_back(std::move(items_[old]));
            mergedKeys.push_back(std::move(keys_[old]));
            ++old;
        }
    }
    items_ = std::move(merged);
    keys_ = std::move(mergedKeys);
}

std::vector<CaptureOrderedList::Entry> CaptureOrderedList::take() {
    // Keys are cleared with the items so a later batch merges into an empty list.
    keys_.clear();
    return std::exchange(items_, {});
}

}  // namespace kelvora
