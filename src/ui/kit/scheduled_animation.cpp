#include "ui/kit/scheduled_animation.h"

#include <algorithm>

namespace kelvora {

ScheduledAnimation::ScheduledAnimation(Scheduler& scheduler) : timer_(scheduler) {}

double ScheduledAnimation::eased(Easing easing, double fraction) {
    const double t = std::clamp(fraction, 0.0, 1.0);
    switch (easing) {
        case Easing::linear: return t;
        case Easing::easeInOut: return t * t * (3.0 - 2.0 * t);
        case Easing::easeOut: return 1.0 - (1.0 - t) * (1.0 - t);
    }
    return t;
}

void ScheduledAnimation::start(double from, double to, std::chrono::milliseconds duration,
                               std::function<void(double)> apply, Easing easing) {
    timer_.stop();
    from_ = from;
    to_ = to;
    duration_ = duration;
    easing_ = easing;
    apply_ = std::move(apply);
    if (duration <= std::chrono::milliseconds{0}) {
        value_ = to;
        if (apply_) apply_(value_);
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
    const double elapsed = static_cast<double>(now - std::min(now, startNs_));
    const double total = static_cast<double>(std::chrono::nanoseconds(duration_).count());
    const double fraction = elapsed / total;
    if (fraction >= 1.0) {
        timer_.stop();
        value_ = to_;
    } else {
        value_ = from_ + (to_ - from_) * eased(easing_, fraction);
    }
    // apply_ may restart or stop this animation; call it last.
    if (apply_) {
        auto apply = apply_;
        apply(value_);
    }
}

}  // namespace kelvora
