#pragma once
// How many processors this process may run on.

#include <cstddef>

namespace kelvora {

// The processors in the calling thread's affinity mask (what `taskset` or a
// container's CPU set leaves the process), at least 1; the machine's count
// when the mask cannot be read. Any thread; does not block.
std::size_t usableCores();

}  // namespace kelvora
