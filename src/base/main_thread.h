#pragma once
// The main-thread hook: how workers hand results back to the main thread.
//
// The Qt layers install a poster that queues the task on the main event loop
// (a queued invocation); tests install one that feeds a ManualExecutor. Results
// posted here must carry their own guard (generation, token, weak owner) and
// do nothing when it is no longer current.

#include <functional>
#include <thread>

#include "base/executor.h"

namespace kelvora {

using MainThreadPoster = std::function<void(Task)>;

// Installs `poster` and records the calling thread as the main thread. Tasks
// posted before any hook existed are handed to it now, in order. Passing an
// empty function removes the hook (later tasks are held again). Any thread,
// but normally called once on the main thread at start-up.
void installMainThreadHook(MainThreadPoster poster);

// Queues `task` to run on the main thread; never runs it inline and never
// blocks. Without an installed hook the task is held until one is installed.
// Any thread.
void postToMainThread(Task task);

// True on the thread that installed the hook; false everywhere when none was installed.
bool isMainThread();

// The main-thread hook as an Executor, for code that takes an `Executor&`.
Executor& mainThreadExecutor();

// Installs a hook for the scope's lifetime and restores the previous one (and
// its main thread) afterwards. For tests and for nested event loops.
class ScopedMainThreadHook {
public:
    explicit ScopedMainThreadHook(MainThreadPoster poster);
    // Routes main-thread tasks into `executor`; the calling thread becomes the
    // main thread, so it should be the one that drains the executor.
    explicit ScopedMainThreadHook(ManualExecutor& executor);
    ~ScopedMainThreadHook();
    ScopedMainThreadHook(const ScopedMainThreadHook&) = delete;
    ScopedMainThreadHook& operator=(const ScopedMainThreadHook&) = delete;

private:
    MainThreadPoster savedPoster_;
    std::thread::id savedMainThread_;
};

}  // namespace kelvora
