/*
 * Draws a small map of a photo with a frame around the part the pane shows, and turns left-button
 * presses and drags into new transform centres. The image size comes from the pane's snapshot when
 * there is one, and from the image's own pixels otherwise. fittedImageRect centres that size in
 * the widget, and viewFrame maps the snapshot's normalised visible rectangle into that fitted
 * rectangle. A thumbnail scaled to the fitted rectangle in device pixels is cached and dropped
 * whenever a different image is set.
 */
#include "ui/kit/photo_minimap.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "engine/core/photo_viewport_geometry.h"
#include "ui/kit/style.h"

namespace kelvora {

PhotoMiniMap::PhotoMiniMap(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dovi.import.zoom-minimap"));
    setFixedHeight(mapHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

PhotoMiniMap::~PhotoMiniMap() = default;

void PhotoMiniMap::setImage(QImage image) {
    // The same cache key and size mean the same image data, so the cached thumbnail is kept. Any
    // other image clears the thumbnail so the next paint rescales.
    if (image.cacheKey() == image_.cacheKey() && image.size() == image_.size()) return;
    image_ = std::move(image);
    thumbnail_ = QImage();
    update();
}

void PhotoMiniMap::setTransform(const PhotoViewportTransform& transform) {
    // Each setter repaints only on a real change.
    if (transform == transform_) return;
    transform_ = transform;
    update();
}

void PhotoMiniMap::setSnapshot(const std::optional<PhotoViewportSnapshot>& snapshot) {
    if (snapshot == snapshot_) return;
    snapshot_ = snapshot;
    update();
}

QRectF PhotoMiniMap::fittedImageRect(QSizeF imageSize, QSizeF containerSize) {
    // The uniform scale is the smaller of the two side ratios. For example, a 4000×3000 photo in a
    // 200×112 map gets min(0.05, 0.0373) = 0.0373, giving about 149.3×112, centred with 25.3 at
    // each side.
    const double s = std::min(containerSize.width() / std::max(imageSize.width(), 1.0),
                              containerSize.height() / std::max(imageSize.height(), 1.0));
    const QSizeF size(imageSize.width() * s, imageSize.height() * s);
    return {(containerSize.width() - size.width()) / 2, (containerSize.height() - size.height()) / 2, size.width(),
            size.height()};
}

QSizeF PhotoMiniMap::pixelSize(const QImage& image) { return QSizeF(image.width(), image.height()); }

QSizeF PhotoMiniMap::imageSize() const {
    // The snapshot's image size takes precedence, so the frame follows the pane's geometry even
    // when image_ has other pixel dimensions.
    if (snapshot_) return {snapshot_->imageSize.width, snapshot_->imageSize.height};
    return pixelSize(image_);
}

QRectF PhotoMiniMap::imageRect() const { return fittedImageRect(imageSize(), QSizeF(size())); }

QRectF PhotoMiniMap::viewFrame() const {
    const QRectF r = imageRect();
    // Without a snapshot the whole image is framed.
    const PhotoViewportRect n = snapshot_ ? snapshot_->visibleRect : PhotoViewportRect{0, 0, 1, 1};
    const QSizeF size(n.width * r.width(), n.height * r.height());
    // The centre of the normalised rectangle is mapped into r. For example, n = {0.25, 0.25, 0.5,
    // 0.5} in r = {25, 0, 150, 112} gives a 75×56 frame centred at (100, 56).
    const QPointF centre(r.left() + (n.x + n.width / 2) * r.width(), r.top() + (n.y + n.height / 2) * r.height());
    return {centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height()};
}

void PhotoMiniMap::moveViewport(QPointF point, const QRectF& imageRect) {
    // At fit the whole image is already shown, and without a snapshot the centre bounds are
    // unknown, so nothing moves in either case.
    if (transform_.preset == PhotoZoomPreset::fit || !snapshot_) return;
    auto axis = [](double q, double minimum, double extent) {
        double n = q - minimum;
        // Dividing only when the extent is above 1 point avoids dividing by zero or by tiny sizes.
        // The clamp keeps points outside the image at its edge.
        if (extent > 1) n /= extent;
        return std::clamp(n, 0.0, 1.0);
    };
    const PhotoViewportPoint normalised{axis(point.x(), imageRect.left(), imageRect.width()),
                                        axis(point.y(), imageRect.top(), imageRect.height())};
    PhotoViewportTransform moved = transform_;
    // clampedCenter limits the centre using the viewport and display sizes from the snapshot.
    moved.center =
        PhotoViewportGeometry::clampedCenter(normalised, snapshot_->viewportSize, snapshot_->displaySize);
    // The new transform is stored before emitting, so later moves in the same drag build on this
    // centre even if the owner has not passed it back yet.
    transform_ = moved;
    emit transformChanged(moved);
}

const QImage& PhotoMiniMap::thumbnail(QSize devicePixels) {
    // Rescaling happens only when the wanted size differs and is non-empty; otherwise the cached
    // image is returned as it is.
    if (thumbnail_.size() != devicePixels && !devicePixels.isEmpty())
        thumbnail_ = image_.scaled(devicePixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return thumbnail_;
}

void PhotoMiniMap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    // The clip is set before the fill, so the corners outside the rounded rectangle stay
    // unpainted, which the non-opaque attribute allows.
    painter.fillRect(rect(), Qt::black);

    const QRectF r = imageRect();
    if (!image_.isNull() && !r.isEmpty()) {
        const double ratio = devicePixelRatioF();
        const QImage& scaled =
            thumbnail(QSize(std::max(1, static_cast<int>(std::lround(r.width() * ratio))),
                            std::max(1, static_cast<int>(std::lround(r.height() * ratio)))));
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(r, scaled);
    }

    // At fit the frame covers the whole image, so it is drawn faintly in white instead of in the
    // accent colour.
    const bool atFit = transform_.preset == PhotoZoomPreset::fit;
    const QColor accent = style::accent(palette());
    QColor stroke = atFit ? QColor(255, 255, 255) : accent;
    stroke.setAlphaF(atFit ? 0.45 : 1.0);
    QColor fill = accent;
    fill.setAlphaF(atFit ? 0.04 : 0.14);
    const QRectF frame = viewFrame();
    painter.fillRect(frame, fill);
    painter.setPen(QPen(stroke, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frame);

    // Clipping is turned off so the clip path does not cut the outer 1-point border. Insetting it
    // by half a point puts the stroke on pixel centres.
    painter.setClipping(false);
    painter.setPen(QPen(QColor(255, 255, 255, static_cast<int>(std::lround(0.18 * 255))), 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
}

void PhotoMiniMap::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // A press both starts the drag and moves the view, so a plain click recentres.
    dragging_ = true;
    moveViewport(event->position(), imageRect());
}

void PhotoMiniMap::mouseMoveEvent(QMouseEvent* event) {
    // Moves count only after a left press on this widget and only while the left button is held.
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    moveViewport(event->position(), imageRect());
}

void PhotoMiniMap::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

}  // namespace kelvora
