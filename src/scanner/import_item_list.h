#pragma once
// The scanner's photo list, held by a shared pointer. A publication swaps the
// pointer; a reader that took `shared()` keeps its list unchanged and alive
// whatever the scanner does next. One item is patched in place only while no
// reader shares the list, else in a copy, so a reader never sees a change
// half written. Main thread only (the lists it hands out are read-only and
// may go to any thread).

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/core/import_media_item.h"

namespace kelvora {

class ImportItemList {
public:
    using Items = std::vector<ImportMediaItem>;

    ImportItemList() : list_(std::make_shared<Items>()) {}

    const Items& get() const { return *list_; }
    operator const Items&() const { return *list_; }  // NOLINT(google-explicit-constructor): reads as the list
    std::shared_ptr<const Items> shared() const { return list_; }

    std::size_t size() const { return list_->size(); }
    bool empty() const { return list_->empty(); }
    const ImportMediaItem& operator[](std::size_t position) const { return (*list_)[position]; }
    const ImportMediaItem& front() const { return list_->front(); }
    Items::const_iterator begin() const { return list_->begin(); }
    Items::const_iterator end() const { return list_->end(); }

    // Takes `list` (nobody else may hold it) and returns the previous one, so
    // the caller can release it where freeing a long list costs nobody.
    std::shared_ptr<const Items> replace(std::shared_ptr<Items> list) {
        if (!list) list = std::make_shared<Items>();
        std::shared_ptr<const Items> old = std::move(list_);
        list_ = std::move(list);
        return old;
    }

    // Changes the item at `position`; a list that a reader shares is copied first.
    template <typename Change>
    std::shared_ptr<const Items> modify(std::size_t position, Change&& change) {
        std::shared_ptr<const Items> old;
        if (list_.use_count() > 1) old = replace(std::make_shared<Items>(*list_));
        change((*list_)[position]);
        return old;
    }

private:
    std::shared_ptr<Items> list_;
};

}  // namespace kelvora
