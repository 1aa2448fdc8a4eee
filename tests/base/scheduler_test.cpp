/*
 * Exercises the schedulers and the main-thread hook. ManualScheduler moves a virtual clock only
 * when advance() or runDue() is called, and both return how many tasks ran. SystemScheduler runs
 * tasks on its own timer thread. ScheduledTask handles cancel pending work. The hook holds posted
 * main-thread tasks until an executor is installed. Tests watch order through recorded vectors,
 * watch threads through promises, and watch when captured state is freed through weak_ptr.
 */
#include "base/scheduler.h"

#include <atomic>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/main_thread.h"

namespace kelvora {
namespace scheduler_test {
namespace {

using namespace std::chrono_literals;

TEST(ManualSchedulerTest, RunsDueTasksInDueOrderWithTheClockAtTheirDueTime) {
    ManualScheduler scheduler;
    const std::uint64_t start = scheduler.clock().uptimeNanoseconds();
    const Date wallStart = scheduler.clock().now();
    // Each entry pairs a task name with the clock offset from start at the moment that task ran.
    std::vector<std::pair<std::string, std::uint64_t>> ran;
    auto record = [&](std::string name) {
        // name is captured by value because record's parameter dies when record returns. ran and
        // scheduler are captured by reference.
        return [&, name] { ran.emplace_back(name, scheduler.clock().uptimeNanoseconds() - start); };
    };
    scheduler.scheduleAfter(300ms, record("c"));
    scheduler.scheduleAfter(100ms, record("a"));
    scheduler.scheduleAfter(300ms, record("d"));  // same due time as c: after it
    scheduler.scheduleAfter(200ms, record("b"));
    // e is due 1 ms after c and d, so advancing to exactly 300 ms leaves it pending.
    scheduler.scheduleAfter(301ms, record("e"));

    // 99 ms is 1 ms short of a's due time, so nothing runs.
    EXPECT_EQ(scheduler.advance(99ms), 0u);
    EXPECT_EQ(scheduler.advance(201ms), 4u);  // to 300 ms: a, b, c, d
    using Row = std::pair<std::string, std::uint64_t>;
    // Each offset equals the task's own due time, not the end of the advance. The clock steps to
    // each due time before running that task.
    EXPECT_EQ(ran, (std::vector<Row>{{"a", 100'000'000}, {"b", 200'000'000}, {"c", 300'000'000}, {"d", 300'000'000}}));
    EXPECT_EQ(scheduler.clock().uptimeNanoseconds() - start, 300'000'000u);
    // The wall-clock Date moves together with uptime: 0.3 s.
    EXPECT_NEAR(scheduler.clock().now().secondsSince(wallStart), 0.3, 1e-6);
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    // The next due time is an absolute uptime value: start plus 301 ms.
    EXPECT_EQ(scheduler.nextDueUptimeNanoseconds(), start + 301'000'000u);
}

TEST(ManualSchedulerTest, ZeroDelayIsNeverInlineAndTasksMayScheduleMore) {
    ManualScheduler scheduler;
    std::vector<int> ran;
    scheduler.scheduleAfter(0ns, [&] {
        ran.push_back(1);
        // A re-arming timer: follow-ups inside the advanced window run in the same call.
        scheduler.scheduleAfter(50ms, [&] {
            ran.push_back(2);
            scheduler.scheduleAfter(50ms, [&] { ran.push_back(3); });
        });
    });
    // scheduleAfter with zero delay only queues the task, even though it is already due.
    EXPECT_TRUE(ran.empty());
    // runDue runs what is due now without moving the clock.
    EXPECT_EQ(scheduler.runDue(), 1u);
    EXPECT_EQ(ran, (std::vector<int>{1}));
    // Task 2 is due at 50 ms and queues task 3 for 100 ms. That is still inside the 100 ms window,
    // so both run and the count is 2.
    EXPECT_EQ(scheduler.advance(100ms), 2u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(ManualSchedulerTest, CancelledTasksNeverRun) {
    ManualScheduler scheduler;
    int ran = 0;
    ScheduledTask debounced = scheduler.scheduleAfter(2500ms, [&] { ++ran; });
    ScheduledTask kept = scheduler.scheduleAfter(2500ms, [&] { ran += 10; });
    // cancel returns true only for the call that actually removes the pending task.
    EXPECT_TRUE(debounced.cancel());
    EXPECT_FALSE(debounced.cancel());
    EXPECT_TRUE(debounced.isCancelled());
    // The cancelled task leaves the pending count at once, not when it would have fallen due.
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    scheduler.advance(3s);
    EXPECT_EQ(ran, 10);
    EXPECT_FALSE(kept.cancel());  // already ran
    // A default-constructed handle refers to no task, and cancelling it returns false.
    EXPECT_FALSE(ScheduledTask{}.cancel());
}

TEST(SystemSchedulerTest, RunsTasksOnItsTimerThreadInOrder) {
    SystemScheduler scheduler;
    std::vector<int> order;  // touched only on the timer thread
    std::promise<std::thread::id> done;
    // Due in an hour, so it is still pending at the end of the test and cancel succeeds.
    ScheduledTask far = scheduler.scheduleAfter(1h, [&] { order.push_back(99); });
    scheduler.scheduleAfter(0ns, [&] { order.push_back(1); });
    scheduler.scheduleAfter(0ns, [&] { order.push_back(2); });
    // Due after both zero-delay tasks. Once its promise is fulfilled, 1 and 2 have run, so reading
    // order afterwards is ordered by the promise.
    scheduler.scheduleAfter(1ms, [&] { done.set_value(std::this_thread::get_id()); });
    EXPECT_NE(done.get_future().get(), std::this_thread::get_id());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(far.cancel());
}

TEST(SchedulerTest, CancelReleasesTheTaskAndItsCapturesAtOnce) {
    // A debounce re-armed with a far-off delay must not keep what its
    // cancelled predecessors captured (an image, a store) until they fall due.
    SystemScheduler system;
    ManualScheduler manual;
    // The same checks run against both schedulers through the Scheduler base interface.
    for (Scheduler* scheduler : std::initializer_list<Scheduler*>{&system, &manual}) {
        SCOPED_TRACE(scheduler == &system ? "system" : "manual");
        auto payload = std::make_shared<int>(7);
        std::weak_ptr<int> watch = payload;
        // The payload is moved into the task, so the task holds the only strong reference and
        // watch shows exactly when the task is destroyed.
        ScheduledTask task = scheduler->scheduleAfter(1h, [payload = std::move(payload)] { (void)*payload; });
        EXPECT_FALSE(watch.expired());
        EXPECT_TRUE(task.cancel());
        // The capture is freed by cancel itself, an hour before the task would have been due.
        EXPECT_TRUE(watch.expired());
    }
}

TEST(SystemSchedulerTest, ShutdownDropsPendingAndLaterTasksUnrun) {
    SystemScheduler scheduler;
    auto payload = std::make_shared<int>(1);
    std::weak_ptr<int> watch = payload;
    std::atomic<int> ran{0};
    ScheduledTask pending = scheduler.scheduleAfter(1h, [&ran, payload = std::move(payload)] { ran += *payload; });
    // shutdown destroys the pending task and its capture, and marks its handle as cancelled.
    scheduler.shutdown();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(pending.isCancelled());
    // A task scheduled after shutdown comes back already cancelled and never runs, even with zero
    // delay.
    ScheduledTask late = scheduler.scheduleAfter(0ns, [&] { ++ran; });
    EXPECT_TRUE(late.isCancelled());
    scheduler.shutdown();  // idempotent
    EXPECT_EQ(ran.load(), 0);
}

TEST(ManualSchedulerTest, DestroyingItReleasesATaskThatHoldsItsOwnHandle) {
    // A delayed task that keeps its own handle (to compare it when it runs)
    // forms a cycle that only dropping the unrun task breaks.
    auto payload = std::make_shared<int>(3);
    std::weak_ptr<int> watch = payload;
    ScheduledTask outside;
    {
        ManualScheduler scheduler;
        // The task captures self, and self holds the task's handle. That reference cycle keeps
        // both alive until the scheduler drops the task.
        auto self = std::make_shared<ScheduledTask>();
        *self = scheduler.scheduleAfter(1h, [self, payload = std::move(payload)] { (void)*payload; });
        // This copy of the handle outlives the scheduler, so the cancelled state can be checked
        // after it is destroyed.
        outside = *self;
        EXPECT_FALSE(watch.expired());
    }
    // Destroying the scheduler destroyed the unrun task, which broke the cycle and freed the
    // payload.
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(outside.isCancelled());
}

TEST(MainThreadHookTest, HeldTasksAreDeliveredInOrderOnceAHookIsInstalled) {
    std::vector<int> ran;
    {
        // No hook yet: tasks wait.
        ScopedMainThreadHook none(MainThreadPoster{});
        // Both ways of posting are held while the installed poster is empty.
        postToMainThread([&] { ran.push_back(1); });
        mainThreadExecutor().post([&] { ran.push_back(2); });
        // With no executor installed, no thread counts as the main thread.
        EXPECT_FALSE(isMainThread());
        ManualExecutor executor;
        {
            ScopedMainThreadHook hook(executor);
            // Installing the hook forwards the two held tasks to the executor in their posting
            // order.
            EXPECT_EQ(executor.pendingCount(), 2u);
            std::jthread worker([&] {
                // A worker thread is never the main thread, even while a hook is installed.
                EXPECT_FALSE(isMainThread());
                postToMainThread([&] { ran.push_back(3); });
            });
            worker.join();
            // The thread that installed the hook counts as the main thread while that hook is in
            // place.
            EXPECT_TRUE(isMainThread());
            EXPECT_TRUE(ran.empty());  // never inline
            // The two held tasks and the worker's task run here, in posting order: 1, 2, 3.
            EXPECT_EQ(executor.runAll(), 3u);
        }
        // Leaving the hook's scope ends main-thread status for this thread.
        EXPECT_FALSE(isMainThread());
    }
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(MainThreadHookTest, APostDuringInstallWaitsBehindTheHeldTasks) {
    // While the new hook forwards the held tasks, a worker posts: its task
    // must come after every task that was held, not in between.
    std::vector<int> ran;
    // An empty poster holds everything posted, as in the test above.
    ScopedMainThreadHook none(MainThreadPoster{});
    // Three held tasks, 0, 1 and 2, are waiting when the real hook is installed.
    for (int i = 0; i < 3; ++i) postToMainThread([&ran, i] { ran.push_back(i); });
    ManualExecutor executor;
    std::atomic<bool> first{true};
    {
        ScopedMainThreadHook hook([&](Task task) {
            executor.post(std::move(task));
            // Only on the first forwarded task, a worker posts task 99 and is joined before the
            // hook returns. That post therefore happens while tasks 1 and 2 are still being
            // forwarded.
            if (first.exchange(false)) std::jthread([&] { postToMainThread([&] { ran.push_back(99); }); }).join();
        });
        executor.runAll();
    }
    // 99 comes last, so the worker's post was queued behind the remaining held tasks.
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 99}));
}

}  // namespace
}  // namespace scheduler_test
}  // namespace kelvora
