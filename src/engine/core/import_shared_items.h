#pragma once
// Photos held by shared, read-only entries instead of copies: one photo
// (ImportSharedItem) and a sequence of photos (ImportSharedItems). A burst
// summary built over the scanner's list holds that list's own entries, so a
// summary costs a pointer per photo, not a record. Reading yields the photos
// themselves (`const ImportMediaItem&`), so readers range over a sequence as
// over a std::vector<ImportMediaItem>.
//
// An entry is never changed: a writer puts a new entry in its place
// (`replace`), so whoever still holds the old entry, or a copy of the old
// sequence, keeps seeing it unchanged. Equality compares the photos' values.
// Copying copies pointers. Any thread; a sequence itself is not shared
// between threads while one of them writes it.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "engine/core/import_media_item.h"
#include "engine/core/indexed_iterator.h"

namespace kelvora {

class ImportSharedItem {
public:
    using Entry = std::shared_ptr<const ImportMediaItem>;

    // An empty record (as a default ImportMediaItem reads).
    ImportSharedItem() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): an entry reads as the photo it holds; null reads as empty
    ImportSharedItem(Entry entry) : entry_(std::move(entry)) {}
    // NOLINTNEXTLINE(google-explicit-constructor): a record of its own, made from a copy
    ImportSharedItem(ImportMediaItem item) : entry_(std::make_shared<const ImportMediaItem>(std::move(item))) {}

    const ImportMediaItem& get() const { return entry_ ? *entry_ : emptyItem(); }
    // NOLINTNEXTLINE(google-explicit-constructor): reads as the photo
    operator const ImportMediaItem&() const { return get(); }
    const ImportMediaItem& operator*() const { return get(); }
    const ImportMediaItem* operator->() const { return &get(); }
    // The entry held (null for a default one).
    const Entry& entry() const { return entry_; }

    friend bool operator==(const ImportSharedItem& a, const ImportSharedItem& b) {
        return a.entry_ == b.entry_ || a.get() == b.get();
    }
    friend bool operator==(const ImportSharedItem& a, const ImportMediaItem& b) { return a.get() == b; }

private:
    static const ImportMediaItem& emptyItem() {
        static const ImportMediaItem empty;
        return empty;
    }

    Entry entry_;
};

class ImportSharedItems {
public:
    using Entry = std::shared_ptr<const ImportMediaItem>;
    using Entries = std::vector<Entry>;

    // Reads the photos through their entries.
    struct Reader {
        const Entry* entries = nullptr;
        const ImportMediaItem& at(std::size_t position) const { return *entries[position]; }
    };
    using const_iterator = IndexedIterator<Reader>;
    using iterator = const_iterator;
    using value_type = ImportMediaItem;
    using size_type = std::size_t;

    ImportSharedItems() = default;
    // These entries, shared (none may be null).
    explicit ImportSharedItems(Entries entries) : entries_(std::move(entries)) {}
    // Entries of their own for copies of `items` (where photos are not yet
    // shared: tests, and readers of plain vectors).
    // NOLINTNEXTLINE(google-explicit-constructor): a photo list reads as a sequence
    ImportSharedItems(const std::vector<ImportMediaItem>& items) {
        entries_.reserve(items.size());
        for (const auto& item : items) entries_.push_back(std::make_shared<const ImportMediaItem>(item));
    }
    // NOLINTNEXTLINE(google-explicit-constructor): the same, taking the photos over
    ImportSharedItems(std::vector<ImportMediaItem>&& items) {
        entries_.reserve(items.size());
        for (auto& item : items) entries_.push_back(std::make_shared<const ImportMediaItem>(std::move(item)));
    }
    ImportSharedItems(std::initializer_list<ImportMediaItem> items) {
        entries_.reserve(items.size());
        for (const auto& item : items) entries_.push_back(std::make_shared<const ImportMediaItem>(item));
    }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const ImportMediaItem& operator[](std::size_t position) const { return *entries_[position]; }
    const ImportMediaItem& at(std::size_t position) const { return *entries_.at(position); }
    const ImportMediaItem& front() const { return *entries_.front(); }
    const ImportMediaItem& back() const { return *entries_.back(); }
    const_iterator begin() const { return {Reader{entries_.data()}, 0}; }
    const_iterator end() const { return {Reader{entries_.data()}, entries_.size()}; }
    const Entry& entry(std::size_t position) const { return entries_[position]; }
    const Entries& entries() const { return entries_; }

    void reserve(std::size_t count) { entries_.reserve(count); }
    void clear() { entries_.clear(); }
    void push_back(Entry entry) { entries_.push_back(std::move(entry)); }
    // A new entry for a copy of `item`.
    void push_back(const ImportMediaItem& item) { entries_.push_back(std::make_shared<const ImportMediaItem>(item)); }
    void push_back(ImportMediaItem&& item) {
        entries_.push_back(std::make_shared<const ImportMediaItem>(std::move(item)));
    }
    // Puts `entry` (not null) at `position`; the entry it replaces is left as it was.
    void replace(std::size_t position, Entry entry) { entries_[position] = std::move(entry); }

    // The photos as one vector of copies.
    std::vector<ImportMediaItem> toVector() const {
        std::vector<ImportMediaItem> items;
        items.reserve(entries_.size());
        for (const auto& entry : entries_) items.push_back(*entry);
        return items;
    }

    friend bool operator==(const ImportSharedItems& a, const ImportSharedItems& b) {
        if (a.entries_.size() != b.entries_.size()) return false;
        for (std::size_t i = 0; i < a.entries_.size(); ++i)
            if (a.entries_[i] != b.entries_[i] && !(*a.entries_[i] == *b.entries_[i])) return false;
        return true;
    }

private:
    Entries entries_;
};

}  // namespace kelvora
