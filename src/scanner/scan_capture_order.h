#pragma once
// The running scan's photos in capture-date-then-name order, grown batch by
// batch: each batch is sorted alone and merged into the ordered photos in
// place, from the back, so a publication neither re-sorts what was ordered
// nor allocates a new list. With `reserve` for the whole scan the ordered
// photos and their keys never move. The result equals a stable sort of
// every photo in the order added. One name sort key and one id hash are
// taken per photo and kept (the hashes let each published list build its
// position table without reading the photos). A plain value used by the
// scan's thread.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/date.h"
#include "base/name_order.h"
#include "engine/core/import_media_item.h"
#include "scanner/import_item_list.h"

namespace kelvora {

class ScanCaptureOrder {
public:
    using Entry = std::shared_ptr<const ImportMediaItem>;

    // Room for `count` photos in all.
    void reserve(std::size_t count) {
        items_.reserve(count);
        keys_.reserve(count);
        hashes_.reserve(count);
    }

    // Sorts `batch` and merges it in; photos that tie keep the order added.
    // `batch` is left empty with its room kept for the next batch.
    void addBatch(std::vector<Entry>& batch) {
        batchKeys_.clear();
        batchHashes_.clear();
        for (const auto& entry : batch) {
            std::string_view path = entry->url.native();
            const std::size_t slash = path.rfind('/');
            // A path ending in "/" has no file name.
            if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
            batchKeys_.push_back({entry->captureDate, nameSortKey(path)});
            batchHashes_.push_back(ImportItemList::idHash(entry->id));
        }
        merge(batch);
    }
    // The same with each photo's name sort key (nameSortKey of its file
    // name) and id hash (ImportItemList::idHash) made beforehand, in the
    // batch's order, on any thread: `nameKeys` is moved from, and both are
    // left empty.
    void addBatch(std::vector<Entry>& batch, std::vector<std::string>& nameKeys, std::vector<std::size_t>& idHashes) {
        batchKeys_.clear();
        batchHashes_.clear();
        for (std::size_t i = 0; i < batch.size(); ++i) {
            batchKeys_.push_back({batch[i]->captureDate, std::move(nameKeys[i])});
            batchHashes_.push_back(idHashes[i]);
        }
        nameKeys.clear();
        idHashes.clear();
        merge(batch);
    }

    const std::vector<Entry>& items() const { return items_; }
    // The id hash of each ordered photo, in the same order.
    const std::vector<std::size_t>& idHashes() const { return hashes_; }
    std::size_t size() const { return items_.size(); }

    // Hands the ordered photos over and leaves this list empty.
    std::vector<Entry> take() {
        keys_ = {};
        hashes_ = {};
        return std::exchange(items_, {});
    }
    // The same, handing the photos' id hashes over too.
    std::vector<Entry> take(std::vector<std::size_t>& idHashes) {
        keys_ = {};
        idHashes = std::exchange(hashes_, {});
        return std::exchange(items_, {});
    }

private:
    struct Key {
        std::optional<Date> date;
        std::string name;  // the name sort key of the file name
    };
    // Capture date ascending, dated photos first, then the name order.
    static bool less(const Key& a, const Key& b) {
        if (a.date && b.date && *a.date != *b.date) return *a.date < *b.date;
        if (a.date.has_value() != b.date.has_value()) return a.date.has_value();
        return a.name < b.name;
    }

    // Sorts the batch by its keys (batchKeys_, batchHashes_) and merges it in.
    void merge(std::vector<Entry>& batch) {
        if (batch.empty()) return;
        order_.resize(batch.size());
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        std::ranges::stable_sort(order_, [&](std::size_t a, std::size_t b) { return less(batchKeys_[a], batchKeys_[b]); });

        // Backwards: the larger of the two tails goes last; on a tie the
        // batch's photo goes after the one already in the list.
        const std::size_t oldCount = items_.size();
        items_.resize(oldCount + batch.size());
        keys_.resize(oldCount + batch.size());
        hashes_.resize(oldCount + batch.size());
        std::size_t old = oldCount;
        std::size_t added = order_.size();
        std::size_t write = items_.size();
        while (added > 0) {
            --write;
            const std::size_t next = order_[added - 1];
            if (old > 0 && less(batchKeys_[next], keys_[old - 1])) {
                --old;
                items_[write] = std::move(items_[old]);
                keys_[write] = std::move(keys_[old]);
                hashes_[write] = hashes_[old];
            } else {
                items_[write] = std::move(batch[next]);
                keys_[write] = std::move(batchKeys_[next]);
                hashes_[write] = batchHashes_[next];
                --added;
            }
        }
        batch.clear();
    }

    std::vector<Entry> items_;
    std::vector<Key> keys_;
    std::vector<std::size_t> hashes_;
    // Reused from batch to batch.
    std::vector<Key> batchKeys_;
    std::vector<std::size_t> batchHashes_;
    std::vector<std::size_t> order_;
};

}  // namespace kelvora
