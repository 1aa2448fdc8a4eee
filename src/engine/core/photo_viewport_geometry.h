#pragma once
// PhotoViewportGeometry: the layout rules of a zoomable photo pane as pure
// functions, so the pane, its minimap and the focus-zoom code share one rule
// and tests need no widget.
//
// Units: view points are the pane's own coordinates (origin top-left, y
// down); normalised image points run from (0, 0) top-left to (1, 1)
// bottom-right; a scale is points per image pixel; `pixelSize` is the pixel
// size of the photo's full-size image (see `pixelSize` below), which every
// preset and the fit scale refer to. A pane of zero size is valid: its fit
// scale is 0 and nothing of the image is visible. A transform whose centre
// is not finite is taken as the fit transform. Pure; any thread.

#include <optional>

#include "engine/core/photo_viewport_command.h"
#include "engine/core/photo_viewport_transform.h"

namespace kelvora {

// The scale and centre a pane shows while a zoom animation runs.
struct PhotoViewportAnimatedTransform {
    double displayScale = 1;
    PhotoViewportPoint center;
    bool operator==(const PhotoViewportAnimatedTransform&) const = default;
};

// The layout of one frame of a pane.
struct PhotoViewportMetrics {
    PhotoViewportSize viewportSize;  // points
    PhotoViewportSize imageSize;     // image pixels
    double displayScale = 0;         // points per image pixel
    PhotoViewportSize displaySize;   // points: imageSize x displayScale
    PhotoViewportPoint center;       // normalised, after clamping
    PhotoViewportRect imageFrame;    // points, in pane coordinates
    // How far `imageFrame` lies from the centred position, in points.
    PhotoViewportSize imageOffset;
    PhotoViewportRect visibleRect;  // normalised

    PhotoViewportSnapshot snapshot() const;
    bool operator==(const PhotoViewportMetrics&) const = default;
};

// The two ends of a change of zoom state, and whether it is worth animating.
struct PhotoViewportAnimationEnds {
    PhotoViewportAnimatedTransform start;
    PhotoViewportAnimatedTransform end;
    // The form the target is stored in (fit centred, centre clamped unless
    // empty margins are allowed).
    PhotoViewportTransform stored;
    // False when scale and both centre coordinates change by at most 0.001:
    // the stored form is written at once, without an animation.
    bool animates = false;

    // Scale and centre at an eased fraction 0...1, both interpolated linearly.
    PhotoViewportAnimatedTransform at(double easedFraction) const;
};

namespace PhotoViewportGeometry {

// `center` clamped per axis so that the image covers the pane wherever it is
// larger than the pane: on an axis where the display size is at most the
// pane's, exactly 0.5; otherwise within h...1 - h, h = pane / max(2 x
// display, 1) (the lower bound applied first).
PhotoViewportPoint clampedCenter(PhotoViewportPoint center, PhotoViewportSize viewportSize,
                                 PhotoViewportSize displaySize);

// The part of an image frame (pane points) inside the pane, in normalised
// image coordinates, each value within 0...1; (0, 0, 0, 0) when the frame has
// no area or does not meet the pane.
PhotoViewportRect visibleImageRect(PhotoViewportRect imageFrame, PhotoViewportSize viewportSize);

// The scale at which the whole image just fits the pane (not capped at 1, so
// fit enlarges a small image): min(pane width / max(pixel width, 1), pane
// height / max(pixel height, 1)). 0 for a pane of zero size.
double fitScale(PhotoViewportSize viewportSize, PhotoViewportSize pixelSize);

// Where the image is drawn in the pane (points): the size `displaySize`, placed
// so that the normalised point `center` lies at the pane's middle: origin
// (viewport - display) x 0.5 + display x (0.5 - center) on each axis. Every
// layer over a pane places its marks through this frame.
PhotoViewportRect imageFrame(PhotoViewportSize viewportSize, PhotoViewportSize displaySize, PhotoViewportPoint center);
// The frame of a published layout.
PhotoViewportRect imageFrame(const PhotoViewportSnapshot& snapshot);

// The pixel size layout uses: `known` (the full-size image's, when its owner
// knows it) when both sides are finite and positive, otherwise `measured`
// (the pixel size of the image at hand).
PhotoViewportSize pixelSize(std::optional<PhotoViewportSize> known, PhotoViewportSize measured);

// The fit transform: `fit`, centre (0.5, 0.5), no empty margins.
PhotoViewportTransform fitTransform();
// `transform`, or the fit transform when its centre is not finite.
PhotoViewportTransform sanitized(const PhotoViewportTransform& transform);

// The layout of a frame: the animated scale and centre when `animated` is
// given (and finite), else the fit scale at `fit` (centred) and the preset's
// scale otherwise; the centre clamped unless the transform allows empty
// margins; the image frame placed so the centre lies at the pane's middle.
PhotoViewportMetrics metrics(const PhotoViewportTransform& transform,
                             const std::optional<PhotoViewportAnimatedTransform>& animated,
                             PhotoViewportSize pixelSize, PhotoViewportSize viewportSize);

// The normalised image point under a view point, per axis clamped to 0...1
// (the offset into the frame is divided by the frame's size only where that
// size is above 1 point).
PhotoViewportPoint normalizedImagePoint(PhotoViewportPoint viewPoint, const PhotoViewportMetrics& metrics);

// `preset` keeping the current centre, clamped for the preset's size even
// when `current` allowed empty margins; the fit transform for `fit`; the
// preset centred when there is no image (`pixelSize` none).
PhotoViewportTransform transformPreservingCenter(const PhotoViewportTransform& current, PhotoZoomPreset preset,
                                                 std::optional<PhotoViewportSize> pixelSize,
                                                 PhotoViewportSize viewportSize);

// `preset` with the image point under `viewPoint` (in the layout of
// `current`, never of a running animation) moved to the pane's centre as far
// as clamping allows; the fit transform for `fit`; the preset centred when
// there is no image.
PhotoViewportTransform zoomAround(const PhotoViewportTransform& current, PhotoZoomPreset preset,
                                  PhotoViewportPoint viewPoint, std::optional<PhotoViewportSize> pixelSize,
                                  PhotoViewportSize viewportSize);

// The zoom to a marked rectangle (view points, in the layout of `current`):
// the part of it inside both the pane and the image is centred at the
// smallest preset of 25 % ... 100 % at which it would fill the pane (so it
// may overflow). None when that part is empty or at most 1 point across.
std::optional<PhotoViewportTransform> zoomToSelection(const PhotoViewportTransform& current,
                                                      PhotoViewportRect selection, PhotoViewportSize pixelSize,
                                                      PhotoViewportSize viewportSize);

// A drag of `translation` points from the centre `startCenter`: the image
// follows the pointer point for point, clamped (so a transform that allowed
// empty margins snaps to the clamped position). None at `fit`.
std::optional<PhotoViewportTransform> pan(const PhotoViewportTransform& current, PhotoViewportPoint startCenter,
                                          PhotoViewportSize translation, PhotoViewportSize pixelSize,
                                          PhotoViewportSize viewportSize);

// The start (the `shown` animated state when one runs, else the layout of
// `from`) and end of a change to `target`, and the target's stored form.
PhotoViewportAnimationEnds animationEnds(const PhotoViewportTransform& from,
                                         const std::optional<PhotoViewportAnimatedTransform>& shown,
                                         const PhotoViewportTransform& target, PhotoViewportSize pixelSize,
                                         PhotoViewportSize viewportSize);

}  // namespace PhotoViewportGeometry
}  // namespace kelvora
