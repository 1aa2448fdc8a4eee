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

}  // namespace kelvora
