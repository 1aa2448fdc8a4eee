/*
 * Gives scroll areas thin, always-visible scroll bars and turns the vertical wheel over a
 * filmstrip view into discrete steps. apply swaps each scroll bar's style for one shared proxy
 * style and makes the area lay the bars out again. The wheel monitor filters its view's wheel
 * events. It adds precise or high-resolution deltas into an accumulator, keeps the remainder
 * between events, and calls the step callback with a signed count. It lets horizontal scrolling
 * through.
 */
#include "ui/kit/rail_scroll_bridges.h"

#include <cmath>

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QWheelEvent>

namespace kelvora {

namespace ImportThinRailScrollbars {

namespace {

// The application's style with a small scroll-bar extent and no transient
// (self-hiding) scroll bars.
class ThinRailScrollBarStyle final : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_ScrollBarExtent) return extent;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ScrollBar_Transient) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// One instance for the application, deleted with it.
QStyle* thinStyle() {
    // The QPointer goes null once the application deletes the style, and the next call then
    // creates a new one.
    static QPointer<QStyle> style;
    if (!style) {
        style = new ThinRailScrollBarStyle;
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

// An area with no bar in one direction counts as styled for that bar.
bool styled(const QScrollBar* bar) { return !bar || bar->style() == thinStyle(); }

}  // namespace

bool isStyled(const QAbstractScrollArea& area) {
    return styled(area.verticalScrollBar()) && styled(area.horizontalScrollBar());
}

bool apply(QAbstractScrollArea& area) {
    // Areas that are already styled return false and are left untouched, so calling apply
    // repeatedly is harmless.
    if (isStyled(area)) return false;
    for (QScrollBar* bar : {area.verticalScrollBar(), area.horizontalScrollBar()}) {
        if (!bar || bar->style() == thinStyle()) continue;
        bar->setStyle(thinStyle());
        bar->updateGeometry();
        bar->update();
    }
    // The area lays its bars out again at their new extent.
    QEvent styleChange(QEvent::StyleChange);
    // The style-change event is sent synchronously, so the area has its new bar extent when apply
    // returns.
    QCoreApplication::sendEvent(&area, &styleChange);
    area.updateGeometry();
    return true;
}

}  // namespace ImportThinRailScrollbars

OpenedBurstFilmstripScrollWheelMonitor::OpenedBurstFilmstripScrollWheelMonitor(QWidget& view,
                                                                               std::function<void(int)> onStep)
    : QObject(&view), view_(view), onStep_(std::move(onStep)) {
    view.installEventFilter(this);
}

bool OpenedBurstFilmstripScrollWheelMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &view_ || event->type() != QEvent::Wheel) return false;
    return handle(static_cast<const QWheelEvent&>(*event));
}

bool OpenedBurstFilmstripScrollWheelMonitor::handle(const QWheelEvent& event) {
    // Wheel events outside the view's rectangle pass through unhandled.
    if (!view_.rect().contains(event.position().toPoint())) return false;
    const bool precise = !event.pixelDelta().isNull();
    const QPoint delta = precise ? event.pixelDelta() : event.angleDelta();
    const double dx = delta.x();
    const double dy = delta.y();
    // A mostly horizontal gesture, or one with no vertical part, discards any partial vertical
    // progress and passes the event on.
    if (std::abs(dx) > std::abs(dy) || dy == 0) {
        accumulatedVerticalDelta_ = 0;
        return false;
    }
    // Momentum after a swipe is swallowed without stepping.
    if (event.phase() == Qt::ScrollMomentum) return true;
    // A classic notched wheel moves exactly one step per event of at least one notch, however
    // large the delta.
    if (!precise && std::abs(dy) >= anglePerNotch) {
        accumulatedVerticalDelta_ = 0;
        // A negative delta (wheel towards the user) steps forward by +1; a positive delta steps
        // back.
        step(dy < 0 ? 1 : -1);
        return true;
    }
    // Precise points as they are; high-resolution angles scaled so 120 make one step.
    accumulatedVerticalDelta_ += precise ? dy : dy * pointsPerStep / anglePerNotch;
    const double magnitude = std::abs(accumulatedVerticalDelta_);
    if (magnitude < pointsPerStep) return true;
    // At most maximumSteps are taken per event, and the fmod remainder keeps only the fraction
    // below one step. Any whole steps beyond the cap are dropped.
    const int steps = std::min(maximumSteps, static_cast<int>(magnitude / pointsPerStep));
    const int direction = accumulatedVerticalDelta_ < 0 ? 1 : -1;
    const double remainder = std::fmod(magnitude, pointsPerStep);
    // The remainder keeps the accumulator's sign, so a partial step counts only towards further
    // motion in the same direction.
    accumulatedVerticalDelta_ = accumulatedVerticalDelta_ < 0 ? -remainder : remainder;
    step(direction * steps);
    return true;
}

}  // namespace kelvora
