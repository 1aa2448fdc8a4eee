#pragma once
// A queue that runs its tasks one at a time, in the order they were posted, on
// one thread of its own. Use it where the work itself must be ordered (the file
// log, a store's writes); state guarded only by the queue is touched only from
// its tasks.

#include <string>

#include "base/thread_pool.h"

namespace kelvora {

class SerialQueue final : public Executor {
public:
    explicit SerialQueue(std::string label) : pool_(std::move(label), 1) {}
    // Runs every task already queued, then stops. Not from the queue's own thread.
    ~SerialQueue() override = default;

    // See ThreadPool::post: the token becomes the task's cancellation token.
    void post(Task task) override { pool_.post(std::move(task)); }
    void post(Task task, std::stop_token token) { pool_.post(std::move(task), std::move(token)); }

    // Blocks until every task posted so far has finished. Not from the queue's
    // own thread (that would wait for itself).
    void waitIdle() { pool_.waitIdle(); }

    bool isCurrent() const { return pool_.isCurrentThreadInPool(); }
    const std::string& label() const { return pool_.name(); }

private:
    ThreadPool pool_;
};

}  // namespace kelvora
