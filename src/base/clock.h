#pragma once
// Time sources. Code that measures intervals or checks expiries takes a
// `const Clock&` so tests can drive time with `ManualClock` instead of sleeping.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/date.h"

namespace kelvora {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic nanoseconds since an arbitrary fixed origin (CLOCK_MONOTONIC for
    // the system clock). Never goes backwards; use it for intervals and expiries.
    virtual std::uint64_t uptimeNanoseconds() const = 0;
    // Wall-clock time, for time stamps that people read or records store.
    virtual Date now() const = 0;
};

// The process-wide real clock. Thread-safe; lives for the whole process.
const Clock& systemClock();

// A clock that moves only when told to. All members are thread-safe, so a test
// may advance it while workers read it.
class ManualClock final : public Clock {
public:
    // Starts at the given uptime and wall time (by default 1 s of uptime and
    // 2026-01-01T00:00:00Z, so no reading is zero by accident).
    explicit ManualClock(std::uint64_t uptimeNs = 1'000'000'000,
                         Date wall = Date{788'918'400.0});

    std::uint64_t uptimeNanoseconds() const override;
    Date now() const override;

    // Moves both uptime and wall time forward by `d` (negative values are refused: no-op).
    void advance(std::chrono::nanoseconds d);
    // Sets the uptime reading; it may go backwards, for tests of clock anomalies.
    void setUptimeNanoseconds(std::uint64_t ns);
    void setWallTime(Date wall);

private:
    std::atomic<std::uint64_t> uptimeNs_;
    // Wall time is the base plus whole nanoseconds advanced since, so repeated
    // small advances do not accumulate rounding.
    std::atomic<double> wallBaseSeconds_;
    std::atomic<std::int64_t> wallAdvancedNs_{0};
};

}  // namespace kelvora
