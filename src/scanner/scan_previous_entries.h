#pragma once
// The photos of the list a rescan replaces, so the rescan can take over the
// entry of each file that did not change instead of making its record again:
// the new list then shares those entries with the old one, and the photos'
// records are not held twice while the rescan runs. Each entry is handed
// out at most once: a file of the rescan that finds its old photo claims it,
// and the scan then takes the entry (to share it) or drops it (the file
// changed), so the old records go as the rescan passes them, not at its end.
//
// `find` and `claim` may run on many threads at once (a block of files made
// in parallel); `at` reads a claimed entry on the thread that claimed it;
// `take`, `release` and the constructor run on one thread, never alongside
// `find`/`claim`.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/core/import_media_item.h"
#include "scanner/import_item_list.h"

namespace kelvora {

class ScanPreviousEntries {
public:
    using Entry = ImportItemList::Entry;

    ScanPreviousEntries() = default;
    // The entries of `list`: pointers, not records. The list itself can go at once.
    explicit ScanPreviousEntries(const ImportItemList& list)
        : entries_(list.entries()), claimed_(std::make_unique<std::atomic<bool>[]>(entries_.size())) {
        byHash_.reserve(entries_.size());
        for (std::size_t i = 0; i < entries_.size(); ++i)
            byHash_.push_back({ImportItemList::idHash(entries_[i]->id), i});
        std::ranges::sort(byHash_);
    }

    bool empty() const { return entries_.empty(); }
    // The photos of the replaced list (taken, released or not).
    std::size_t size() const { return entries_.size(); }

    // Claims the first unclaimed entry whose id is `id` spelled the same and
    // returns its position; none when there is none (or all are claimed).
    std::optional<std::size_t> claim(const std::filesystem::path& id) {
        const Keyed key{ImportItemList::idHash(id), 0};
        for (auto it = std::ranges::lower_bound(byHash_, key); it != byHash_.end() && it->hash == key.hash; ++it) {
            if (entries_[it->position]->id.native() != id.native()) continue;
            if (!claimed_[it->position].exchange(true, std::memory_order_acq_rel)) return it->position;
        }
        return std::nullopt;
    }
    // The claimed entry at `position`, until it is taken or released.
    const ImportMediaItem& at(std::size_t position) const { return *entries_[position]; }
    // Hands the claimed entry over.
    Entry take(std::size_t position) { return std::move(entries_[position]); }
    // Drops the claimed entry: its record goes once no list holds it.
    void release(std::size_t position) { entries_[position].reset(); }
    // Drops every entry left (the photos the rescan did not find).
    void clear() {
        entries_ = {};
        byHash_ = {};
        claimed_.reset();
    }

private:
    struct Keyed {
        std::size_t hash = 0;
        std::size_t position = 0;
        auto operator<=>(const Keyed&) const = default;
    };
    ImportItemList::Entries entries_;
    std::unique_ptr<std::atomic<bool>[]> claimed_;
    std::vector<Keyed> byHash_;
};

}  // namespace kelvora
