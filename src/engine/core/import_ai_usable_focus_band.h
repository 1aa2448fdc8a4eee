#pragma once
// The grade of a photo's usable focus; stored as the optional
// "usableFocusBand" of the analysis scores.

#include <array>

#include "engine/core/enum_strings.h"

namespace kelvora {

enum class ImportAIUsableFocusBand { unknown, low, mixed, strong };

template <> struct EnumStrings<ImportAIUsableFocusBand> {
    using E = ImportAIUsableFocusBand;
    static constexpr std::string_view typeName = "ImportAIUsableFocusBand";
    static constexpr std::array<EnumCase<E>, 4> cases{{
        {E::unknown, "unknown"},
        {E::low, "low"},
        {E::mixed, "mixed"},
        {E::strong, "strong"},
    }};
};

}  // namespace kelvora
