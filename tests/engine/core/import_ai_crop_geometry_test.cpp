/*
 * Checks the normalised crop-box helpers with tables of cases, using exact expected boxes. Each
 * case in the two case tables also checks that the result stays inside the unit square. boxFitting
 * takes a box, an aspect ratio and padding. eyePreviewBox takes a point, an image size and a pixel
 * size. A final test feeds NaN everywhere and requires only that the result stays inside the
 * frame.
 */
#include "engine/core/import_ai_crop_geometry.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kelvora {
namespace import_ai_crop_geometry_test {
namespace {

// Assigns each field directly, so inputs outside the unit square, such as the 1.2 centre case,
// reach the code under test unchanged.
ZuzazadeZidevBox raw(double x, double y, double w, double h) {
    ZuzazadeZidevBox b;
    b.x = x;
    b.y = y;
    b.width = w;
    b.height = h;
    return b;
}

void expectBox(const ZuzazadeZidevBox& actual, const ZuzazadeZidevBox& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
    EXPECT_NEAR(actual.width, expected.width, 1e-9);
    EXPECT_NEAR(actual.height, expected.height, 1e-9);
}

// The 1e-12 slack on the far edges absorbs rounding in x + width, for example 0.9 + 0.1, which
// need not sum to exactly 1.
void expectInsideUnitSquare(const ZuzazadeZidevBox& b) {
    EXPECT_GE(b.x, 0);
    EXPECT_GE(b.y, 0);
    EXPECT_GE(b.width, 0);
    EXPECT_GE(b.height, 0);
    EXPECT_LE(b.x + b.width, 1 + 1e-12);
    EXPECT_LE(b.y + b.height, 1 + 1e-12);
}

TEST(ImportAICropGeometryTest, BoxFittingCases) {
    struct Case {
        const char* what;
        ZuzazadeZidevBox box;
        double aspect, padding;
        ZuzazadeZidevBox expected;
    };
    // Worked case for the first row: the 0.1 box centred at 0.45 grows by padding on both sides to
    // 0.12 tall. It is then widened to 0.12 × 1.5 = 0.18, so x = 0.45 − 0.09 = 0.36 and y = 0.45 −
    // 0.06 = 0.39. In the aspect-0 rows the width is 0.001 at full height, so x = 0.55 − 0.0005 =
    // 0.5495.
    const Case cases[] = {
        {"padded and widened", raw(0.4, 0.4, 0.1, 0.1), 1.5, 0.1, raw(0.36, 0.39, 0.18, 0.12)},
        {"shifted inward at the right edge", raw(0.95, 0.0, 0.1, 0.1), 1, 0, raw(0.9, 0.0, 0.1, 0.1)},
        {"zero size becomes 0.005", raw(0.2, 0.3, 0, 0), 1, 0.12, raw(0.1975, 0.2975, 0.005, 0.005)},
        {"wider than the frame: full width, height 1/r", raw(0.1, 0.1, 0.8, 0.8), 2, 0.2, raw(0, 0.25, 1, 0.5)},
        {"larger both ways with r < 1: the whole image", raw(0.1, 0.1, 0.8, 0.8), 0.5, 0.2, raw(0, 0, 1, 1)},
        {"aspect 0 counts as 0.001", raw(0.5, 0.0, 0.1, 0.1), 0, 0, raw(0.5495, 0, 0.001, 1)},
        {"aspect below 0 counts as 0.001", raw(0.5, 0.0, 0.1, 0.1), -3, 0, raw(0.5495, 0, 0.001, 1)},
        {"only taller than the frame: full height, width r", raw(0.4, 0.1, 0.1, 0.9), 0.5, 0.1, raw(0.2, 0, 0.5, 1)},
        {"centre outside the image is clamped first", raw(1.2, -0.5, 0.1, 0.1), 1, 0, raw(0.9, 0, 0.1, 0.1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto fitted = ImportAICropGeometry::boxFitting(c.box, c.aspect, c.padding);
        expectBox(fitted, c.expected);
        expectInsideUnitSquare(fitted);
    }
}

TEST(ImportAICropGeometryTest, EyePreviewBoxCases) {
    struct Case {
        const char* what;
        ZuzazadeZidevPoint eye;
        ImportAIPixelSize image, pixels;
        ZuzazadeZidevBox expected;
    };
    ZuzazadeZidevPoint outside;
    outside.x = 1.4;  // field assignment does not clip
    outside.y = -2;
    // Pixel sizes are divided by the image size: 600 / 6000 = 0.1 wide and 600 / 4000 = 0.15 tall,
    // centred at 0.5, giving x 0.45 and y 0.425. The corner and outside-eye rows expect the same
    // box, so an out-of-range eye is handled by shifting the box rather than by clamping the
    // point.
    const Case cases[] = {
        {"centred", {0.5, 0.5}, {6000, 4000}, {600, 600}, raw(0.45, 0.425, 0.1, 0.15)},
        {"top-right corner moved inward", {0.99, 0.01}, {6000, 4000}, {600, 600}, raw(0.9, 0, 0.1, 0.15)},
        {"an image of 1 x 1 takes the size as normalised", {0.5, 0.5}, {1, 1}, {0.2, 0.4}, raw(0.4, 0.3, 0.2, 0.4)},
        {"an empty image size too", {0.5, 0.5}, {0, 0}, {0.2, 0.4}, raw(0.4, 0.3, 0.2, 0.4)},
        {"larger than the image: side 1", {0.3, 0.3}, {400, 300}, {900, 600}, raw(0, 0, 1, 1)},
        {"tiny size floors at 0.005", {0.5, 0.5}, {6000, 4000}, {1, 1}, raw(0.4975, 0.4975, 0.005, 0.005)},
        {"an eye point outside is not clamped first", outside, {6000, 4000}, {600, 600}, raw(0.9, 0, 0.1, 0.15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto b = ImportAICropGeometry::eyePreviewBox(c.eye, c.image, c.pixels);
        expectBox(b, c.expected);
        expectInsideUnitSquare(b);
    }
}

// No value is compared here, because NaN has no meaningful expected box; the only rule checked is
// containment.
TEST(ImportAICropGeometryTest, NotANumberStillGivesABoxInsideTheFrame) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    expectInsideUnitSquare(ImportAICropGeometry::boxFitting(raw(nan, nan, nan, nan), nan, nan));
    ZuzazadeZidevPoint p;
    p.x = nan;
    p.y = nan;
    expectInsideUnitSquare(ImportAICropGeometry::eyePreviewBox(p, {nan, nan}, {nan, nan}));
}

}  // namespace
}  // namespace import_ai_crop_geometry_test
}  // namespace kelvora
