#pragma once
// SharedTextList: an immutable list of texts shared by its copies. The
// workspace state holds the opened burst's navigation ids in one; the
// change flush copies every field it commits, and at 20,000 bursts a copy
// of each id would cost the main thread tens of milliseconds per flush.
// A list can also read a text member of each record of a shared immutable
// vector (the bursts' own ids), so no id is copied at all.
// Reads like a const std::vector<std::string>. Any thread.

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvora {

class SharedTextList {
    using At = const std::string& (*)(const void* data, std::size_t position);

public:
    using Texts = std::vector<std::string>;
    using value_type = std::string;
    using size_type = std::size_t;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string*;
        using reference = const std::string&;

        const_iterator() = default;
        const_iterator(const void* data, At at, difference_type position) : data_(data), at_(at), position_(position) {}

        reference operator*() const { return at_(data_, static_cast<std::size_t>(position_)); }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return at_(data_, static_cast<std::size_t>(position_ + n)); }
        const_iterator& operator++() { ++position_; return *this; }
        const_iterator operator++(int) { auto copy = *this; ++position_; return copy; }
        const_iterator& operator--() { --position_; return *this; }
        const_iterator operator--(int) { auto copy = *this; --position_; return copy; }
        const_iterator& operator+=(difference_type n) { position_ += n; return *this; }
        const_iterator& operator-=(difference_type n) { position_ -= n; return *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return a.position_ - b.position_;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.position_ == b.position_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.position_ <=> b.position_; }

    private:
        const void* data_ = nullptr;
        At at_ = nullptr;
        difference_type position_ = 0;
    };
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
    const_iterator begin() const { return {data_, at_, 0}; }
    const_iterator end() const { return {data_, at_, static_cast<std::ptrdiff_t>(size_)}; }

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
