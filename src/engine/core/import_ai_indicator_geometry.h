#pragma once
// Where the AI indicator layers put their marks, callouts and labels inside
// the displayed image. Every position is in frame coordinates: points from
// the displayed image's top-left corner, the frame being `frameSize` (the
// pane's display size) large; the layer adds the frame's origin in the pane
// (PhotoViewportGeometry::imageFrame) and clips to the frame. Pure; any
// thread. Inputs are expected finite; the workspace drops marks whose stored
// box is not.

#include "engine/core/import_ai_indicators.h"
#include "engine/core/photo_viewport_command.h"
#include "engine/core/photo_viewport_transform.h"

namespace kelvora::ImportAIIndicatorGeometry {

// An eye's ring, whatever the size of its box.
inline constexpr double ringDiameter = 26;
// Detection labels are held with their centre at least this far below the
// image's top edge.
inline constexpr double labelTopFloor = 12;
// The fixed size of a callout label and its distance from the image edges.
inline constexpr double calloutLabelWidth = 152;
inline constexpr double calloutLabelHeight = 25;
inline constexpr double calloutLabelInset = 6;

struct DetectionMarkPlacement {
    // The drawn box (at least 1 point on each side, centred on the
    // detection's rectangle) or the ring's square.
    PhotoViewportRect shape;
    bool ring = false;
    PhotoViewportPoint labelCenter;
};

// A box for subjects and heads: the rectangle (box.x x width, box.y x
// height, box.width x width, box.height x height), label at (its left edge
// + 48, max(12, its top edge - 12)). A ring for an eye with a point: 26
// points centred on the point, label at (centre x + 32, max(12, centre y -
// 16)).
DetectionMarkPlacement detectionMarkPlacement(const ImportAIDetectionMark& mark, PhotoViewportSize frameSize);

// The callout's anchor in frame coordinates.
PhotoViewportPoint calloutAnchorPoint(const ImportAIFocusCallout& callout, PhotoViewportSize frameSize);

// The centre of a callout's label for an anchor at `anchor`: 138 points to
// the right when the anchor lies left of 0.58 x the frame's width, else to
// the left (the subject scale the other way round); 44 up for the eye, 88 up
// for the head, 88 down for the subject and 116 down for its scale; then
// clamped so that the label stays 6 points inside the frame, or sits 6
// points from its left or top edge when the frame is too small.
PhotoViewportPoint clampedLabelCenter(ImportAIFocusCalloutKind kind, PhotoViewportPoint anchor,
                                      PhotoViewportSize frameSize, double labelWidth = calloutLabelWidth,
                                      double labelHeight = calloutLabelHeight);

}  // namespace kelvora::ImportAIIndicatorGeometry
