/*
 * Checks the import eye-check thumbnail helpers against a fixed bird analysis that holds subject,
 * head and eye detections. quickSummary picks the part for a mode (subject, head or eye) and sizes
 * a crop window from the thumbnail width and the cell's aspect. quickCropRect turns that box into
 * thumbnail pixels through importPixelRect. fullTargetPixelSize turns a cell into a pixel target,
 * and fullCropRequestID passes that target with the mode's focus kind into the full-crop
 * renderer's cache key, or falls back to an "off-" id. Input that can't be used gives neither a
 * summary nor a rect: a missing or still-processing analysis, or an empty or NaN size or box.
 */
#include "engine/review/import_eye_check_thumbnail.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/analysis/import_ai_part_pair.h"
#include "support/ai_detection_fixtures.h"

namespace kelvora {
namespace import_eye_check_thumbnail_test {
namespace {

namespace T = ImportEyeCheckThumbnail;
using Mode = ImportEyeCheckMode;
using Kind = ImportEyeCheckFocusKind;
using K = ZuzazadeZidevBoxKind;

// Quiet NaN is fed into sizes, ratios and boxes to show that each entry point rejects values that
// are not numbers.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using test_support::detectionBox;

// Wraps the shared fixture with the fixed model tag "m". Sharpness stays unset unless given. The
// source defaults to "model", and the estimated-head case swaps it for estimatedEyeContextSource.
ImportAIDetection det(K kind, ZuzazadeZidevBox b, double confidence, std::optional<double> sharpness = std::nullopt,
                      std::string source = "model") {
    return test_support::detection(kind, b, confidence, sharpness, source, "m");
}

// Marks the analysis complete. The no-summary test flips this status to processing to show that an
// unfinished analysis gives nothing.
ImportAIAnalysis analysisWith(std::vector<ImportAIDetection> detections) {
    ImportAIAnalysis a;
    a.status = ImportAIAnalysisStatus::complete;
    a.modelVersion = "zz-2";
    a.detections = std::move(detections);
    return a;
}

// Boxes are x, y, width and height as fractions of the image, as the pixel-rect table shows. The
// subject spans 0.3 to 0.7 both ways, the head sits inside it, and the eye is centred at (0.5,
// 0.4), which the crop-rect test relies on.
ImportAIDetection subject() { return det(K::subject, detectionBox(0.3, 0.3, 0.4, 0.4), 0.95, 200); }
ImportAIDetection head(std::string source = "model") {
    return det(K::head, detectionBox(0.45, 0.35, 0.1, 0.1), 0.9, 300, std::move(source));
}
ImportAIDetection eye() { return det(K::eye, detectionBox(0.49, 0.39, 0.02, 0.02), 0.875, 500); }

// Holds one detection of each part, so every active mode has something to show.
ImportAIAnalysis bird() { return analysisWith({subject(), head(), eye()}); }

// The url doubles as the id, and it is what follows "off-" in the request ID of an inactive mode.
ImportMediaItem photo() {
    ImportMediaItem item;
    item.url = "/card/DSC_0042.NEF";
    item.id = item.url;
    item.cacheRevisionKey = "rev-1";
    return item;
}

TEST(ImportEyeCheckThumbnailTest, EyeWindowFollowsTheThumbnailWidth) {
    struct Case {
        double width;
        double window;
    };
    // Eye windows of 100, 170 and 360 pixels for thumbnails 100, 200 and 1200 wide (and 204 for
    // 600 elsewhere), so the window grows with the thumbnail but not in proportion.
    for (const Case c : {Case{100, 100}, Case{200, 170}, Case{1200, 360}}) {
        SCOPED_TRACE(c.width);
        // A wide cell (aspect 3), so the window's height stays inside a tall thumbnail.
        const auto summary = T::quickSummary(Mode::full, bird(), {c.width, 2000}, {300, 100});
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->kind, Kind::eye);
        // cropBox holds fractions of the thumbnail, so multiplying by the thumbnail size gives
        // pixels back.
        EXPECT_NEAR(summary->cropBox.width * c.width, c.window, 1e-9);
        // The height is the window width over the cell aspect 3, but never below 110 pixels: width
        // 100 gives 33.3, raised to 110; width 1200 gives 120.
        EXPECT_NEAR(summary->cropBox.height * 2000, std::max(c.window / 3, 110.0), 1e-9);
    }
}

TEST(ImportEyeCheckThumbnailTest, TallCellsCountAsAspectOneTenthAndTheWindowStaysInTheThumbnail) {
    // Thumbnail 600 wide: window 204 wide; aspect 0.01 counts as 0.1, so 2040 high.
    auto summary = T::quickSummary(Mode::full, bird(), {600, 4000}, {10, 1000});
    ASSERT_TRUE(summary);
    // 204 / 0.1 = 2040 pixels, which fits inside the 4000-pixel-high thumbnail.
    EXPECT_NEAR(summary->cropBox.height * 4000, 2040, 1e-9);
    // A thumbnail only 400 high caps it.
    summary = T::quickSummary(Mode::full, bird(), {600, 400}, {10, 1000});
    ASSERT_TRUE(summary);
    // 2040 pixels is more than 400, so the height fraction is held at the whole thumbnail.
    EXPECT_NEAR(summary->cropBox.height, 1.0, 1e-12);
}

TEST(ImportEyeCheckThumbnailTest, ModesPickTheirPart) {
    const ImportAIPixelSize thumb{600, 400};
    const ImportAIPixelSize target{300, 200};
    struct Case {
        const char* name;
        Mode mode;
        ImportAIAnalysis analysis;
        std::optional<Kind> kind;
        bool estimated = false;
    };
    const std::vector<Case> cases{
        {"subject", Mode::subject, bird(), Kind::subject},
        {"quick with a head", Mode::quick, bird(), Kind::head},
        // Every review pair of an eye has a head: an estimated one when none was detected.
        {"quick with an eye but no detected head", Mode::quick, analysisWith({subject(), eye()}), Kind::head, true},
        {"full", Mode::full, bird(), Kind::eye},
        {"full without an eye", Mode::full, analysisWith({subject(), head()}), std::nullopt},
        {"subject without a subject", Mode::subject, analysisWith({head(), eye()}), std::nullopt},
        {"estimated head", Mode::quick, analysisWith({subject(), head(std::string(estimatedEyeContextSource)), eye()}),
         Kind::head, true},
        {"no detections", Mode::full, analysisWith({}), std::nullopt},
        {"off", Mode::off, bird(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto summary = T::quickSummary(c.mode, c.analysis, thumb, target);
        // A case with no expected kind must yield no summary at all, and the rest of its checks
        // are skipped.
        ASSERT_EQ(summary.has_value(), c.kind.has_value());
        if (!summary) continue;
        EXPECT_EQ(summary->kind, *c.kind);
        EXPECT_EQ(summary->isEstimated, c.estimated);
        if (c.estimated) continue;  // an estimated head may carry no readings
        // Detected parts carry their fixture confidence (0.95, 0.9 or 0.875) and a quality
        // reading.
        ASSERT_TRUE(summary->confidence);
        EXPECT_GT(*summary->confidence, 0.8);
        EXPECT_TRUE(summary->quality);
    }
    // The eye rule answers a head request of a pair without a head.
    ImportAIPartPair eyeOnly;
    eyeOnly.subject = subject();
    eyeOnly.eye = eye();
    // Calls the renderer directly with scale 1.0 and the 204 x 136 eye window a 600 x 400
    // thumbnail gets. The confidence 0.875 is the eye fixture's.
    const auto eyeRule = ImportEyeCheckFullCropRenderer::pairSummary(eyeOnly, Kind::head, thumb, 1.0, {204, 136});
    ASSERT_TRUE(eyeRule);
    EXPECT_EQ(eyeRule->kind, Kind::eye);
    EXPECT_FALSE(eyeRule->isEstimated);
    EXPECT_EQ(eyeRule->confidence, 0.875);
    EXPECT_NEAR(eyeRule->cropBox.width * 600, 204, 1e-9);

    // The subject crop has the cell's aspect in pixels, with its 8 % margin.
    const auto s = T::quickSummary(Mode::subject, bird(), thumb, target);
    ASSERT_TRUE(s);
    // The target is 300 x 200, an aspect of 1.5, and the crop's pixel aspect on the 600 x 400
    // thumbnail matches it.
    EXPECT_NEAR((s->cropBox.width * 600) / (s->cropBox.height * 400), 1.5, 1e-9);
    // The subject's height of 0.4 grows by 8 % on each side: 0.4 * (1 + 2 * 0.08) = 0.464.
    EXPECT_NEAR(s->cropBox.height, 0.4 * 1.16, 1e-9);
}

TEST(ImportEyeCheckThumbnailTest, NothingUsableGivesNoSummary) {
    auto processing = bird();
    processing.status = ImportAIAnalysisStatus::processing;
    auto nanSubject = analysisWith({det(K::subject, detectionBox(nan, 0.3, 0.4, 0.4), 0.95, 200)});
    auto nanEye = analysisWith({subject(), det(K::eye, detectionBox(0.49, nan, 0.02, 0.02), 0.875, 500)});
    struct Case {
        const char* name;
        Mode mode;
        std::optional<ImportAIAnalysis> analysis;
        ImportAIPixelSize thumb;
    };
    const std::vector<Case> cases{
        {"processing", Mode::full, processing, {600, 400}},
        {"no analysis", Mode::full, std::nullopt, {600, 400}},
        {"no thumbnail size", Mode::full, bird(), {0, 0}},
        {"thumbnail size not a number", Mode::full, bird(), {nan, 400}},
        {"subject box not a number", Mode::subject, nanSubject, {600, 400}},
        {"eye box not a number", Mode::full, nanEye, {600, 400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both entry points refuse the same inputs.
        EXPECT_FALSE(T::quickSummary(c.mode, c.analysis, c.thumb, {300, 200}));
        EXPECT_FALSE(T::quickCropRect(c.mode, c.analysis, c.thumb, {300, 200}));
    }
}

TEST(ImportEyeCheckThumbnailTest, QuickCropRectIsTheSummaryBoxInThumbnailPixels) {
    const auto summary = T::quickSummary(Mode::full, bird(), {600, 400}, {300, 200});
    ASSERT_TRUE(summary);
    const auto rect = T::quickCropRect(Mode::full, bird(), {600, 400}, {300, 200});
    ASSERT_TRUE(rect);
    // The rect is exactly the summary box converted with importPixelRect.
    EXPECT_EQ(*rect, summary->cropBox.importPixelRect(600, 400));
    // Eye window 204 x 136 around the eye at (0.5, 0.4); the box is rounded
    // out to whole pixels.
    EXPECT_NEAR(rect->width, 204, 1);
    EXPECT_NEAR(rect->height, 136, 1);
    // The eye's centre is 0.49 + 0.01 = 0.5 across (300 px) and 0.39 + 0.01 = 0.4 down (160 px). A
    // tolerance of one pixel allows for rounding out.
    EXPECT_NEAR(rect->x + rect->width / 2.0, 300, 1);
    EXPECT_NEAR(rect->y + rect->height / 2.0, 160, 1);
}

// Left and top round down, right and bottom round up, and the result is cut at the image. 0.0625 *
// 100 = 6.25 gives 6, and the end at 25 gives a width of 19. A start of 87.5 gives 87, and the end
// at 112.5 is cut to 100, giving 13. A box under a pixel widens to 3 pixels from its origin, only
// as far as the image allows. A negative origin moves to 0 and keeps its size of 50.
TEST(ImportEyeCheckThumbnailTest, PixelRectTable) {
    struct Case {
        const char* name;
        ZuzazadeZidevBox box;
        int w, h;
        ImportPixelRect want;
    };
    // Fractions exact in binary, so the expected pixels are exact.
    const std::vector<Case> cases{
        {"inside", detectionBox(0.25, 0.5, 0.5, 0.25), 400, 200, {100, 100, 200, 50}},
        {"left and top round down, sides up", detectionBox(0.0625, 0.0625, 0.1875, 0.1875), 100, 100, {6, 6, 19, 19}},
        {"touching the right edge is cut", detectionBox(0.875, 0.0, 0.25, 0.5), 100, 100, {87, 0, 13, 50}},
        {"touching the bottom edge is cut", detectionBox(0.0, 0.75, 0.5, 0.5), 100, 100, {0, 75, 50, 25}},
        {"one pixel becomes three", detectionBox(0.5, 0.5, 0.0078125, 0.0078125), 128, 128, {64, 64, 3, 3}},
        {"three pixels only where the image allows", detectionBox(0.9921875, 0.9921875, 0.0078125, 0.0078125), 128, 128,
         {127, 127, 1, 1}},
        {"negative origin is held at 0", detectionBox(-0.25, -0.125, 0.5, 0.5), 100, 100, {0, 0, 50, 50}},
        {"starting at the right edge is empty", detectionBox(1.0, 0.25, 0.125, 0.125), 100, 100, {100, 25, 0, 0}},
        {"starting beyond the right edge is empty", detectionBox(1.25, 0.25, 0.125, 0.125), 100, 100, {100, 25, 0, 0}},
        {"starting beyond the bottom edge is empty", detectionBox(0.25, 2.0, 0.125, 0.125), 100, 100, {25, 100, 0, 0}},
        {"not a number is empty", detectionBox(nan, 0.25, 0.125, 0.125), 100, 100, {}},
        {"infinite size is empty", detectionBox(0.5, 0.5, std::numeric_limits<double>::infinity(), 0.125), 100, 100, {}},
        {"huge size is cut", detectionBox(0.5, 0.5, 1e300, 0.125), 100, 100, {50, 50, 50, 13}},
        {"empty image", detectionBox(0.25, 0.25, 0.125, 0.125), 0, 100, {}},
    };
    // Boxes that are NaN or infinite in size, and images with zero width, give the default rect,
    // while an origin at or past an edge gives zero size at that edge.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rect = c.box.importPixelRect(c.w, c.h);
        EXPECT_EQ(rect, c.want);
        // isEmpty must agree with a zero width in every row.
        EXPECT_EQ(rect.isEmpty(), c.want.width == 0);
    }
}

TEST(ImportEyeCheckThumbnailTest, RequestIDsAreTheRenderersKeysOrOff) {
    const auto item = photo();
    const ImportAIPixelSize target{240, 160};
    // Mode off, an analysis still processing, and no analysis each give "off-" plus the item url.
    EXPECT_EQ(T::fullCropRequestID(item, bird(), Mode::off, target), "off-/card/DSC_0042.NEF");
    auto processing = bird();
    processing.status = ImportAIAnalysisStatus::processing;
    EXPECT_EQ(T::fullCropRequestID(item, processing, Mode::full, target), "off-/card/DSC_0042.NEF");
    EXPECT_EQ(T::fullCropRequestID(item, std::nullopt, Mode::subject, target), "off-/card/DSC_0042.NEF");
    // For each active mode the ID equals the renderer's cache key for that mode's focus kind, with
    // 0 as the last argument.
    for (const Mode mode : {Mode::subject, Mode::quick, Mode::full}) {
        SCOPED_TRACE(toString(mode));
        const auto kind = T::focusKind(mode);
        ASSERT_TRUE(kind);
        const auto key = ImportEyeCheckFullCropRenderer::cacheKey(item, bird(), target, *kind, 0);
        ASSERT_TRUE(key);
        EXPECT_EQ(T::fullCropRequestID(item, bird(), mode, target), *key);
    }
    EXPECT_EQ(T::focusKind(Mode::off), std::nullopt);
    EXPECT_EQ(T::focusKind(Mode::subject), Kind::subject);
    EXPECT_EQ(T::focusKind(Mode::quick), Kind::head);
    EXPECT_EQ(T::focusKind(Mode::full), Kind::eye);
}

TEST(ImportEyeCheckThumbnailTest, FullTargetSizeIsTheCellInPixelsAtLeast96By64) {
    struct Case {
        const char* name;
        ImportAIPixelSize cell;
        double ratio;
        ImportAIPixelSize want;
    };
    // The size is the cell times the ratio, raised to at least 96 x 64. A ratio of NaN or 0 is
    // read as 2. 30 x 20 at ratio 2 gives 60 x 40, which is raised to 96 x 64, and a NaN cell
    // falls straight to the minimum.
    const std::vector<Case> cases{
        {"no screen: twice the points", {120, 80}, 2, {240, 160}},
        {"ratio 1", {120, 80}, 1, {120, 80}},
        {"fractional ratio", {100, 100}, 1.5, {150, 150}},
        {"small cell", {30, 20}, 2, {96, 64}},
        {"ratio not a number counts as 2", {120, 80}, nan, {240, 160}},
        {"ratio 0 counts as 2", {120, 80}, 0, {240, 160}},
        {"cell not a number", {nan, nan}, 2, {96, 64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(T::fullTargetPixelSize(c.cell, c.ratio), c.want);
    }
}

TEST(ImportEyeCheckThumbnailTest, FullTargetSizeFeedsTheRenderersKey) {
    // A 150 x 100 point cell without a screen asks for 300 x 200 pixels; the
    // request id names that size, as the loader's crop will.
    const auto target = T::fullTargetPixelSize({150, 100}, 2);
    const auto id = T::fullCropRequestID(photo(), bird(), Mode::quick, target);
    // 150 x 100 points at ratio 2 give 300 x 200 pixels, and the key ends with the part and that
    // size.
    EXPECT_TRUE(id.ends_with("#Head#300x200")) << id;
    // A huge cell is held to the renderer's largest crop.
    const auto huge = T::fullCropRequestID(photo(), bird(), Mode::full, T::fullTargetPixelSize({2000, 2000}, 2));
    EXPECT_TRUE(huge.ends_with("#Eye#900x600")) << huge;
}

}  // namespace
}  // namespace import_eye_check_thumbnail_test
}  // namespace kelvora
