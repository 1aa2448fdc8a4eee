// The probe's main-thread monitor on a manual scheduler: stalls and their
// limit, the 80 ms rule, phase timing, the probe clock and a clock that
// steps back.
#include <chrono>

#include <gtest/gtest.h>

#include "base/scheduler.h"
#include "support/ui_time_driver.h"
#include "uiprobe/ui_probe_monitor.h"
#include "workspace/probe/probe_state.h"

namespace kelvora {
namespace ui_probe_monitor_test {
namespace {

using namespace std::chrono_literals;

// Members are built in declaration order, so `scheduler` exists before `time` and `monitor` are
// constructed from it. Every test below moves time only through that one scheduler.
class UiProbeMonitorTest : public ::testing::Test {
protected:
    // The main thread is busy for `busy` from the moment a beat falls due:
    // the beat runs only afterwards.
    void blockMainThread(std::chrono::nanoseconds busy) {
        // Advancing by exactly one beat makes the next beat due without running it yet.
        scheduler.advance(MainThreadStallMeter::beat);
        // Only the clock moves here and no work runs, so the pending beat sees a gap of one beat
        // plus `busy`.
        scheduler.manualClock().advance(busy);
        // The drain then runs the overdue beat. For example, a 16 ms beat plus 500 ms busy is
        // measured as a 516 ms gap.
        UiTimeDriver::drain();
    }

