#pragma once
// How large a crop an eye focus reading takes around the eye point: `tight`
// is the smaller crop, `standard` the larger one. What each size is belongs to
// the focus measure; the analysis scores always ask for `standard`.

#include <array>

#include "engine/core/enum_strings.h"

namespace kelvora {

enum class ZuzazadeZidevEyeCropScale { tight, standard };

template <> struct EnumStrings<ZuzazadeZidevEyeCropScale> {
    using E = ZuzazadeZidevEyeCropScale;
    static constexpr std::string_view typeName = "ZuzazadeZidevEyeCropScale";
    static constexpr std::array<EnumCase<E>, 2> cases{{
        {E::tight, "tight"},
        {E::standard, "standard"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

}  // namespace kelvora
