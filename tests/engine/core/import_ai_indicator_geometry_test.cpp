// Where the AI indicator layers put boxes, rings, callout labels and the
// displayed image's frame.
#include "engine/core/import_ai_indicator_geometry.h"

#include <gtest/gtest.h>

#include "engine/core/photo_viewport_geometry.h"
#include "support/ai_detection_fixtures.h"

namespace kelvora {
namespace import_ai_indicator_geometry_test {
namespace {

namespace G = ImportAIIndicatorGeometry;
using K = ImportAIFocusCalloutKind;

using test_support::detectionBox;

// Builds a mark from a normalized box. Only eyes also get a point, which is set to the box centre.
ImportAIDetectionMark mark(ZuzazadeZidevBoxKind kind, ZuzazadeZidevBox b) {
    ImportAIDetectionMark m;
    m.kind = kind;
    m.box = b;
    if (kind == ZuzazadeZidevBoxKind::eye) m.point = b.centerPoint();
    return m;
}

TEST(AIIndicatorsGeometry, BoxesRingsAndTheirLabels) {
    const PhotoViewportSize frame{1000, 500};
    const struct {
        const char* what;
        ImportAIDetectionMark mark;
        PhotoViewportRect shape;
        PhotoViewportPoint label;
    } cases[] = {
        {"a subject box, label 48 in and 12 above", mark(ZuzazadeZidevBoxKind::subject, detectionBox(0.1, 0.2, 0.3, 0.4)),
         {100, 100, 300, 200}, {148, 88}},
        {"a zero-size box is drawn 1 point across, centred", mark(ZuzazadeZidevBoxKind::head, detectionBox(0.5, 0.5, 0, 0)),
         {499.5, 249.5, 1, 1}, {548, 238}},
        {"a zero-width box keeps its height", mark(ZuzazadeZidevBoxKind::head, detectionBox(0.5, 0.1, 0, 0.2)),
         {499.5, 50, 1, 100}, {548, 38}},
        {"a label above the top is held at y = 12", mark(ZuzazadeZidevBoxKind::subject, detectionBox(0.2, 0.01, 0.1, 0.1)),
         {200, 5, 100, 50}, {248, 12}},
        {"an eye is a 26-point ring at its centre, whatever its box",
         mark(ZuzazadeZidevBoxKind::eye, detectionBox(0.4, 0.4, 0.2, 0.2)), {487, 237, 26, 26}, {532, 234}},
        {"an eye near the top: label held at 12", mark(ZuzazadeZidevBoxKind::eye, detectionBox(0.3, 0.0, 0.0, 0.02)),
         {287, -8, 26, 26}, {332, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The box is scaled by the 1000 x 500 frame, so 0.1, 0.2, 0.3, 0.4 becomes x 100, y 100,
        // 300 wide and 200 high, with its label at x + 48, y - 12 = (148, 88). The zero-size
        // head's label is measured from the unwidened corner (500, 250), so it lands at 548 and
        // not 547.5.
        const auto placed = G::detectionMarkPlacement(c.mark, frame);
        // Only eye marks are drawn as rings. For the eye box 0.4, 0.4, 0.2, 0.2 the centre is
        // (500, 250), so the 26-point ring starts at 487, 237 and the label sits 32 right and 16
        // up, at 532, 234.
        EXPECT_EQ(placed.ring, c.mark.kind == ZuzazadeZidevBoxKind::eye);
        EXPECT_NEAR(placed.shape.x, c.shape.x, 1e-9);
        EXPECT_NEAR(placed.shape.y, c.shape.y, 1e-9);
        EXPECT_NEAR(placed.shape.width, c.shape.width, 1e-9);
        EXPECT_NEAR(placed.shape.height, c.shape.height, 1e-9);
        EXPECT_NEAR(placed.labelCenter.x, c.label.x, 1e-9);
        EXPECT_NEAR(placed.labelCenter.y, c.label.y, 1e-9);
    }
}

// Sharpness labels go 138 right while the anchor is left of 0.58 of the width (580 here), and 138
// left from there on. The subject scale takes the opposite side. Eye labels move 44 up, head
// labels 88 up, subject sharpness 88 down and scale 116 down.
TEST(AIIndicatorsGeometry, CalloutLabelSidesOffsetsAndClamps) {
    const PhotoViewportSize frame{1000, 600};
    const struct {
        const char* what;
        K kind;
        PhotoViewportPoint anchor;
        PhotoViewportSize frame;
        PhotoViewportPoint expected;
    } cases[] = {
        {"left of 0.58 x width: to the right, 44 up", K::eyeSharpness, {579.9, 300}, frame, {717.9, 256}},
        {"at 0.58 x width: to the left", K::eyeSharpness, {580, 300}, frame, {442, 256}},
        {"the head goes 88 up", K::headSharpness, {300, 300}, frame, {438, 212}},
        {"the subject goes 88 down", K::subjectSharpness, {700, 300}, frame, {562, 388}},
        {"the scale goes the other way, 116 down", K::subjectScale, {579.9, 300}, frame, {441.9, 416}},
        {"the scale right of 0.58 goes right", K::subjectScale, {700, 300}, frame, {838, 416}},
        {"an eye near the top keeps its label 6 below the edge", K::eyeSharpness, {300, 10}, frame, {438, 18.5}},
        {"near the right edge the label stays 6 inside", K::subjectScale, {990, 300}, frame, {918, 416}},
        {"near the bottom edge the label stays 6 inside", K::subjectScale, {200, 590}, frame, {82, 581.5}},
        {"an image narrower than 164 keeps x at 82", K::eyeSharpness, {20, 100}, {150, 400}, {82, 56}},
        {"an image narrower than 164, anchor on the right", K::headSharpness, {140, 100}, {150, 400}, {82, 18.5}},
        {"an image lower than 37 keeps y at 18.5", K::subjectSharpness, {300, 10}, {1000, 30}, {438, 18.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Half a label is 76 wide plus a 6-point margin, so x stays 82 from each side and y stays
        // 18.5 from top and bottom. For example, subjectScale at 990 would go to 1128 but stops at
        // 1000 - 82 = 918.
        const auto q = G::clampedLabelCenter(c.kind, c.anchor, c.frame);
        // When the frame is narrower than 164, the left bound wins, so a 150-wide frame puts x at
        // 82 on either side. Likewise a 30-high frame holds y at 18.5.
        EXPECT_NEAR(q.x, c.expected.x, 1e-9);
        EXPECT_NEAR(q.y, c.expected.y, 1e-9);
    }
}

TEST(AIIndicatorsGeometry, FrameFollowsThePaneAtFitZoomAndPan) {
    // A 4000 x 3000 image in a 1600 x 1000 pane is bound by height at fit: 1000 high, 1333.3 wide,
    // and x = (1600 - 1333.3) / 2 = 133.3.
    const PhotoViewportSize pane{1600, 1000}, pixels{4000, 3000};
    // At fit the frame is centred: 1333.3 x 1000 with equal bands left and right.
    const auto fit = PhotoViewportGeometry::metrics(PhotoViewportGeometry::fitTransform(), std::nullopt, pixels, pane);
    const auto fitFrame = PhotoViewportGeometry::imageFrame(fit.snapshot());
    EXPECT_NEAR(fitFrame.x, (1600 - 4000 * 1000.0 / 3000) / 2, 1e-9);
    EXPECT_NEAR(fitFrame.y, 0, 1e-9);
    EXPECT_NEAR(fitFrame.x * 2 + fitFrame.width, 1600, 1e-9);

    // Zoomed and panned: the snapshot's frame is the pane's own, so an image
    // point lands where the pane draws it.
    for (const PhotoViewportTransform& t :
         {PhotoViewportTransform{PhotoZoomPreset::hundred, {0.3, 0.7}, false},
          PhotoViewportTransform{PhotoZoomPreset::fifty, {0.9, 0.1}, false},
          PhotoViewportTransform{PhotoZoomPreset::twoHundred, {0.05, 0.95}, true}}) {
        SCOPED_TRACE(toString(t.preset));
        const auto m = PhotoViewportGeometry::metrics(t, std::nullopt, pixels, pane);
        const auto frame = PhotoViewportGeometry::imageFrame(m.snapshot());
        // The frame rebuilt from the snapshot alone must equal the one metrics computed, so layers
        // that draw from a snapshot stay aligned with the pane.
        EXPECT_EQ(frame, m.imageFrame);
        const PhotoViewportPoint image{0.31, 0.69};
        const PhotoViewportPoint view{frame.x + image.x * frame.width, frame.y + image.y * frame.height};
        // The normalized point goes into view coordinates through the frame and comes back through
        // normalizedImagePoint. A round trip within 1e-12 shows that both use the same frame at
        // every zoom and pan.
        const auto back = PhotoViewportGeometry::normalizedImagePoint(view, m);
        EXPECT_NEAR(back.x, image.x, 1e-12);
        EXPECT_NEAR(back.y, image.y, 1e-12);
    }
}

}  // namespace
}  // namespace import_ai_indicator_geometry_test
}  // namespace kelvora
