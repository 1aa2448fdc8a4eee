#include "base/thread_pool.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/cancellation.h"

namespace kelvora {

namespace {

thread_local const ThreadPool* currentPool = nullptr;

// Every live pool, so the process can stop them all before it exits. A pool
// being joined by `stopAllThreadPools` is pinned: its destructor waits until
// that join is over before the pool leaves the registry.
struct Registered {
    ThreadPool* pool;
    int pins = 0;
    bool joinedByStop = false;
};

struct Registry {
    std::mutex mutex;
    std::condition_variable unpinned;
    std::vector<Registered> pools;
    bool stopped = false;
};

Registry& registry() {
    // Never destroyed: pools may be created or destroyed during static destruction.
    static Registry* r = new Registry();
    return *r;
}

}  // namespace

int niceValueFor(ThreadPriority priority) {
    switch (priority) {
        case ThreadPriority::interactive: return 0;
        case ThreadPriority::utility: return 10;
        case ThreadPriority::background: return 19;
    }
    return 0;
}

ThreadPool::ThreadPool(std::string name, std::size_t threadCount, std::size_t maxOutstanding,
                       ThreadPriority priority)
    : name_(std::move(name)), maxOutstanding_(maxOutstanding), priority_(priority) {
    auto& r = registry();
    std::lock_guard registryLock(r.mutex);
    r.pools.push_back(Registered{this});
    // A pool made after the process stopped its background work starts
    // closed: it must not start threads that could outlive static objects.
    if (r.stopped) {
        closed_ = stopping_ = true;
        return;
    }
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
        auto& r = registry();
        std::unique_lock registryLock(r.mutex);
        auto mine = [this](const Registered& entry) { return entry.pool == this; };
        r.unpinned.wait(registryLock, [&] { return std::ranges::find_if(r.pools, mine)->pins == 0; });
        std::erase_if(r.pools, mine);
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workAvailable_.notify_all();
    joinThreads();  // workers leave only once the queue is empty
}

void ThreadPool::joinThreads() {
    std::lock_guard joinLock(joinMutex_);
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
}

std::deque<ThreadPool::Entry> ThreadPool::close() {
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = stopping_ = true;
        dropped.swap(queue_);
        if (running_ == 0) idle_.notify_all();
    }
    workAvailable_.notify_all();
    return dropped;
}

void ThreadPool::shutdown() {
    close();  // the dropped tasks are destroyed here, outside the lock
    if (!isCurrentThreadInPool()) joinThreads();
}

void stopAllThreadPools() {
    auto& r = registry();
    // First close every pool, so no task still running can feed another pool;
    // then wait for the running tasks and join, one pool at a time. Dropped
    // tasks are destroyed outside every lock (their captures may post, log
    // or own a pool).
    std::vector<std::deque<ThreadPool::Entry>> dropped;
    {
        std::lock_guard registryLock(r.mutex);
        r.stopped = true;
        for (auto& entry : r.pools) dropped.push_back(entry.pool->close());
    }
    dropped.clear();
    for (;;) {
        ThreadPool* pool = nullptr;
        {
            std::lock_guard registryLock(r.mutex);
            for (auto& entry : r.pools) {
                if (entry.joinedByStop) continue;
                entry.joinedByStop = true;
                ++entry.pins;
                pool = entry.pool;
                break;
            }
        }
        if (!pool) return;
        if (!pool->isCurrentThreadInPool()) pool->joinThreads();
        std::lock_guard registryLock(r.mutex);
        for (auto& entry : r.pools)
            if (entry.pool == pool) --entry.pins;
        r.unpinned.notify_all();
    }
}

void ThreadPool::post(Task task, std::stop_token token) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;  // `task` is destroyed on return, outside the lock
        queue_.push_back(Entry{std::move(task), std::move(token)});
    }
    workAvailable_.notify_one();
}

bool ThreadPool::tryPost(Task task, std::stop_token token) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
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

// On Linux the nice value belongs to the thread: this changes this thread
// only, and threads a task starts (OpenCV's workers) inherit it. It counts
// from the main thread's value (the process's id is the main thread's), not
// from this thread's, which it inherited from whichever thread made the pool.
// Raising a nice value needs no privilege; lowering it may be refused, which
// leaves the thread as it was.
void ThreadPool::applyPriority() const {
    errno = 0;
    const int mainNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (errno != 0) return;
    const int wanted = std::min(mainNice + niceValueFor(priority_), 19);
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno == 0 && current != wanted) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), wanted);
}

bool ThreadPool::isCurrentThreadInPool() const { return currentPool == this; }

void ThreadPool::run() {
    currentPool = this;
    applyPriority();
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
