/*
 * Keeps waiting tasks keyed by (-priority, id), so the first entry is the highest priority and,
 * among equals, the earliest posted. A second map from id to current priority lets raisePriority
 * rebuild a task's key. Each post queues one runner on the thread pool, and each runner takes
 * whichever task is first when it starts. A raised task can therefore run ahead of tasks posted
 * before it.
 */
#include "base/priority_pool.h"

#include <algorithm>

namespace kelvora {

PriorityPool::PriorityPool(std::string name, int threadCount, ThreadPriority threadPriority)
    : threads_(std::make_unique<ThreadPool>(std::move(name), static_cast<std::size_t>(std::max(threadCount, 1)),
                                            threadPriority)) {}

// threads_ is reset in the body, before any member is destroyed, so the mutex and maps still exist
// while the pool goes away.
PriorityPool::~PriorityPool() { threads_.reset(); }

PriorityPool::TaskID PriorityPool::post(Task task, int priority) {
    TaskID id = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextID_++;
        waiting_.emplace(Key{-priority, id}, std::move(task));
        priorities_.emplace(id, priority);
    }
    // One runner per task: each starts whichever task is then the most urgent.
    threads_->post([this] { runNext(); });
    return id;
}

bool PriorityPool::raisePriority(TaskID id, int priority) {
    std::lock_guard lock(mutex_);
    auto found = priorities_.find(id);
    if (found == priorities_.end()) return false;
    // Priorities only rise: a lower or equal value leaves the task untouched, yet still returns
    // true while the task waits.
    if (priority > found->second) {
        auto node = waiting_.extract(Key{-found->second, id});
        node.key() = Key{-priority, id};
        waiting_.insert(std::move(node));
        found->second = priority;
    }
    return true;
}

void PriorityPool::runNext() {
    Task task;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) return;
        auto node = waiting_.extract(waiting_.begin());
        // Dropping the id here makes raisePriority return false from the moment the task is taken.
        priorities_.erase(node.key().second);
        task = std::move(node.mapped());
    }
    // The task runs outside the lock, so it may post or raise priorities without deadlocking on
    // mutex_.
    task();
}

}  // namespace kelvora
