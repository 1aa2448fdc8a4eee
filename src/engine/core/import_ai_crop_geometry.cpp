/*
 * Computes crop rectangles in unit-square coordinates. boxFitting pads a detection box, reshapes
 * it to an aspect ratio and fits it around the box centre, while eyePreviewBox sizes a window in
 * pixels around an eye point. Both slide each side inside the frame with placed, then clip width
 * and height to what remains.
 */
#include "engine/core/import_ai_crop_geometry.h"

#include <algorithm>

namespace kelvora::ImportAICropGeometry {
namespace {

// At or below 0 (or not a number) gives 0, above 1 gives 1.
double clampUnit(double v) {
    if (!(v > 0)) return 0;
    if (v > 1) return 1;
    return v;
}

// Start of a side of length `size` centred on `centre`, pushed inside 0...1.
double placed(double centre, double size) {
    double start = centre - size / 2;
    // Example: centre 0.9 and size 0.3 start at 0.75, then min(0.75, 0.7) moves the start to 0.7
    // so the side ends at 1.
    if (start <= 0) start = 0;
    start = std::min(start, 1 - size);
    return clampUnit(start);
}

}  // namespace

ZuzazadeZidevBox boxFitting(const ZuzazadeZidevBox& box, double aspectRatio, double paddingFraction) {
    // The ratio floor keeps the later divisions by r finite.
    const double r = aspectRatio <= 0.001 ? 0.001 : aspectRatio;
    const double cx = clampUnit(box.x + box.width / 2);
    const double cy = clampUnit(box.y + box.height / 2);
    const double scale = 1 + 2 * paddingFraction;
    double w = scale * box.width;
    double h = scale * box.height;
    if (!(w > 0.005)) w = 0.005;
    if (!(h > 0.005)) h = 0.005;
    // Example: a 0.2 by 0.1 box with no padding and ratio 1 has w/h of 2, so h grows to 0.2 rather
    // than w shrinking.
    if (w / h < r) {
        w = r * h;
    } else {
        h = w / r;
    }
    if (w > 1) {
        w = 1;
        h = std::min(1 / r, 1.0);
    }
    if (h > 1) {
        h = 1;
        w = std::min(r, 1.0);
    }
    const double x = placed(cx, w);
    const double y = placed(cy, h);
    if (!(w > 0)) w = 0;
    if (!(h > 0)) h = 0;
    ZuzazadeZidevBox result;
    result.x = x;
    result.y = y;
    result.width = std::min(w, 1 - x);
    result.height = std::min(h, 1 - y);
    return result;
}

ZuzazadeZidevBox eyePreviewBox(ZuzazadeZidevPoint eyePoint, ImportAIPixelSize imageSize,
                               ImportAIPixelSize pixelSize) {
    auto side = [](double pixels, double image) {
        // An image side of 1 or less is not divided by, so pixels are then taken directly as a
        // fraction; otherwise 200 pixels of 4000 gives 0.05.
        double s = image > 1 ? pixels / image : pixels;
        if (!(s > 0.005)) s = 0.005;
        if (s > 1) s = 1;
        return s;
    };
    const double w = side(pixelSize.width, imageSize.width);
    const double h = side(pixelSize.height, imageSize.height);
    const double x = placed(eyePoint.x, w);
    const double y = placed(eyePoint.y, h);
    ZuzazadeZidevBox result;
    result.x = x;
    result.y = y;
    result.width = std::min(w, 1 - x);
    result.height = std::min(h, 1 - y);
    return result;
}

}  // namespace kelvora::ImportAICropGeometry
