/*
 * Routes every wheel event over the photo pane to zoom or to photo steps and swallows it. With Alt
 * or Ctrl held, `handle` zooms from its own accumulator. Without them, it resets that accumulator
 * and passes the event to the filmstrip wheel monitor, whose steps reach `onStep` as single ±1
 * calls.
 */
#include "ui/viewer/viewer_wheel_catcher.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QWheelEvent>
#include <QWidget>

#include "ui/kit/rail_scroll_bridges.h"

namespace kelvora {

ViewerWheelCatcher::ViewerWheelCatcher(QWidget& pane, std::function<void(int)> onStep, std::function<void(int)> onZoom)
    : QObject(&pane), pane_(pane), onStep_(std::move(onStep)), onZoom_(std::move(onZoom)) {
    // The monitor filters the pane too; this catcher is installed after it,
    // so it sees each event first and hands the plain ones on itself.
    steps_ = new OpenedBurstFilmstripScrollWheelMonitor(pane, [this](int step) {
        // A step of size n becomes n calls of `onStep(±1)`, so callers only ever see unit steps.
        for (int i = 0; i < std::abs(step); ++i)
            if (onStep_) onStep_(step > 0 ? 1 : -1);
    });
    pane.installEventFilter(this);
}

bool ViewerWheelCatcher::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &pane_ || event->type() != QEvent::Wheel) return false;
    handle(static_cast<const QWheelEvent&>(*event));
    return true;
}

void ViewerWheelCatcher::handle(const QWheelEvent& event) {
    if (!(event.modifiers() & (Qt::AltModifier | Qt::ControlModifier))) {
        // Clears any partial zoom, so a later modified wheel starts counting from zero.
        accumulatedZoomDelta_ = 0;
        steps_->handle(event);
        return;
    }
    // Momentum after a modified gesture is dropped rather than zooming on.
    if (event.phase() == Qt::ScrollMomentum) return;
    const QPoint angle = event.angleDelta();
    const double delta = angle.y() != 0 ? angle.y() : angle.x();
    if (delta == 0) return;
    accumulatedZoomDelta_ += delta;
    // Truncation toward zero keeps the remainder: 200 gives one preset and carries 80; -250 gives
    // -2 and carries -10; 500 gives 4, keeps 20 and zooms 3 times.
    const int presets = static_cast<int>(accumulatedZoomDelta_ / anglePerPreset);
    if (presets == 0) return;
    accumulatedZoomDelta_ -= presets * anglePerPreset;
    const int count = std::min(std::abs(presets), maximumPresetsPerEvent);
    for (int i = 0; i < count; ++i)
        if (onZoom_) onZoom_(presets > 0 ? 1 : -1);
}

}  // namespace kelvora
