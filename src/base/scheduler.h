#pragma once
// Delays, debounces, time-outs and expiries go through a `Scheduler`, so tests
// drive time with `ManualScheduler` instead of sleeping.
//
// A scheduled task runs on the scheduler's timer thread (the system scheduler)
// or on the thread that advances time (the manual scheduler). It must be short:
// heavy work is posted from it to a pool, a serial queue or the main thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "base/executor.h"

namespace kelvora {

// Handle of one scheduled task. Copyable; an empty handle cancels nothing.
class ScheduledTask {
public:
    ScheduledTask() = default;
    // Keeps the task from running if it has not started yet, and destroys it
    // (and so its captures) before returning. Does not wait for a task that is
    // already running. Returns true when this call stopped it. Any thread;
    // the handle may outlive its scheduler.
    bool cancel();
    bool isCancelled() const;

    // Shared between the handle and the scheduler's entry. `task` belongs to
    // whoever moves `phase` away from waiting: the scheduler to run it, or
    // `cancel` to destroy it.
    struct State {
        std::atomic<int> phase{0};  // 0 waiting, 1 started, 2 cancelled
        Task task;
        // Counts cancellations for the scheduler that holds the entry, so it
        // can sweep cancelled entries out of its queue; empty once it is gone.
        std::weak_ptr<std::atomic<std::size_t>> cancellations;
    };

private:
    friend class SystemScheduler;
    friend class ManualScheduler;
    explicit ScheduledTask(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // The clock whose uptime decides when tasks are due.
    virtual const Clock& clock() const = 0;
    // Runs `task` once, `delay` after now (a delay of zero or less: as soon as
    // possible, never inline). Tasks due at the same time run in the order they
    // were scheduled. Any thread.
    virtual ScheduledTask scheduleAfter(std::chrono::nanoseconds delay, Task task) = 0;
};

// The process-wide scheduler over `systemClock()`, with one timer thread.
// Lives for the whole process.
Scheduler& systemScheduler();

// A scheduler with its own timer thread over the system clock. Destroying it
// drops tasks not yet run and joins the thread (not from a scheduled task).
class SystemScheduler final : public Scheduler {
public:
    SystemScheduler();
    ~SystemScheduler() override;
    const Clock& clock() const override { return systemClock(); }
    ScheduledTask scheduleAfter(std::chrono::nanoseconds delay, Task task) override;

    // Drops tasks not yet run, stops the timer thread and joins it. Later
    // tasks are destroyed unrun. Not from a scheduled task. Idempotent.
    void shutdown();

private:
    void run(std::stop_token stop);
    void sweepCancelledLocked();

    std::mutex mutex_;
    std::condition_variable_any changed_;
    // (due ns, sequence) -> task state; cancelled entries stay until swept.
    std::multimap<std::pair<std::uint64_t, std::uint64_t>, std::shared_ptr<ScheduledTask::State>> due_;
    std::uint64_t sequence_ = 0;
    const std::shared_ptr<std::atomic<std::size_t>> cancellations_ =
        std::make_shared<std::atomic<std::size_t>>(0);
    bool stopped_ = false;
    std::jthread thread_;
};

// Shuts the process-wide system scheduler down if it was ever created (see
// `stopBackgroundWork`).
void shutdownSystemScheduler();

// A scheduler whose time moves only through `advance`. Tasks run on the thread
// that calls `advance` / `runDue`, with the clock set to each task's due time
// while it runs. Thread-safe: workers may schedule while a test advances.
class ManualScheduler final : public Scheduler {
public:
    ManualScheduler() = default;
    explicit ManualScheduler(std::uint64_t startUptimeNs) : clock_(startUptimeNs) {}
    // Destroys the tasks not yet run, as a system scheduler's shutdown does: a
    // task that holds its own handle would otherwise keep itself alive.
    ~ManualScheduler() override;

    const Clock& clock() const override { return clock_; }
    ManualClock& manualClock() { return clock_; }
    ScheduledTask scheduleAfter(std::chrono::nanoseconds delay, Task task) override;

    // Moves time forward by `d`, running every task that falls due on the way
    // (including tasks scheduled by those tasks) in due order. Returns how many ran.
    std::size_t advance(std::chrono::nanoseconds d);
    // Runs tasks already due at the current time.
    std::size_t runDue() { return advance(std::chrono::nanoseconds{0}); }
    // Number of scheduled tasks not yet run or cancelled.
    std::size_t pendingCount() const;
    // Uptime at which the next pending task is due, if any.
    std::optional<std::uint64_t> nextDueUptimeNanoseconds() const;

private:
    void dropCancelledLocked() const;

    ManualClock clock_;
    mutable std::mutex mutex_;
    mutable std::multimap<std::pair<std::uint64_t, std::uint64_t>, std::shared_ptr<ScheduledTask::State>> due_;
    std::uint64_t sequence_ = 0;
};

}  // namespace kelvora
