#include "base/thread_pool.h"

#include <pthread.h>

#include <algorithm>

#include "base/cancellation.h"

namespace kelvora {

namespace {
thread_local const ThreadPool* currentPool = nullptr;
}

ThreadPool::ThreadPool(std::string name, std::size_t threadCount, std::size_t maxOutstanding)
    : name_(std::move(name)), maxOutstanding_(maxOutstanding) {
    const std::size_t count = std::max<std::size_t>(threadCount, 1);
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        threads_.emplace_back([this] { run(); });
        // Linux thread names hold at most 15 bytes.
        ::pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workAvailable_.notify_all();
    threads_.clear();  // joins; workers leave only once the queue is empty
}

void ThreadPool::post(Task task, std::stop_token token) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Entry{std::move(task), std::move(token)});
    }
    workAvailable_.notify_one();
}

bool ThreadPool::tryPost(Task task, std::stop_token token) {
    {
        std::lock_guard lock(mutex_);
        if (maxOutstanding_ != 0 && queue_.size() + running_ >= maxOutstanding_) return false;
        queue_.push_back(Entry{std::move(task), std::move(token)});
    }
    workAvailable_.notify_one();
    return true;
}

void ThreadPool::waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

bool ThreadPool::isCurrentThreadInPool() const { return currentPool == this; }

void ThreadPool::run() {
    currentPool = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        workAvailable_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping and drained
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        {
            TaskCancellationScope scope(std::move(entry.token));
            entry.task();
            entry.task = nullptr;  // destroy captures before reporting idle
        }
        lock.lock();
        --running_;
        if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
}

}  // namespace kelvora
