#pragma once
// The process-wide general-purpose pools, named for their purpose. Each is
// created on first use, sized from the machine's cores, and never destroyed.
// Areas with their own limits (preview lanes, crop lanes, analysis workers)
// own dedicated pools instead.
//
// Never post work that blocks waiting for other work on the same pool.
//
// At exit: `stopBackgroundWork` stops every pool and the system scheduler
// before static objects are destroyed; work still queued then is abandoned,
// work already running finishes first.

#include <stop_token>

#include "base/thread_pool.h"

namespace kelvora {

// Work the person is waiting for right now (opening a burst, a direct preview).
ThreadPool& interactivePool();
// Long-running work the person started (scans, identity resolution, expiries).
ThreadPool& utilityPool();
// Maintenance nobody waits for (cache pruning, prefetch bookkeeping).
ThreadPool& backgroundPool();

// Stops the system scheduler (pending timers are dropped), closes every
// thread pool and serial queue of the process (queued tasks are destroyed
// unrun, later posts are dropped) and waits for the tasks still running.
// Afterwards no background thread of ours runs, so static objects can be
// destroyed safely. Call it on the main thread before `main` returns and
// before any path that ends the process with `std::exit` or `std::_Exit`;
// never from a pool thread or a scheduled task. Idempotent.
void stopBackgroundWork();

// Asked to stop when `stopBackgroundWork` begins, before any pool closes.
// Work that waits for the main thread (which no longer runs its queue at
// quit) also waits on this token, so shutting down never deadlocks. Any thread.
std::stop_token backgroundWorkStopToken();

// Calls `stopBackgroundWork` when it goes out of scope: `main` holds one for
// its whole body, so every return from `main` stops the workers first.
class BackgroundWorkScope {
public:
    BackgroundWorkScope() = default;
    ~BackgroundWorkScope() { stopBackgroundWork(); }
    BackgroundWorkScope(const BackgroundWorkScope&) = delete;
    BackgroundWorkScope& operator=(const BackgroundWorkScope&) = delete;
};

}  // namespace kelvora
