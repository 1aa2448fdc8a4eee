#pragma once
// ImportCacheKeys: the cache revision keys of a sequence of photos, in order,
// read from the photos' shared entries instead of copied out of them. Taking
// the keys of the scanner's list costs a pointer per photo, not a string; the
// entries never change, so the keys read later are those at the time they
// were taken. Two sequences are equal when their keys are, in order; entries
// they share are equal without reading their keys.
//
// A value: copies share one read-only body, and the last copy hands it to a
// worker to release, so dropping the only hold on thousands of photos never
// frees them on the main thread. Any thread.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/import_media_item.h"
#include "engine/core/import_shared_items.h"
#include "engine/core/indexed_iterator.h"

namespace kelvora {

class ImportCacheKeys {
public:
    using Entry = std::shared_ptr<const ImportMediaItem>;
    using Entries = std::vector<Entry>;

    // Reads each photo's key through its entry.
    struct Reader {
        const Entry* entries = nullptr;
        const std::string& at(std::size_t position) const { return entries[position]->cacheRevisionKey; }
    };
    using const_iterator = IndexedIterator<Reader>;
    using iterator = const_iterator;
    using size_type = std::size_t;

    ImportCacheKeys() = default;
    // The keys of `entries` (none may be null), holding them.
    explicit ImportCacheKeys(Entries entries);
    // The keys of shared photos, holding their entries.
    explicit ImportCacheKeys(const ImportSharedItems& items) : ImportCacheKeys(items.entries()) {}
    // Keys of their own (photos holding only a key): for tests and callers without photos.
    ImportCacheKeys(std::initializer_list<std::string> keys);
    explicit ImportCacheKeys(const std::vector<std::string>& keys);

    std::size_t size() const { return body_ ? body_->size() : 0; }
    bool empty() const { return size() == 0; }
    const std::string& operator[](std::size_t position) const { return (*body_)[position]->cacheRevisionKey; }
    const_iterator begin() const { return {Reader{body_ ? body_->data() : nullptr}, 0}; }
    const_iterator end() const { return {Reader{body_ ? body_->data() : nullptr}, size()}; }
    // The entry at `position` (the photo the key was read from).
    const Entry& entry(std::size_t position) const { return (*body_)[position]; }

    friend bool operator==(const ImportCacheKeys& a, const ImportCacheKeys& b);
    friend bool operator==(const ImportCacheKeys& a, const std::vector<std::string>& b);

private:
    std::shared_ptr<const Entries> body_;
};

}  // namespace kelvora
