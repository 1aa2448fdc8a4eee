#include "base/claimed_task.h"

#include <atomic>
#include <future>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace kelvora {
namespace claimed_task_test {
namespace {

// A one-thread lane held by a task that waits for `open`: nothing posted
// after it starts until the gate opens.
struct GatedLane {
    std::promise<void> open;
    ThreadPool lane{"claimed-test", 1};
    GatedLane() {
        lane.post([gate = open.get_future().share()] { gate.wait(); });
    }
    ~GatedLane() {
        openGate();
        lane.waitIdle();
    }
    void openGate() {
        if (!opened) open.set_value();
        opened = true;
    }
    bool opened = false;
};

// Whoever claims the work first runs it, exactly once: the caller when the
// lane has not started it (busy lane), nobody when it is dropped unstarted,
// the lane when it started first (the caller then waits for its result).
TEST(ClaimedTask, TheWorkRunsOnceOnWhicheverSideClaimsItFirst) {
    const auto caller = std::this_thread::get_id();
    {   // The lane is busy: take() computes on the calling thread.
        GatedLane gated;
        std::atomic<int> runs{0};
        std::thread::id ranOn;
        ClaimedTask<int> task(gated.lane, [&] {
            ++runs;
            ranOn = std::this_thread::get_id();
            return 7;
        });
        EXPECT_EQ(task.take(), 7);
        gated.openGate();
        gated.lane.waitIdle();
        EXPECT_EQ(runs.load(), 1) << "the lane's turn finds the work claimed";
        EXPECT_EQ(ranOn, caller);
    }
    {   // Dropped before the lane reached it: it never runs.
        GatedLane gated;
        auto runs = std::make_shared<std::atomic<int>>(0);
        { ClaimedTask<int> task(gated.lane, [runs] { return ++*runs; }); }
        gated.openGate();
        gated.lane.waitIdle();
        EXPECT_EQ(runs->load(), 0);
    }
    {   // Started on the lane: take() waits for the lane's result.
        ThreadPool lane("claimed-test", 1);
        std::promise<void> started, finish;
        std::atomic<int> runs{0};
        std::thread::id ranOn;
        ClaimedTask<int> task(lane, [&, gate = finish.get_future().share()] {
            ++runs;
            ranOn = std::this_thread::get_id();
            started.set_value();
            gate.wait();
            return 11;
        });
        started.get_future().wait();
        auto taken = std::async(std::launch::async, [&] { return task.take(); });
        finish.set_value();
        EXPECT_EQ(taken.get(), 11);
        EXPECT_EQ(runs.load(), 1);
        EXPECT_NE(ranOn, caller);
    }
}

// A task dropped while the lane runs it finishes there on its own, with the
// data it owns, after the caller is gone.
TEST(ClaimedTask, ATaskDroppedWhileRunningFinishesOnItsOwn) {
    ThreadPool lane("claimed-test", 1);
    std::promise<void> started, finish;
    auto result = std::make_shared<std::atomic<int>>(0);
    {
        ClaimedTask<int> task(lane, [result, &started, gate = finish.get_future().share()] {
            started.set_value();
            gate.wait();
            *result = 5;
            return 5;
        });
        started.get_future().wait();
    }
    finish.set_value();
    lane.waitIdle();
    EXPECT_EQ(result->load(), 5);
}

// What the work throws reaches take(), whether the lane or the caller ran it;
// the lane's thread survives it.
TEST(ClaimedTask, WhatTheWorkThrowsIsRethrownByTake) {
    for (const bool onLane : {true, false}) {
        SCOPED_TRACE(onLane ? "run by the lane" : "run by the caller");
        GatedLane gated;
        std::promise<void> started;
        ClaimedTask<int> task(gated.lane, [&]() -> int {
            started.set_value();
            throw std::runtime_error("broken");
        });
        if (onLane) {
            gated.openGate();
            started.get_future().wait();
        }
        EXPECT_THROW(task.take(), std::runtime_error);
        // The lane still runs what is posted after.
        gated.openGate();
        EXPECT_EQ(ClaimedTask<int>(gated.lane, [] { return 3; }).take(), 3);
    }
}

// A task made to be waited for is finished when the drop returns.
TEST(ClaimedTask, ATaskWaitedForWhenDroppedHasFinishedWhenTheDropReturns) {
    ThreadPool lane("claimed-test", 1);
    std::promise<void> started;
    std::atomic<bool> finished{false};
    {
        ClaimedTask<int> task(
            lane,
            [&] {
                started.set_value();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                finished = true;
                return 1;
            },
            ClaimedTask<int>::WhenDropped::wait);
        started.get_future().wait();
    }
    EXPECT_TRUE(finished.load());
    lane.waitIdle();
}

}  // namespace
}  // namespace claimed_task_test
}  // namespace kelvora
