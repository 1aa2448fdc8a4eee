/*
 * Tests the full-crop renderer and its summaries. They cover the format and normalisation of cache
 * keys, the inputs that yield no key and no crops, and cutting every requested kind from one
 * full-resolution decode. They also cover estimated and missing heads, the separate full-size
 * image cache, minimum crop sizes, RAW previews and a loader driving the real renderer. The
 * fixture writes generated JPEG and RAW files into a photos folder. `equalsRegion` checks crop
 * bytes against an independent decode, so each crop is shown to be an unscaled region of the
 * source.
 */
#include "engine/review/import_eye_check_full_crop_renderer.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "base/main_thread.h"
#include "engine/analysis/import_ai_part_pair.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/imaging/photo_decoder.h"
#include "engine/imaging/raw_preview_test_fixture.h"
#include "engine/review/import_eye_check_full_crop_loader.h"
#include "support/ai_detection_fixtures.h"

namespace kelvora {
namespace import_eye_check_full_crop_renderer_test {
namespace {

using Kind = ImportEyeCheckFocusKind;
using K = ZuzazadeZidevBoxKind;

using test_support::detectionBox;

// Wraps the shared fixture builder, with a default source of "model" and a fixed model id "m".
// Sharpness is optional, and leaving it out gives a "--" score.
ImportAIDetection det(K kind, ZuzazadeZidevBox b, std::optional<double> confidence,
                      std::optional<double> sharpness = std::nullopt, std::string source = "model") {
    return test_support::detection(kind, b, confidence, sharpness, source, "m");
}

// "zz-2" appears as the second field of every key checked below.
ImportAIAnalysis analysisWith(std::vector<ImportAIDetection> detections,
                              ImportAIAnalysisStatus status = ImportAIAnalysisStatus::complete) {
    ImportAIAnalysis a;
    a.status = status;
    a.modelVersion = "zz-2";
    a.detections = std::move(detections);
    return a;
}

// One subject, a detected head and its eye in the middle of the frame.
ImportAIAnalysis birdAnalysis() {
    // The head and eye carry sharpness values, but the subject has none. The eye's confidence of
    // 0.875 shows as "88%" and the subject's 0.95 as "95%".
    return analysisWith({det(K::subject, detectionBox(0.3, 0.3, 0.4, 0.4), 0.95),
                         det(K::head, detectionBox(0.45, 0.35, 0.1, 0.1), 0.9, 300),
                         det(K::eye, detectionBox(0.49, 0.39, 0.02, 0.02), 0.875, 500)});
}

// The same region of an independent decode, in the crop's format.
::testing::AssertionResult equalsRegion(const Image& crop, const Image& full, int x, int y) {
    // The decode is converted to the crop's pixel format so that raw bytes can be compared
    // directly.
    auto source = full.converted(crop.format());
    if (!source) return ::testing::AssertionFailure() << "no conversion";
    // Rejects a region that runs past the source, so memcmp never reads outside it.
    if (x + crop.width() > source->width() || y + crop.height() > source->height())
        return ::testing::AssertionFailure() << "region outside the image";
    // Compares only the visible bytes of each row, because the two images' strides and padding may
    // differ.
    const std::size_t rowBytes = static_cast<std::size_t>(crop.width()) * crop.bytesPerPixel();
    for (int row = 0; row < crop.height(); ++row) {
        if (std::memcmp(crop.row(row), source->row(y + row) + static_cast<std::size_t>(x) * crop.bytesPerPixel(),
                        rowBytes) != 0)
            return ::testing::AssertionFailure() << "row " << row << " differs";
    }
    return ::testing::AssertionSuccess();
}

TEST(ImportEyeCheckSummaryTest, Titles) {
    const struct {
        std::optional<double> quality, confidence;
        bool estimated;
        const char *score, *confidenceTitle;
    } cases[] = {
        {71.5, 0.875, false, "72", "88%"},
        {std::nullopt, std::nullopt, false, "--", "auto"},
        {72.49, 0.9, true, "72", "est."},
        {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), false, "--", "auto"},
    };
    // Scores are rounded (71.5 and 72.49 both give "72"), and a missing or non-finite value gives
    // "--". Confidence is shown as a rounded percentage, "auto" when it is missing or non-finite,
    // and "est." whenever the summary is estimated.
    for (const auto& c : cases) {
        ImportEyeCheckSummary summary;
        summary.quality = c.quality;
        summary.confidence = c.confidence;
        summary.isEstimated = c.estimated;
        EXPECT_EQ(summary.scoreTitle(), c.score);
        EXPECT_EQ(summary.confidenceTitle(), c.confidenceTitle);
    }
    // Parsing is case-sensitive: "Head" matches and "head" does not.
    EXPECT_EQ(fromString<ImportEyeCheckFocusKind>("Head"), ImportEyeCheckFocusKind::head);
    EXPECT_EQ(fromString<ImportEyeCheckFocusKind>("head"), std::nullopt);
}

class ImportEyeCheckFullCropRendererTest : public test::RawPreviewTest {
protected:
    // The URL doubles as the id. The revision key, "rev-1" by default, becomes the first key
    // field.
    ImportMediaItem item(const std::filesystem::path& url, std::string key = "rev-1") {
        ImportMediaItem i;
        i.id = url;
        i.url = url;
        i.cacheRevisionKey = std::move(key);
        return i;
    }
    // A 4000 x 3000 JPEG, made once per test.
    ImportMediaItem bigJpeg() { return item(photo("IMG_0001.JPG", test::makeJpeg(4000, 3000, 7))); }
};

// Keys have the form revision#model#pairID#Kind#WxH. Each side of the size is rounded and clamped
// on its own, to 96 to 900 wide and 64 to 600 high. For example, 10 x 10 becomes 96x64, 240.5 x
// 160.4 becomes 241x160 and 1000 x 50 becomes 900x64, so the aspect ratio is not kept.
TEST_F(ImportEyeCheckFullCropRendererTest, KeysNormaliseTheSizeAndNeedACompleteAnalysisAndAPair) {
    // The file does not exist: a key reads nothing.
    const auto photo = item(photos() / "missing.JPG", "rev-9");
    const auto analysis = birdAnalysis();
    const std::string pairID = reviewPairs(analysis).at(0).id;
    const struct {
        ImportAIPixelSize size;
        const char* suffix;
    } sizes[] = {{{10, 10}, "96x64"}, {{2000, 1000}, "900x600"}, {{240.5, 160.4}, "241x160"}, {{1000, 50}, "900x64"}};
    for (const auto& s : sizes)
        EXPECT_EQ(ImportEyeCheckFullCropRenderer::cacheKey(photo, analysis, s.size, Kind::eye, 0),
                  "rev-9#zz-2#" + pairID + "#Eye#" + s.suffix);
    EXPECT_EQ(ImportEyeCheckFullCropRenderer::cacheKey(photo, analysis, {240, 160}, Kind::head, 0),
              "rev-9#zz-2#" + pairID + "#Head#240x160");

    // Changing only the model version changes the key.
    auto otherModel = analysis;
    otherModel.modelVersion = "zz-3";
    EXPECT_NE(ImportEyeCheckFullCropRenderer::cacheKey(photo, otherModel, {240, 160}, Kind::eye, 0),
              ImportEyeCheckFullCropRenderer::cacheKey(photo, analysis, {240, 160}, Kind::eye, 0));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each case yields neither a key nor crops: no analysis, a status other than complete, a pair
    // index outside the single pair (both -1 and 1), no detections, or a NaN size.
    const struct {
        const char* what;
        std::optional<ImportAIAnalysis> analysis;
        int pairIndex;
        ImportAIPixelSize size;
    } none[] = {
        {"no analysis", std::nullopt, 0, {240, 160}},
        {"degraded", analysisWith(analysis.detections, ImportAIAnalysisStatus::degraded), 0, {240, 160}},
        {"pending", analysisWith(analysis.detections, ImportAIAnalysisStatus::pending), 0, {240, 160}},
        {"retryable", analysisWith(analysis.detections, ImportAIAnalysisStatus::retryableFailure), 0, {240, 160}},
        {"pair -1", analysis, -1, {240, 160}},
        {"pair = count", analysis, 1, {240, 160}},
        {"no pairs", analysisWith({}), 0, {240, 160}},
        {"size not a number", analysis, 0, {nan, 160}},
    };
    // This file exists and decodes, so the empty renders below come from the inputs alone.
    const auto jpeg = item(this->photo("IMG_0002.JPG", test::makeJpeg(400, 300, 2)));
    for (const auto& c : none) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ImportEyeCheckFullCropRenderer::cacheKey(photo, c.analysis, c.size, Kind::eye, c.pairIndex));
        EXPECT_TRUE(ImportEyeCheckFullCropRenderer::render(jpeg, c.analysis, c.size, {Kind::eye, Kind::head},
                                                           c.pairIndex)
                        .empty());
    }
}

