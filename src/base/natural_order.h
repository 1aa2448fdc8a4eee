#pragma once
// Natural file-name order: runs of digits compare by numeric value, letters
// compare without regard to ASCII case, and the result never depends on the
// user's locale. Total and deterministic: names that tie under those rules
// (for example "a01" and "a1", "A" and "a") are ordered by fewer leading zeros,
// then by plain byte order. Thread-safe.

#include <compare>
#include <string_view>

namespace kelvora {

std::strong_ordering naturalCompare(std::string_view a, std::string_view b);

inline bool naturalLess(std::string_view a, std::string_view b) { return naturalCompare(a, b) < 0; }

}  // namespace kelvora
