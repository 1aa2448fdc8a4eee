/*
 * Lays a still picture over its parent and fades it from full opacity to nothing with a
 * ScheduledAnimation on the UI scheduler. start() covers the parent, shows and raises the overlay,
 * and each step stores the opacity and repaints. At the end of the fade, or on stop(), the picture
 * is dropped and the overlay is hidden.
 */
#include "ui/kit/snapshot_fade.h"

#include <QPaintEvent>
#include <QPainter>

#include "ui/kit/scheduled_animation.h"
#include "ui/kit/ui_scheduler.h"

namespace kelvora {

SnapshotFade::SnapshotFade(QWidget* parent, std::chrono::milliseconds duration)
    : QWidget(parent), duration_(duration), animation_(std::make_unique<ScheduledAnimation>(uiScheduler())) {
    setObjectName(QStringLiteral("kelvora.snapshot-fade"));
    // Mouse clicks and the background pass through, so the overlay only paints its picture.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

SnapshotFade::~SnapshotFade() = default;

void SnapshotFade::start(const QPixmap& picture) {
    // With nothing to show or nothing to cover, any running fade is ended instead.
    if (picture.isNull() || !parentWidget()) {
        stop();
        return;
    }
    picture_ = picture;
    setGeometry(parentWidget()->rect());
    show();
    raise();
    animation_->start(
        1.0, 0.0, duration_,
        [this](double value) {
            opacity_ = value;
            update();
        },
        ScheduledAnimation::Easing::easeInOut, [this] { stop(); });
}

void SnapshotFade::stop() {
    animation_->stop();
    opacity_ = 0.0;
    picture_ = QPixmap();
    hide();
}

bool SnapshotFade::isRunning() const { return animation_->isRunning(); }

void SnapshotFade::paintEvent(QPaintEvent* event) {
    if (picture_.isNull() || opacity_ <= 0) return;
    QPainter painter(this);
    painter.setOpacity(opacity_);
    // The picture is in device pixels of the layer it came from, drawn at its own place.
    const QRectF area(event->rect());
    const qreal ratio = picture_.devicePixelRatio();
    // The source is the dirty rect scaled to device pixels; at ratio 2, a 10×10 region reads 20×20
    // pixels of the picture.
    painter.drawPixmap(area, picture_, QRectF(area.topLeft() * ratio, area.size() * ratio));
}

}  // namespace kelvora
