// MainThreadTimer, KeyedTask and OneShotSlot driven by a manual scheduler,
// with the main thread's posts collected in a manual executor.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/keyed_task.h"
#include "base/main_thread.h"
#include "base/main_thread_timer.h"
#include "base/one_shot_slot.h"
#include "base/scheduler.h"

namespace kelvora {
namespace main_thread_tasks_test {
namespace {

using namespace std::chrono_literals;

// The scheduler's manual clock decides when timers fire, and fired work is posted to mainQueue
// through the hook, so nothing runs until mainQueue.runAll is called; log records what ran, in
// order.
struct MainThreadTasksTest : ::testing::Test {
    ManualScheduler scheduler;
    ManualExecutor mainQueue;
    // Declared after mainQueue, so it is destroyed before the executor it points at.
    ScopedMainThreadHook hook{mainQueue};
    std::vector<std::string> log;

    // Moves time due task by due task, running what reached the main thread
    // after each, as the event loop would.
    void advance(std::chrono::nanoseconds d) {
        // The target is fixed before anything runs, so work scheduled during the move that falls
        // due at or before it still runs, and later work waits.
        const std::uint64_t target = scheduler.clock().uptimeNanoseconds() + static_cast<std::uint64_t>(d.count());
        mainQueue.runAll();
        // Stopping at each due time instead of jumping straight to the target lets work posted by
        // one firing, such as a repeating timer's next beat or a chain's next step, be scheduled
        // and then fire within the same call.
        while (auto next = scheduler.nextDueUptimeNanoseconds()) {
            if (*next > target) break;
            scheduler.advance(std::chrono::nanoseconds(*next - scheduler.clock().uptimeNanoseconds()));
            mainQueue.runAll();
        }
        // Completes the move even when nothing was due, so the clock always ends exactly at the
        // target.
        scheduler.advance(std::chrono::nanoseconds(target - scheduler.clock().uptimeNanoseconds()));
        mainQueue.runAll();
    }
    // A two-step chain logging name1 and then name2, each step carrying its own delay.
    std::vector<KeyedTask::Step> chain(const std::string& name) {
        return {{10ms, [this, name] { log.push_back(name + "1"); }},
                {20ms, [this, name] { log.push_back(name + "2"); }}};
    }
};

TEST_F(MainThreadTasksTest, TimerRunsOnceOrRepeatsAndStopsWithItsOwner) {
    MainThreadTimer once(scheduler);
    once.startSingleShot(5ms, [&] { log.push_back("once"); });
    EXPECT_TRUE(once.isActive());
    advance(4ms);
    EXPECT_TRUE(log.empty());
    advance(1ms);
    EXPECT_EQ(log, std::vector<std::string>{"once"});
    EXPECT_FALSE(once.isActive());
    advance(100ms);
    EXPECT_EQ(log.size(), 1u);

    log.clear();
    auto beat = std::make_unique<MainThreadTimer>(scheduler);
    beat->startRepeating(16ms, [&] { log.push_back("beat"); });
    for (int i = 0; i < 3; ++i) advance(16ms);
    EXPECT_EQ(log.size(), 3u);
    // A beat already posted to the main thread does not run once the timer is gone.
    scheduler.advance(16ms);
    beat.reset();
    mainQueue.runAll();
    advance(100ms);
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(MainThreadTasksTest, TimerStoppedFromItsOwnActionRunsNoMore) {
    MainThreadTimer beat(scheduler);
    int runs = 0;
    beat.startRepeating(16ms, [&] {
        // stop is called from inside the timer's own action, during its second run.
        if (++runs == 2) beat.stop();
    });
    for (int i = 0; i < 5; ++i) advance(16ms);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(beat.isActive());
}

TEST_F(MainThreadTasksTest, KeyedTaskKeepsTheSameKeyAndDropsAnOldChainForANewOne) {
    struct Case {
        const char* name;
        std::function<void(MainThreadTasksTest&, KeyedTask&)> act;
        std::vector<std::string> expected;
    };
    // Each case begins with chain a started at time zero by the loop below and then acts on that
    // task.
    const std::vector<Case> cases = {
        {"the whole chain", [](auto& t, auto&) { t.advance(100ms); }, {"a1", "a2"}},
        {"the same key restarts nothing",
         [](auto& t, auto& task) {
             t.advance(5ms);
             // start with the key already running returns false and keeps the original chain and
             // its timing.
             EXPECT_FALSE(task.start("a", t.chain("x")));
             t.advance(5ms);  // a1 at 10 ms from the first start, not 15
             EXPECT_EQ(t.log, std::vector<std::string>{"a1"});
             t.advance(100ms);
         },
         {"a1", "a2"}},
        {"a new key drops the old chain",
         [](auto& t, auto& task) {
             t.advance(10ms);
             EXPECT_TRUE(task.start("b", t.chain("b")));
             t.advance(100ms);
         },
         {"a1", "b1", "b2"}},
        {"a new key drops even a step already due",
         [](auto& t, auto& task) {
             // Uses the scheduler directly rather than the fixture's advance, so a1 is posted but
             // still queued when b starts.
             t.scheduler.advance(10ms);  // a1 is posted, not yet run
             task.start("b", t.chain("b"));
             t.mainQueue.runAll();
             t.advance(100ms);
         },
         {"b1", "b2"}},
        {"cancel stops the chain and forgets the key",
         [](auto& t, auto& task) {
             t.advance(10ms);
             task.cancel();
             t.advance(100ms);
             EXPECT_EQ(task.key(), std::nullopt);
             // cancel forgot the key, so starting "a" again counts as a new key and returns true.
             EXPECT_TRUE(task.start("a", t.chain("c")));
             t.advance(100ms);
         },
         {"a1", "c1", "c2"}},
        {"an ended chain with the same key does not run again",
         [](auto& t, auto& task) {
             t.advance(100ms);
             EXPECT_FALSE(task.isRunning());
             // The key is still remembered after its chain ends, so the same key is not started
             // again.
             EXPECT_FALSE(task.start("a", t.chain("a")));
             t.advance(100ms);
         },
         {"a1", "a2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        KeyedTask task(scheduler);
        EXPECT_TRUE(task.start("a", chain("a")));
        c.act(*this, task);
        EXPECT_EQ(log, c.expected);
    }
}

TEST_F(MainThreadTasksTest, ADestroyedKeyedTaskRunsNothing) {
    auto task = std::make_unique<KeyedTask>(scheduler);
    task->start("a", chain("a"));
    scheduler.advance(10ms);  // the first step is on its way to the main thread
    task.reset();
    mainQueue.runAll();
    advance(100ms);
    EXPECT_TRUE(log.empty());
}

TEST_F(MainThreadTasksTest, AStepThatStartsANewKeyEndsItsOwnChain) {
    KeyedTask task(scheduler);
    // The first step starts chain b from inside chain a, which ends a, so its second step never
    // logs.
    task.start("a", {{10ms, [&] { task.start("b", chain("b")); }}, {10ms, [&] { log.push_back("a2"); }}});
    advance(100ms);
    EXPECT_EQ(log, (std::vector<std::string>{"b1", "b2"}));
}

TEST(OneShotSlotTest, EachRevisionIsAppliedOnce) {
    OneShotSlot<std::string> slot;
    // take yields a value once per set; setting the same value again counts as a new request, and
    // revision counts every set, three here.
    EXPECT_EQ(slot.take(), std::nullopt);
    slot.set("IMG_1.jpg");
    EXPECT_EQ(slot.take(), "IMG_1.jpg");
    EXPECT_EQ(slot.take(), std::nullopt);
    // The same value again is a new request.
    slot.set("IMG_1.jpg");
    EXPECT_TRUE(slot.hasPending());
    slot.set("IMG_2.jpg");
    EXPECT_EQ(slot.revision(), 3u);
    EXPECT_EQ(slot.take(), "IMG_2.jpg");
    EXPECT_FALSE(slot.hasPending());
}

}  // namespace
}  // namespace main_thread_tasks_test
}  // namespace kelvora
