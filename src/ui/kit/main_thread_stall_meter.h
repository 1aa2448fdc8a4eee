#pragma once
// MainThreadStallMeter: a 16 ms beat on the main thread (a single shot
// through the main-thread hook, re-armed after each beat) that measures how
// long the main thread went without a turn. Each beat's gap is the 16 ms
// sleep plus however long the main thread was busy when the beat fell due;
// gaps of 80 ms or more are visible hitches. The benchmarks read the worst
// gap and the hitch count; the UI probe also takes every beat through the
// callback.
//
// Times are the scheduler's clock uptimes (monotonic): a clock read that
// goes backwards gives a gap of 0. A beat costs one clock read and a few
// counters. Main thread only; the scheduler outlives the meter.

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/main_thread_timer.h"

namespace kelvora {

class MainThreadStallMeter {
public:
    static constexpr std::chrono::milliseconds beat{16};
    static constexpr std::chrono::milliseconds hitch{80};

    // Called after each beat with its gap and the uptimes (ns) of the beat
    // before it and of this one.
    using BeatCallback = std::function<void(std::uint64_t gapNs, std::uint64_t beforeUptimeNs, std::uint64_t afterUptimeNs)>;

    explicit MainThreadStallMeter(Scheduler& scheduler = systemScheduler(), BeatCallback onBeat = {});
    MainThreadStallMeter(const MainThreadStallMeter&) = delete;
    MainThreadStallMeter& operator=(const MainThreadStallMeter&) = delete;

    // Clears the figures and starts beating; a running meter starts afresh.
    void start();
    // Stops beating; the time since the last beat counts as one more gap
    // for the figures (not for the callback). Nothing when not running.
    void stop();
    bool isRunning() const { return timer_.isActive(); }

    // Longest time between two beats, in milliseconds.
    double worstGapMilliseconds() const { return static_cast<double>(worstGapNs_) / 1e6; }
    // Gaps of at least 80 ms.
    int hitchCount() const { return hitches_; }
    // Beats taken (the gaps measured).
    std::size_t beats() const { return beats_; }

private:
    void arm();
    std::uint64_t noteGap(std::uint64_t now);

    Scheduler& scheduler_;
    BeatCallback onBeat_;
    MainThreadTimer timer_;
    std::uint64_t lastUptimeNs_ = 0;
    std::uint64_t worstGapNs_ = 0;
    int hitches_ = 0;
    std::size_t beats_ = 0;
};

}  // namespace kelvora
