#pragma once
// KeyedTask: a key and a chain of delayed steps on the main thread, the way a
// view keeps one piece of background follow-up per identity (retries of the
// image it shows, a preheat for the photos around it).
//
// `start` with the key already held does nothing, even when its chain has
// ended; a new key stops the old chain (a step already due but not yet run
// included) and starts the new one; `cancel()` stops the chain and forgets
// the key. Every step checks the task's generation before it runs. Destroying
// the task runs nothing more. Main thread only; time comes from the Scheduler.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/main_thread_timer.h"

namespace kelvora {

class KeyedTask {
public:
    struct Step {
        std::chrono::nanoseconds delay;  // after the previous step (or the start)
        std::function<void()> action;
    };

    explicit KeyedTask(Scheduler& scheduler = systemScheduler()) : timer_(scheduler) {}

    // Returns true when a new chain started.
    bool start(std::string key, std::vector<Step> steps);
    void cancel();

    const std::optional<std::string>& key() const { return key_; }
    // True while steps of the chain are still to run.
    bool isRunning() const { return timer_.isActive(); }
    std::uint64_t generation() const { return generation_; }

private:
    void armStep(std::size_t index);

    MainThreadTimer timer_;
    std::optional<std::string> key_;
    std::vector<Step> steps_;
    std::uint64_t generation_ = 0;
};

}  // namespace kelvora
