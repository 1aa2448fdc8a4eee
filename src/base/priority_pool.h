#pragma once
// A fixed-size pool that starts its tasks by priority: the highest priority
// first, in posting order among equals. A task still waiting can have its
// priority raised. Built on a ThreadPool, so `stopBackgroundWork` stops it
// with every other pool (waiting tasks are then abandoned unrun).
//
// Thread-safe; any thread may post or raise. Never post work that blocks
// waiting for other work on the same pool.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/executor.h"
#include "base/thread_pool.h"

namespace kelvora {

class PriorityPool {
public:
    using TaskID = std::uint64_t;

    // `threadCount` below 1 counts as 1; the threads run at `threadPriority`.
    PriorityPool(std::string name, int threadCount, ThreadPriority threadPriority = ThreadPriority::interactive);
    // Runs every task already posted, then joins the threads.
    ~PriorityPool();
    PriorityPool(const PriorityPool&) = delete;
    PriorityPool& operator=(const PriorityPool&) = delete;

    // Queues `task` at `priority`; returns its id for `raisePriority`.
    TaskID post(Task task, int priority);
    // Gives a waiting task `priority` when that is higher than its own; it
    // keeps its place among tasks of its new priority by posting order.
    // Returns false when the task has already started (or never existed).
    bool raisePriority(TaskID id, int priority);

    // Blocks until no task is waiting or running. Not from a pool thread.
    void waitIdle() { threads_->waitIdle(); }
    std::size_t threadCount() const { return threads_->threadCount(); }
    const std::string& name() const { return threads_->name(); }

private:
    // Highest priority first, then lowest id.
    using Key = std::pair<int, TaskID>;  // (-priority, id)
    void runNext();

    std::mutex mutex_;
    std::map<Key, Task> waiting_;
    std::unordered_map<TaskID, int> priorities_;
    TaskID nextID_ = 1;
    // Last: destroyed (and joined) first, while the queue above is alive.
    std::unique_ptr<ThreadPool> threads_;
};

}  // namespace kelvora
