/*
 * Formats count phrases with fmt and turns percentages into element counts.
 */
#include "base/count_text.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kelvora {

std::string countText(std::int64_t count, std::string_view singular, std::string_view plural) {
    // Only a count of exactly 1 takes the singular; 0 and negative counts take the plural.
    if (count == 1) return fmt::format("1 {}", singular);
    if (!plural.empty()) return fmt::format("{} {}", count, plural);
    return fmt::format("{} {}s", count, singular);
}

std::int64_t percentCount(std::int64_t percent, std::int64_t total) {
    if (total < 1) return 0;
    const double c = std::ceil(static_cast<double>(percent) * static_cast<double>(total) / 100.0);
    // The floor of 1 applies to any positive total, so percentCount(0, 10) is 1.
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(c));
}

}  // namespace kelvora
