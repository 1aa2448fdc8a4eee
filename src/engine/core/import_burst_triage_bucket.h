#pragma once
// The six triage buckets a burst is sorted into; the burst-type filter selects
// them by name.

#include <array>

#include "engine/core/enum_strings.h"

namespace kelvora {

enum class ImportBurstTriageBucket { needsAI, noBirdSignal, bestBursts, aboveAverage, belowAverage, worstBursts };

template <> struct EnumStrings<ImportBurstTriageBucket> {
    using E = ImportBurstTriageBucket;
    static constexpr std::string_view typeName = "ImportBurstTriageBucket";
    static constexpr std::array<EnumCase<E>, 6> cases{{
        {E::needsAI, "needsAI"},
        {E::noBirdSignal, "noBirdSignal"},
        {E::bestBursts, "bestBursts"},
        {E::aboveAverage, "aboveAverage"},
        {E::belowAverage, "belowAverage"},
        {E::worstBursts, "worstBursts"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

}  // namespace kelvora
