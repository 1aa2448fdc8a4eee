#pragma once
// UiTimeDriver: moves a widget test's time. It advances a ManualScheduler due
// task by due task and, after each, drains the Qt events posted on the way
// (the main-thread hook's queued calls, coalesced refreshes, deferred
// deletes), so a chain of timer -> main thread -> new timer runs as in the
// application, without sleeping. Header only: the support library has no Qt.

#include <QCoreApplication>
#include <QEvent>

#include <chrono>

#include "base/scheduler.h"

namespace kelvora {

class UiTimeDriver {
public:
    explicit UiTimeDriver(ManualScheduler& scheduler) : scheduler_(scheduler) {}

    // Delivers posted events until a round delivers nothing new (bounded, so
    // a widget that re-posts forever cannot hang the test).
    static void drain() {
        for (int round = 0; round < 16; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }

    // Moves time forward by `d`, running each due task and draining after it.
    void advance(std::chrono::nanoseconds d) {
        drain();
        const std::uint64_t target = scheduler_.clock().uptimeNanoseconds() + static_cast<std::uint64_t>(d.count());
        for (int guard = 0; guard < 100000; ++guard) {
            auto next = scheduler_.nextDueUptimeNanoseconds();
            if (!next || *next > target) break;
            const std::uint64_t now = scheduler_.clock().uptimeNanoseconds();
            scheduler_.advance(std::chrono::nanoseconds(*next > now ? *next - now : 0));
            drain();
        }
        const std::uint64_t now = scheduler_.clock().uptimeNanoseconds();
        if (target > now) scheduler_.advance(std::chrono::nanoseconds(target - now));
        drain();
    }

private:
    ManualScheduler& scheduler_;
};

}  // namespace kelvora
