#pragma once
// IndexedIterator: the random-access const iterator of a read-only sequence
// that reads its elements by position. `Source` is a small copyable handle
// onto the sequence (a pointer or two) whose `at(position)` returns a const
// reference to the element there; the iterator holds a source and a position,
// and two iterators of one sequence compare by position. The sequences over
// shared photos, their keys and shared texts each say only how an element is
// read and take the rest from here.

#include <compare>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

namespace kelvora {

template <class Source>
class IndexedIterator {
public:
    using reference = decltype(std::declval<const Source&>().at(std::size_t{}));
    using value_type = std::remove_cvref_t<reference>;
    using pointer = const value_type*;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;

    IndexedIterator() = default;
    IndexedIterator(Source source, std::size_t position)
        : source_(std::move(source)), position_(static_cast<difference_type>(position)) {}

    reference operator*() const { return source_.at(static_cast<std::size_t>(position_)); }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return source_.at(static_cast<std::size_t>(position_ + n)); }

    IndexedIterator& operator++() {
        ++position_;
        return *this;
    }
    IndexedIterator operator++(int) {
        auto old = *this;
        ++position_;
        return old;
    }
    IndexedIterator& operator--() {
        --position_;
        return *this;
    }
    IndexedIterator operator--(int) {
        auto old = *this;
        --position_;
        return old;
    }
    IndexedIterator& operator+=(difference_type n) {
        position_ += n;
        return *this;
    }
    IndexedIterator& operator-=(difference_type n) {
        position_ -= n;
        return *this;
    }
    friend IndexedIterator operator+(IndexedIterator it, difference_type n) { return it += n; }
    friend IndexedIterator operator+(difference_type n, IndexedIterator it) { return it += n; }
    friend IndexedIterator operator-(IndexedIterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const IndexedIterator& a, const IndexedIterator& b) {
        return a.position_ - b.position_;
    }
    friend bool operator==(const IndexedIterator& a, const IndexedIterator& b) { return a.position_ == b.position_; }
    friend std::strong_ordering operator<=>(const IndexedIterator& a, const IndexedIterator& b) {
        return a.position_ <=> b.position_;
    }

private:
    Source source_{};
    difference_type position_ = 0;
};

}  // namespace kelvora
