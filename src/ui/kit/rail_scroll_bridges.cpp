#include "ui/kit/rail_scroll_bridges.h"

#include <cmath>

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace kelvora {

namespace ImportThinRailScrollbars {

namespace {

constexpr const char* styledProperty = "kelvoraThinRailScrollbars";

}  // namespace

bool isStyled(const QAbstractScrollArea& area) {
    const auto* vertical = area.verticalScrollBar();
    const auto* horizontal = area.horizontalScrollBar();
    return area.property(styledProperty).toBool() &&
           (!vertical || (vertical->minimumWidth() == extent && vertical->maximumWidth() == extent)) &&
           (!horizontal || (horizontal->minimumHeight() == extent && horizontal->maximumHeight() == extent));
}

bool apply(QAbstractScrollArea& area) {
    if (isStyled(area)) return false;
    area.setProperty(styledProperty, true);
    // Fixed extents: the bars keep their place while the content overflows
    // instead of appearing over it on demand.
    if (auto* vertical = area.verticalScrollBar()) {
        vertical->setFixedWidth(extent);
        vertical->update();
    }
    if (auto* horizontal = area.horizontalScrollBar()) {
        horizontal->setFixedHeight(extent);
        horizontal->update();
    }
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
    if (!view_.rect().contains(event.position().toPoint())) return false;
    const bool precise = !event.pixelDelta().isNull();
    const QPoint delta = precise ? event.pixelDelta() : event.angleDelta();
    const double dx = delta.x();
    const double dy = delta.y();
    if (std::abs(dx) > std::abs(dy) || dy == 0) {
        accumulatedVerticalDelta_ = 0;
        return false;
    }
    if (event.phase() == Qt::ScrollMomentum) return true;
    if (!precise && std::abs(dy) >= anglePerNotch) {
        accumulatedVerticalDelta_ = 0;
        step(dy < 0 ? 1 : -1);
        return true;
    }
    // Precise points as they are; high-resolution angles scaled so 120 make one step.
    accumulatedVerticalDelta_ += precise ? dy : dy * pointsPerStep / anglePerNotch;
    const double magnitude = std::abs(accumulatedVerticalDelta_);
    if (magnitude < pointsPerStep) return true;
    const int steps = std::min(maximumSteps, static_cast<int>(magnitude / pointsPerStep));
    const int direction = accumulatedVerticalDelta_ < 0 ? 1 : -1;
    const double remainder = std::fmod(magnitude, pointsPerStep);
    accumulatedVerticalDelta_ = accumulatedVerticalDelta_ < 0 ? -remainder : remainder;
    step(direction * steps);
    return true;
}

}  // namespace kelvora
