#include "base/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace kelvora {

std::size_t usableCores() {
    // Room for machines of up to 1,024 processors; a larger one falls back
    // to the machine's count.
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
        const int count = CPU_COUNT(&mask);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace kelvora
