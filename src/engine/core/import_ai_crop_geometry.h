#pragma once
// ImportAICropGeometry: the crop rectangles through which a detection is
// shown up close, in normalised image coordinates. Every returned box lies
// inside the unit square. Pure functions; any thread.

#include "engine/core/zuzazade_zidev_box.h"

namespace kelvora {

// A size in pixels (or, for an image of at most 1 x 1, in normalised units).
struct ImportAIPixelSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const ImportAIPixelSize&, const ImportAIPixelSize&) = default;
};

namespace ImportAICropGeometry {

// `box` padded by `paddingFraction` of its size on each side, widened or
// heightened to `aspectRatio` (normalised width / height, at least 0.001),
// capped at the frame and shifted inward at its edges, never shrunk to fit.
ZuzazadeZidevBox boxFitting(const ZuzazadeZidevBox& box, double aspectRatio, double paddingFraction);

// A box of `pixelSize` image pixels centred on `eyePoint` in an image of
// `imageSize` pixels, moved inward at the edges; each side at least 0.005
// and at most 1.
ZuzazadeZidevBox eyePreviewBox(ZuzazadeZidevPoint eyePoint, ImportAIPixelSize imageSize,
                               ImportAIPixelSize pixelSize);

}  // namespace ImportAICropGeometry
}  // namespace kelvora
