#pragma once
// MainThreadTimer: runs an action on the main thread after a delay, once or
// repeatedly, timed by an injectable Scheduler so tests move time by hand.
//
// The scheduler's task only posts to the main thread (the main-thread hook);
// the posted task runs the action when the timer still exists and was not
// stopped or restarted since. Destroying the timer cancels it. Every member
// function belongs to the main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/scheduler.h"

namespace kelvora {

class MainThreadTimer {
public:
    explicit MainThreadTimer(Scheduler& scheduler = systemScheduler());
    ~MainThreadTimer();
    MainThreadTimer(const MainThreadTimer&) = delete;
    MainThreadTimer& operator=(const MainThreadTimer&) = delete;

    // Runs `action` once, `delay` from now; replaces whatever was started before.
    void startSingleShot(std::chrono::nanoseconds delay, std::function<void()> action);
    // Runs `action` every `interval` (the next beat is timed from the end of
    // the previous one's hop to the main thread) until stopped; replaces
    // whatever was started before. An interval below 1 ms is taken as 1 ms.
    void startRepeating(std::chrono::nanoseconds interval, std::function<void()> action);
    // Nothing started before runs any more, even a beat already posted.
    void stop();
    bool isActive() const;

    Scheduler& scheduler() const { return *scheduler_; }

private:
    struct State;
    void start(std::chrono::nanoseconds delay, bool repeating, std::function<void()> action);
    static void arm(const std::shared_ptr<State>& state);

    Scheduler* scheduler_;
    std::shared_ptr<State> state_;
};

}  // namespace kelvora
