#pragma once
// ScheduledAnimation: eases a value from one number to another in 16 ms
// steps of the window's Scheduler (never a QTimer or QPropertyAnimation), so
// tests and screenshots can move or stop time. Each step hands the current
// value to `apply`; the last step hands exactly the end value. Destroying or
// restarting it stops the previous run. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/main_thread_timer.h"

namespace kelvora {

class ScheduledAnimation {
public:
    enum class Easing { linear, easeInOut, easeOut, easeIn };
    static constexpr std::chrono::milliseconds step{16};

    explicit ScheduledAnimation(Scheduler& scheduler);

    // Applies `from` at once, then eased values every 16 ms until `to` at
    // `duration`. A duration of zero or less applies `to` at once. `finished`
    // runs once after the end value was applied (never when stopped early).
    void start(double from, double to, std::chrono::milliseconds duration, std::function<void(double)> apply,
               Easing easing = Easing::easeInOut, std::function<void()> finished = {});
    // Leaves the value where it is.
    void stop();
    bool isRunning() const { return timer_.isActive(); }
    double value() const { return value_; }

    // The eased fraction for a linear fraction in 0...1 (clamped). Pure.
    static double eased(Easing easing, double fraction);

private:
    void tick();

    MainThreadTimer timer_;
    double from_ = 0;
    double to_ = 0;
    double value_ = 0;
    std::uint64_t startNs_ = 0;
    std::chrono::milliseconds duration_{0};
    Easing easing_ = Easing::easeInOut;
    std::function<void(double)> apply_;
    std::function<void()> finished_;
};

}  // namespace kelvora
