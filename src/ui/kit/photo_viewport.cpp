/*
 * Shows one photo in a pane with zoom and pan, turning mouse input and queued commands into new
 * transforms. A new transform is stored at once and emitted through transformChanged. When a
 * change animates, animated_ holds the in-between transform and metrics use it until the last
 * eased step clears it. PhotoViewportGeometry computes the fitting, clamping, pans and zoom
 * targets; after each change, changed() repaints, publishes the snapshot if it differs and updates
 * the cursor. Commands wait in keptCommand_ until the widget is visible with a non-empty size, and
 * each id is applied once.
 */
#include "ui/kit/photo_viewport.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include "ui/kit/icons.h"
#include "ui/kit/scheduled_animation.h"
#include "ui/kit/style.h"
#include "ui/kit/ui_scheduler.h"

namespace kelvora {
namespace {

namespace geometry = PhotoViewportGeometry;

PhotoViewportPoint point(QPointF p) { return {p.x(), p.y()}; }

QRectF toQRectF(const PhotoViewportRect& r) { return {r.x, r.y, r.width, r.height}; }

// `image` scaled to fit inside `frame`, centred (the frame itself when the
// aspect ratios agree).
QRectF aspectFit(const QImage& image, const QRectF& frame) {
    // Clamping the height to at least 1 keeps an empty image from dividing by zero.
    const double imageAspect = static_cast<double>(image.width()) / std::max(image.height(), 1);
    const double frameAspect = frame.width() / std::max(frame.height(), 1e-9);
    // The tolerance is relative: aspects within one part in a million return the frame unchanged.
    if (std::abs(imageAspect - frameAspect) <= 1e-6 * frameAspect) return frame;
    // A wider image keeps the frame's width and loses height. For example, a 2:1 image in a
    // 300×200 frame becomes 300×150, 25 points down from the top.
    QSizeF size = imageAspect > frameAspect ? QSizeF(frame.width(), frame.width() / imageAspect)
                                            : QSizeF(frame.height() * imageAspect, frame.height());
    return {frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2, size.width(),
            size.height()};
}

QRectF spanned(QPointF a, QPointF b) {
    // The result is the same rectangle whichever direction the drag went.
    return {std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(b.x() - a.x()), std::abs(b.y() - a.y())};
}

}  // namespace

PhotoViewport::PhotoViewport(QWidget* parent)
    : QWidget(parent), animation_(std::make_unique<ScheduledAnimation>(uiScheduler())) {
    setObjectName(QStringLiteral("dovi.import.photo-viewport"));
    setMouseTracking(true);
    // Opaque painting is declared because paintEvent fills the whole rectangle in black first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The pane is a dark surface whatever the window's palette: its
    // foreground (the placeholder's secondary colour) is light.
    QPalette dark = palette();
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Window, Qt::black);
    setPalette(dark);
    // With no image yet, the cursor starts as an arrow.
    updateCursor();
}

PhotoViewport::~PhotoViewport() = default;

// ---------------------------------------------------------------- inputs

void PhotoViewport::setImage(QImage image, std::optional<PhotoViewportSize> pixelSize, QImage lowResolution) {
    image_ = std::move(image);
    // A low-resolution copy is kept only alongside a real image.
    lowResolution_ = image_.isNull() ? QImage() : std::move(lowResolution);
    // geometry::pixelSize receives both the optional stated size and the image's own dimensions.
    pixelSize_ = geometry::pixelSize(pixelSize, {static_cast<double>(image_.width()),
                                                 static_cast<double>(image_.height())});
    // Losing the image ends any drag, so no marquee or pan state remains.
    if (image_.isNull()) endDrag();
    changed();
}

void PhotoViewport::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    update();
}

void PhotoViewport::setShowsPlaceholder(bool shows) {
    if (showsPlaceholder_ == shows) return;
    showsPlaceholder_ = shows;
    // The symbol is drawn only without an image.
    if (!hasImage()) update();
}

void PhotoViewport::setTransform(const PhotoViewportTransform& transform) {
    if (transform == transform_) return;
    // An incoming transform replaces any running animation.
    stopAnimation();
    transform_ = geometry::sanitized(transform);
    // The owner hears back only when sanitising altered what it passed, so an accepted value is
    // not echoed.
    if (transform_ != transform) emit transformChanged(transform_);
    changed();
}

void PhotoViewport::setCommand(const std::optional<PhotoViewportCommand>& command) {
    // A null command drops any command still waiting.
    if (!command) {
        keptCommand_.reset();
        return;
    }
    // An id already applied is ignored, so the owner can resend the same command on every refresh.
    if (command->id == lastAppliedCommand_) return;
    keptCommand_ = command;
    applyKeptCommand();
}

// ---------------------------------------------------------------- layout

