#pragma once
// The scanner's photo list: a shared, read-only body of shared photo entries.
// A scan's publications share the entries of the photos they have in common,
// so a new list copies pointers, not photo records; copying an
// ImportItemList copies one pointer, and the copy stays unchanged and alive
// whatever the scanner does next. The body also holds a table of positions
// by photo id, built with the list, and, made on first use, the list as one
// std::vector<ImportMediaItem> for readers that want that form (made at
// most once per body, on whichever thread asks first).
//
// One item is changed through `modify` only, on the thread that owns the
// list (the scanner's main thread): in place while no copy of the list
// shares the body, else in a new body, so a reader never sees a change half
// written. An item's id never changes.
//
// Each list made from entries or items has a lineage of its own, which
// `modify` keeps: two lists of one lineage hold the same ids in the same
// order, so a table by row made for one holds for the other.

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/import_media_item.h"
#include "engine/core/import_shared_items.h"

namespace kelvora {

class ImportItemList {
public:
    using Items = std::vector<ImportMediaItem>;
    using Entry = std::shared_ptr<const ImportMediaItem>;
    using Entries = std::vector<Entry>;

    // Walks the entries and yields the photos themselves.
    using const_iterator = ImportSharedItems::const_iterator;
    using iterator = const_iterator;
    using value_type = ImportMediaItem;
    using size_type = std::size_t;

    ImportItemList() : body_(std::make_shared<Body>()) {}
    // A list of `entries` (none may be null), with its position table.
    explicit ImportItemList(Entries entries) : body_(std::make_shared<Body>()) {
        body_->entries = std::move(entries);
        buildTable(*body_, [&body = *body_](std::size_t position) { return idHash(body.entries[position]->id); });
    }
    // The same with each entry's idHash given, in the entries' order: the
    // table is built without reading the photos but to tell equal hashes apart.
    ImportItemList(Entries entries, std::span<const std::size_t> idHashes) : body_(std::make_shared<Body>()) {
        body_->entries = std::move(entries);
        buildTable(*body_, [idHashes](std::size_t position) { return idHashes[position]; });
    }

    // The hash by which a list finds the id (its text as spelled).
    static std::size_t idHash(const std::filesystem::path& id) { return std::hash<std::string_view>{}(id.native()); }
    // A list of its own entries for `items`.
    static ImportItemList fromItems(Items items) {
        Entries entries;
        entries.reserve(items.size());
        for (auto& item : items) entries.push_back(std::make_shared<const ImportMediaItem>(std::move(item)));
        return ImportItemList(std::move(entries));
    }

    std::size_t size() const { return body_->entries.size(); }
    bool empty() const { return body_->entries.empty(); }
    const ImportMediaItem& operator[](std::size_t position) const { return *body_->entries[position]; }
    const ImportMediaItem& front() const { return *body_->entries.front(); }
    const ImportMediaItem& back() const { return *body_->entries.back(); }
    const_iterator begin() const { return {ImportSharedItems::Reader{body_->entries.data()}, 0}; }
    const_iterator end() const { return {ImportSharedItems::Reader{body_->entries.data()}, size()}; }
    const Entries& entries() const { return body_->entries; }
    // The entries, shared: they keep this body alive and unchanged (its next
    // `modify` makes a new body while they are held).
    std::shared_ptr<const Entries> sharedEntries() const { return {body_, &body_->entries}; }

    // The first position whose id is `id` spelled the same; none otherwise.
    std::optional<std::size_t> position(const std::filesystem::path& id) const {
        const Body& body = *body_;
        if (body.positionTable.empty()) return std::nullopt;
        const std::string_view key = id.native();
        const std::size_t mask = body.positionTable.size() - 1;
        for (std::size_t slot = idHash(id) & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t stored = body.positionTable[slot];
            if (stored == 0) return std::nullopt;
            if (body.entries[stored - 1]->id.native() == key) return stored - 1;
        }
    }

    // Whether an id is listed more than once (the table then holds its first position only).
    bool hasRepeatedIDs() const { return body_->repeatedIDs; }

