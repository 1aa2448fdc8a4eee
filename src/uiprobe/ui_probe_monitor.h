#pragma once
// UiProbeMonitor: the UI probe's main-thread monitor, probe clock and phase
// timing. The monitor rides the kit's stall meter: every 16 ms beat adds
// its gap to the tick count, the gap total and the maximum; a gap of 80 ms
// or more is also listed as a stall (the first 40 of a run, with their
// times). Phases of driver work longer than 3 ms (after rounding) are
// listed in completion order.
//
// All durations come from the scheduler clock's uptime (monotonic), so a
// wall-clock step neither invents nor hides a stall; the run's start keeps
// both an uptime and a date, and the dates of a stall are that date plus
// the uptime since. The counters and lists stay here while the run goes
// (a beat costs one clock read and three counters) and reach the
// workspace's probe state once, through `writeInto`, at the finish.
//
// Main thread only; the scheduler outlives the monitor.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/scheduler.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "workspace/probe/probe_records.h"

namespace kelvora {

struct ImportUIScrollProbeState;

class UiProbeMonitor {
public:
    static constexpr std::int64_t stallMilliseconds = 80;
    static constexpr std::size_t maximumListedStalls = 40;
    static constexpr std::int64_t phaseThresholdMilliseconds = 3;

    explicit UiProbeMonitor(Scheduler& scheduler);
    UiProbeMonitor(const UiProbeMonitor&) = delete;
    UiProbeMonitor& operator=(const UiProbeMonitor&) = delete;

    // Starts the heartbeat, once: nothing while it runs. The first start
    // is the run's start (the probe clock's zero); the counters and both
    // lists are emptied.
    void start();
    // Stops the heartbeat; the counters and lists stay for the report.
    void stop();
    bool isRunning() const { return meter_.isRunning(); }

    // The run's start, when it started.
    std::optional<Date> startedAt() const { return startedAt_; }
    // The probe clock: whole milliseconds (halves away from zero) from the
    // run's start to `uptimeNs`; 0 before the start or for earlier uptimes.
    std::int64_t elapsedMilliseconds(std::uint64_t uptimeNs) const;
    // The date at `uptimeNs`: the start's date plus the uptime since (the
    // clock's own date before the start).
    Date dateAt(std::uint64_t uptimeNs) const;
    const Clock& clock() const { return scheduler_.clock(); }

    // One beat's gap (ms) between the beats at the two uptimes.
    void recordGap(std::int64_t gapMilliseconds, std::uint64_t startedUptimeNs, std::uint64_t endedUptimeNs);

    // Runs `body` and returns its result; the phase is listed when it took
    // more than 3 ms after rounding. Phases may nest: the inner one is
    // listed first.
    template <class Body> decltype(auto) measurePhase(std::string_view name, Body&& body) {
        const std::uint64_t started = clock().uptimeNanoseconds();
        if constexpr (std::is_void_v<std::invoke_result_t<Body&&>>) {
            std::forward<Body>(body)();
            notePhase(name, started);
        } else {
            decltype(auto) result = std::forward<Body>(body)();
            notePhase(name, started);
            return result;
        }
    }

    std::int64_t tickCount() const { return tickCount_; }
    std::int64_t gapTotalMilliseconds() const { return gapTotalMilliseconds_; }
    std::int64_t maxGapMilliseconds() const { return maxGapMilliseconds_; }
    const std::vector<ImportUIMainThreadStallSummary>& stalls() const { return stalls_; }
    const std::vector<ImportUIProbePhaseSummary>& phases() const { return phases_; }

    // Copies the start, counters and lists into the probe state.
    void writeInto(ImportUIScrollProbeState& state) const;

private:
    void notePhase(std::string_view name, std::uint64_t startedUptimeNs);

    Scheduler& scheduler_;
    MainThreadStallMeter meter_;
    std::optional<std::uint64_t> startUptimeNs_;
    std::optional<Date> startedAt_;
    std::int64_t tickCount_ = 0;
    std::int64_t gapTotalMilliseconds_ = 0;
    std::int64_t maxGapMilliseconds_ = 0;
    std::vector<ImportUIMainThreadStallSummary> stalls_;
    std::vector<ImportUIProbePhaseSummary> phases_;
};

// Whole milliseconds of a nanosecond span, halves away from zero.
std::int64_t roundedMilliseconds(std::int64_t nanoseconds);

}  // namespace kelvora