TEST_F(ImportEyeCheckFullCropRendererTest, OneRenderCutsEveryKindFromTheFullResolutionImage) {
    const auto photo = bigJpeg();
    const auto analysis = birdAnalysis();
    // One render returns one crop per requested kind, keyed by kind.
    const auto crops = ImportEyeCheckFullCropRenderer::render(photo, analysis, {240.5, 160.4},
                                                              {Kind::subject, Kind::head, Kind::eye}, 0);
    ASSERT_EQ(crops.size(), 3u);
    const auto full = photo_decoder::decodePhotoFile(photo.url);
    ASSERT_TRUE(full);
    // The render has left its decode in the full-size image cache.
    const auto decoded = ImageMemoryCache::fullSizeImages().image(photo.url, 12000);
    ASSERT_TRUE(decoded);

    // The eye: the target size at one image pixel per crop pixel.
    const auto& eye = crops.at(Kind::eye);
    // The eye crop is the normalised 241 x 160 target at one image pixel per crop pixel.
    EXPECT_EQ(eye.image.width(), 241);
    EXPECT_EQ(eye.image.height(), 160);
    EXPECT_EQ(eye.summary.kind, Kind::eye);
    // The eye point is the box centre: 0.49 + 0.01 = 0.5 and 0.39 + 0.01 = 0.4.
    EXPECT_EQ(eye.summary.cropBox, ImportAICropGeometry::eyePreviewBox({0.5, 0.4}, {4000, 3000}, {241, 160}));
    EXPECT_EQ(eye.summary.scoreTitle(), "72");
    EXPECT_EQ(eye.summary.confidenceTitle(), "88%");
    EXPECT_EQ(eye.sourceURL, photo.url);
    // Crop boxes are normalised. Flooring x times 4000 and y times 3000 gives the pixel origin the
    // crop was cut from.
    EXPECT_TRUE(equalsRegion(eye.image, *full, static_cast<int>(std::floor(eye.summary.cropBox.x * 4000)),
                             static_cast<int>(std::floor(eye.summary.cropBox.y * 3000))));

    // Head and subject: padded boxes with the target's pixel aspect, not scaled.
    const double aspect = (241.0 / 160.0) / (4000.0 / 3000.0);
    const auto& head = crops.at(Kind::head);
    EXPECT_EQ(head.summary.kind, Kind::head);
    EXPECT_FALSE(head.summary.isEstimated);
    // Heads are padded by 0.12 and subjects by 0.08.
    EXPECT_EQ(head.summary.cropBox, ImportAICropGeometry::boxFitting(detectionBox(0.45, 0.35, 0.1, 0.1), aspect, 0.12));
    EXPECT_NEAR(head.image.width() / static_cast<double>(head.image.height()), 241.0 / 160.0, 0.02);
    // An unscaled head crop spans more than the target's 241 pixels.
    EXPECT_GT(head.image.width(), 241);
    const auto& subject = crops.at(Kind::subject);
    EXPECT_EQ(subject.summary.cropBox, ImportAICropGeometry::boxFitting(detectionBox(0.3, 0.3, 0.4, 0.4), aspect, 0.08));
    EXPECT_EQ(subject.summary.confidenceTitle(), "95%");
    // The subject has no sharpness, so it has no score.
    EXPECT_EQ(subject.summary.scoreTitle(), "--");
    EXPECT_TRUE(equalsRegion(subject.image, *full, static_cast<int>(std::floor(subject.summary.cropBox.x * 4000)),
                             static_cast<int>(std::floor(subject.summary.cropBox.y * 3000))));

    // Every crop owns its pixels: none points into the cached decode.
    const auto* begin = decoded->data();
    const auto* end = begin + decoded->stride() * decoded->height();
    for (const auto& [kind, crop] : crops) EXPECT_FALSE(crop.image.data() >= begin && crop.image.data() < end);
}

