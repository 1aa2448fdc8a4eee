#pragma once
// A fixed-size pool of worker threads named for its purpose ("interactive",
// "preview-prefetch", ...). Tasks start in the order they were posted; with one
// thread they also finish in that order (see SerialQueue).
//
// Never post work to a pool that blocks waiting for other work on the same pool.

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

class ThreadPool final : public Executor {
public:
    // Starts `threadCount` (at least 1) threads named after `name` (first 15
    // bytes). `maxOutstanding` bounds queued plus running tasks for `tryPost`;
    // 0 means unbounded.
    ThreadPool(std::string name, std::size_t threadCount, std::size_t maxOutstanding = 0);
    // Runs every task already queued, then joins the threads. Must not be
    // called from one of the pool's own threads.
    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues a task regardless of `maxOutstanding`. While it runs, `token` is the
    // thread's task token (`currentTaskIsCancelled`). A cancelled task still runs:
    // it decides itself what to skip, so completions are never lost.
    void post(Task task) override { post(std::move(task), std::stop_token{}); }
    void post(Task task, std::stop_token token);
    // Queues the task only when fewer than `maxOutstanding` tasks are queued or
    // running; otherwise drops it and returns false.
    bool tryPost(Task task, std::stop_token token = {});

    // Blocks until no task is queued or running. Must not be called from one of
    // the pool's threads. For orderly shutdown and tests.
    void waitIdle();

    // True when the calling thread is one of this pool's workers.
    bool isCurrentThreadInPool() const;

    const std::string& name() const { return name_; }
    std::size_t threadCount() const { return threads_.size(); }

private:
    struct Entry {
        Task task;
        std::stop_token token;
    };
    void run();

    const std::string name_;
    const std::size_t maxOutstanding_;
    mutable std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable idle_;
    std::deque<Entry> queue_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::jthread> threads_;
};

}  // namespace kelvora
