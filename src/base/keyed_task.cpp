/*
 * Runs a chain of delayed steps on one MainThreadTimer, each step arming the next once its action
 * has run; cancel bumps a generation counter so callbacks from a replaced or cancelled chain do
 * nothing.
 */
#include "base/keyed_task.h"

#include <utility>

namespace kelvora {

bool KeyedTask::start(std::string key, std::vector<Step> steps) {
    if (key_ == key) return false;
    cancel();
    key_ = std::move(key);
    steps_ = std::move(steps);
    armStep(0);
    return true;
}

void KeyedTask::cancel() {
    ++generation_;
    timer_.stop();
    key_.reset();
    steps_.clear();
}

void KeyedTask::armStep(std::size_t index) {
    if (index >= steps_.size()) return;
    const std::uint64_t generation = generation_;
    timer_.startSingleShot(steps_[index].delay, [this, index, generation] {
        if (generation != generation_) return;
        // The step may start another key or cancel; its own copy stays alive.
        auto action = steps_[index].action;
        if (action) action();
        // Only a chain that is still current after the action moves on to the next step.
        if (generation == generation_) armStep(index + 1);
    });
}

}  // namespace kelvora