TEST_F(ImportEyeCheckFullCropRendererTest, HeadRequestsAndEdges) {
    const auto photo = bigJpeg();
    // This analysis has only an eye, in the top-left corner, so the renderer estimates the pair's
    // head from the eye.
    const auto eyeOnly = analysisWith({det(K::eye, detectionBox(0.0, 0.0, 0.02, 0.02), 0.6)});
    // A pair whose head is estimated from its eye: the head request shows the
    // estimated head.
    auto crops = ImportEyeCheckFullCropRenderer::render(photo, eyeOnly, {240, 160}, {Kind::head, Kind::eye}, 0);
    ASSERT_EQ(crops.size(), 2u);
    EXPECT_EQ(crops.at(Kind::head).summary.kind, Kind::head);
    EXPECT_TRUE(crops.at(Kind::head).summary.isEstimated);
    EXPECT_EQ(crops.at(Kind::head).summary.confidenceTitle(), "est.");
    // The eye in the top-left corner: the full target size from 0, 0.
    const auto& eye = crops.at(Kind::eye);
    // The box is clamped at the corner, and the crop keeps the full 240 x 160 size.
    EXPECT_EQ(eye.summary.cropBox.x, 0);
    EXPECT_EQ(eye.summary.cropBox.y, 0);
    EXPECT_EQ(eye.image.width(), 240);
    EXPECT_EQ(eye.image.height(), 160);
    EXPECT_EQ(eye.summary.confidenceTitle(), "60%");
    EXPECT_EQ(eye.summary.scoreTitle(), "--");

    // A pair without a head (only a hand-made pair lacks one): the head
    // request is answered by the eye's 1:1 region.
    const auto decoded = ImageMemoryCache::fullSizeImages().loadImage(photo.url, 12000);
    ASSERT_TRUE(decoded);
    const auto eyeDetection = det(K::eye, detectionBox(0.2, 0.2, 0.02, 0.02), 0.7);
    // This pair has neither a subject nor a head, only the eye.
    const ImportAIPartPair headless{"x", std::nullopt, std::nullopt, eyeDetection};
    // The subject request yields nothing, so only the head key is returned, and it holds the eye's
    // summary and box.
    crops = ImportEyeCheckFullCropRenderer::cropsOfPair(*decoded, photo.url, headless, {240, 160},
                                                        {Kind::head, Kind::subject});
    ASSERT_EQ(crops.size(), 1u);
    const auto& answered = crops.at(Kind::head);
    EXPECT_EQ(answered.summary.kind, Kind::eye);
    EXPECT_FALSE(answered.summary.isEstimated);
    EXPECT_EQ(answered.summary.confidenceTitle(), "70%");
    EXPECT_EQ(answered.summary.cropBox,
              ImportAICropGeometry::eyePreviewBox(*eyeDetection.point(), {4000, 3000}, {240, 160}));
    EXPECT_EQ(answered.image.width(), 240);

    // A head pair without an eye has nothing for an eye request.
    const auto headOnly = analysisWith({det(K::head, detectionBox(0.4, 0.4, 0.1, 0.1), 0.9)});
    // An eye request on a pair without an eye returns no crops.
    EXPECT_TRUE(ImportEyeCheckFullCropRenderer::render(photo, headOnly, {240, 160}, {Kind::eye}, 0).empty());
}

