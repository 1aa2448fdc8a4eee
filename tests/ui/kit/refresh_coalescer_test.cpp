// RefreshCoalescer and ScheduledAnimation: one refresh per turn, deferred
// while hidden; keyed tasks cancelled by hiding; animations in scheduler steps.
#include <QAction>
#include <QSpinBox>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/ui_time_driver.h"
#include "ui/kit/refresh_coalescer.h"
#include "ui/kit/scheduled_animation.h"
#include "ui/kit/ui_scheduler.h"

namespace kelvora {
namespace refresh_coalescer_test {
namespace {

using namespace std::chrono_literals;

// ManualScheduler only moves when the test advances it. ScopedUiScheduler makes it the UI
// scheduler for the test's lifetime. scheduler is declared first, so it is built before the two
// members that take it and destroyed after them.
struct RefreshCoalescerTest : ::testing::Test {
    ManualScheduler scheduler;
    ScopedUiScheduler uiScheduler{scheduler};
    UiTimeDriver time{scheduler};
};

TEST_F(RefreshCoalescerTest, SignalsInOneTurnGiveOneRefreshAndAHiddenWidgetRefreshesOnceOnShow) {
    struct Case {
        const char* name;
        bool shown;
        int emissions;
    } cases[] = {{"two signals, shown", true, 2}, {"five signals, shown", true, 5}, {"three signals, hidden", false, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget owner;
        int refreshes = 0;
        auto* coalescer = new RefreshCoalescer(&owner, [&] { ++refreshes; });
        QAction first;
        QAction second;
        coalescer->watch(&first, &QAction::changed);
        coalescer->watch(&second, &QAction::changed);
        if (c.shown) owner.show();
        // Draining before the emissions flushes whatever watching or showing scheduled, so only
        // the emissions below are counted.
        UiTimeDriver::drain();
        // Even i changes the first action and odd i the second, so with two emissions each action
        // fires once.
        for (int i = 0; i < c.emissions; ++i) (i % 2 ? second : first).setText(QString::number(i));
        EXPECT_EQ(refreshes, 0) << "the refresh waits for the end of the turn";
        UiTimeDriver::drain();
        // A hidden owner gets no refresh; the request stays pending until the owner is shown.
        EXPECT_EQ(refreshes, c.shown ? 1 : 0);
        if (!c.shown) {
            EXPECT_TRUE(coalescer->isPending());
            owner.show();
            UiTimeDriver::drain();
            EXPECT_EQ(refreshes, 1);
            // Hiding and showing again with nothing new pending must not refresh a second time.
            owner.hide();
            owner.show();
            UiTimeDriver::drain();
            EXPECT_EQ(refreshes, 1) << "showing again without a change does not refresh";
        }
        // A later turn refreshes again.
        first.setText(QStringLiteral("later"));
        UiTimeDriver::drain();
        EXPECT_EQ(refreshes, 2);
    }
}

TEST_F(RefreshCoalescerTest, AMaskedFieldSignalRefreshesOnlyForItsFields) {
    QWidget owner;
    owner.show();
    int refreshes = 0;
    auto* coalescer = new RefreshCoalescer(&owner, [&] { ++refreshes; });
    QSpinBox fields;
    fields.setRange(0, 255);
    // The mask selects bits 1 and 2 of the emitted value. A signal counts only when its value
    // shares a bit with the mask.
    coalescer->watch(&fields, &QSpinBox::valueChanged, 0b0110);
    // 0b1000 shares no bit with 0b0110, so no refresh follows.
    fields.setValue(0b1000);
    UiTimeDriver::drain();
    EXPECT_EQ(refreshes, 0);
    // 0b1010 shares bit 1 and 0b0100 shares bit 2. Both match, and in one turn they give one
    // refresh.
    fields.setValue(0b1010);
    fields.setValue(0b0100);
    UiTimeDriver::drain();
    EXPECT_EQ(refreshes, 1);
}

TEST_F(RefreshCoalescerTest, HidingCancelsTheOwnersKeyedTasksAndADestroyedOwnerRunsNothing) {
    auto owner = std::make_unique<QWidget>();
    owner->show();
    int refreshes = 0;
    int steps = 0;
    auto* coalescer = new RefreshCoalescer(owner.get(), [&] { ++refreshes; });
    KeyedTask& task = coalescer->addKeyedTask();
    // A task keyed "a" with one step due after 100 ms.
    task.start("a", {{100ms, [&] { ++steps; }}});
    // Hiding the owner cancels the task and clears its key before the step is due.
    owner->hide();
    time.advance(1s);
    EXPECT_EQ(steps, 0);
    EXPECT_EQ(task.key(), std::nullopt);

    owner->show();
    task.start("a", {{100ms, [&] { ++steps; }}});
    // At 100 ms the step is posted, and the refresh is pending too. Destroying the owner must keep
    // either from running.
    coalescer->request();
    scheduler.advance(100ms);  // the step is posted, not yet run
    owner.reset();
    time.advance(1s);
    EXPECT_EQ(steps, 0);
    EXPECT_EQ(refreshes, 0);
}

TEST_F(RefreshCoalescerTest, AnimationEasesInSchedulerStepsAndEndsOnTheTarget) {
    std::vector<double> values;
    ScheduledAnimation animation(scheduler);
    // Linear easing from 0 to 100 over 160 ms; start reports the start value at once.
    animation.start(0, 100, 160ms, [&](double v) { values.push_back(v); }, ScheduledAnimation::Easing::linear);
    EXPECT_EQ(values, std::vector<double>{0});
    // 16 ms is a tenth of 160 ms, so the second value is 10.
    time.advance(16ms);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_NEAR(values[1], 10, 1e-9);
    time.advance(1s);
    // The start value plus ten 16 ms steps makes 11 values, the last exactly on the target.
    EXPECT_EQ(values.size(), 11u);
    EXPECT_EQ(values.back(), 100);
    EXPECT_FALSE(animation.isRunning());
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_GE(values[i], values[i - 1]);

    // Time that does not move freezes the animation (screenshots); a restart replaces it.
    values.clear();
    // The first start reports 100 at once. The zero-length restart replaces it and reports 50
    // straight away. After that, advancing time adds nothing.
    animation.start(100, 0, 100ms, [&](double v) { values.push_back(v); });
    animation.start(0, 50, 0ms, [&](double v) { values.push_back(v); });
    time.advance(1s);
    EXPECT_EQ(values, (std::vector<double>{100, 50}));
    EXPECT_DOUBLE_EQ(ScheduledAnimation::eased(ScheduledAnimation::Easing::easeInOut, 0.5), 0.5);
    // Progress beyond 1 is clamped, so any easing gives 1 at 2.0.
    EXPECT_DOUBLE_EQ(ScheduledAnimation::eased(ScheduledAnimation::Easing::easeOut, 2.0), 1.0);
}

}  // namespace
}  // namespace refresh_coalescer_test
}  // namespace kelvora
