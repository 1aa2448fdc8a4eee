#pragma once
// A photo list kept in capture-date-then-name order while a scan adds photos
// in batches: each batch is sorted alone and merged into the ordered list, so
// a publication never re-sorts what was already ordered. The result equals a
// stable sort of every photo in the order added. One name sort key is taken
// per photo and kept. Photos are held as shared read-only entries, so a
// copy of the ordered list copies pointers. A plain value used by one thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/date.h"
#include "engine/core/import_media_item.h"

namespace kelvora {

class CaptureOrderedList {
public:
    using Entry = std::shared_ptr<const ImportMediaItem>;

    // Sorts `batch` and merges it in; photos that tie keep the order added.
    void addBatch(std::vector<Entry> batch);
    void addBatch(std::vector<ImportMediaItem> batch);
    const std::vector<Entry>& items() const { return items_; }
    std::size_t size() const { return items_.size(); }
    // Hands the ordered list over and leaves this one empty.
    std::vector<Entry> take();

private:
    struct Key {
        std::optional<Date> date;
        std::string name;  // the name sort key of the file name
    };
    static bool less(const Key& a, const Key& b);

    std::vector<Entry> items_;
    std::vector<Key> keys_;
};

}  // namespace kelvora
