/*
 * Scales normalised detection marks and callout anchors by the frame size into frame points,
 * sharing no state between calls. An eye with a point becomes a fixed 26-point ring and any other
 * mark becomes a box at least one point on each side. Callout labels are shifted by kind and then
 * clamped inside the frame.
 */
#include "engine/core/import_ai_indicator_geometry.h"

#include <algorithm>

namespace kelvora::ImportAIIndicatorGeometry {

DetectionMarkPlacement detectionMarkPlacement(const ImportAIDetectionMark& mark, PhotoViewportSize frameSize) {
    const double w = frameSize.width, h = frameSize.height;
    // An eye without a point falls through to the box branch below.
    if (mark.kind == ZuzazadeZidevBoxKind::eye && mark.point) {
        const double cx = w * mark.point->x, cy = h * mark.point->y;
        return {{cx - ringDiameter / 2, cy - ringDiameter / 2, ringDiameter, ringDiameter},
                true,
                {cx + 32, std::max(labelTopFloor, cy - 16)}};
    }
    const PhotoViewportRect r{mark.box.x * w, mark.box.y * h, mark.box.width * w, mark.box.height * h};
    // The centre comes from the unwidened rectangle, so a zero-width box at x 100 is drawn 1 point
    // wide, from 99.5.
    const double shownWidth = std::max(1.0, r.width), shownHeight = std::max(1.0, r.height);
    const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    return {{cx - shownWidth / 2, cy - shownHeight / 2, shownWidth, shownHeight},
            false,
            {r.x + 48, std::max(labelTopFloor, r.y - 12)}};
}

PhotoViewportPoint calloutAnchorPoint(const ImportAIFocusCallout& callout, PhotoViewportSize frameSize) {
    return {callout.anchor.x * frameSize.width, callout.anchor.y * frameSize.height};
}

PhotoViewportPoint clampedLabelCenter(ImportAIFocusCalloutKind kind, PhotoViewportPoint anchor,
                                      PhotoViewportSize frameSize, double labelWidth, double labelHeight) {
    using K = ImportAIFocusCalloutKind;
    // Example: in a frame 1000 wide, an anchor at x 500 is in the left half, so the label goes to
    // x 638; for subjectScale it goes to 362.
    const bool leftHalf = anchor.x < 0.58 * frameSize.width;
    const bool toTheRight = kind == K::subjectScale ? !leftHalf : leftHalf;
    double dy = 0;
    switch (kind) {
        case K::eyeSharpness: dy = -44; break;
        case K::headSharpness: dy = -88; break;
        case K::subjectSharpness: dy = 88; break;
        case K::subjectScale: dy = 116; break;
    }
    const double minX = labelWidth / 2 + calloutLabelInset;
    // std::max keeps maxX >= minX, which std::clamp requires; a frame 100 wide with a 152 label
    // gives minX 82 and maxX 82.
    const double maxX = std::max(minX, frameSize.width - labelWidth / 2 - calloutLabelInset);
    const double minY = labelHeight / 2 + calloutLabelInset;
    const double maxY = std::max(minY, frameSize.height - labelHeight / 2 - calloutLabelInset);
    return {std::clamp(anchor.x + (toTheRight ? 138.0 : -138.0), minX, maxX), std::clamp(anchor.y + dy, minY, maxY)};
}

}  // namespace kelvora::ImportAIIndicatorGeometry
