#pragma once
// The Scheduler every delay and animation of the window uses. It is the
// system scheduler unless a test or a screenshot run installs its own (a
// ManualScheduler), so time can be driven or stopped. Main thread only.

#include "base/scheduler.h"

namespace kelvora {

Scheduler& uiScheduler();

// Installs `scheduler` (none: back to the system scheduler) for the scope's
// lifetime; widgets created inside the scope keep the scheduler they took.
class ScopedUiScheduler {
public:
    explicit ScopedUiScheduler(Scheduler& scheduler);
    ~ScopedUiScheduler();
    ScopedUiScheduler(const ScopedUiScheduler&) = delete;
    ScopedUiScheduler& operator=(const ScopedUiScheduler&) = delete;

private:
    Scheduler* saved_;
};

}  // namespace kelvora
