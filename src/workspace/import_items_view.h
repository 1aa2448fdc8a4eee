#pragma once
// ImportItemsView: a read-only window onto a list of photos, held either as
// one std::vector<ImportMediaItem>, as the scanner's shared ImportItemList or
// as shared photos (ImportSharedItems, a burst summary's).
// The workspace's whole-list readers (the session and date scope, the
// signatures, the sorting and grouping, the overview counts) take this view,
// so the scanner's list is read where it lies: no reader asks it for its
// vector form, which would copy every record of every list a scan publishes.
//
// A view copies two pointers and a size. It does not keep the list alive:
// take it, read it and drop it within one call (as with a reference). Any
// thread that may read the list it points at.

#include <cstddef>
#include <vector>

#include "engine/core/import_media_item.h"
#include "engine/core/import_shared_items.h"
#include "engine/core/indexed_iterator.h"
#include "scanner/import_item_list.h"

namespace kelvora {

class ImportItemsView {
public:
    using Entry = ImportItemList::Entry;

    // Reads a photo from the shared entries, or from the vector where there are none.
    struct Reader {
        const ImportMediaItem* items = nullptr;
        const Entry* entries = nullptr;
        const ImportMediaItem& at(std::size_t position) const {
            return entries ? *entries[position] : items[position];
        }
    };
    using const_iterator = IndexedIterator<Reader>;
    using iterator = const_iterator;
    using value_type = ImportMediaItem;
    using size_type = std::size_t;

    ImportItemsView() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): a vector reads as a view of itself
    ImportItemsView(const std::vector<ImportMediaItem>& items) : items_(items.data()), size_(items.size()) {}
    // NOLINTNEXTLINE(google-explicit-constructor): the shared list reads as a view of itself
    ImportItemsView(const ImportItemList& list) : entries_(list.entries().data()), size_(list.size()) {}
    // NOLINTNEXTLINE(google-explicit-constructor): shared photos (a burst summary's) read as a view of themselves
    ImportItemsView(const ImportSharedItems& items) : entries_(items.entries().data()), size_(items.size()) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const ImportMediaItem& operator[](std::size_t position) const { return Reader{items_, entries_}.at(position); }
    const ImportMediaItem& front() const { return (*this)[0]; }
    const ImportMediaItem& back() const { return (*this)[size_ - 1]; }
    const_iterator begin() const { return {Reader{items_, entries_}, 0}; }
    const_iterator end() const { return {Reader{items_, entries_}, size_}; }

    // The shared entries the view reads, in order; null for a vector.
    const Entry* entries() const { return entries_; }

    // A pointer to each photo, in order (for functions that read photos held elsewhere).
    std::vector<const ImportMediaItem*> refs() const {
        std::vector<const ImportMediaItem*> out;
        out.reserve(size_);
        for (std::size_t i = 0; i < size_; ++i) out.push_back(&(*this)[i]);
        return out;
    }
    // A copy of the photos as one vector (for results that own their photos).
    std::vector<ImportMediaItem> toVector() const {
        std::vector<ImportMediaItem> out;
        out.reserve(size_);
        for (std::size_t i = 0; i < size_; ++i) out.push_back((*this)[i]);
        return out;
    }

    // The photos as shared entries: the list's own entries for a shared
    // list (pointers copied), entries of copies for a vector.
    ImportSharedItems sharedItems() const {
        if (!entries_) {
            ImportSharedItems out;
            out.reserve(size_);
            for (std::size_t i = 0; i < size_; ++i) out.push_back(items_[i]);
            return out;
        }
        return ImportSharedItems(ImportSharedItems::Entries(entries_, entries_ + size_));
    }

private:
    const ImportMediaItem* items_ = nullptr;
    const Entry* entries_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace kelvora
