#pragma once
// Small timing helpers the window's benchmarks share: a percentile of
// measured values, bounded spins of the Qt event loop, a timed change and
// the activation of a benchmark's window.

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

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

// Milliseconds since `start` (an uptime in nanoseconds).
inline double since(std::uint64_t start) {
    return static_cast<double>(systemClock().uptimeNanoseconds() - start) / 1e6;
}

// A few event-loop turns: posted work and repaints that a change queued.
inline void turn() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

// Runs the event loop until `done` or `limitMs` passed; false on the limit.
inline bool waitFor(const std::function<bool()>& done, double limitMs) {
    const auto start = systemClock().uptimeNanoseconds();
    while (!done()) {
        if (since(start) > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Milliseconds of `change` plus the turns that follow it.
inline double timed(const std::function<void()>& change) {
    const auto start = systemClock().uptimeNanoseconds();
    change();
    turn();
    return since(start);
}

// Shows `window` and waits (2 s at most) until it is the active window.
// Without a window manager (a bare Xvfb) nobody activates it: the
// application is then told it is active, as a manager's focus change would,
// and waited for again. True when the window became active.
inline bool activateWindow(QWidget& window) {
    window.show();
    window.activateWindow();
    runFor(std::chrono::seconds(2), [&window] { return window.isActiveWindow(); });
    if (!window.isActiveWindow()) {
        QApplication::setActiveWindow(&window);
        runFor(std::chrono::seconds(2), [&window] { return window.isActiveWindow(); });
    }
    return window.isActiveWindow();
}

}  // namespace kelvora::ui_bench