    // The list as one vector, made on first use (any thread; once per body).
    const Items& get() const { return flatOf(*body_); }
    operator const Items&() const { return get(); }  // NOLINT(google-explicit-constructor): reads as the list
    // The vector form, shared: it keeps this body (and so the vector) alive and unchanged.
    std::shared_ptr<const Items> shared() const { return {body_, &flatOf(*body_)}; }
    // Whether the vector form was already made (the owner's thread).
    bool hasVectorForm() const { return body_->flatReady.load(std::memory_order_acquire); }

    // True when no other copy of this list shares its body.
    bool unshared() const { return body_.use_count() == 1; }

    // Equal for lists with the same ids in the same order: copies and
    // `modify` keep it; any other list has another.
    std::uint64_t lineage() const { return body_->lineage; }

    // Takes `list` and returns what held the previous body, so the caller can
    // release it where freeing a long list costs nobody.
    std::shared_ptr<const void> replace(ImportItemList list) {
        std::shared_ptr<const void> old = std::move(body_);
        body_ = std::move(list.body_);
        list.body_ = std::make_shared<Body>();
        return old;
    }

    // Changes the item at `position` (its id stays): a new entry replaces the
    // old one. A body another copy shares is copied first (pointers and the
    // table; the vector form, a copy of every photo, is made again only when
    // someone reads it); the old body is returned then.
    template <typename Change>
    std::shared_ptr<const void> modify(std::size_t position, Change&& change) {
        std::shared_ptr<const void> old;
        if (body_.use_count() > 1) {
            auto copy = std::make_shared<Body>();
            copy->lineage = body_->lineage;
            copy->entries = body_->entries;
            copy->positionTable = body_->positionTable;
            copy->repeatedIDs = body_->repeatedIDs;
            old = std::exchange(body_, std::move(copy));
        }
        auto item = std::make_shared<ImportMediaItem>(*body_->entries[position]);
        change(*item);
        if (body_->flatReady.load(std::memory_order_acquire)) (*body_->flat)[position] = *item;
        body_->entries[position] = std::move(item);
        return old;
    }

private:
    struct Body {
        std::uint64_t lineage = nextLineage();
        Entries entries;
        // Open addressing by the hash of the id's text: position + 1, 0 for a free slot.
        std::vector<std::uint32_t> positionTable;
        bool repeatedIDs = false;
        mutable std::once_flag flatOnce;
        mutable std::unique_ptr<Items> flat;
        mutable std::atomic<bool> flatReady{false};
    };

    static std::uint64_t nextLineage() {
        static std::atomic<std::uint64_t> next{1};
        return next.fetch_add(1, std::memory_order_relaxed);
    }

    // `hashOf(position)` is the idHash of the entry at `position`.
    template <typename HashOf> static void buildTable(Body& body, HashOf&& hashOf) {
        const std::size_t count = body.entries.size();
        if (count == 0) return;
        body.positionTable.assign(std::bit_ceil(count * 2), 0);
        const std::size_t mask = body.positionTable.size() - 1;
        for (std::size_t position = 0; position < count; ++position) {
            const std::size_t hash = hashOf(position);
            for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
                const std::uint32_t stored = body.positionTable[slot];
                if (stored == 0) {
                    body.positionTable[slot] = static_cast<std::uint32_t>(position + 1);
                    break;
                }
                // A repeated id keeps its first position. Given hashes tell
                // most collisions apart without reading a photo.
                if (hashOf(stored - 1) == hash &&
                    body.entries[stored - 1]->id.native() == body.entries[position]->id.native()) {
                    body.repeatedIDs = true;
                    break;
                }
            }
        }
    }

    static const Items& flatOf(const Body& body) {
        std::call_once(body.flatOnce, [&body] {
            auto flat = std::make_unique<Items>();
            flat->reserve(body.entries.size());
            for (const auto& entry : body.entries) flat->push_back(*entry);
            body.flat = std::move(flat);
            body.flatReady.store(true, std::memory_order_release);
        });
        return *body.flat;
    }

    std::shared_ptr<Body> body_;
};

}  // namespace kelvora
