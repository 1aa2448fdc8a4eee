#pragma once
// MainThreadStallMeter: a 16 ms beat on the main thread (through the
// main-thread hook and the system scheduler, like every timer of the
// window) that records how long the main thread went without a turn. The
// worst gap between two beats is the longest stall a photographer could
// feel; gaps of 80 ms or more are counted as visible hitches.

#include <chrono>
#include <cstdint>
#include <vector>

#include "base/main_thread_timer.h"

namespace kelvora {

class MainThreadStallMeter {
public:
    static constexpr std::chrono::milliseconds beat{16};
    static constexpr std::chrono::milliseconds hitch{80};

    MainThreadStallMeter();
    void start();
    void stop();

    // Longest time between two beats, in milliseconds.
    double worstGapMilliseconds() const;
    // Gaps of at least 80 ms.
    int hitchCount() const;
    std::size_t beats() const { return beatTimes_.size(); }

private:
    MainThreadTimer timer_;
    std::vector<std::uint64_t> beatTimes_;
};

}  // namespace kelvora
