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
    if (!state_->phase.compare_exchange_strong(expected, cancelled)) return false;
    // This call now owns the task: its captures go here and now, not when the
    // entry would have fallen due.
    Task dropped = std::move(state_->task);
    dropped = nullptr;
    if (auto counter = state_->cancellations.lock()) counter->fetch_add(1);
    return true;
}

bool ScheduledTask::isCancelled() const { return state_ && state_->phase.load() == cancelled; }

namespace {
std::atomic<SystemScheduler*> processScheduler{nullptr};
}

Scheduler& systemScheduler() {
    // Deliberately never destroyed: tasks may be scheduled during static
    // destruction (after `shutdownSystemScheduler` they are dropped unrun).
    static SystemScheduler* scheduler = [] {
        auto* created = new SystemScheduler();
        processScheduler.store(created);
        return created;
    }();
    return *scheduler;
}

void shutdownSystemScheduler() {
    if (SystemScheduler* scheduler = processScheduler.load()) scheduler->shutdown();
}

SystemScheduler::SystemScheduler() {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    ::pthread_setname_np(thread_.native_handle(), "kelvora-timer");
}

SystemScheduler::~SystemScheduler() { shutdown(); }

void SystemScheduler::shutdown() {
    decltype(due_) dropped;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        dropped.swap(due_);
    }
    thread_.request_stop();
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Unrun tasks are destroyed outside the lock: their captures may schedule.
    for (auto& [key, state] : dropped) {
        int expected = waiting;
        if (state->phase.compare_exchange_strong(expected, cancelled)) state->task = nullptr;
    }
}

void SystemScheduler::sweepCancelledLocked() {
    // Cancelled entries hold no task any more, only their small state; sweep
    // them once they make up half of the queue, so a timer re-armed again and
    // again cannot grow it without bound.
    if (cancellations_->load() < due_.size() / 2 + 16) return;
    cancellations_->store(0);
    std::erase_if(due_, [](const auto& item) { return item.second->phase.load() == cancelled; });
}

ScheduledTask SystemScheduler::scheduleAfter(std::chrono::nanoseconds delay, Task task) {
    auto state = std::make_shared<ScheduledTask::State>();
    state->task = std::move(task);
    state->cancellations = cancellations_;
    {
        std::lock_guard lock(mutex_);
        if (!stopped_) {
            sweepCancelledLocked();
            due_.emplace(std::pair{dueTime(clock().uptimeNanoseconds(), delay), sequence_++}, state);
            changed_.notify_all();
            return ScheduledTask(state);
        }
    }
    // After shutdown nothing runs any more: the task is dropped unrun.
    state->phase.store(cancelled);
    state->task = nullptr;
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
        std::shared_ptr<ScheduledTask::State> state = std::move(due_.extract(due_.begin()).mapped());
        lock.unlock();
        if (claim(*state)) {
            Task task = std::move(state->task);
            task();
            // destroyed here, outside the lock
        }
        state.reset();
        lock.lock();
    }
}

ScheduledTask ManualScheduler::scheduleAfter(std::chrono::nanoseconds delay, Task task) {
    auto state = std::make_shared<ScheduledTask::State>();
    state->task = std::move(task);
    std::lock_guard lock(mutex_);
    due_.emplace(std::pair{dueTime(clock_.uptimeNanoseconds(), delay), sequence_++}, state);
    return ScheduledTask(state);
}

ManualScheduler::~ManualScheduler() {
    decltype(due_) dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(due_);
    }
    // Outside the lock: the tasks' captures may schedule on this scheduler.
    for (auto& [key, state] : dropped) {
        int expected = waiting;
        if (state->phase.compare_exchange_strong(expected, cancelled)) state->task = nullptr;
    }
}

void ManualScheduler::dropCancelledLocked() const {
    std::erase_if(due_, [](const auto& item) { return item.second->phase.load() == cancelled; });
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
        if (claim(*node.mapped())) {
            Task task = std::move(node.mapped()->task);
            task();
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
