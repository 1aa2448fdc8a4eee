// Thin rail scroll bars and the filmstrip's wheel steps, with synthetic wheel events.
#include <QCoreApplication>
#include <QListView>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

#include "ui/kit/rail_scroll_bridges.h"

namespace kelvora {
namespace rail_scroll_bridges_test {
namespace {

// One synthetic wheel event: a pixel delta stands for precise trackpad scrolling, an angle delta
// for a notched wheel. The default position (100, 50) lies inside the 200x100 view the tests use.
struct Wheel {
    QPoint pixel;
    QPoint angle;
    Qt::ScrollPhase phase = Qt::NoScrollPhase;
    QPoint at{100, 50};
};

Wheel precise(int dx, int dy, Qt::ScrollPhase phase = Qt::NoScrollPhase, QPoint at = {100, 50}) {
    return {QPoint(dx, dy), QPoint(), phase, at};
}
Wheel notched(int dx, int dy) { return {QPoint(), QPoint(dx, dy), Qt::NoScrollPhase, {100, 50}}; }

QWheelEvent make(const Wheel& w) {
    // Local and global positions are the same point; the final false means the deltas are not
    // inverted.
    return QWheelEvent(QPointF(w.at), QPointF(w.at), w.pixel, w.angle, Qt::NoButton, Qt::NoModifier, w.phase, false);
}

TEST(RailScrollBridgesTest, WheelEventsBecomeWholeSteps) {
    // Each case primes the accumulator, sends its events, then checks the steps reported, whether
    // the last event was consumed, and what is left. The expected values fit a step of 42 units.
    // Five -10 events sum to -50 and leave -8 after one step. +90 leaves 6 after two steps. -200
    // leaves -32 after four steps' worth, though only three are reported.
    struct Case {
        const char* name;
        double startingAccumulator;  // reached with precise events first
        std::vector<Wheel> events;
        std::vector<int> steps;
        bool lastSwallowed;
        double accumulator;
    } cases[] = {
        {"precise -10 five times", 0, {precise(0, -10), precise(0, -10), precise(0, -10), precise(0, -10),
                                       precise(0, -10)}, {1}, true, -8},
        {"precise -200: three steps at most", 0, {precise(0, -200)}, {3}, true, -32},
        {"precise +90", 0, {precise(0, 90)}, {-2}, true, 6},
        {"a notch of 120 resets", -30, {notched(0, 120)}, {-1}, true, 0},
        {"a notch back of -120", 20, {notched(0, -120)}, {1}, true, 0},
        {"high-resolution angles add up to 120", 0, {notched(0, -40), notched(0, -40), notched(0, -40)}, {1}, true, 0},
        {"momentum is swallowed", -30, {precise(0, -100, Qt::ScrollMomentum)}, {}, true, -30},
        {"horizontal passes and resets", -30, {precise(-50, 10)}, {}, false, 0},
        {"no vertical movement passes and resets", -30, {notched(0, 0)}, {}, false, 0},
        {"outside the view passes", -30, {precise(0, -100, Qt::NoScrollPhase, {500, 500})}, {}, false, -30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget view;
        view.resize(200, 100);
        std::vector<int> steps;
        // Negative vertical deltas are reported as positive steps, as the table's cases show.
        OpenedBurstFilmstripScrollWheelMonitor monitor(view, [&](int step) { steps.push_back(step); });
        // Priming uses precise events of at most 30 units, so priming alone reports no step. For
        // example, -30 is one event of -30.
        for (double left = c.startingAccumulator; left != 0;) {
            const int part = left < 0 ? -std::min(30, static_cast<int>(-left)) : std::min(30, static_cast<int>(left));
            monitor.handle(make(precise(0, part)));
            left -= part;
        }
        // ASSERT stops the case if priming already moved past a step and the starting accumulator
        // was not reached.
        ASSERT_EQ(monitor.accumulatedVerticalDelta(), c.startingAccumulator);
        bool swallowed = false;
        // Only the last event's return value is kept, so lastSwallowed speaks for that event
        // alone.
        for (const auto& e : c.events) swallowed = monitor.handle(make(e));
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(swallowed, c.lastSwallowed);
        // EXPECT_NEAR because the accumulator is a double.
        EXPECT_NEAR(monitor.accumulatedVerticalDelta(), c.accumulator, 1e-9);
    }
}

TEST(RailScrollBridgesTest, TheMonitorFiltersItsViewsWheelEvents) {
    QWidget view;
    view.resize(200, 100);
    std::vector<int> steps;
    auto* monitor = new OpenedBurstFilmstripScrollWheelMonitor(view, [&](int step) { steps.push_back(step); });
    auto event = make(notched(0, -120));
    // The event is sent to the view, not the monitor. A step arrives only if the monitor filters
    // the view's events.
    QCoreApplication::sendEvent(&view, &event);
    EXPECT_EQ(steps, std::vector<int>{1});
    // The replacement callback multiplies by 10, so the notch back (step -1) shows up as -10. This
    // proves setOnStep takes effect at once.
    monitor->setOnStep([&](int step) { steps.push_back(10 * step); });
    auto back = make(notched(0, 120));
    QCoreApplication::sendEvent(&view, &back);
    EXPECT_EQ(steps, (std::vector<int>{1, -10}));
}

TEST(RailScrollBridgesTest, ThinScrollbarsAreStyledOnce) {
    QListView rail;
    rail.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    rail.resize(200, 100);
    rail.show();
    // Lets the shown list lay out its scroll bars before they are styled.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ImportThinRailScrollbars::isStyled(rail));
    // apply returns true only when it changed a bar; the second call below returns false and keeps
    // the same style object.
    EXPECT_TRUE(ImportThinRailScrollbars::apply(rail));
    EXPECT_TRUE(ImportThinRailScrollbars::isStyled(rail));
    auto* bar = rail.verticalScrollBar();
    EXPECT_EQ(bar->sizeHint().width(), ImportThinRailScrollbars::extent);
    EXPECT_EQ(rail.horizontalScrollBar()->sizeHint().height(), ImportThinRailScrollbars::extent);
    EXPECT_EQ(bar->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar), 0) << "never self-hiding";
    auto* const style = bar->style();
    EXPECT_FALSE(ImportThinRailScrollbars::apply(rail)) << "styling twice changes nothing";
    EXPECT_EQ(bar->style(), style);
    // A bar that lost the style is styled again.
    bar->setStyle(nullptr);
    EXPECT_FALSE(ImportThinRailScrollbars::isStyled(rail));
    EXPECT_TRUE(ImportThinRailScrollbars::apply(rail));

    // Laid out again: the vertical bar takes the thin extent beside the content.
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->width(), ImportThinRailScrollbars::extent);
    // The viewport loses exactly the thin extent, so the bar sits beside the content and does not
    // cover it.
    EXPECT_EQ(rail.viewport()->width(), rail.contentsRect().width() - ImportThinRailScrollbars::extent);
}

}  // namespace
}  // namespace rail_scroll_bridges_test
}  // namespace kelvora
