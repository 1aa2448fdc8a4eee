#pragma once
// Something that runs tasks later: a thread pool, a serial queue, the main
// thread, or a manual executor in tests. Code that hands results elsewhere
// takes an `Executor&` so tests can decide when those results are applied.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kelvora {

using Task = std::move_only_function<void()>;

class Executor {
public:
    virtual ~Executor() = default;
    // Queues `task`; returns at once. Tasks must not throw. Any thread.
    virtual void post(Task task) = 0;
};

// Holds posted tasks until the owner runs them on its own thread. For tests and
// for loops that drain work at a point of their choosing. Thread-safe.
class ManualExecutor final : public Executor {
public:
    void post(Task task) override;
    // Runs queued tasks in order on the calling thread, including tasks they
    // post, until none is left. Returns how many ran.
    std::size_t runAll();
    // Runs the oldest queued task, if any. Returns whether one ran.
    bool runOne();
    std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::deque<Task> tasks_;
};

}  // namespace kelvora
