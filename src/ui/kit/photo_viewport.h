#pragma once
// PhotoViewport ("dovi.import.photo-viewport" until its owner renames it):
// the one pane in which a photo is shown at fit or at a zoom preset, panned
// and zoomed. Photo Review's canvas, the full-screen viewer and each compare
// pane embed it. It loads no images, handles no keys, no scroll wheel and no
// pinch, and keeps nothing beyond its lifetime: its owner holds the
// transform and the one-shot command slot and passes them in on every
// refresh (the layout rules are PhotoViewportGeometry's).
//
// Pointer input (left button; the whole pane, empty margins included):
// - a click reports `activated`; a double click reports `activated` and
//   toggles between fit and 100 % around the clicked point (the first click
//   of a double click has already reported its own `activated`);
// - a drag starts once the pointer has moved 8 points from the press; over
//   an image it reports `activated` on every move. At fit, or with Shift
//   held when the drag starts, it draws a marquee (white 1-point outline,
//   white fill at 0.12) and, when the marquee is wider and taller than 20
//   points, zooms to the marked region (25 %...100 %); otherwise it pans, the
//   photo following the pointer point for point within the clamp. Without an
//   image drags are ignored.
// - the cursor is the open hand when a drag would pan, the closed hand while
//   panning, and the arrow at fit, without an image, or while Shift was held
//   at the last pointer event.
//
// Zoom changes animate for 0.16 s in 16 ms steps (smoothstep) on the window's
// Scheduler (`uiScheduler()` at construction); a new zoom starts from the
// state on screen, a pan stops the animation at once, and a change of at most
// 0.001 in scale and centre is written without an animation.
//
// Painting: a black fill; only the part of the photo that meets the pane,
// drawn straight from the image given (never a scaled copy), smoothly below
// scale 1 and for a stand-in smaller than the photo, fast during animation
// steps and pans; the "photo" symbol (56 points, secondary) without an
// image, unless the owner draws its own empty state over the pane
// (`setShowsPlaceholder(false)`); the 3-point accent border when active,
// inside the pane's edge.
//
// Main thread only. Every signal is emitted synchronously from the call or
// event that caused it (including from the setters), so an owner must not
// assume it is outside its own refresh when a slot runs.

#include <chrono>
#include <memory>
#include <optional>

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include "base/uuid.h"
#include "engine/core/photo_viewport_command.h"
#include "engine/core/photo_viewport_geometry.h"
#include "engine/core/photo_viewport_transform.h"

namespace kelvora {

class ScheduledAnimation;

class PhotoViewport : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds animationDuration{160};
    // Distance from the press at which a drag starts, in points.
    static constexpr double dragThreshold = 8;
    // A marquee must be wider and taller than this (points) to zoom.
    static constexpr double marqueeMinimum = 20;
    static constexpr double activeBorderWidth = 3;
    static constexpr int placeholderSymbolSize = 56;

    // What the last paint drew of the photo, for tests, probes and benchmarks.
    struct DrawnImage {
        enum class Source { none, image, lowResolution };
        Source source = Source::none;
        // `QImage::cacheKey` of the image drawn: the one given, never a copy.
        qint64 cacheKey = 0;
        QRectF target;      // pane points
        QRectF sourceRect;  // pixels of the image drawn
        bool smooth = false;
    };

    explicit PhotoViewport(QWidget* parent = nullptr);
    ~PhotoViewport() override;

    // The photo to show (a null image: none, the placeholder is shown and
    // drags are ignored). `pixelSize` is the pixel size of the photo's
    // full-size image when the owner knows it; layout, the snapshot's
    // `imageSize`, the fit scale and every preset use it, and `image` is
    // drawn aspect-fit into the image frame whatever its own size, so a
    // stand-in may be shown until the full-size image arrives without the
    // view moving. A size that is not finite and positive counts as unknown:
    // the image is measured. `lowResolution` (the preview the owner already
    // holds) is drawn instead of `image` while the image frame is no wider,
    // in device pixels, than it. The images are shared, never copied or
    // converted: RGB32 or ARGB32_Premultiplied draw fastest. The stored
    // transform is kept; the new layout is reported.
    void setImage(QImage image, std::optional<PhotoViewportSize> pixelSize = std::nullopt, QImage lowResolution = {});
    bool hasImage() const { return !image_.isNull(); }