TEST_F(ImportEyeCheckFullCropRendererTest, FullSizeImagesHoldRenderDecodesAwayFromTheThumbnails) {
    auto& thumbnails = ImageMemoryCache::shared();
    auto& fullSize = ImageMemoryCache::fullSizeImages();
    // Thumbnails and full-size decodes are separate cache instances with equal byte limits.
    ASSERT_NE(&thumbnails, &fullSize);
    EXPECT_EQ(fullSize.snapshot().limitBytes, thumbnails.snapshot().limitBytes);

    // 100 rail thumbnails in memory, as a scrolled rail leaves them.
    std::vector<std::filesystem::path> thumbs;
    for (int i = 0; i < 100; ++i) {
        thumbs.push_back(photo("T" + std::to_string(i) + ".JPG", test::makeJpeg(48, 32, static_cast<std::uint32_t>(i))));
        ASSERT_TRUE(thumbnails.loadImage(thumbs.back(), 320));
    }
    const auto big = item(photo("BIG.JPG", test::makeJpeg(6000, 4000, 3)));
    const auto analysis = birdAnalysis();
    const auto first = ImportEyeCheckFullCropRenderer::render(big, analysis, {240, 160}, {Kind::eye}, 0);
    ASSERT_EQ(first.size(), 1u);

    // A 6000 x 4000 decode evicted none of the 100 thumbnails and was not stored among them.
    for (const auto& url : thumbs) EXPECT_TRUE(thumbnails.image(url, 320)) << url;
    EXPECT_FALSE(thumbnails.image(big.url, 12000));
    const auto decoded = fullSize.image(big.url, 12000);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 6000);

    // The file now cannot be decoded: a second render still cuts the same
    // crop, so it decoded nothing.
    {
        // Overwrites the photo with bytes that cannot be decoded, so a matching second crop must
        // come from the cached decode.
        std::ofstream out(big.url, std::ios::binary | std::ios::trunc);
        out << "not a jpeg";
    }
    const auto second = ImportEyeCheckFullCropRenderer::render(big, analysis, {240, 160}, {Kind::eye}, 0);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second.at(Kind::eye).summary, first.at(Kind::eye).summary);
    EXPECT_TRUE(equalsRegion(second.at(Kind::eye).image, first.at(Kind::eye).image, 0, 0));
    // Empties the shared full-size cache so later tests cannot reuse this decode.
    fullSize.removeAll();
}

