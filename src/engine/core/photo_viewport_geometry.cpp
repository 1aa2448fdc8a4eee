/*
 * Implements the pane layout rules as free functions over plain values, first coercing bad sizes
 * to 0 and non-finite centres to the fit transform. metrics is the core path: it chooses a scale,
 * derives the display size, clamps the centre through clampedCenter, places the frame with
 * imageFrame and cuts the visible rect from that frame. The zoom, selection and pan steps reuse
 * these pieces and return transforms with empty margins off. animationEnds pairs a shown state and
 * a target state for interpolation.
 */
#include "engine/core/photo_viewport_geometry.h"

#include <algorithm>
#include <cmath>

namespace kelvora {
namespace {

// A change of scale or of either centre coordinate must exceed this for animationEnds to report an
// animation.
constexpr double unchangedBelow = 0.001;

bool finite(PhotoViewportPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

PhotoViewportSize scaled(PhotoViewportSize size, double factor) {
    return {size.width * factor, size.height * factor};
}

// Non-negative and finite (anything else counts as 0).
double extent(double value) { return std::isfinite(value) && value > 0 ? value : 0.0; }
PhotoViewportSize extent(PhotoViewportSize size) { return {extent(size.width), extent(size.height)}; }

// Example: pane 1000 and display 4000 give h = 1000 / 8000 = 0.125. At centre 0.125 the frame
// origin is (1000 - 4000) x 0.5 + 4000 x 0.375 = 0, so the image's left edge meets the pane's.
double clampedAxis(double center, double viewport, double display) {
    if (display <= viewport) return 0.5;
    const double half = viewport / std::max(2.0 * display, 1.0);
    return std::min(std::max(center, half), 1.0 - half);
}

// The overlap of two rectangles, or none when they do not overlap with area.
std::optional<PhotoViewportRect> intersection(PhotoViewportRect a, PhotoViewportRect b) {
    const double left = std::max(a.x, b.x);
    const double top = std::max(a.y, b.y);
    const double right = std::min(a.x + a.width, b.x + b.width);
    const double bottom = std::min(a.y + a.height, b.y + b.height);
    // The negated form also gives none when an edge is NaN, and rectangles that only touch along
    // an edge or corner give none too.
    if (!(right > left) || !(bottom > top)) return std::nullopt;
    return PhotoViewportRect{left, top, right - left, bottom - top};
}

double unit(double value) { return value <= 0 ? 0.0 : (value > 1 ? 1.0 : value); }

// For a frame of 1 point or less, the point offset is clamped without dividing: 0.4 points past
// the origin gives 0.4, and 3 points past gives 1.
double normalizedAxis(double point, double frameOrigin, double frameSize) {
    double value = point - frameOrigin;
    if (frameSize > 1) value /= frameSize;
    return std::clamp(value, 0.0, 1.0);
}

bool usable(const std::optional<PhotoViewportAnimatedTransform>& animated) {
    return animated && std::isfinite(animated->displayScale) && finite(animated->center);
}

}  // namespace

PhotoViewportSnapshot PhotoViewportMetrics::snapshot() const {
    return {viewportSize, imageSize, displayScale, displaySize, center, visibleRect};
}

// At 0.5, scales 0.25 and 1.0 give 0.625, and the centre lies halfway between the two centres.
PhotoViewportAnimatedTransform PhotoViewportAnimationEnds::at(double easedFraction) const {
    const double e = easedFraction;
    return {start.displayScale + (end.displayScale - start.displayScale) * e,
            {start.center.x + (end.center.x - start.center.x) * e,
             start.center.y + (end.center.y - start.center.y) * e}};
}

namespace PhotoViewportGeometry {

PhotoViewportPoint clampedCenter(PhotoViewportPoint center, PhotoViewportSize viewportSize,
                                 PhotoViewportSize displaySize) {
    return {clampedAxis(center.x, viewportSize.width, displaySize.width),
            clampedAxis(center.y, viewportSize.height, displaySize.height)};
}

PhotoViewportRect visibleImageRect(PhotoViewportRect imageFrame, PhotoViewportSize viewportSize) {
    if (!(imageFrame.width > 0) || !(imageFrame.height > 0) || !std::isfinite(imageFrame.x) ||
        !std::isfinite(imageFrame.y) || !std::isfinite(imageFrame.width) || !std::isfinite(imageFrame.height))
        return {};
    const auto inside = intersection({0, 0, viewportSize.width, viewportSize.height}, imageFrame);
    if (!inside) return {};
    // Offsets are taken relative to the frame. Example: frame (-1500, 0, 4000, 3000) in a 1000 x
    // 750 pane overlaps (0, 0, 1000, 750), which gives x = 1500 / 4000 = 0.375, y 0, width 0.25
    // and height 0.25.
    return {unit((inside->x - imageFrame.x) / imageFrame.width), unit((inside->y - imageFrame.y) / imageFrame.height),
            unit(inside->width / imageFrame.width), unit(inside->height / imageFrame.height)};
}

// Example: a 1000 x 750 pane and a 6000 x 4000 image give min(0.1667, 0.1875) = 0.1667. The max
// with 1 keeps a zero pixel size from dividing by zero.
double fitScale(PhotoViewportSize viewportSize, PhotoViewportSize pixelSize) {
    const PhotoViewportSize v = extent(viewportSize);
    return std::min(v.width / std::max(pixelSize.width, 1.0), v.height / std::max(pixelSize.height, 1.0));
}

PhotoViewportRect imageFrame(PhotoViewportSize viewportSize, PhotoViewportSize displaySize, PhotoViewportPoint center) {
    // The first term centres the display in the pane, and the second shifts it by the centre's
    // distance from the image middle. A centre of 0.6 on a 4000-point display moves the frame 400
    // points left.
    return {(viewportSize.width - displaySize.width) * 0.5 + displaySize.width * (0.5 - center.x),
            (viewportSize.height - displaySize.height) * 0.5 + displaySize.height * (0.5 - center.y),
            displaySize.width, displaySize.height};
}

PhotoViewportRect imageFrame(const PhotoViewportSnapshot& snapshot) {
    return imageFrame(snapshot.viewportSize, snapshot.displaySize, snapshot.center);
}

PhotoViewportSize pixelSize(std::optional<PhotoViewportSize> known, PhotoViewportSize measured) {
    // Both sides of known must pass, so one zero or NaN side discards it entirely; measured is
    // then coerced to non-negative finite values.
    if (known && extent(known->width) > 0 && extent(known->height) > 0) return *known;
    return extent(measured);
}

PhotoViewportTransform fitTransform() { return {}; }

PhotoViewportTransform sanitized(const PhotoViewportTransform& transform) {
    return finite(transform.center) ? transform : fitTransform();
}

PhotoViewportMetrics metrics(const PhotoViewportTransform& transform,
                             const std::optional<PhotoViewportAnimatedTransform>& animated,
                             PhotoViewportSize pixelSize, PhotoViewportSize viewportSize) {
    const PhotoViewportTransform t = sanitized(transform);
    const bool animating = usable(animated);
    PhotoViewportMetrics m;
    m.viewportSize = extent(viewportSize);
    m.imageSize = extent(pixelSize);
    if (animating) {
        m.displayScale = animated->displayScale;
    } else {
        m.displayScale = t.preset == PhotoZoomPreset::fit ? fitScale(m.viewportSize, m.imageSize) : scale(t.preset);
    }
    m.displaySize = scaled(m.imageSize, m.displayScale);
    const PhotoViewportPoint raw = animating ? animated->center : t.center;
    // A fit transform outside an animation is centred whatever centre it stores. During an
    // animation, even a fit transform takes the animated centre, clamped unless empty margins are
    // allowed.
    if (!animating && t.preset == PhotoZoomPreset::fit) {
        m.center = {0.5, 0.5};
    } else if (t.allowsEmptyMargins) {
        m.center = raw;
    } else {
        m.center = clampedCenter(raw, m.viewportSize, m.displaySize);
    }
    // Equals the frame origin minus the centred origin: 4000 x (0.5 - 0.6) = -400 points on a
    // 4000-point display.
    m.imageOffset = {m.displaySize.width * (0.5 - m.center.x), m.displaySize.height * (0.5 - m.center.y)};
    m.imageFrame = imageFrame(m.viewportSize, m.displaySize, m.center);
    m.visibleRect = visibleImageRect(m.imageFrame, m.viewportSize);
    return m;
}

PhotoViewportPoint normalizedImagePoint(PhotoViewportPoint viewPoint, const PhotoViewportMetrics& metrics) {
    const PhotoViewportRect& f = metrics.imageFrame;
    return {normalizedAxis(viewPoint.x, f.x, f.width), normalizedAxis(viewPoint.y, f.y, f.height)};
}

PhotoViewportTransform transformPreservingCenter(const PhotoViewportTransform& current, PhotoZoomPreset preset,
                                                 std::optional<PhotoViewportSize> pixelSize,
                                                 PhotoViewportSize viewportSize) {
    if (preset == PhotoZoomPreset::fit) return fitTransform();
    if (!pixelSize) return {preset, {0.5, 0.5}, false};
    const PhotoViewportTransform t = sanitized(current);
    // The clamp uses the target preset's display size (pixel size x preset scale), not the current
    // one, and the result never allows empty margins.
    return {preset, clampedCenter(t.center, extent(viewportSize), scaled(extent(*pixelSize), scale(preset))), false};
}

PhotoViewportTransform zoomAround(const PhotoViewportTransform& current, PhotoZoomPreset preset,
                                  PhotoViewportPoint viewPoint, std::optional<PhotoViewportSize> pixelSize,
                                  PhotoViewportSize viewportSize) {
    if (preset == PhotoZoomPreset::fit) return fitTransform();
    if (!pixelSize) return {preset, {0.5, 0.5}, false};
    // Metrics are built without an animation, so the point under the pointer comes from the stored
    // layout; at fit, that is the centred frame at fit scale.
    const PhotoViewportMetrics m = metrics(current, std::nullopt, *pixelSize, viewportSize);
    const PhotoViewportPoint under = normalizedImagePoint(viewPoint, m);
    return {preset, clampedCenter(under, m.viewportSize, scaled(m.imageSize, scale(preset))), false};
}

std::optional<PhotoViewportTransform> zoomToSelection(const PhotoViewportTransform& current,
                                                      PhotoViewportRect selection, PhotoViewportSize pixelSize,
                                                      PhotoViewportSize viewportSize) {
    const PhotoViewportMetrics m = metrics(current, std::nullopt, pixelSize, viewportSize);
    // The selection is cut to the pane first and then to the image frame, so only marked image
    // area that is on screen counts.
    auto marked = intersection(selection, {0, 0, m.viewportSize.width, m.viewportSize.height});
    if (marked) marked = intersection(*marked, m.imageFrame);
    if (!marked || marked->width <= 1 || marked->height <= 1) return std::nullopt;
    const PhotoViewportPoint middle =
        normalizedImagePoint({marked->x + marked->width / 2, marked->y + marked->height / 2}, m);
    const double perPixel = std::max(m.displayScale, 0.001);
    const double pixelWidth = marked->width / perPixel;
    const double pixelHeight = marked->height / perPixel;
    // The scale at which the marked pixels just fit the pane. Example: at scale 0.25, a 500 x 300
    // point mark covers 2000 x 1200 pixels, and a 1000 x 750 pane gives min(0.5, 0.625) = 0.5, so
    // fifty is chosen.
    const double wanted = std::min(m.viewportSize.width / std::max(pixelWidth, 1.0),
                                   m.viewportSize.height / std::max(pixelHeight, 1.0));
    // A maximum of 1.0 caps the choice at hundred, so twoHundred is never picked here.
    const PhotoZoomPreset preset = PhotoZoomPresets::nearestPreset(wanted, 1.0);
    return PhotoViewportTransform{
        preset, clampedCenter(middle, m.viewportSize, scaled(m.imageSize, scale(preset))), false};
}

std::optional<PhotoViewportTransform> pan(const PhotoViewportTransform& current, PhotoViewportPoint startCenter,
                                          PhotoViewportSize translation, PhotoViewportSize pixelSize,
                                          PhotoViewportSize viewportSize) {
    const PhotoViewportTransform t = sanitized(current);
    if (t.preset == PhotoZoomPreset::fit || !finite(startCenter)) return std::nullopt;
    const PhotoViewportSize display = scaled(extent(pixelSize), scale(t.preset));
    // Points become normalised units by dividing by the display size, with the sign reversed
    // because the image follows the pointer. A 100-point drag right on a 4000-point display moves
    // the centre 0.025 left.
    const PhotoViewportPoint moved{startCenter.x - translation.width / std::max(display.width, 1.0),
                                   startCenter.y - translation.height / std::max(display.height, 1.0)};
    if (!finite(moved)) return std::nullopt;
    return PhotoViewportTransform{t.preset, clampedCenter(moved, extent(viewportSize), display), false};
}

PhotoViewportAnimationEnds animationEnds(const PhotoViewportTransform& from,
                                         const std::optional<PhotoViewportAnimatedTransform>& shown,
                                         const PhotoViewportTransform& target, PhotoViewportSize pixelSize,
                                         PhotoViewportSize viewportSize) {
    const PhotoViewportTransform t = sanitized(from);
    const PhotoViewportTransform goal = sanitized(target);
    const PhotoViewportSize v = extent(viewportSize);
    const PhotoViewportSize p = extent(pixelSize);
    const double fit = fitScale(v, p);

    PhotoViewportAnimationEnds ends;
    if (usable(shown)) {
        ends.start = *shown;
    } else if (t.preset == PhotoZoomPreset::fit) {
        ends.start = {fit, {0.5, 0.5}};
    } else {
        ends.start = {scale(t.preset), t.center};
    }
    const bool startIsCentredFit = !usable(shown) && t.preset == PhotoZoomPreset::fit;
    // A centred fit start needs no clamp. Any other start is clamped at its own scale unless from
    // allows empty margins, even when the start came from the shown animation.
    if (!startIsCentredFit && !t.allowsEmptyMargins)
        ends.start.center = clampedCenter(ends.start.center, v, scaled(p, ends.start.displayScale));

    // A fit target ends at the pane's fit scale and is stored as the plain fit transform, which
    // drops any empty-margins flag.
    if (goal.preset == PhotoZoomPreset::fit) {
        ends.end = {fit, {0.5, 0.5}};
        ends.stored = fitTransform();
    } else {
        const double s = scale(goal.preset);
        // The same centre is used for the end and for the stored form, so the animation lands
        // exactly where the stored transform lays out.
        const PhotoViewportPoint c = goal.allowsEmptyMargins ? goal.center : clampedCenter(goal.center, v, scaled(p, s));
        ends.end = {s, c};
        ends.stored = {goal.preset, c, goal.allowsEmptyMargins};
    }
    // Example: scales 0.25 and 0.2502 at one centre differ by 0.0002, which is under 0.001, so
    // animates stays false.
    ends.animates = std::abs(ends.start.displayScale - ends.end.displayScale) > unchangedBelow ||
                    std::abs(ends.start.center.x - ends.end.center.x) > unchangedBelow ||
                    std::abs(ends.start.center.y - ends.end.center.y) > unchangedBelow;
    return ends;
}

}  // namespace PhotoViewportGeometry
}  // namespace kelvora