PhotoViewportSize PhotoViewport::viewportSize() const {
    return {static_cast<double>(width()), static_cast<double>(height())};
}

std::optional<PhotoViewportSize> PhotoViewport::layoutPixelSize() const {
    // Without an image, the zoom helpers receive no pixel size.
    if (!hasImage()) return std::nullopt;
    return pixelSize_;
}

std::optional<PhotoViewportMetrics> PhotoViewport::metrics() const {
    if (!hasImage()) return std::nullopt;
    // The animated transform, when present, takes part in these metrics.
    return geometry::metrics(transform_, animated_, pixelSize_, viewportSize());
}

std::optional<PhotoViewportSnapshot> PhotoViewport::snapshot() const {
    const auto m = metrics();
    if (!m) return std::nullopt;
    return m->snapshot();
}

bool PhotoViewport::isAnimating() const { return animated_.has_value(); }

std::optional<QRectF> PhotoViewport::marqueeRect() const {
    // The marquee exists only in a selection drag once a move has set dragEnd_.
    if (drag_ != Drag::selection || !pressPoint_ || !dragEnd_) return std::nullopt;
    return spanned(*pressPoint_, *dragEnd_);
}

// ---------------------------------------------------------------- zoom and pan

void PhotoViewport::applyKeptCommand() {
    // The command is held until the widget is visible with a positive size, because the geometry
    // needs the viewport size; showEvent and resizeEvent retry.
    if (!keptCommand_ || !isVisible() || width() <= 0 || height() <= 0) return;
    // Taking the command out before applying it keeps a nested call from applying it twice.
    const PhotoViewportCommand command = *std::exchange(keptCommand_, std::nullopt);
    lastAppliedCommand_ = command.id;
    apply(command);
    emit commandConsumed(command.id);
}

void PhotoViewport::apply(const PhotoViewportCommand& command) {
    std::visit(
        [this](const auto& action) {
            using Action = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<Action, PhotoViewportCommand::SetPreset>) {
                animateTo(geometry::transformPreservingCenter(transform_, action.preset, layoutPixelSize(),
                                                              viewportSize()));
            } else if constexpr (std::is_same_v<Action, PhotoViewportCommand::SetTransform>) {
                animateTo(action.transform);
            } else if (transform_.preset != PhotoZoomPreset::fit) {
                animateTo(geometry::fitTransform());
            } else {
                zoomAround(PhotoZoomPreset::hundred, focusPoint_.value_or(QPointF(width() / 2.0, height() / 2.0)));
            }
        },
        command.action);
}

void PhotoViewport::zoomAround(PhotoZoomPreset preset, QPointF viewPoint) {
    animateTo(geometry::zoomAround(transform_, preset, point(viewPoint), layoutPixelSize(), viewportSize()));
}

void PhotoViewport::zoomToSelection(const QRectF& selection) {
    if (!hasImage()) return;
    const auto target = geometry::zoomToSelection(
        transform_, {selection.x(), selection.y(), selection.width(), selection.height()}, pixelSize_,
        viewportSize());
    if (target) animateTo(*target);
}

void PhotoViewport::animateTo(const PhotoViewportTransform& target) {
    if (!hasImage()) {
        // Nothing to show moving: the target is stored as it is.
        stopAnimation();
        // The target is sanitised before it is stored.
        writeTransform(geometry::sanitized(target));
        changed();
        return;
    }
    // animationEnds also receives the current animated state, so a new target starts from wherever
    // a running animation currently is.
    const auto ends = geometry::animationEnds(transform_, animated_, target, pixelSize_, viewportSize());
    // When nothing would visibly move, the stored transform is written directly.
    if (!ends.animates) {
        stopAnimation();
        writeTransform(ends.stored);
        changed();
        return;
    }
    animationEnds_ = ends;
    // The final transform is written and emitted at the start; the animation only changes what is
    // drawn until it ends.
    writeTransform(ends.stored);
    // Applies the start state at once, then one eased fraction per step.
    animation_->start(0.0, 1.0, animationDuration, [this](double eased) { animationStep(eased); },
                      ScheduledAnimation::Easing::easeInOut);
}

void PhotoViewport::animationStep(double easedFraction) {
    if (!animationEnds_) return;
    if (easedFraction >= 1.0) {
        // The last step hands over to the stored transform.
        animationEnds_.reset();
        animated_.reset();
    } else {
        animated_ = animationEnds_->at(easedFraction);
    }
    changed();
}

void PhotoViewport::stopAnimation() {
    // Stopping drops the in-between state, so metrics fall back to transform_.
    animation_->stop();
    animationEnds_.reset();
    animated_.reset();
}