// A zero-size box is cut at 3 x 3 pixels rather than at its fitted size of about 2 x 1.5.
TEST_F(ImportEyeCheckFullCropRendererTest, TinyBoxesAreCutAtLeastThreePixelsWide) {
    // 400 x 300: a zero-size head fits to about 2 x 1.5 pixels.
    const auto shot = item(photo("SMALL.JPG", test::makeJpeg(400, 300, 5)));
    const auto analysis = analysisWith({det(K::head, detectionBox(0.5, 0.5, 0, 0), 0.9)});
    const auto crops = ImportEyeCheckFullCropRenderer::render(shot, analysis, {96, 64}, {Kind::head}, 0);
    ASSERT_EQ(crops.size(), 1u);
    EXPECT_EQ(crops.at(Kind::head).image.width(), 3);
    EXPECT_EQ(crops.at(Kind::head).image.height(), 3);
    EXPECT_EQ(crops.at(Kind::head).summary.confidenceTitle(), "90%");
}

TEST_F(ImportEyeCheckFullCropRendererTest, RawFilesAreCutFromTheirFullPreview) {
    // The RAW file embeds a 1200 x 900 JPEG preview. The crop is cut from that preview, extracted
    // into the cache folder, and the crop's source URL names that extracted file.
    const auto raw = item(nef("DSC_0001.NEF", test::makeJpeg(1200, 900, 4)));
    const auto crops = ImportEyeCheckFullCropRenderer::render(raw, birdAnalysis(), {240, 160}, {Kind::eye}, 0);
    ASSERT_EQ(crops.size(), 1u);
    const auto& eye = crops.at(Kind::eye);
    EXPECT_NE(eye.sourceURL, raw.url);
    EXPECT_EQ(eye.sourceURL.parent_path(), cacheFolder());
    EXPECT_EQ(eye.image.width(), 240);

    // A RAW file without any preview: nothing.
    const auto bare = item(photo("DSC_0002.NEF", test::makeTiffRaw({})));
    EXPECT_TRUE(ImportEyeCheckFullCropRenderer::render(bare, birdAnalysis(), {240, 160}, {Kind::eye}, 0).empty());
}

TEST_F(ImportEyeCheckFullCropRendererTest, ALoaderOnTheRealRendererPublishesTheCrop) {
    ManualExecutor mainThread;
    ScopedMainThreadHook hook(mainThread);
    const auto shot = item(photo("LOADER.JPG", test::makeJpeg(800, 600, 6)));
    // The loader runs with the real renderer and one thread per lane. The crop appears only after
    // the interactive queue is idle and the main thread is drained.
    ImportEyeCheckFullCropLoader::Shared shared(ImportEyeCheckFullCropRenderer::render, 1, 1);
    auto loader = ImportEyeCheckFullCropLoader::create(shared);
    loader->load(shot, birdAnalysis(), {240, 160}, Kind::eye, 0);
    EXPECT_TRUE(loader->isLoading());
    shared.scheduler().interactiveQueue().waitIdle();
    mainThread.runAll();
    ASSERT_TRUE(loader->crop());
    EXPECT_FALSE(loader->isLoading());
    EXPECT_EQ(loader->crop()->image.width(), 240);
    EXPECT_EQ(loader->loadedKey(),
              ImportEyeCheckFullCropRenderer::cacheKey(shot, birdAnalysis(), {240, 160}, Kind::eye, 0));
}

}  // namespace
}  // namespace import_eye_check_full_crop_renderer_test
}  // namespace kelvora
