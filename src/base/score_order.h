#pragma once
// The one comparison of optional scores: a missing score and NaN both count as
// minus infinity, below every real score; two of them compare equal, so stable
// sorts keep their order. Pure; any thread.

#include <cmath>
#include <compare>
#include <limits>
#include <optional>

namespace kelvora {

// The value a score sorts by: -infinity for none and NaN.
inline double scoreSortValue(std::optional<double> score) {
    if (!score || std::isnan(*score)) return -std::numeric_limits<double>::infinity();
    return *score;
}

inline std::weak_ordering compareScores(std::optional<double> a, std::optional<double> b) {
    const double x = scoreSortValue(a), y = scoreSortValue(b);
    return x < y ? std::weak_ordering::less : y < x ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

// True when `a` ranks strictly above `b` (best-first orders).
inline bool scoreRanksAbove(std::optional<double> a, std::optional<double> b) { return compareScores(a, b) > 0; }

}  // namespace kelvora
