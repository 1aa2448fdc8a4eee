/*
 * Provides a real clock and a test clock behind one interface. The system clock reads
 * CLOCK_MONOTONIC for uptime and Date::now for wall time. The manual clock keeps both readings in
 * atomics and changes them only through advance or the setters.
 */
#include "base/clock.h"

#include <time.h>

namespace kelvora {

namespace {

class SystemClock final : public Clock {
public:
    std::uint64_t uptimeNanoseconds() const override {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
    }
    Date now() const override { return Date::now(); }
};

}  // namespace

const Clock& systemClock() {
    // Never destroyed: the log writer reads it while the process stops.
    static const auto* clock = new SystemClock();
    return *clock;
}

ManualClock::ManualClock(std::uint64_t uptimeNs, Date wall)
    : uptimeNs_(uptimeNs), wallBaseSeconds_(wall.secondsSinceReferenceDate) {}

std::uint64_t ManualClock::uptimeNanoseconds() const { return uptimeNs_.load(); }

Date ManualClock::now() const {
    // After advance(1500ms), wallAdvancedNs_ is 1'500'000'000 and now() is the base plus 1.5
    // seconds.
    return Date{wallBaseSeconds_.load() + static_cast<double>(wallAdvancedNs_.load()) / 1e9};
}

void ManualClock::advance(std::chrono::nanoseconds d) {
    // Zero and negative durations return here, so the unsigned cast below never wraps.
    if (d.count() <= 0) return;
    uptimeNs_.fetch_add(static_cast<std::uint64_t>(d.count()));
    wallAdvancedNs_.fetch_add(d.count());
}

void ManualClock::setUptimeNanoseconds(std::uint64_t ns) { uptimeNs_.store(ns); }

void ManualClock::setWallTime(Date wall) {
    wallBaseSeconds_.store(wall.secondsSinceReferenceDate);
    // Clearing the advanced count makes the new wall time exact; earlier advances stop counting.
    wallAdvancedNs_.store(0);
}

}  // namespace kelvora
