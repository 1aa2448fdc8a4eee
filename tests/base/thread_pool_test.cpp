/*
 * Tests ThreadPool (worker count, thread priority, bounded outstanding work, shutdown and
 * draining), the per-task cancellation token read through currentTaskIsCancelled, and the strict
 * ordering of SerialQueue. Promises and shared futures hold workers at known points, so each test
 * can act while a task is running or queued. weak_ptr watches show the moment a task's captures
 * are destroyed, which tells whether a task was dropped unrun.
 */
#include "base/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/cancellation.h"
#include "base/serial_queue.h"

namespace kelvora {
namespace thread_pool_test {
namespace {

TEST(ThreadPoolTest, RunsEveryTaskPostedFromManyThreads) {
    ThreadPool pool("test-pool", 4);
    std::atomic<int> ran{0};
    {
        // jthreads join when this block ends, so all 1000 posts are made before waitIdle is
        // called.
        std::vector<std::jthread> posters;
        for (int p = 0; p < 4; ++p)
            posters.emplace_back([&] {
                for (int i = 0; i < 250; ++i) pool.post([&] { ran.fetch_add(1); });
            });
    }
    pool.waitIdle();
    EXPECT_EQ(ran.load(), 1000);
    EXPECT_EQ(pool.threadCount(), 4u);
}

// On Linux, getpriority with PRIO_PROCESS and a thread id reads that thread's own nice value.
int niceOfThread(pid_t tid) { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); }

// Every worker reads back its own nice value; the pool is made on a thread
// already at a high nice value, which its workers must not count from.
TEST(ThreadPoolTest, EachWorkerThreadRunsAtItsPoolsNiceAboveTheMainThread) {
    // The main thread's id equals the process id.
    const int mainNice = niceOfThread(::getpid());
    if (mainNice >= 19) GTEST_SKIP() << "the process already runs at the lowest priority";
    const struct Case {
        ThreadPriority priority;
        int above;
    } cases[] = {{ThreadPriority::utility, 10}, {ThreadPriority::background, 19}};
    for (const auto& c : cases) {
        SCOPED_TRACE(niceValueFor(c.priority));
        EXPECT_EQ(niceValueFor(c.priority), c.above);
        constexpr int threads = 3;
        std::vector<int> nices;
        std::jthread([&] {
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
            ThreadPool pool("nice-test", threads, c.priority);
            std::mutex mutex;
            std::condition_variable allIn;
            int arrived = 0;
            for (int i = 0; i < threads; ++i)
                pool.post([&] {
                    // Each task holds its thread until all have arrived, so
                    // every worker reports once.
                    std::unique_lock lock(mutex);
                    nices.push_back(niceOfThread(::gettid()));
                    ++arrived;
                    allIn.notify_all();
                    allIn.wait(lock, [&] { return arrived == threads; });
                });
            pool.waitIdle();
        });
        ASSERT_EQ(nices.size(), static_cast<std::size_t>(threads));
        for (int nice : nices) {
            EXPECT_GT(nice, mainNice);
            // The result is capped at 19, the highest nice value. For example, utility with a main
            // nice of 0 gives 10.
            EXPECT_EQ(nice, std::min(mainNice + c.above, 19));
        }
    }
    EXPECT_EQ(niceValueFor(ThreadPriority::interactive), 0);
}

TEST(ThreadPoolTest, DestructorRunsQueuedTasksBeforeJoining) {
    std::atomic<int> ran{0};
    std::promise<void> release;
    {
        // The single worker blocks on the first task until release, so all ten increments are
        // still queued when the destructor starts.
        ThreadPool pool("drain", 1);
        pool.post([f = release.get_future().share()] { f.wait(); });
        for (int i = 0; i < 10; ++i) pool.post([&] { ran.fetch_add(1); });
        release.set_value();
    }
    EXPECT_EQ(ran.load(), 10);
}

TEST(ThreadPoolTest, ShutdownFinishesRunningWorkDropsTheRestAndTakesNoMore) {
    std::atomic<int> ran{0};
    std::promise<void> started, release;
    auto payload = std::make_shared<int>(1);
    std::weak_ptr<int> queuedCapture = payload;
    ThreadPool pool("closing", 1);
    // This task holds the only worker at the gate. The next post therefore stays queued.
    pool.post([&, gate = release.get_future().share()] {
        started.set_value();
        gate.wait();
        ran.fetch_add(1);
    });
    pool.post([&, payload = std::move(payload)] { ran.fetch_add(*payload * 100); });
    started.get_future().wait();

    std::atomic<bool> shutDown{false};
    // shutdown blocks until the running task ends, so it is called from another thread while this
    // thread keeps probing.
    std::jthread closer([&] {
        pool.shutdown();  // returns only after the running task finished
        shutDown = true;
    });
    // Once the pool is closed, a posted task is destroyed at once, unrun.
    for (bool closed = false; !closed;) {
        auto probe = std::make_shared<int>(1000);
        std::weak_ptr<int> watch = probe;
        // An expired probe right after post means the pool was already closed and destroyed the
        // task instead of queuing it.
        pool.post([&, probe = std::move(probe)] { ran.fetch_add(*probe); });
        closed = watch.expired();
    }
    // The queued task is destroyed unrun, while the running one still holds
    // up the shutdown.
    while (!queuedCapture.expired()) std::this_thread::yield();
    EXPECT_FALSE(shutDown.load());
    // After shutdown, tryPost reports the refusal rather than dropping the task silently.
    EXPECT_FALSE(pool.tryPost([&] { ran.fetch_add(1000); }));
    release.set_value();
    closer.join();
    EXPECT_TRUE(shutDown.load());
    pool.waitIdle();
    pool.shutdown();  // idempotent
    // Only the gated task's increment of 1 happened. The queued task's 100 and every probe's 1000
    // never ran.
    EXPECT_EQ(ran.load(), 1);
}

TEST(ThreadPoolTest, TryPostDropsWorkBeyondTheOutstandingLimit) {
    // Two at a time, at most three queued or running: the fourth request is dropped.
    ThreadPool pool("bounded", 2, 3);
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(pool.tryPost([&, gate] {
            gate.wait();
            ran.fetch_add(1);
        }));
    // Three tasks are outstanding and all held at the gate, so a fourth is refused.
    EXPECT_FALSE(pool.tryPost([&] { ran.fetch_add(100); }));
    release.set_value();
    pool.waitIdle();
    EXPECT_EQ(ran.load(), 3);
    // Once drained there is room again.
    EXPECT_TRUE(pool.tryPost([&] { ran.fetch_add(1); }));
    pool.waitIdle();
    EXPECT_EQ(ran.load(), 4);
}

TEST(ThreadPoolTest, TaskSeesItsOwnCancellationTokenOnly) {
    ThreadPool pool("cancel", 1);
    std::stop_source cancelled;
    cancelled.request_stop();
    std::stop_source live;
    std::vector<bool> seen;
    std::mutex m;
    auto record = [&] {
        std::lock_guard lock(m);
        seen.push_back(currentTaskIsCancelled());
    };
    // This token is already stopped before the task is posted.
    pool.post(record, cancelled.get_token());
    pool.post(record);  // no token: not cancelled, and the previous token is gone
    pool.post(record, live.get_token());
    pool.waitIdle();
    // Each task sees only its own token. The live token is not stopped, so it also reads false.
    EXPECT_EQ(seen, (std::vector<bool>{true, false, false}));
    // Outside any pool task, the test thread reports not cancelled.
    EXPECT_FALSE(currentTaskIsCancelled());
}

TEST(ThreadPoolTest, CancellationRequestedWhileRunningIsSeenByDeepCode) {
    ThreadPool pool("cancel-live", 1);
    std::stop_source source;
    std::promise<void> started, cancelledNow;
    std::promise<bool> observed;
    pool.post(
        [&] {
            const bool before = currentTaskIsCancelled();
            started.set_value();
            cancelledNow.get_future().wait();
            // A stop requested after the task started is seen through the thread's current token,
            // without passing the token into the task.
            observed.set_value(!before && currentTaskIsCancelled());
        },
        source.get_token());
    started.get_future().wait();
    source.request_stop();
    cancelledNow.set_value();
    EXPECT_TRUE(observed.get_future().get());
}

TEST(CancellationTest, ScopesNestAndRestore) {
    std::stop_source outer, inner;
    inner.request_stop();
    EXPECT_FALSE(currentTaskIsCancelled());
    {
        TaskCancellationScope a(outer.get_token());
        EXPECT_FALSE(currentTaskIsCancelled());
        {
            TaskCancellationScope b(inner.get_token());
            // The inner scope's stopped token hides the outer one until the inner scope ends.
            EXPECT_TRUE(currentTaskIsCancelled());
        }
        EXPECT_FALSE(currentTaskIsCancelled());
        outer.request_stop();
        EXPECT_TRUE(currentTaskIsCancelled());
        EXPECT_TRUE(currentTaskStopToken().stop_requested());
    }
    EXPECT_FALSE(currentTaskIsCancelled());
    // Once every scope has ended, the current token has no stop state at all.
    EXPECT_FALSE(currentTaskStopToken().stop_possible());
}

TEST(SerialQueueTest, RunsTasksOneAtATimeInPostingOrder) {
    SerialQueue queue("Kelvora.Test.Serial");
    std::vector<int> order;  // touched only from the queue's tasks
    std::atomic<int> concurrent{0}, maxConcurrent{0};
    for (int i = 0; i < 500; ++i)
        queue.post([&, i] {
            // concurrent counts tasks that are inside this body at the same moment. The loop
            // raises maxConcurrent to that count if it is higher.
            const int now = concurrent.fetch_add(1) + 1;
            int seen = maxConcurrent.load();
            // On failure, compare_exchange_weak reloads seen, so the loop retries until it stores
            // the new maximum or finds one at least as high.
            while (now > seen && !maxConcurrent.compare_exchange_weak(seen, now)) {
            }
            order.push_back(i);
            concurrent.fetch_sub(1);
        });
    std::promise<bool> onQueue;
    // isCurrent is true only inside a task running on this queue.
    queue.post([&] { onQueue.set_value(queue.isCurrent()); });
    queue.waitIdle();
    ASSERT_EQ(order.size(), 500u);
    // Tasks ran in exactly their posting order, 0 through 499.
    for (int i = 0; i < 500; ++i) ASSERT_EQ(order[i], i);
    EXPECT_EQ(maxConcurrent.load(), 1);
    EXPECT_TRUE(onQueue.get_future().get());
    // The test thread itself is not the queue.
    EXPECT_FALSE(queue.isCurrent());
}

}  // namespace
}  // namespace thread_pool_test
}  // namespace kelvora
