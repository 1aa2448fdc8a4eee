#pragma once
// Count texts and count rules shared by every list and summary. Pure; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvora {

// The count in decimal, a space and the noun, with the plural "s" added unless
// the count is 1: countText(1, "group") is "1 group", countText(0, "group")
// "0 groups". `plural` replaces the regular plural when the noun needs another.
std::string countText(std::int64_t count, std::string_view singular, std::string_view plural = {});

// How many of `total` elements make `percent` percent: 0 when total < 1,
// otherwise ceil(percent x total / 100) in double precision, at least 1.
// percentCount(5, 20) is 1, percentCount(5, 21) is 2, percentCount(25, 5) is 2.
std::int64_t percentCount(std::int64_t percent, std::int64_t total);

}  // namespace kelvora