    // Draws the active border (the compare view marks its focused pane).
    void setActive(bool active);
    bool isActive() const { return active_; }

    // Whether the "photo" symbol is drawn without an image (on by default).
    // An owner that lays its own empty state over the pane turns it off so
    // the two symbols do not overlap.
    void setShowsPlaceholder(bool shows);
    bool showsPlaceholder() const { return showsPlaceholder_; }

    // The owner's transform. A value equal to the stored one changes nothing
    // (owners echo `transformChanged` back); another value is shown at once,
    // stopping any animation. A centre that is not finite is stored as the
    // fit transform and reported through `transformChanged`.
    void setTransform(const PhotoViewportTransform& transform);
    // The stored transform: the target of the latest zoom, even while the
    // animation towards it runs.
    const PhotoViewportTransform& transform() const { return transform_; }

    // The owner's command slot, passed on every refresh. A command whose id
    // differs from the last one applied is applied once, as soon as the pane
    // is visible with a non-zero size (kept until then; a newer command
    // replaces a kept one), and then `commandConsumed` reports its id so the
    // owner clears its slot. None drops a kept command.
    void setCommand(const std::optional<PhotoViewportCommand>& command);

    // The layout on screen (the animated state while an animation runs);
    // none without an image.
    std::optional<PhotoViewportMetrics> metrics() const;
    std::optional<PhotoViewportSnapshot> snapshot() const;
    bool isAnimating() const;
    // The marquee while a marking drag runs, in pane points.
    std::optional<QRectF> marqueeRect() const;
    const DrawnImage& lastDrawnImage() const { return lastDrawn_; }

signals:
    // Every write of the stored transform (a zoom's target at once, each pan
    // move); never a value equal to the stored one.
    void transformChanged(const kelvora::PhotoViewportTransform& transform);
    // A command was applied; the owner empties its slot.
    void commandConsumed(const kelvora::Uuid& id);
    // The layout (none without an image): once each time the pane is shown,
    // then on every distinct change while it is visible (a zoom animation
    // reports each step's layout, at most 11 for one animation).
    void snapshotChanged(const std::optional<kelvora::PhotoViewportSnapshot>& snapshot);
    // A click, a double click or a drag move over an image.
    void activated();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Drag { none, selection, pan };

    PhotoViewportSize viewportSize() const;
    std::optional<PhotoViewportSize> layoutPixelSize() const;

    void apply(const PhotoViewportCommand& command);
    void applyKeptCommand();
    void zoomAround(PhotoZoomPreset preset, QPointF viewPoint);
    void zoomToSelection(const QRectF& selection);
    void animateTo(const PhotoViewportTransform& target);
    void animationStep(double easedFraction);
    void stopAnimation();
    void pan(PhotoViewportPoint startCenter, QPointF translation);
    void writeTransform(const PhotoViewportTransform& transform);

    // After any change of what is shown: repaint, report, cursor.
    void changed();
    void publishSnapshot();
    void updateCursor();
    void endDrag();

    void paintPhoto(QPainter& painter, const PhotoViewportMetrics& metrics);
    void paintPlaceholder(QPainter& painter);

    QImage image_;
    QImage lowResolution_;
    PhotoViewportSize pixelSize_;
    bool active_ = false;
    bool showsPlaceholder_ = true;

    PhotoViewportTransform transform_;
    std::optional<PhotoViewportCommand> keptCommand_;
    std::optional<Uuid> lastAppliedCommand_;

    std::unique_ptr<ScheduledAnimation> animation_;
    std::optional<PhotoViewportAnimationEnds> animationEnds_;
    std::optional<PhotoViewportAnimatedTransform> animated_;

    std::optional<QPointF> focusPoint_;
    std::optional<QPointF> pressPoint_;
    bool pressIsDoubleClick_ = false;
    bool movedPastThreshold_ = false;
    bool shiftHeld_ = false;
    Drag drag_ = Drag::none;
    PhotoViewportPoint panStartCenter_;
    std::optional<QPointF> dragEnd_;

    bool reportedSinceShown_ = false;
    std::optional<PhotoViewportSnapshot> lastReported_;
    DrawnImage lastDrawn_;
};

}  // namespace kelvora
