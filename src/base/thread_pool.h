#pragma once
// A fixed-size pool of worker threads named for its purpose ("interactive",
// "preview-prefetch", ...). Tasks start in the order they were posted; with one
// thread they also finish in that order (see SerialQueue).
//
// Never post work to a pool that blocks waiting for other work on the same pool.
//
// Every pool of the process can be stopped at once with `stopBackgroundWork`
// (work_pools.h), which `main` does before it returns, so no worker is still
// running while static objects are destroyed.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/executor.h"

namespace kelvora {

// How a pool's threads share the CPU with the main thread. Below `interactive`
// each worker thread takes a positive nice value of its own, so work nobody is
// waiting for this instant (analysis runs, scans, previews made ahead) never
// keeps the window from answering.
enum class ThreadPriority {
    interactive,  // as the main thread: work the person waits for now
    utility,      // long-running work the person started
    background,   // maintenance nobody waits for
};

// How far above the main thread's nice value a worker of `priority` runs
// (capped at 19, the lowest priority).
int niceValueFor(ThreadPriority priority);

class ThreadPool final : public Executor {
public:
    // Starts `threadCount` (at least 1) threads named after `name` (first 15
    // bytes), each at `priority`. `maxOutstanding` bounds queued plus running
    // tasks for `tryPost`; 0 means unbounded.
    ThreadPool(std::string name, std::size_t threadCount, std::size_t maxOutstanding = 0,
               ThreadPriority priority = ThreadPriority::interactive);
    ThreadPool(std::string name, std::size_t threadCount, ThreadPriority priority)
        : ThreadPool(std::move(name), threadCount, 0, priority) {}
    // Runs every task already queued, then joins the threads (after
    // `shutdown`: only joins). Must not be called from one of the pool's own
    // threads.
    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues a task regardless of `maxOutstanding`. While it runs, `token` is the
    // thread's task token (`currentTaskIsCancelled`). A cancelled task still runs:
    // it decides itself what to skip, so completions are never lost. After
    // `shutdown` the task is destroyed unrun.
    void post(Task task) override { post(std::move(task), std::stop_token{}); }
    void post(Task task, std::stop_token token);
    // Queues the task only when fewer than `maxOutstanding` tasks are queued or
    // running; otherwise drops it and returns false.
    bool tryPost(Task task, std::stop_token token = {});

    // Blocks until no task is queued or running. Must not be called from one of
    // the pool's threads. For orderly shutdown and tests.
    void waitIdle();

    // Stops taking work: queued tasks are destroyed unrun, later posts are
    // dropped, and the calling thread waits for running tasks and joins the
    // threads (from one of the pool's own threads it only closes the pool).
    // Idempotent; any thread.
    void shutdown();

    // True when the calling thread is one of this pool's workers.
    bool isCurrentThreadInPool() const;

    const std::string& name() const { return name_; }
    std::size_t threadCount() const { return threads_.size(); }
    ThreadPriority priority() const { return priority_; }

private:
    friend void stopAllThreadPools();
    struct Entry {
        Task task;
        std::stop_token token;
    };
    void run();
    // Gives the calling worker thread the pool's nice value.
    void applyPriority() const;
    // Marks the pool closed and hands back its queue (to destroy unlocked).
    std::deque<Entry> close();
    void joinThreads();

    const std::string name_;
    const std::size_t maxOutstanding_;
    const ThreadPriority priority_;
    mutable std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable idle_;
    std::deque<Entry> queue_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    bool closed_ = false;  // shut down: nothing is queued any more
    std::mutex joinMutex_;  // one joiner at a time (shutdown or destructor)
    std::vector<std::jthread> threads_;
};

// Closes every pool of the process (including pools created later, which
// start closed), then waits for their running tasks and joins their threads.
// Used by `stopBackgroundWork`; not from a pool thread. Idempotent.
void stopAllThreadPools();

}  // namespace kelvora
