#include "base/main_thread_timer.h"

#include <algorithm>
#include <utility>

#include "base/main_thread.h"

namespace kelvora {

// Touched only on the main thread; the scheduler's task holds it weakly and
// carries the generation it was armed for.
struct MainThreadTimer::State {
    Scheduler* scheduler = nullptr;
    std::uint64_t generation = 0;
    bool active = false;
    bool repeating = false;
    std::chrono::nanoseconds interval{0};
    std::function<void()> action;
    ScheduledTask pending;
};

MainThreadTimer::MainThreadTimer(Scheduler& scheduler)
    : scheduler_(&scheduler), state_(std::make_shared<State>()) {
    state_->scheduler = scheduler_;
}

MainThreadTimer::~MainThreadTimer() { stop(); }

void MainThreadTimer::startSingleShot(std::chrono::nanoseconds delay, std::function<void()> action) {
    start(delay, false, std::move(action));
}

void MainThreadTimer::startRepeating(std::chrono::nanoseconds interval, std::function<void()> action) {
    start(std::max<std::chrono::nanoseconds>(interval, std::chrono::milliseconds{1}), true, std::move(action));
}

void MainThreadTimer::start(std::chrono::nanoseconds delay, bool repeating, std::function<void()> action) {
    stop();
    state_->active = true;
    state_->repeating = repeating;
    state_->interval = delay;
    state_->action = std::move(action);
    arm(state_);
}

void MainThreadTimer::stop() {
    ++state_->generation;
    state_->active = false;
    state_->pending.cancel();
    state_->pending = {};
    // The action may own the timer's owner's captures; drop it now, but not
    // while it runs (stop() from inside the action).
    auto dropped = std::move(state_->action);
    state_->action = nullptr;
}

bool MainThreadTimer::isActive() const { return state_->active; }

void MainThreadTimer::arm(const std::shared_ptr<State>& state) {
    std::weak_ptr<State> weak = state;
    const std::uint64_t generation = state->generation;
    state->pending = state->scheduler->scheduleAfter(state->interval, [weak, generation] {
        postToMainThread([weak, generation] {
            auto s = weak.lock();
            if (!s || s->generation != generation || !s->active) return;
            if (s->repeating) {
                // Keep the action alive through a stop() from inside it.
                auto action = s->action;
                arm(s);
                if (action) action();
            } else {
                s->active = false;
                auto action = std::move(s->action);
                s->action = nullptr;
                s->pending = {};
                if (action) action();
            }
        });
    });
}

}  // namespace kelvora
