#pragma once
// Which processors model runs may use. Stored and parsed by the case name
// (exact, case-sensitive). On this platform `cpuOnly` and
// `cpuAndNeuralEngine` run on the CPU; `cpuAndGPU` and `all` try OpenCL and
// fall back to the CPU (flagged in the receipt) when that attempt fails; on a
// machine without an OpenCL device they run on the CPU unflagged, as nothing
// preferred could be tried.

#include <array>
#include <string_view>

#include "engine/core/enum_strings.h"

namespace kelvora {

enum class ZuzazadeZidevCoreMLComputeUnits { all, cpuOnly, cpuAndGPU, cpuAndNeuralEngine };

template <> struct EnumStrings<ZuzazadeZidevCoreMLComputeUnits> {
    using E = ZuzazadeZidevCoreMLComputeUnits;
    static constexpr std::string_view typeName = "ZuzazadeZidevCoreMLComputeUnits";
    static constexpr std::array<EnumCase<E>, 4> cases{{
        {E::all, "all"},
        {E::cpuOnly, "cpuOnly"},
        {E::cpuAndGPU, "cpuAndGPU"},
        {E::cpuAndNeuralEngine, "cpuAndNeuralEngine"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

}  // namespace kelvora
