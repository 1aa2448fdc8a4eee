#pragma once
// The process-wide general-purpose pools, named for their purpose. Each is
// created on first use, sized from the machine's cores, and never destroyed
// (work still queued at exit is abandoned). Areas with their own limits
// (preview lanes, crop lanes, analysis workers) own dedicated pools instead.
//
// Never post work that blocks waiting for other work on the same pool.

#include "base/thread_pool.h"

namespace kelvora {

// Work the person is waiting for right now (opening a burst, a direct preview).
ThreadPool& interactivePool();
// Long-running work the person started (scans, identity resolution, expiries).
ThreadPool& utilityPool();
// Maintenance nobody waits for (cache pruning, prefetch bookkeeping).
ThreadPool& backgroundPool();

}  // namespace kelvora
