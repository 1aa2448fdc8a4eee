#include "base/claimed_task.h"

#include <algorithm>
#include <thread>

namespace kelvora {

ThreadPool& sideWorkLane() {
    // Never destroyed: tasks may still be finishing for dropped claims when
    // static objects go (stopBackgroundWork stops it first).
    static ThreadPool* pool =
        new ThreadPool("analysis-side", std::max<std::size_t>(2, std::thread::hardware_concurrency()),
                       ThreadPriority::utility);
    return *pool;
}

}  // namespace kelvora
