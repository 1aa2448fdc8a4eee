#include "base/scheduler.h"

#include <pthread.h>

#include <algorithm>

namespace kelvora {

namespace {

enum Phase : int { waiting = 0, started = 1, cancelled = 2 };

// Claims the task for running; false when it was cancelled first.
bool claim(ScheduledTask::State& s) {
    int expected = waiting;
    return s.phase.compare_exchange_strong(expected, started);
}

std::uint64_t dueTime(std::uint64_t now, std::chrono::nanoseconds delay) {
    if (delay.count() <= 0) return now;
    const auto d = static_cast<std::uint64_t>(delay.count());
    return d > UINT64_MAX - now ? UINT64_MAX : now + d;
}

}  // namespace

bool ScheduledTask::cancel() {
    if (!state_) return false;
    int expected = waiting;
    return state_->phase.compare_exchange_strong(expected, cancelled);
}

bool ScheduledTask::isCancelled() const { return state_ && state_->phase.load() == cancelled; }

Scheduler& systemScheduler() {
    // Deliberately never destroyed: tasks may be scheduled during static destruction.
    static SystemScheduler* scheduler = new SystemScheduler();
    return *scheduler;
}

SystemScheduler::SystemScheduler() {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    ::pthread_setname_np(thread_.native_handle(), "kelvora-timer");
}

SystemScheduler::~SystemScheduler() {
    thread_.request_stop();
    changed_.notify_all();
    thread_.join();
}

ScheduledTask SystemScheduler::scheduleAfter(std::chrono::nanoseconds delay, Task task) {
    auto state = std::make_shared<ScheduledTask::State>();
    {
        std::lock_guard lock(mutex_);
        due_.emplace(std::pair{dueTime(clock().uptimeNanoseconds(), delay), sequence_++},
                     Entry{std::move(task), state});
    }
    changed_.notify_all();
    return ScheduledTask(state);
}

void SystemScheduler::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (due_.empty()) {
            changed_.wait(lock, stop, [this] { return !due_.empty(); });
            continue;
        }
        const std::uint64_t next = due_.begin()->first.first;
        const std::uint64_t now = clock().uptimeNanoseconds();
        if (next > now) {
            // Waits at most an hour at a time, so far-off tasks cannot overflow the deadline.
            const std::uint64_t wait = std::min<std::uint64_t>(next - now, 3'600'000'000'000ull);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(wait);
            // Wakes early when an earlier task is scheduled; the loop re-checks.
            const std::size_t count = due_.size();
            const auto firstKey = due_.begin()->first;
            changed_.wait_until(lock, stop, deadline,
                                [&] { return due_.size() != count || due_.begin()->first != firstKey; });
            continue;
        }
        auto node = due_.extract(due_.begin());
        lock.unlock();
        if (claim(*node.mapped().state)) node.mapped().task();
        node = {};  // destroy the task's captures outside the lock
        lock.lock();
    }
}

ScheduledTask ManualScheduler::scheduleAfter(std::chrono::nanoseconds delay, Task task) {
    auto state = std::make_shared<ScheduledTask::State>();
    std::lock_guard lock(mutex_);
    due_.emplace(std::pair{dueTime(clock_.uptimeNanoseconds(), delay), sequence_++}, Entry{std::move(task), state});
    return ScheduledTask(state);
}

void ManualScheduler::dropCancelledLocked() const {
    std::erase_if(due_, [](const auto& item) { return item.second.state->phase.load() == cancelled; });
}

std::size_t ManualScheduler::advance(std::chrono::nanoseconds d) {
    const std::uint64_t target = dueTime(clock_.uptimeNanoseconds(), d);
    std::size_t ran = 0;
    for (;;) {
        std::unique_lock lock(mutex_);
        dropCancelledLocked();
        if (due_.empty() || due_.begin()->first.first > target) break;
        auto node = due_.extract(due_.begin());
        lock.unlock();
        const std::uint64_t now = clock_.uptimeNanoseconds();
        const std::uint64_t due = node.key().first;
        if (due > now) clock_.advance(std::chrono::nanoseconds(due - now));
        if (claim(*node.mapped().state)) {
            node.mapped().task();
            ++ran;
        }
    }
    const std::uint64_t now = clock_.uptimeNanoseconds();
    if (target > now) clock_.advance(std::chrono::nanoseconds(target - now));
    return ran;
}

std::size_t ManualScheduler::pendingCount() const {
    std::lock_guard lock(mutex_);
    dropCancelledLocked();
    return due_.size();
}

std::optional<std::uint64_t> ManualScheduler::nextDueUptimeNanoseconds() const {
    std::lock_guard lock(mutex_);
    dropCancelledLocked();
    if (due_.empty()) return std::nullopt;
    return due_.begin()->first.first;
}

}  // namespace kelvora
