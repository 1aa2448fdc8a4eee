#pragma once
// Small timing helpers the window's benchmarks share: a percentile of
// measured values and a bounded spin of the Qt event loop.

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/clock.h"

namespace kelvora::ui_bench {

// The value below which `share` (0...1) of `values` lie; 0 for none.
inline double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    const auto at = static_cast<std::size_t>(
        std::min(share * static_cast<double>(values.size()), static_cast<double>(values.size() - 1)));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

// Runs the event loop for `duration`, or until `done` answers true.
inline void runFor(std::chrono::milliseconds duration, const std::function<bool()>& done = {}) {
    const std::uint64_t end =
        systemClock().uptimeNanoseconds() + static_cast<std::uint64_t>(std::chrono::nanoseconds(duration).count());
    while (systemClock().uptimeNanoseconds() < end && !(done && done()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace kelvora::ui_bench
