#include "base/work_pools.h"

#include <algorithm>
#include <thread>

#include "base/scheduler.h"

namespace kelvora {

namespace {

std::size_t cores() { return std::max(2u, std::thread::hardware_concurrency()); }

}  // namespace

ThreadPool& interactivePool() {
    static ThreadPool* pool = new ThreadPool("kelvora-interact", std::min<std::size_t>(cores(), 4));
    return *pool;
}

ThreadPool& utilityPool() {
    static ThreadPool* pool = new ThreadPool("kelvora-utility", std::max<std::size_t>(cores() / 2, 2));
    return *pool;
}

ThreadPool& backgroundPool() {
    static ThreadPool* pool = new ThreadPool("kelvora-bg", 2);
    return *pool;
}

void stopBackgroundWork() {
    // Timers first: a timer task may post to a pool.
    shutdownSystemScheduler();
    stopAllThreadPools();
}

}  // namespace kelvora
