#pragma once
// A stable merge sort that stays well defined for any ordering predicate.
//
// `before(b, a)` answers whether `b` must come before `a`. The sort only ever
// asks it about an element `b` that stands later in the input than `a`, and
// moves `b` ahead only on a true answer, so elements the predicate does not
// separate keep their input order. Unlike std::sort and std::stable_sort it
// needs no strict weak order: for an intransitive or even cyclic predicate the
// result is still a permutation of the input, every index stays in range and
// the run ends after O(n log n) calls. Which permutation such a predicate
// yields is fixed by the algorithm (bottom-up merges of runs of 1, 2, 4, ...).
//
// Uses two buffers of n moved elements; elements must be move-constructible. Pure, any
// thread; the predicate must not change the elements.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace kelvora {

template <class RandomIt, class Before>
void stableMergeSort(RandomIt first, RandomIt last, Before before) {
    using Value = typename std::iterator_traits<RandomIt>::value_type;
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (n < 2) return;

    std::vector<Value> from(std::make_move_iterator(first), std::make_move_iterator(last));
    std::vector<Value> to;
    to.reserve(n);

    for (std::size_t width = 1; width < n; width *= 2) {
        to.clear();
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, n);
            const std::size_t hi = std::min(mid + width, n);
            std::size_t a = lo;
            std::size_t b = mid;
            while (a < mid && b < hi) {
                // The later element moves ahead only when the predicate says so.
                if (before(std::as_const(from[b]), std::as_const(from[a]))) {
                    to.push_back(std::move(from[b++]));
                } else {
                    to.push_back(std::move(from[a++]));
                }
            }
            while (a < mid) to.push_back(std::move(from[a++]));
            while (b < hi) to.push_back(std::move(from[b++]));
        }
        from.swap(to);
    }
    std::move(from.begin(), from.end(), first);
}

template <class Container, class Before> void stableMergeSort(Container& values, Before before) {
    stableMergeSort(std::begin(values), std::end(values), before);
}

}  // namespace kelvora
