#pragma once
// The surface the detached review window shows; stored as the settings field
// "importSecondaryReviewMode".

#include <array>

#include "engine/core/enum_strings.h"

namespace kelvora {

enum class ImportSecondaryReviewMode { burstInspector, loupe, compare, focusSheet };

template <> struct EnumStrings<ImportSecondaryReviewMode> {
    using E = ImportSecondaryReviewMode;
    static constexpr std::string_view typeName = "ImportSecondaryReviewMode";
    static constexpr std::array<EnumCase<E>, 4> cases{{
        {E::burstInspector, "burstInspector"},
        {E::loupe, "loupe"},
        {E::compare, "compare"},
        {E::focusSheet, "focusSheet"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

}  // namespace kelvora
