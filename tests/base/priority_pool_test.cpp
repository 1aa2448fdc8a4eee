/*
 * Tests the pool's start order and thread count. A gated task holds the single worker so later
 * posts queue up; once released, higher priorities run first and equal ones keep posting order.
 */
#include "base/priority_pool.h"

#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace kelvora {
namespace priority_pool_test {
namespace {

TEST(PriorityPoolTest, StartsHighestPriorityFirstInPostingOrderAmongEquals) {
    PriorityPool pool("prio-test", 1);
    std::promise<void> release;
    std::promise<void> started;
    pool.post(
        [&, gate = release.get_future().share()] {
            started.set_value();
            gate.wait();
        },
        0);
    // Waiting here makes sure the gate task holds the thread before the others are posted, so none
    // of them can start early.
    started.get_future().wait();  // the gate task holds the only thread

    std::mutex mutex;
    std::vector<std::string> order;
    auto task = [&](std::string name) {
        return [&, name] {
            std::lock_guard lock(mutex);
            order.push_back(name);
        };
    };
    pool.post(task("low-1"), -4);
    const auto raised = pool.post(task("low-2"), -4);
    pool.post(task("mid"), 3);
    pool.post(task("high"), 8);
    pool.post(task("low-3"), -4);
    EXPECT_TRUE(pool.raisePriority(raised, 8));   // joins "high", after it by posting order
    // A lower value still returns true for a queued task, and its priority stays at 8.
    EXPECT_TRUE(pool.raisePriority(raised, 1));   // never lowered
    release.set_value();
    pool.waitIdle();
    // low-2 was posted before high, so at equal priority 8 it runs first: the order among equals
    // is the original posting order, not the order of raising.
    EXPECT_EQ(order, (std::vector<std::string>{"low-2", "high", "mid", "low-1", "low-3"}));
    // Returns false once the task has run.
    EXPECT_FALSE(pool.raisePriority(raised, 9));  // already ran
}

TEST(PriorityPoolTest, CountsBelowOneRunOneThread) {
    // Counts of zero or below are raised to a single thread.
    EXPECT_EQ(PriorityPool("prio-zero", 0).threadCount(), 1u);
    EXPECT_EQ(PriorityPool("prio-neg", -3).threadCount(), 1u);
    EXPECT_EQ(PriorityPool("prio-two", 2).threadCount(), 2u);
}

}  // namespace
}  // namespace priority_pool_test
}  // namespace kelvora