    ManualScheduler scheduler;
    UiTimeDriver time{scheduler};
    UiProbeMonitor monitor{scheduler};
};

TEST_F(UiProbeMonitorTest, ABlockedMainThreadIsOneStall) {
    monitor.start();
    // At 16 ms per beat, 160 ms gives 10 ticks, each with a 16 ms gap, and none reaches the stall
    // limit.
    time.advance(160ms);  // ten quiet beats
    EXPECT_EQ(monitor.tickCount(), 10);
    EXPECT_EQ(monitor.maxGapMilliseconds(), 16);
    EXPECT_TRUE(monitor.stalls().empty());

    // The stall starts at the last beat (160 ms) and ends after the 516 ms gap, at 160 + 516 = 676
    // ms.
    blockMainThread(500ms);
    EXPECT_EQ(monitor.tickCount(), 11);
    EXPECT_EQ(monitor.maxGapMilliseconds(), 516);
    ASSERT_EQ(monitor.stalls().size(), 1u);
    const auto& stall = monitor.stalls()[0];
    EXPECT_EQ(stall.sequence, 0);
    EXPECT_EQ(stall.gapMilliseconds, 516);
    EXPECT_EQ(stall.startedElapsedMilliseconds, 160);
    EXPECT_EQ(stall.elapsedMilliseconds, 676);
    // Dates are the start's date plus the uptime since.
    const Date start = *monitor.startedAt();
    // Stall dates come from the start date plus the uptime offset, not from a separate clock
    // reading.
    EXPECT_EQ(stall.startedAt, start.addingSeconds(0.160).iso8601WithFractionalSeconds());
    EXPECT_EQ(stall.endedAt, start.addingSeconds(0.676).iso8601WithFractionalSeconds());
    // 24 characters means the written date carries fractional seconds.
    EXPECT_EQ(stall.endedAt.size(), 24u);

    // Stopped, nothing more is measured; the figures stay for the report.
    monitor.stop();
    // Once stopped, no further beats are counted, even though the scheduler keeps moving.
    time.advance(1s);
    EXPECT_EQ(monitor.tickCount(), 11);
    ImportUIScrollProbeState state;
    monitor.writeInto(state);
    EXPECT_EQ(state.uiScrollProbeMainThreadTickCount, 11);
    // The total is ten quiet gaps of 16 ms (160) plus the one 516 ms stall.
    EXPECT_EQ(state.uiScrollProbeMainThreadGapTotalMilliseconds, 160 + 516);
    EXPECT_EQ(state.uiScrollProbeMainThreadStalls, monitor.stalls());
    EXPECT_EQ(state.uiScrollProbeStartedAt, start);
}

TEST_F(UiProbeMonitorTest, SixtyStallsListFortyAndCountAll) {
    monitor.start();
    // Each round is a 16 ms beat plus 84 ms busy, a 100 ms gap, so every round is a stall. That
    // gives 60 × 100 = 6000 ms in total.
    for (int i = 0; i < 60; ++i) blockMainThread(84ms);
    EXPECT_EQ(monitor.tickCount(), 60);
    EXPECT_EQ(monitor.gapTotalMilliseconds(), 60 * 100);
    EXPECT_EQ(monitor.maxGapMilliseconds(), 100);
    // Only the first 40 stalls are kept in the list (sequences 0 to 39), while the tick count, the
    // total and the maximum still cover all 60.
    ASSERT_EQ(monitor.stalls().size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(monitor.stalls()[i].sequence, static_cast<std::int64_t>(i));
    // A second start while it runs changes nothing.
    monitor.start();
    EXPECT_EQ(monitor.tickCount(), 60);
}

TEST_F(UiProbeMonitorTest, EightyMillisecondsIsAStallSeventyNineIsNot) {
    struct Case {
        std::chrono::milliseconds gap;
        bool stall;
    };
    // The limit is inclusive: a gap of exactly 80 ms is a stall and 79 ms is not.
    for (const auto& row : {Case{79ms, false}, Case{80ms, true}}) {
        SCOPED_TRACE(row.gap.count());
        // Each row gets its own monitor on the shared scheduler and stops it at the end, so one
        // row's beats do not reach the next row.
        UiProbeMonitor fresh(scheduler);
        fresh.start();
        // Subtracting the beat makes the measured gap equal `row.gap`, e.g. 16 + 64 = 80 ms.
        blockMainThread(row.gap - MainThreadStallMeter::beat);
        EXPECT_EQ(fresh.maxGapMilliseconds(), row.gap.count());
        EXPECT_EQ(fresh.stalls().size(), row.stall ? 1u : 0u);
        fresh.stop();
    }
}

TEST_F(UiProbeMonitorTest, PhasesOverThreeMillisecondsAreListedInnerFirst) {
    monitor.start();
    time.advance(20ms);
    // `measurePhase` returns the body's result. A phase is listed when it ends, so an inner phase
    // comes before its outer one.
    const int answer = monitor.measurePhase("best_shots_candidates", [&] {
        // 3.6 ms rounds to 4, which is over 3 ms, so this phase is listed.
        monitor.measurePhase("thumbnail_readiness_snapshot", [&] { scheduler.manualClock().advance(3600us); });
        // 3.4 ms rounds to 3, which is not over 3 ms, so this phase is not listed.
        monitor.measurePhase("thumbnail_warmup_visible", [&] { scheduler.manualClock().advance(3400us); });
        return 42;
    });
    EXPECT_EQ(answer, 42);
    ASSERT_EQ(monitor.phases().size(), 2u);
    EXPECT_EQ(monitor.phases()[0], (ImportUIProbePhaseSummary{"thumbnail_readiness_snapshot", 20, 4}));
    // The outer phase took 3.6 + 3.4 = 7 ms, starting at elapsed 20 ms.
    EXPECT_EQ(monitor.phases()[1], (ImportUIProbePhaseSummary{"best_shots_candidates", 20, 7}));
}

TEST_F(UiProbeMonitorTest, TheProbeClockStartsAtTheRunAndNeverGoesNegative) {
    const std::uint64_t before = scheduler.clock().uptimeNanoseconds();
    // Before any `start()` there is no run to measure from, so every reading is 0.
    EXPECT_EQ(monitor.elapsedMilliseconds(before + 5'000'000), 0) << "no run yet";
    time.advance(10ms);
    monitor.start();
    const std::uint64_t start = scheduler.clock().uptimeNanoseconds();
    // A reading taken before the run started is clamped to 0 rather than going negative.
    EXPECT_EQ(monitor.elapsedMilliseconds(before), 0);
    // 1.5 ms rounds up to 2, while 1.499999 ms below rounds down to 1.
    EXPECT_EQ(monitor.elapsedMilliseconds(start + 1'500'000), 2) << "halves round away from zero";
    EXPECT_EQ(monitor.elapsedMilliseconds(start + 1'499'999), 1);
}

TEST_F(UiProbeMonitorTest, AClockSteppedBackRecordsAZeroGap) {
    monitor.start();
    time.advance(16ms);
    ASSERT_EQ(monitor.tickCount(), 1);
    // The next beat is posted, then the clock reads earlier than the last beat.
    scheduler.advance(MainThreadStallMeter::beat);
    // The clock is set one second behind, so it now reads earlier than the last beat.
    scheduler.manualClock().setUptimeNanoseconds(scheduler.clock().uptimeNanoseconds() - 1'000'000'000);
    UiTimeDriver::drain();
    // The beat is still counted. Its negative gap is recorded as 0, so the maximum and total stay
    // at 16 and no stall is listed.
    EXPECT_EQ(monitor.tickCount(), 2);
    EXPECT_EQ(monitor.maxGapMilliseconds(), 16);
    EXPECT_EQ(monitor.gapTotalMilliseconds(), 16);
    EXPECT_TRUE(monitor.stalls().empty());
}

}  // namespace
}  // namespace ui_probe_monitor_test
}  // namespace kelvora
