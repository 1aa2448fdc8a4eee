#pragma once
// The per-burst top filter, stored as the settings key "importBurstTopLimit".

#include <array>
#include <cstdint>
#include <string>

#include "engine/core/enum_strings.h"

namespace kelvora {

enum class ImportBurstTopLimit { all, top1, top3, top5, top5Percent, top20Percent, top50Percent, scoreThreshold };

template <> struct EnumStrings<ImportBurstTopLimit> {
    using E = ImportBurstTopLimit;
    static constexpr std::string_view typeName = "ImportBurstTopLimit";
    static constexpr std::array<EnumCase<E>, 8> cases{{
        {E::all, "all"},
        {E::top1, "top1"},
        {E::top3, "top3"},
        {E::top5, "top5"},
        {E::top5Percent, "top5Percent"},
        {E::top20Percent, "top20Percent"},
        {E::top50Percent, "top50Percent"},
        {E::scoreThreshold, "scoreThreshold"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

// "All", "Top 1", ..., "Top 50%", or "Score >= " and the threshold in plain
// decimal (no percent sign) for `scoreThreshold`. Locale-free.
std::string title(ImportBurstTopLimit limit, std::int64_t scoreThreshold);

// How many photos of a burst of `burstSize` a percentage limit keeps: the
// fraction (0.05, 0.2 or 0.5 for the three percentage cases) of the burst
// rounded up, at least 1 and at most the whole burst; 0 for a burst of 0 or
// fewer. The fraction is taken as a whole percent (clamped to 0...100, 0 when
// it is not a number) and counted in integers, so 0.07 of 100 keeps 7, not
// the 8 that rounding up the floating-point product 7.000000000000001 gives.
std::int64_t percentageLimit(double fraction, std::int64_t burstSize);

}  // namespace kelvora
