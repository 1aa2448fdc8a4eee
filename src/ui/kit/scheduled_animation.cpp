/*
 * Drives the animation through a repeating MainThreadTimer. start() records the range and the
 * start time on the scheduler's clock and applies the first value. Each tick() derives the elapsed
 * fraction, eases it and applies the result, and once the fraction reaches 1 it stops and applies
 * exactly `to`.
 */
#include "ui/kit/scheduled_animation.h"

#include <algorithm>
#include <utility>

namespace kelvora {

ScheduledAnimation::ScheduledAnimation(Scheduler& scheduler) : timer_(scheduler) {}

double ScheduledAnimation::eased(Easing easing, double fraction) {
    const double t = std::clamp(fraction, 0.0, 1.0);
    switch (easing) {
        case Easing::linear: return t;
        // Smoothstep curve: 0.5 maps to 0.5, and 0.25 maps to 0.0625 × 2.5 = 0.15625.
        case Easing::easeInOut: return t * t * (3.0 - 2.0 * t);
        case Easing::easeOut: return 1.0 - (1.0 - t) * (1.0 - t);
        case Easing::easeIn: return t * t;
    }
    return t;
}

void ScheduledAnimation::start(double from, double to, std::chrono::milliseconds duration,
                               std::function<void(double)> apply, Easing easing, std::function<void()> finished) {
    timer_.stop();
    from_ = from;
    to_ = to;
    duration_ = duration;
    easing_ = easing;
    apply_ = std::move(apply);
    finished_ = std::move(finished);
    if (duration <= std::chrono::milliseconds{0}) {
        value_ = to;
        if (apply_) apply_(value_);
        // exchange clears finished_ before the call, so the callback runs once even if it starts a
        // new run.
        if (auto finished = std::exchange(finished_, {})) finished();
        return;
    }
    value_ = from;
    startNs_ = timer_.scheduler().clock().uptimeNanoseconds();
    if (apply_) apply_(value_);
    timer_.startRepeating(step, [this] { tick(); });
}

void ScheduledAnimation::stop() { timer_.stop(); }

void ScheduledAnimation::tick() {
    const std::uint64_t now = timer_.scheduler().clock().uptimeNanoseconds();
    // The min guards against a clock reading earlier than the start, which would otherwise wrap
    // the unsigned difference.
    const double elapsed = static_cast<double>(now - std::min(now, startNs_));
    const double total = static_cast<double>(std::chrono::nanoseconds(duration_).count());
    const double fraction = elapsed / total;
    const bool done = fraction >= 1.0;
    if (done) {
        timer_.stop();
        value_ = to_;
    } else {
        value_ = from_ + (to_ - from_) * eased(easing_, fraction);
    }
    // apply_ and finished_ may restart or stop this animation, or destroy
    // its owner; touch no member after them.
    auto finished = done ? std::exchange(finished_, {}) : std::function<void()>{};
    if (apply_) {
        // A copy is called so that a restart inside apply can replace apply_ without destroying
        // the function that is running.
        auto apply = apply_;
        apply(value_);
    }
    if (finished) finished();
}

}  // namespace kelvora
