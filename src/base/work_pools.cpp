#include "base/work_pools.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "base/background_drains.h"
#include "base/scheduler.h"

namespace kelvora {

namespace {

std::stop_source& backgroundWorkStopSource() {
    static std::stop_source* source = new std::stop_source;
    return *source;
}

struct Drains {
    std::mutex mutex;
    std::vector<std::function<void(std::chrono::milliseconds)>> drains;
};

Drains& drains() {
    // Never destroyed: read while the process stops.
    static Drains* d = new Drains;
    return *d;
}

std::size_t cores() { return std::max(2u, std::thread::hardware_concurrency()); }

}  // namespace

ThreadPool& interactivePool() {
    static ThreadPool* pool = new ThreadPool("kelvora-interact", std::min<std::size_t>(cores(), 4));
    return *pool;
}

ThreadPool& utilityPool() {
    static ThreadPool* pool = new ThreadPool("kelvora-utility", std::max<std::size_t>(cores() / 2, 2), ThreadPriority::utility);
    return *pool;
}

ThreadPool& backgroundPool() {
    static ThreadPool* pool = new ThreadPool("kelvora-bg", 2, ThreadPriority::background);
    return *pool;
}

std::stop_token backgroundWorkStopToken() { return backgroundWorkStopSource().get_token(); }

void drainAtStop(std::function<void(std::chrono::milliseconds)> drain) {
    std::lock_guard lock(drains().mutex);
    drains().drains.push_back(std::move(drain));
}

void stopBackgroundWork() {
    backgroundWorkStopSource().request_stop();
    // Work queued for the record (log lines) is written, within a bound, so a
    // stuck disk never holds the process open.
    std::vector<std::function<void(std::chrono::milliseconds)>> toDrain;
    {
        std::lock_guard lock(drains().mutex);
        toDrain = drains().drains;
    }
    const auto deadline = std::chrono::steady_clock::now() + backgroundDrainBound;
    for (const auto& drain : toDrain) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        drain(left);
    }
    // Timers first: a timer task may post to a pool.
    shutdownSystemScheduler();
    stopAllThreadPools();
}

}  // namespace kelvora
