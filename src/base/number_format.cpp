/*
 * Rounds by scaling to an integer, applying std::round (which rounds halves away from zero), and
 * scaling back. Text goes through fmt, whose output here does not depend on the locale. Thousands
 * grouping is done by hand on the digit string.
 */
#include "base/number_format.h"

#include <cmath>

#include <fmt/format.h>

namespace kelvora {

double roundHalfAwayFromZero(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    const double scale = std::pow(10.0, decimals);
    // Negative decimals round to tens, hundreds and so on. For example, 1250 with -2 becomes 12.5,
    // rounds to 13, and scales back to 1300.
    return std::round(value * scale) / scale;
}

std::string formatFixed(double value, int decimals) {
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    double r = roundHalfAwayFromZero(value, decimals);
    if (r == 0) r = 0;  // drop the sign of negative zero
    return fmt::format("{:.{}f}", r, decimals < 0 ? 0 : decimals);
}

std::string formatInteger(std::int64_t value) { return fmt::format("{}", value); }

std::string formatGroupedInteger(std::int64_t value) {
    // Negating in unsigned arithmetic gives the magnitude even for INT64_MIN, whose absolute value
    // has no signed form.
    std::string digits = fmt::format("{}", value < 0 ? -static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value));
    std::string out;
    int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        // A comma goes before each digit that starts a group of three counted from the right. For
        // 12345, n = 5, so only i = 2 gets one, giving "12,345".
        if (i > 0 && (n - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[static_cast<std::size_t>(i)]);
    }
    return value < 0 ? "-" + out : out;
}

}  // namespace kelvora
