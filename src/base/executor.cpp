/*
 * Queues tasks in a deque under a mutex and runs them on the caller's thread.
 */
#include "base/executor.h"

namespace kelvora {

void ManualExecutor::post(Task task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
}

bool ManualExecutor::runOne() {
    Task task;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    // The task runs outside the lock, so it may post more work without deadlocking, and runAll
    // picks that work up.
    task();
    return true;
}

std::size_t ManualExecutor::runAll() {
    std::size_t count = 0;
    while (runOne()) ++count;
    return count;
}

std::size_t ManualExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

}  // namespace kelvora
