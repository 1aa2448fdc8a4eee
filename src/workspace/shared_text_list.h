#pragma once
// SharedTextList: an immutable list of texts shared by its copies. The
// workspace state holds the opened burst's navigation ids in one; the
// change flush copies every field it commits, and at 20,000 bursts a copy
// of each id would cost the main thread tens of milliseconds per flush.
// A list can also read a text member of each record of a shared immutable
// vector (the bursts' own ids), so no id is copied at all.
// Reads like a const std::vector<std::string>. Any thread.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/indexed_iterator.h"

namespace kelvora {

class SharedTextList {
    using At = const std::string& (*)(const void* data, std::size_t position);

public:
    using Texts = std::vector<std::string>;
    using value_type = std::string;
    using size_type = std::size_t;

    // Reads a text through the list's reading function.
    struct Reader {
        const void* data = nullptr;
        At read = nullptr;
        const std::string& at(std::size_t position) const { return read(data, position); }
    };
    using const_iterator = IndexedIterator<Reader>;
    using iterator = const_iterator;

    SharedTextList() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): a vector of texts reads as the list
    SharedTextList(Texts texts) {
        if (texts.empty()) return;
        auto owned = std::make_shared<const Texts>(std::move(texts));
        data_ = owned.get();
        size_ = owned->size();
        at_ = [](const void* data, std::size_t position) -> const std::string& {
            return (*static_cast<const Texts*>(data))[position];
        };
        owner_ = std::move(owned);
    }
    SharedTextList(std::initializer_list<std::string> texts) : SharedTextList(Texts(texts)) {}

    // The `Member` text of each record of `records`, read in place; the list
    // keeps `records` alive and must never change while shared.
    template <auto Member, class Record>
    static SharedTextList projected(std::shared_ptr<const std::vector<Record>> records) {
        SharedTextList list;
        if (!records || records->empty()) return list;
        list.data_ = records.get();
        list.size_ = records->size();
        list.at_ = [](const void* data, std::size_t position) -> const std::string& {
            return (*static_cast<const std::vector<Record>*>(data))[position].*Member;
        };
        list.owner_ = std::move(records);
        return list;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::string& operator[](std::size_t position) const { return at_(data_, position); }
    const_iterator begin() const { return {Reader{data_, at_}, 0}; }
    const_iterator end() const { return {Reader{data_, at_}, size_}; }

    friend bool operator==(const SharedTextList& a, const SharedTextList& b) {
        if (a.size_ != b.size_) return false;
        if (a.data_ == b.data_ && a.at_ == b.at_) return true;
        for (std::size_t i = 0; i < a.size_; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }

private:
    std::shared_ptr<const void> owner_;
    const void* data_ = nullptr;
    At at_ = nullptr;
    std::size_t size_ = 0;
};

static_assert(std::random_access_iterator<SharedTextList::const_iterator>);

}  // namespace kelvora
