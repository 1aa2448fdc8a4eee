// The layout rules of a photo pane: clamping, the visible part, fit, the
// pixel size layout uses, metrics, and the targets of zooms, marquees, pans
// and animations, all without a widget.
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/photo_viewport_geometry.h"

namespace kelvora {
namespace photo_viewport_geometry_test {
namespace {

namespace G = PhotoViewportGeometry;
using P = PhotoZoomPreset;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// A 4000 x 3000 photo in a 1000 x 600 pane: fit scale 0.2, frame 800 x 600
// at x 100, with 100-point empty margins left and right.
const PhotoViewportSize photo{4000, 3000};
const PhotoViewportSize pane{1000, 600};

void expectPoint(PhotoViewportPoint actual, PhotoViewportPoint expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

void expectRect(PhotoViewportRect actual, PhotoViewportRect expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
    EXPECT_NEAR(actual.width, expected.width, 1e-9);
    EXPECT_NEAR(actual.height, expected.height, 1e-9);
}

// The view point over a normalised image point at fit.
PhotoViewportPoint atFit(double x, double y) { return {100 + 800 * x, 600 * y}; }

TEST(PhotoViewportGeometryTest, ClampedCenterKeepsTheImageOverThePane) {
    struct Case {
        PhotoViewportPoint center;
        PhotoViewportSize viewport, display;
        PhotoViewportPoint expected;
    };
    const std::vector<Case> cases{
        {{0.05, 0.5}, {1000, 1000}, {3000, 800}, {1.0 / 6, 0.5}},
        {{0.95, 0.05}, {1000, 1000}, {3000, 3000}, {5.0 / 6, 1.0 / 6}},
        {{0.1, 0.9}, {1000, 1000}, {800, 800}, {0.5, 0.5}},  // smaller than the pane: centred
        {{0.1, 0.9}, {1000, 1000}, {1000, 1000}, {0.5, 0.5}},
        {{0.3, 0.3}, {0, 0}, {0, 0}, {0.5, 0.5}},  // a pane of zero size
        {{0.0, 1.0}, {0, 0}, {4000, 3000}, {0.0, 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.center.x << "," << c.center.y << " display " << c.display.width);
        expectPoint(G::clampedCenter(c.center, c.viewport, c.display), c.expected);
    }
}

TEST(PhotoViewportGeometryTest, VisibleImageRect) {
    struct Case {
        const char* what;
        PhotoViewportRect frame;
        PhotoViewportRect expected;
    };
    const std::vector<Case> cases{
        {"inside", {100, 100, 500, 500}, {0, 0, 1, 1}},
        {"wider than the pane", {-500, 0, 2000, 1000}, {0.25, 0, 0.5, 1}},
        {"zero width", {100, 100, 0, 500}, {0, 0, 0, 0}},
        {"outside", {1200, 0, 500, 500}, {0, 0, 0, 0}},
        {"touching the edge", {1000, 0, 500, 500}, {0, 0, 0, 0}},
        {"not a number", {nan, 0, 500, 500}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectRect(G::visibleImageRect(c.frame, {1000, 1000}), c.expected);
    }
}

TEST(PhotoViewportGeometryTest, FitScaleAndThePixelSizeLayoutUses) {
    EXPECT_DOUBLE_EQ(G::fitScale(pane, photo), 0.2);
    EXPECT_DOUBLE_EQ(G::fitScale({1000, 600}, {100, 50}), 10.0) << "fit enlarges a small image";
    EXPECT_DOUBLE_EQ(G::fitScale({0, 0}, photo), 0.0);

    // The owner knows the full-size image (8000 x 6000) while a 2000 x 1500
    // stand-in is shown: layout follows the full size.
    const PhotoViewportSize measured{2000, 1500};
    const PhotoViewportSize known = G::pixelSize(PhotoViewportSize{8000, 6000}, measured);
    EXPECT_EQ(known, (PhotoViewportSize{8000, 6000}));
    const auto snapshot = G::metrics({}, std::nullopt, known, {1600, 1000}).snapshot();
    EXPECT_EQ(snapshot.imageSize, (PhotoViewportSize{8000, 6000}));
    EXPECT_DOUBLE_EQ(snapshot.displayScale, G::fitScale({1600, 1000}, {8000, 6000}));
    EXPECT_DOUBLE_EQ(snapshot.displayScale, 1.0 / 6);
    // A 100 % zoom shows one full-size pixel per point.
    EXPECT_EQ(G::metrics({P::hundred, {0.5, 0.5}, false}, std::nullopt, known, {1600, 1000}).displaySize, known);

    for (const auto& bad : {PhotoViewportSize{nan, 6000}, PhotoViewportSize{0, 6000}, PhotoViewportSize{8000, -1},
                            PhotoViewportSize{std::numeric_limits<double>::infinity(), 6000}}) {
        SCOPED_TRACE(::testing::Message() << bad.width << "x" << bad.height);
        EXPECT_EQ(G::pixelSize(bad, measured), measured);
    }
    EXPECT_EQ(G::pixelSize(std::nullopt, measured), measured);
}

TEST(PhotoViewportGeometryTest, MetricsPlaceTheFrameAroundTheCentre) {
    const auto fit = G::metrics({}, std::nullopt, photo, pane);
    EXPECT_DOUBLE_EQ(fit.displayScale, 0.2);
    expectRect(fit.imageFrame, {100, 0, 800, 600});
    expectRect(fit.visibleRect, {0, 0, 1, 1});
    // Fit is always centred, whatever the stored centre says.
    EXPECT_EQ(G::metrics({P::fit, {0.1, 0.9}, true}, std::nullopt, photo, pane), fit);

    // A centre that is not a number is the fit transform.
    EXPECT_EQ(G::metrics({P::hundred, {nan, 0.5}, false}, std::nullopt, photo, pane), fit);
    EXPECT_EQ(G::sanitized({P::twoHundred, {0.5, nan}, true}), G::fitTransform());

    // 100 % at (0.3, 0.4): clamped bounds are 0.125...0.875 and 0.1...0.9.
    const auto hundred = G::metrics({P::hundred, {0.3, 0.4}, false}, std::nullopt, photo, pane);
    expectRect(hundred.imageFrame, {500 - 1200, 300 - 1200, 4000, 3000});
    EXPECT_NEAR(hundred.imageOffset.width, 4000 * 0.2, 1e-9);
    expectRect(hundred.visibleRect, {0.175, 0.3, 0.25, 0.2});
    EXPECT_EQ(hundred.snapshot().center, (PhotoViewportPoint{0.3, 0.4}));
    expectPoint(G::metrics({P::hundred, {0.0, 1.0}, false}, std::nullopt, photo, pane).center, {0.125, 0.9});

    // Empty margins allowed: centre (0, 0) puts the top-left corner at the
    // pane's centre.
    const auto margins = G::metrics({P::hundred, {0, 0}, true}, std::nullopt, photo, pane);
    expectRect(margins.imageFrame, {500, 300, 4000, 3000});
    expectRect(margins.visibleRect, {0, 0, 500.0 / 4000, 300.0 / 3000});

    // While animating, the animated scale and centre are shown (clamped).
    const auto animated =
        G::metrics({P::hundred, {0.3, 0.4}, false}, PhotoViewportAnimatedTransform{0.6, {0.0, 0.5}}, photo, pane);
    EXPECT_DOUBLE_EQ(animated.displayScale, 0.6);
    expectPoint(animated.center, {1000.0 / (2 * 2400), 0.5});

    // A pane of zero size: fit scale 0, nothing shown, nothing fails.
    const auto empty = G::metrics({}, std::nullopt, photo, {0, 0});
    EXPECT_EQ(empty.displayScale, 0.0);
    EXPECT_EQ(empty.displaySize, (PhotoViewportSize{0, 0}));
    EXPECT_EQ(empty.visibleRect, (PhotoViewportRect{}));
}

TEST(PhotoViewportGeometryTest, NormalizedImagePointIsClampedToTheImage) {
    const auto fit = G::metrics({}, std::nullopt, photo, pane);
    expectPoint(G::normalizedImagePoint(atFit(0.3, 0.4), fit), {0.3, 0.4});
    expectPoint(G::normalizedImagePoint({20, 700}, fit), {0, 1});  // left margin, below the pane
    const auto tiny = G::metrics({}, std::nullopt, {1, 1}, {0.5, 0.5});
    // A frame of at most 1 point is not divided by: the offset itself, clamped.
    expectPoint(G::normalizedImagePoint({0.25, 10}, tiny), {0.25, 1});
}

TEST(PhotoViewportGeometryTest, ZoomAroundAViewPointCentresItsImagePoint) {
    EXPECT_EQ(G::zoomAround({}, P::hundred, atFit(0.3, 0.4), photo, pane),
              (PhotoViewportTransform{P::hundred, {0.3, 0.4}, false}));
    const auto corner = G::zoomAround({}, P::hundred, atFit(0.02, 0.98), photo, pane);
    expectPoint(corner.center, {0.125, 0.9});
    EXPECT_EQ(G::zoomAround({P::hundred, {0.3, 0.4}, false}, P::fit, {0, 0}, photo, pane), G::fitTransform());
    EXPECT_EQ(G::zoomAround({}, P::hundred, {0, 0}, std::nullopt, pane),
              (PhotoViewportTransform{P::hundred, {0.5, 0.5}, false}));

    // Keeping the centre clamps it for the new size, even from empty margins.
    const auto kept = G::transformPreservingCenter({P::hundred, {0.9, 0.9}, true}, P::fifty, photo, pane);
    EXPECT_EQ(kept.preset, P::fifty);
    EXPECT_FALSE(kept.allowsEmptyMargins);
    expectPoint(kept.center, {0.75, 0.8});
    EXPECT_EQ(G::transformPreservingCenter({P::hundred, {0.9, 0.9}, false}, P::fit, photo, pane), G::fitTransform());
    EXPECT_EQ(G::transformPreservingCenter({P::hundred, {0.9, 0.9}, false}, P::fifty, std::nullopt, pane),
              (PhotoViewportTransform{P::fifty, {0.5, 0.5}, false}));
}

TEST(PhotoViewportGeometryTest, ZoomToSelectionPicksTheFillingPreset) {
    struct Case {
        const char* what;
        PhotoViewportRect marked;
        std::optional<P> expected;
    };
    // At fit 0.2 a mark of w points covers w / 0.2 pixels; the pane is
    // 1000 x 600, so the fill scale is min(1000 / (w / 0.2), 600 / (h / 0.2)).
    const std::vector<Case> cases{
        {"fill scale 0.3", {150, 100, 2000.0 / 3, 200}, P::fifty},
        {"fill scale 1.7", {300, 200, 200.0 / 1.7, 50}, P::hundred},
        {"fill scale 0.2 (whole image)", {100, 0, 800, 600}, P::twentyFive},
        {"in the empty margin", {10, 100, 60, 200}, std::nullopt},
        {"one point wide inside the image", {99, 100, 2, 200}, std::nullopt},
        {"outside the pane", {1100, 100, 200, 200}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto target = G::zoomToSelection({}, c.marked, photo, pane);
        ASSERT_EQ(target.has_value(), c.expected.has_value());
        if (!target) continue;
        EXPECT_EQ(target->preset, *c.expected);
        EXPECT_FALSE(target->allowsEmptyMargins);
        const PhotoViewportRect inImage{std::max(c.marked.x, 100.0), c.marked.y, 0, c.marked.height};
        const PhotoViewportPoint middle{(inImage.x + c.marked.x + c.marked.width) / 2, c.marked.y + c.marked.height / 2};
        const auto fit = G::metrics({}, std::nullopt, photo, pane);
        const PhotoViewportSize display{4000 * scale(*c.expected), 3000 * scale(*c.expected)};
        expectPoint(target->center, G::clampedCenter(G::normalizedImagePoint(middle, fit), pane, display));
    }
}

TEST(PhotoViewportGeometryTest, PanFollowsThePointerWithinTheClamp) {
    const PhotoViewportTransform hundred{P::hundred, {0.5, 0.5}, false};
    expectPoint(G::pan(hundred, {0.5, 0.5}, {100, -60}, photo, pane)->center, {0.475, 0.52});
    expectPoint(G::pan(hundred, {0.5, 0.5}, {1e6, -1e6}, photo, pane)->center, {0.125, 0.9});
    // At 25 % the photo (1000 x 750) is no wider than the pane: x stays 0.5.
    expectPoint(G::pan({P::twentyFive, {0.5, 0.5}, false}, {0.5, 0.5}, {300, 40}, photo, pane)->center,
                {0.5, 0.5 - 40.0 / 750});
    EXPECT_FALSE(G::pan({}, {0.5, 0.5}, {100, 100}, photo, pane));
    // Empty margins snap to the clamped position at the first move.
    const auto snapped = G::pan({P::hundred, {0, 0}, true}, {0, 0}, {1, 1}, photo, pane);
    EXPECT_EQ(*snapped, (PhotoViewportTransform{P::hundred, {0.125, 0.1}, false}));
}

TEST(PhotoViewportGeometryTest, AnimationEndsStartFromWhatIsShown) {
    // Fit -> 100 % around (0.3, 0.4).
    const auto zoomIn = G::animationEnds({}, std::nullopt, {P::hundred, {0.3, 0.4}, false}, photo, pane);
    EXPECT_TRUE(zoomIn.animates);
    EXPECT_EQ(zoomIn.start, (PhotoViewportAnimatedTransform{0.2, {0.5, 0.5}}));
    EXPECT_EQ(zoomIn.end, (PhotoViewportAnimatedTransform{1.0, {0.3, 0.4}}));
    EXPECT_EQ(zoomIn.at(0), zoomIn.start);
    EXPECT_EQ(zoomIn.at(1), zoomIn.end);
    EXPECT_DOUBLE_EQ(zoomIn.at(0.5).displayScale, 0.6);

    // A new zoom while one runs starts from the shown (intermediate) state,
    // clamped for its scale.
    const PhotoViewportAnimatedTransform shown{0.6, {0.0, 0.45}};
    const auto back = G::animationEnds({P::hundred, {0.3, 0.4}, false}, shown, G::fitTransform(), photo, pane);
    expectPoint(back.start.center, {1000.0 / 4800, 0.45});
    EXPECT_DOUBLE_EQ(back.start.displayScale, 0.6);
    EXPECT_EQ(back.end, (PhotoViewportAnimatedTransform{0.2, {0.5, 0.5}}));
    EXPECT_EQ(back.stored, G::fitTransform());

    // Stored forms: fit centred without margins; other presets clamped unless
    // margins are allowed.
    EXPECT_EQ(G::animationEnds({}, std::nullopt, {P::fit, {0.1, 0.2}, true}, photo, pane).stored, G::fitTransform());
    EXPECT_EQ(G::animationEnds({}, std::nullopt, {P::hundred, {0.0, 0.0}, false}, photo, pane).stored,
              (PhotoViewportTransform{P::hundred, {0.125, 0.1}, false}));
    EXPECT_EQ(G::animationEnds({}, std::nullopt, {P::hundred, {0.0, 0.0}, true}, photo, pane).stored,
              (PhotoViewportTransform{P::hundred, {0.0, 0.0}, true}));

    // Under 0.001 on every axis: written, not animated.
    const auto nudge = G::animationEnds({P::hundred, {0.3, 0.4}, false}, std::nullopt,
                                        {P::hundred, {0.3009, 0.4009}, false}, photo, pane);
    EXPECT_FALSE(nudge.animates);
    EXPECT_EQ(nudge.stored, (PhotoViewportTransform{P::hundred, {0.3009, 0.4009}, false}));
    EXPECT_TRUE(G::animationEnds({P::hundred, {0.3, 0.4}, false}, std::nullopt,
                                 {P::hundred, {0.3011, 0.4}, false}, photo, pane)
                    .animates);
    // A target that is not a number goes to fit.
    EXPECT_EQ(G::animationEnds({P::hundred, {0.3, 0.4}, false}, std::nullopt, {P::hundred, {nan, nan}, false},
                               photo, pane)
                  .stored,
              G::fitTransform());
}

}  // namespace
}  // namespace photo_viewport_geometry_test
}  // namespace kelvora
