#include "base/work_pools.h"

#include <algorithm>
#include <thread>

#include "base/scheduler.h"

namespace kelvora {

namespace {

std::stop_source& backgroundWorkStopSource() {
    static std::stop_source* source = new std::stop_source;
    return *source;
}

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

std::stop_token backgroundWorkStopToken() { return backgroundWorkStopSource().get_token(); }

void stopBackgroundWork() {
    backgroundWorkStopSource().request_stop();
    // Timers first: a timer task may post to a pool.
    shutdownSystemScheduler();
    stopAllThreadPools();
}

}  // namespace kelvora