// Each pan step measures from the centre at drag start plus the total translation since the press,
// so errors do not build up from move to move.
void PhotoViewport::pan(PhotoViewportPoint startCenter, QPointF translation) {
    stopAnimation();
    if (!hasImage()) {
        changed();
        return;
    }
    const auto moved =
        geometry::pan(transform_, startCenter, {translation.x(), translation.y()}, pixelSize_, viewportSize());
    // When geometry::pan returns nothing, the transform stays as it is.
    if (moved) writeTransform(*moved);
    changed();
}

void PhotoViewport::writeTransform(const PhotoViewportTransform& transform) {
    // Only real changes are emitted.
    if (transform == transform_) return;
    transform_ = transform;
    emit transformChanged(transform_);
}

// ---------------------------------------------------------------- reports

void PhotoViewport::changed() {
    update();
    publishSnapshot();
    updateCursor();
}

void PhotoViewport::publishSnapshot() {
    // A hidden pane reports nothing; the next show reports.
    if (!isVisible()) return;
    const auto current = snapshot();
    // After each show the first snapshot is always emitted, even if it equals the last one
    // reported; after that only changes are.
    if (reportedSinceShown_ && current == lastReported_) return;
    reportedSinceShown_ = true;
    lastReported_ = current;
    emit snapshotChanged(current);
}

void PhotoViewport::updateCursor() {
    Qt::CursorShape shape = Qt::OpenHandCursor;
    // The arrow shows whenever dragging would not pan: with no image, at fit, or with Shift held,
    // which selects. Otherwise the open hand shows, closing while a pan is under way.
    if (!hasImage() || transform_.preset == PhotoZoomPreset::fit || shiftHeld_) {
        shape = Qt::ArrowCursor;
    } else if (drag_ == Drag::pan) {
        shape = Qt::ClosedHandCursor;
    }
    if (cursor().shape() != shape) setCursor(shape);
}

// ---------------------------------------------------------------- events

void PhotoViewport::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    publishSnapshot();
    applyKeptCommand();
}

void PhotoViewport::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Clearing this forces a fresh report on the next show.
    reportedSinceShown_ = false;
}

void PhotoViewport::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resize changes the viewport size, so the snapshot and the drawing change too.
    changed();
    applyKeptCommand();
}

void PhotoViewport::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press only records state; whether it becomes a click, a pan or a selection is decided on
    // move and release.
    shiftHeld_ = event->modifiers().testFlag(Qt::ShiftModifier);
    focusPoint_ = event->position();
    pressPoint_ = event->position();
    pressIsDoubleClick_ = false;
    movedPastThreshold_ = false;
    updateCursor();
}

void PhotoViewport::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    shiftHeld_ = event->modifiers().testFlag(Qt::ShiftModifier);
    pressPoint_ = event->position();
    // Marking the press as a double-click keeps the following release from counting as a single
    // click.
    pressIsDoubleClick_ = true;
    movedPastThreshold_ = false;
    emit activated();
    focusPoint_ = event->position();
    // A double-click toggles between fit and 100% around the clicked point.
    if (transform_.preset != PhotoZoomPreset::fit) {
        animateTo(geometry::fitTransform());
    } else {
        zoomAround(PhotoZoomPreset::hundred, event->position());
    }
}

void PhotoViewport::mouseMoveEvent(QMouseEvent* event) {
    shiftHeld_ = event->modifiers().testFlag(Qt::ShiftModifier);
    const QPointF at = event->position();
    // A hover or a move without a press only tracks the focus point, which the toggle command
    // zooms around.
    if (!pressPoint_ || !event->buttons().testFlag(Qt::LeftButton)) {
        focusPoint_ = at;
        updateCursor();
        return;
    }
    if (!movedPastThreshold_) {
        // Moves closer than dragThreshold to the press are ignored, so small jitters stay a click.
        if (std::hypot(at.x() - pressPoint_->x(), at.y() - pressPoint_->y()) < dragThreshold) return;
        movedPastThreshold_ = true;
    }
    // Without an image nothing is dragged.
    if (!hasImage()) return;
    emit activated();
    focusPoint_ = at;
    if (drag_ == Drag::none) {
        // The drag kind is chosen once per press: Shift or fit makes a selection, and anything
        // else pans from the current centre.
        if (shiftHeld_ || transform_.preset == PhotoZoomPreset::fit) {
            drag_ = Drag::selection;
        } else {
            drag_ = Drag::pan;
            panStartCenter_ = transform_.center;
        }
    }
    if (drag_ == Drag::pan) {
        // The translation is always the total since the press.
        pan(panStartCenter_, at - *pressPoint_);
        return;
    }
    // Only the marquee moves: repaint where it was and where it is.
    const QRectF before = marqueeRect().value_or(QRectF());
    dragEnd_ = at;
    const QRectF after = marqueeRect().value_or(QRectF());
    // The repaint covers the union of the old and new rectangles, grown by 2 points so the 1-point
    // pen's edges are included.
    update(before.united(after).toAlignedRect().adjusted(-2, -2, 2, 2));
    updateCursor();
}

