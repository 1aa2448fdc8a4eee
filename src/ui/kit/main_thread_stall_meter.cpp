/*
 * Measures main-thread stalls by re-arming a 16 ms single-shot timer after each beat and timing
 * the gap between successive clock reads. start resets the figures and the baseline uptime. Each
 * beat and the final stop feed noteGap, which keeps the worst gap and counts the gaps at or past
 * the hitch threshold.
 */
#include "ui/kit/main_thread_stall_meter.h"

#include <algorithm>
#include <utility>

namespace kelvora {

MainThreadStallMeter::MainThreadStallMeter(Scheduler& scheduler, BeatCallback onBeat)
    : scheduler_(scheduler), onBeat_(std::move(onBeat)), timer_(scheduler) {}

void MainThreadStallMeter::start() {
    worstGapNs_ = 0;
    hitches_ = 0;
    beats_ = 0;
    lastUptimeNs_ = scheduler_.clock().uptimeNanoseconds();
    arm();
}

void MainThreadStallMeter::stop() {
    if (!timer_.isActive()) return;
    timer_.stop();
    noteGap(scheduler_.clock().uptimeNanoseconds());
}

void MainThreadStallMeter::arm() {
    timer_.startSingleShot(beat, [this] {
        const std::uint64_t before = lastUptimeNs_;
        const std::uint64_t now = scheduler_.clock().uptimeNanoseconds();
        const std::uint64_t gap = noteGap(now);
        ++beats_;
        // The next sleep starts after this beat, as a loop of sleeps would.
        arm();
        if (onBeat_) onBeat_(gap, before, now);
    });
}

std::uint64_t MainThreadStallMeter::noteGap(std::uint64_t now) {
    // For example, last 100 000 000 ns and now 196 000 000 ns give a 96 ms gap, which counts as a
    // hitch; now not past last gives 0.
    const std::uint64_t gap = now > lastUptimeNs_ ? now - lastUptimeNs_ : 0;
    lastUptimeNs_ = now;
    worstGapNs_ = std::max(worstGapNs_, gap);
    if (gap >= static_cast<std::uint64_t>(std::chrono::nanoseconds(hitch).count())) ++hitches_;
    return gap;
}

}  // namespace kelvora
