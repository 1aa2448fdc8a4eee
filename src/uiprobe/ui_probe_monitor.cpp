/*
 * Implements the probe monitor. A stall meter calls back once per beat with its gap, which feeds
 * the counters and, for long gaps, the stall list. A time-keeping call turns an uptime into probe
 * time in two ways: as milliseconds since the first start, or as a date anchored on the start's
 * date. Phases are timed with the same clock. At the finish, `writeInto` copies everything into
 * the probe state.
 */
#include "uiprobe/ui_probe_monitor.h"

#include <algorithm>

#include "workspace/probe/probe_state.h"

namespace kelvora {

// `llround` rounds halves away from zero: 2,500,000 ns gives 3 ms, and 2,400,000 ns gives 2 ms.
std::int64_t roundedMilliseconds(std::int64_t nanoseconds) {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(nanoseconds) / 1e6));
}

UiProbeMonitor::UiProbeMonitor(Scheduler& scheduler)
    : scheduler_(scheduler),
      meter_(scheduler, [this](std::uint64_t gapNs, std::uint64_t before, std::uint64_t after) {
          recordGap(roundedMilliseconds(static_cast<std::int64_t>(gapNs)), before, after);
      }) {}

void UiProbeMonitor::start() {
    // A start while the meter runs leaves the counters untouched.
    if (meter_.isRunning()) return;
    // Only the first start sets the run's zero. A later start clears the counters and lists but
    // keeps that zero, so elapsed times still count from the first start.
    if (!startUptimeNs_) {
        startUptimeNs_ = clock().uptimeNanoseconds();
        startedAt_ = clock().now();
    }
    tickCount_ = 0;
    gapTotalMilliseconds_ = 0;
    maxGapMilliseconds_ = 0;
    stalls_.clear();
    phases_.clear();
    meter_.start();
}

void UiProbeMonitor::stop() { meter_.stop(); }

std::int64_t UiProbeMonitor::elapsedMilliseconds(std::uint64_t uptimeNs) const {
    // Uptimes at or before the start give 0, which also keeps the unsigned subtraction from
    // wrapping.
    if (!startUptimeNs_ || uptimeNs <= *startUptimeNs_) return 0;
    return roundedMilliseconds(static_cast<std::int64_t>(uptimeNs - *startUptimeNs_));
}

Date UiProbeMonitor::dateAt(std::uint64_t uptimeNs) const {
    if (!startUptimeNs_) return clock().now();
    // An uptime before the start gives a negative offset, so its date falls before the start's
    // date.
    const double since = uptimeNs >= *startUptimeNs_ ? static_cast<double>(uptimeNs - *startUptimeNs_)
                                                     : -static_cast<double>(*startUptimeNs_ - uptimeNs);
    return startedAt_->addingSeconds(since / 1e9);
}

void UiProbeMonitor::recordGap(std::int64_t gapMilliseconds, std::uint64_t startedUptimeNs,
                               std::uint64_t endedUptimeNs) {
    // A negative gap counts as 0.
    const std::int64_t gap = std::max<std::int64_t>(gapMilliseconds, 0);
    ++tickCount_;
    gapTotalMilliseconds_ += gap;
    maxGapMilliseconds_ = std::max(maxGapMilliseconds_, gap);
    // Every beat is counted. A gap becomes a stall entry only when it is 80 ms or more and fewer
    // than 40 are listed; its sequence number is its position in the list.
    if (gap < stallMilliseconds || stalls_.size() >= maximumListedStalls) return;
    stalls_.push_back(ImportUIMainThreadStallSummary{
        .sequence = static_cast<std::int64_t>(stalls_.size()),
        .startedAt = dateAt(startedUptimeNs).iso8601WithFractionalSeconds(),
        .endedAt = dateAt(endedUptimeNs).iso8601WithFractionalSeconds(),
        .startedElapsedMilliseconds = elapsedMilliseconds(startedUptimeNs),
        .elapsedMilliseconds = elapsedMilliseconds(endedUptimeNs),
        .gapMilliseconds = gap,
    });
}

void UiProbeMonitor::notePhase(std::string_view name, std::uint64_t startedUptimeNs) {
    const std::uint64_t ended = clock().uptimeNanoseconds();
    const std::int64_t duration =
        ended > startedUptimeNs ? roundedMilliseconds(static_cast<std::int64_t>(ended - startedUptimeNs)) : 0;
    // The threshold is strict: a phase of exactly 3 ms is dropped, and one of 4 ms is listed.
    // Phases are appended as they end, which puts a nested inner phase first.
    if (duration <= phaseThresholdMilliseconds) return;
    phases_.push_back(ImportUIProbePhaseSummary{std::string(name), elapsedMilliseconds(startedUptimeNs), duration});
}

void UiProbeMonitor::writeInto(ImportUIScrollProbeState& state) const {
    state.uiScrollProbeStartedAt = startedAt_;
    state.uiScrollProbeMainThreadTickCount = tickCount_;
    state.uiScrollProbeMainThreadGapTotalMilliseconds = gapTotalMilliseconds_;
    state.uiScrollProbeMainThreadMaxGapMilliseconds = maxGapMilliseconds_;
    state.uiScrollProbeMainThreadStalls = stalls_;
    state.uiScrollProbePhaseTimings = phases_;
}

}  // namespace kelvora
