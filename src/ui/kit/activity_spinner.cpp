/*
 * Indeterminate spinner widget: a repeating 80 ms timer runs only between show and hide, each tick
 * advancing phase_ round the spokes and asking for a repaint, and paintEvent draws the spokes from
 * phase_ alone.
 */
#include "ui/kit/activity_spinner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include <QPainter>

#include "base/main_thread_timer.h"
#include "ui/kit/ui_scheduler.h"

namespace kelvora {

ActivitySpinner::ActivitySpinner(QWidget* parent)
    : QWidget(parent), beat_(std::make_unique<MainThreadTimer>(uiScheduler())) {
    setFixedSize(side, side);
}

ActivitySpinner::~ActivitySpinner() = default;

void ActivitySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    beat_->startRepeating(std::chrono::milliseconds(80), [this] {
        phase_ = (phase_ + 1) % spokes;
        update();
    });
}

void ActivitySpinner::hideEvent(QHideEvent* event) {
    beat_->stop();
    QWidget::hideEvent(event);
}

void ActivitySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    // Drawn to the widget's size, so an owner may shrink it (16 points by default).
    const double extent = std::min(width(), height());
    const double outer = extent / 2.0 - 1;
    const double inner = outer * 0.45;
    QColor colour = palette().color(QPalette::WindowText);
    for (int k = 0; k < spokes; ++k) {
        // The spoke at `phase_` is brightest; the ones behind it fade out.
        const int behind = (phase_ - k + spokes) % spokes;
        // Opacity falls linearly with distance behind phase_: at phase 3, spoke 3 is 1.0, spoke 2
        // is 1 - 0.8/7 ≈ 0.89, and spoke 4, seven steps behind, is 0.2.
        colour.setAlphaF(1.0 - 0.8 * behind / (spokes - 1));
        // Pen width scales with size: 2 at the default 16, 1.5 at 12.
        painter.setPen(QPen(colour, 2.0 * extent / side, Qt::SolidLine, Qt::RoundCap));
        const double angle = 2 * std::numbers::pi * k / spokes;
        // Spoke 0 points straight up; higher k turn clockwise on screen.
        const QPointF direction(std::sin(angle), -std::cos(angle));
        painter.drawLine(direction * inner, direction * outer);
    }
}

}  // namespace kelvora
