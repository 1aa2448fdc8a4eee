#pragma once
// PhotoMiniMap ("dovi.import.zoom-minimap"): a thumbnail of a pane's photo
// with a frame round the part the pane shows; a click or a drag in it moves
// the pane's view there. It works on its owner's values: the pane's
// transform (which it writes through `transformChanged`) and the pane's
// latest snapshot, both passed in on every refresh.
//
// Painting, back to front: a black fill; the photo stretched into its fitted
// rectangle (smoothly scaled once per size, so drags repaint fast); the view
// frame (2-point stroke in the accent colour, fill at 0.14; white at 0.45
// and 0.04 at fit); all clipped to a rounded rectangle (radius 6) stroked in
// white at 0.18. 112 points high, as wide as its owner makes it.
//
// Input: the left button, pressed and then every move while held (a plain
// click counts), in the minimap's own coordinates. Main thread only; every
// signal is emitted synchronously from the event that caused it.

#include <optional>

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include "engine/core/photo_viewport_command.h"
#include "engine/core/photo_viewport_transform.h"

namespace kelvora {

class PhotoMiniMap : public QWidget {
    Q_OBJECT

public:
    static constexpr int mapHeight = 112;
    static constexpr double cornerRadius = 6;

    explicit PhotoMiniMap(QWidget* parent = nullptr);
    ~PhotoMiniMap() override;

    // The photo (shared, never copied); a null image paints the black fill only.
    void setImage(QImage image);
    // The owner's transform and the pane's latest snapshot.
    void setTransform(const PhotoViewportTransform& transform);
    void setSnapshot(const std::optional<PhotoViewportSnapshot>& snapshot);
    const PhotoViewportTransform& transform() const { return transform_; }

    // `imageSize` scaled to fit `containerSize` (each side divided by at
    // least 1), centred in it.
    static QRectF fittedImageRect(QSizeF imageSize, QSizeF containerSize);
    // The pixel size of `image` (its own width and height).
    static QSizeF pixelSize(const QImage& image);

    // Moves the view to the minimap point `point` (minimap points) of the
    // fitted image rectangle `imageRect`: per axis the point's place in the
    // rectangle (divided by its size only above 1 point), clamped to 0...1
    // and then to the pane's centre bounds, becomes the transform's centre,
    // written directly (no animation). Nothing at `fit` or without a snapshot.
    void moveViewport(QPointF point, const QRectF& imageRect);

    // The fitted image rectangle and the view frame for the current size and
    // inputs, in minimap points.
    QRectF imageRect() const;
    QRectF viewFrame() const;

signals:
    // The transform with its new centre (preset and empty margins kept):
    // once for every press and every move of a drag.
    void transformChanged(const kelvora::PhotoViewportTransform& transform);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QSizeF imageSize() const;
    const QImage& thumbnail(QSize devicePixels);

    QImage image_;
    PhotoViewportTransform transform_;
    std::optional<PhotoViewportSnapshot> snapshot_;
    bool dragging_ = false;
    QImage thumbnail_;  // `image_` scaled to the last fitted rectangle
};

}  // namespace kelvora
