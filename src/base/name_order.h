#pragma once
// The one order of names as people read them (file names, folder paths, burst
// ids): ICU collation with numeric ordering on ("IMG_2" before "IMG_10"),
// secondary strength (letter case ignored, accents significant), in the
// process locale taken from LC_ALL, LC_COLLATE or LANG (the root order for C,
// POSIX or none). Names the order calls equal ("IMG_002" and "IMG_2", "a" and
// "A") compare equal, so stable sorts keep their input order.
//
// Each thread keeps its own collator per locale (ICU collators are not safe
// to share while in use); every function here may run on any thread. Bytes
// that are not UTF-8 compare as U+FFFD. Nothing throws: when ICU cannot open
// a collator the order falls back to plain byte order.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvora {

// The ICU locale id the process locale maps to ("en_US", "" for root).
std::string processCollationLocale();

// A collator bound to one locale id ("en_US", "de", "" for root).
class NameOrder {
public:
    explicit NameOrder(std::string localeID);

    std::weak_ordering compare(std::string_view a, std::string_view b) const;
    bool less(std::string_view a, std::string_view b) const { return compare(a, b) < 0; }
    // A byte string whose plain byte order is this order (equal keys for
    // equal names); take it once per element when sorting many names.
    std::string sortKey(std::string_view name) const;

    const std::string& localeID() const { return localeID_; }

private:
    std::string localeID_;
};

// The process locale's order.
std::weak_ordering nameCompare(std::string_view a, std::string_view b);
inline bool nameLess(std::string_view a, std::string_view b) { return nameCompare(a, b) < 0; }
std::string nameSortKey(std::string_view name);

// Stable sort of `elements` by the name `nameOf` gives each, taking one sort
// key per element instead of collating on every comparison.
template <class T, class NameOf>
void stableSortByName(std::vector<T>& elements, NameOf nameOf, const NameOrder* order = nullptr) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        std::string_view name = nameOf(elements[i]);
        keys.emplace_back(order ? order->sortKey(name) : nameSortKey(name), i);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<T> sorted;
    sorted.reserve(elements.size());
    for (auto& k : keys) sorted.push_back(std::move(elements[k.second]));
    elements = std::move(sorted);
}

}  // namespace kelvora
