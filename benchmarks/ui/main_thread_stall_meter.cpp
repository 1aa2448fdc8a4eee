/*
 * Keeps main-thread timestamps: start clears them and stamps the moment, the repeating timer
 * appends one per turn-served beat, and stop stamps the end. Both queries scan adjacent pairs, so
 * call stop before reading.
 */
#include "main_thread_stall_meter.h"

#include <algorithm>

namespace kelvora {

MainThreadStallMeter::MainThreadStallMeter() : timer_(systemScheduler()) {}

void MainThreadStallMeter::start() {
    beatTimes_.clear();
    // This opening stamp makes a stall right after start count against the first beat.
    beatTimes_.push_back(systemClock().uptimeNanoseconds());
    timer_.startRepeating(beat, [this] { beatTimes_.push_back(systemClock().uptimeNanoseconds()); });
}

void MainThreadStallMeter::stop() {
    timer_.stop();
    // The closing stamp ends the last gap, so a stall just before stop is still measured.
    beatTimes_.push_back(systemClock().uptimeNanoseconds());
}

double MainThreadStallMeter::worstGapMilliseconds() const {
    std::uint64_t worst = 0;
    for (std::size_t i = 1; i < beatTimes_.size(); ++i) worst = std::max(worst, beatTimes_[i] - beatTimes_[i - 1]);
    return static_cast<double>(worst) / 1e6;
}

int MainThreadStallMeter::hitchCount() const {
    const auto limit = static_cast<std::uint64_t>(std::chrono::nanoseconds(hitch).count());
    int count = 0;
    // Beats at 0, 16 and 100 ms give gaps of 16 and 84 ms, so only the 84 ms gap counts.
    for (std::size_t i = 1; i < beatTimes_.size(); ++i) count += beatTimes_[i] - beatTimes_[i - 1] >= limit ? 1 : 0;
    return count;
}

}  // namespace kelvora