void PhotoViewport::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    shiftHeld_ = event->modifiers().testFlag(Qt::ShiftModifier);
    const QPointF at = event->position();
    if (drag_ == Drag::selection && pressPoint_) {
        const QRectF marked = spanned(*pressPoint_, at);
        endDrag();
        // A marquee not larger than marqueeMinimum on both sides is dropped instead of zoomed.
        if (marked.width() > marqueeMinimum && marked.height() > marqueeMinimum) zoomToSelection(marked);
    } else if (drag_ == Drag::pan) {
        endDrag();
    } else if (!movedPastThreshold_ && !pressIsDoubleClick_ && pressPoint_) {
        focusPoint_ = at;
        emit activated();
    }
    // The press state is cleared so the next move counts as a hover.
    pressPoint_.reset();
    pressIsDoubleClick_ = false;
    movedPastThreshold_ = false;
    updateCursor();
}

void PhotoViewport::endDrag() {
    // With no drag and no marquee there is nothing to end or repaint.
    if (drag_ == Drag::none && !dragEnd_) return;
    drag_ = Drag::none;
    dragEnd_.reset();
    // Repaint: the marquee goes, and a pan's fast frame gives way to a smooth one.
    update();
    updateCursor();
}

// ---------------------------------------------------------------- painting

void PhotoViewport::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // lastDrawn_ is reset on every paint and stays empty when no photo is drawn.
    lastDrawn_ = {};
    // metrics exist only with an image, so the placeholder is drawn only without one.
    if (const auto m = metrics()) {
        paintPhoto(painter, *m);
    } else if (showsPlaceholder_) {
        paintPlaceholder(painter);
    }
    if (const auto marquee = marqueeRect()) {
        // Antialiasing is turned off so the 1-point marquee stays crisp.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.12f));
        painter.drawRect(*marquee);
    }
    if (active_) {
        // The whole 3-point stroke inside the edge: a widget cannot draw
        // beyond its bounds.
        const double inset = activeBorderWidth / 2;
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(style::accent(palette()), activeBorderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
    }
}

void PhotoViewport::paintPhoto(QPainter& painter, const PhotoViewportMetrics& m) {
    const QRectF frame = toQRectF(m.imageFrame);
    if (frame.isEmpty()) return;
    // The low-resolution copy is drawn whenever the frame needs no more device pixels than it has.
    // For example, a 400-point frame at ratio 2 needs 800, so a 1024-wide copy is used.
    const bool preview =
        !lowResolution_.isNull() && frame.width() * devicePixelRatioF() <= lowResolution_.width();
    const QImage& drawn = preview ? lowResolution_ : image_;
    const QRectF placed = aspectFit(drawn, frame);
    // Only the part inside the widget is drawn; source maps that visible part back to image
    // pixels.
    const QRectF target = placed.intersected(QRectF(QWidget::rect()));
    if (target.isEmpty() || placed.isEmpty()) return;
    const double perPixelX = drawn.width() / placed.width();
    const double perPixelY = drawn.height() / placed.height();
    // For example, a 1000-pixel image placed at x = -500 with width 2000 has its visible part
    // start at 0, so source x = 500 × 0.5 = 250.
    const QRectF source((target.x() - placed.x()) * perPixelX, (target.y() - placed.y()) * perPixelY,
                        target.width() * perPixelX, target.height() * perPixelY);
    // True when the drawn image has fewer pixels than the photo's full size in either direction.
    const bool standIn = drawn.width() < m.imageSize.width || drawn.height() < m.imageSize.height;
    const bool fastFrame = animation_->isRunning() || drag_ == Drag::pan;
    // Smooth sampling is used only on still frames, and only when downscaling or when the drawn
    // pixels fall short of the photo's size. Animation and pan frames use the fast filter.
    const bool smooth = !fastFrame && (m.displayScale < 1.0 || standIn);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter.drawImage(target, drawn, source);
    // Records which image was drawn, where, from which source rectangle and with which filter.
    lastDrawn_ = {preview ? DrawnImage::Source::lowResolution : DrawnImage::Source::image, drawn.cacheKey(), target,
                  source, smooth};
}

void PhotoViewport::paintPlaceholder(QPainter& painter) {
    const QPixmap symbol =
        iconPixmap(QStringLiteral("photo"), placeholderSymbolSize, devicePixelRatioF(), style::secondary(palette()));
    const QSizeF size = symbol.deviceIndependentSize();
    // The symbol is centred using its device-independent size.
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), symbol);
}

}  // namespace kelvora
