// The analysis's readings on the pictures the decode hands it: the regions
// of an on-demand full-size picture read exactly as those of the whole
// decode, and the models' crops come from the reduced picture only when it
// holds the model's input size.
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/analysis/import_ai_analyzer.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/identity/native_source_capture.h"
#include "engine/imaging/import_photo_visual_decoder.h"
#include "engine/imaging/imaging_fixtures.h"
#include "engine/imaging/on_demand_picture.h"
#include "engine/modelpacks/zuzazade_zidev_focus_measure.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace analysis_pictures_reading_test {
namespace {

using Measure = ZuzazadeZidevFocusMeasure;

// Textured noise with a sharper patch, so readings differ from place to place.
Image texturedPicture(int w, int h) {
    // The fixed seed 11 makes every call produce the same pixels. Each channel is 90 plus a
    // diagonal ramp (x/7 + y/5) % 60, plus noise below 20 outside the patch and below 90 inside
    // it, so values stay between 90 and 238.
    auto image = Image::allocate(w, h, Image::Format::rgb8);
    std::mt19937 random(11);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The patch lies strictly between one third and one half of each side, which gives it
            // the stronger noise.
            const bool patch = x > w / 3 && x < w / 2 && y > h / 3 && y < h / 2;
            const int base = 90 + (x / 7 + y / 5) % 60;
            for (int c = 0; c < 3; ++c)
                image->mutableRow(y)[x * 3 + c] =
                    static_cast<std::uint8_t>(std::clamp(base + static_cast<int>(random() % (patch ? 90 : 20)), 0, 255));
        }
    return *image;
}

TEST(AnalysisPicturesReadings, RegionsReadAsFromTheWholeDecodeAndModelCropsUseTheReducedPictureWhenItHoldsThem) {
    test::ScopedTempDir dir;
    const auto path = dir / "photo.jpg";
    test::writeBytes(path, test::encodeJpeg(texturedPicture(1600, 1200), {.kind = test::JpegKind::rgb, .quality = 92}));
    // With orientation right, the stored 1600 x 1200 photo becomes 1200 x 1600 upright. Its
    // reduced picture at one eighth is 150 x 200.
    const auto pictures = ImportPhotoVisualDecoder::analysisPictures(path, ImageDisplayOrientation::right, {200, 150});
    const auto whole = ImportPhotoVisualDecoder::analysisImage(path, ImageDisplayOrientation::right);
    ASSERT_TRUE(pictures && whole);
    ASSERT_TRUE(OnDemandPicture::isOnDemand(pictures->full));
    ASSERT_EQ(pictures->whole.width(), 150);  // 1/8 of 1200 x 1600, turned

    // Boxes are normalised: one in the middle, one tiny near the lower left, and one reaching x
    // 0.99 and y 0.6, so every box stays inside the frame.
    const ZuzazadeZidevBox boxes[] = {{0.3, 0.3, 0.25, 0.2}, {0.05, 0.7, 0.02, 0.02}, {0.6, 0.1, 0.39, 0.5}};
    for (const auto& box : boxes) {
        SCOPED_TRACE(testing::Message() << box.x << "," << box.y << " " << box.width << "x" << box.height);
        // Both noise-matching settings must give equal readings, not just the default.
        for (bool matchNoise : {false, true})
            EXPECT_EQ(Measure::focusScore(pictures->full, box, matchNoise), Measure::focusScore(*whole, box, matchNoise));
        // The eye-crop form, centred on the box, must also read the same from both pictures.
        EXPECT_EQ(Measure::focusScore(pictures->full, box.centerPoint(), box, std::nullopt, ZuzazadeZidevEyeCropScale::standard),
                  Measure::focusScore(*whole, box.centerPoint(), box, std::nullopt, ZuzazadeZidevEyeCropScale::standard));
        EXPECT_EQ(ImportAIAnalyzer::cropDetailQualityScore(pictures->full, box),
                  ImportAIAnalyzer::cropDetailQualityScore(*whole, box));
    }
    // Far from all of the photo was decoded at full size for that.
    EXPECT_LT(OnDemandPicture::decodedRowCount(pictures->full), 1200);
    // The whole frame's focus map reads every pixel: it decodes the rest.
    const auto map = Measure::focusMap(pictures->full);
    // The map is compared by value with the one from the whole decode.
    ASSERT_TRUE(map);
    EXPECT_EQ(map, Measure::focusMap(*whole));
    // 1200 is the stored (unturned) height, so once the map has read every pixel the counter has
    // reached every stored row.
    EXPECT_EQ(OnDemandPicture::decodedRowCount(pictures->full), 1200);

    // A small crop for a 299-pixel model comes from the full-size picture,
    // pixel for pixel; one the reduced picture still holds at 299 pixels
    // comes from there.
    const ZuzazadeZidevBox small{0.4, 0.4, 0.2, 0.2};
    // A 0.2 box covers 240 x 320 pixels at full size, but only 30 x 40 in the 150 x 200 reduced
    // picture, which is below 299. The crop must therefore come from the full-size picture.
    const auto cut = Measure::modelCrop(pictures->full, &pictures->whole, small, 299);
    const auto reference = Measure::crop(*whole, small);
    ASSERT_TRUE(cut && reference);
    ASSERT_EQ(cut->width(), reference->width());
    ASSERT_EQ(cut->height(), reference->height());
    // Compared row by row at 3 bytes per pixel, the rgb8 layout of the crop.
    for (int y = 0; y < cut->height(); ++y)
        ASSERT_EQ(std::memcmp(cut->row(y), reference->row(y), static_cast<std::size_t>(cut->width()) * 3), 0);
    // At 120 pixels the reduced picture's 150 x 200 still holds the input size, so the whole-frame
    // crop comes from it. That shows in its width and in it not being on demand.
    const auto fromReduced = Measure::modelCrop(pictures->full, &pictures->whole, ZuzazadeZidevBox(0, 0, 1, 1), 120);
    ASSERT_TRUE(fromReduced);
    EXPECT_EQ(fromReduced->width(), pictures->whole.width());
    EXPECT_FALSE(OnDemandPicture::isOnDemand(*fromReduced));
}

// A registry that only answers observedSource, with a capture of the file.
class ObservingRegistry final : public ImportPhotoIdentityRegistry {
public:
    // Every other query answers empty or unknown, so no identity resolves and only observedSource
    // influences the analysis.
    ImportPhotoIdentityResolution resolveResolution(const ImportPhotoIdentityRequest&) override { return {}; }
    std::optional<ImportPhotoIdentity> resolve(const ImportPhotoIdentityRequest&) override { return std::nullopt; }
    ImportPhotoIdentityStatus status(const std::optional<std::string>&) override { return ImportPhotoIdentityStatus::unknown; }
    ImportPhotoIdentityStatus status(const std::optional<std::string>&, const std::optional<std::string>&) override {
        return ImportPhotoIdentityStatus::unknown;
    }
    ImportPhotoIdentityStatus readOnlyStatus(const std::optional<std::string>&, const std::optional<std::string>&) override {
        return ImportPhotoIdentityStatus::unknown;
    }
    std::optional<ImportPhotoIdentityBindingProof> bindingProof(const ImportPhotoIdentityRequest&,
                                                                const std::optional<std::string>&,
                                                                const std::optional<std::string>&) override {
        return std::nullopt;
    }
    ImportPhotoIdentityStatus validateBindingProof(const ImportPhotoIdentityBindingProof&, const ImportPhotoIdentityRequest&,
                                                   const std::optional<std::string>&,
                                                   const std::optional<std::string>&) override {
        return ImportPhotoIdentityStatus::unknown;
    }
    ImportPhotoIdentityStatus verifyCurrentAssetBinding(const ImportPhotoIdentityRequest&, const std::optional<std::string>&,
                                                        const std::optional<std::string>&) override {
        return ImportPhotoIdentityStatus::unknown;
    }
    // Counts every call. It hands back the stored observation only when the request's URL equals
    // the observation's canonical URL, and null otherwise.
    std::shared_ptr<const NativeSourceObservation> observedSource(const ImportPhotoIdentityRequest& request) override {
        ++asked;
        return observation && request.url == observation->canonicalURL() ? observation : nullptr;
    }
    std::shared_ptr<const NativeSourceObservation> observation;
    int asked = 0;
};

TEST(AnalysisPicturesReadings, TheAnalysisDecodesTheBytesItsIdentityReadInsteadOfTheFile) {
    test::ScopedTempDir dir;
    const auto path = dir / "photo.jpg";
    test::writeBytes(path, test::encodeJpeg(texturedPicture(640, 480), {.kind = test::JpegKind::rgb, .quality = 90}));
    ImportMediaItem item;
    // id and url are both the canonical path, so they match the canonical URL of the capture made
    // from item.url.
    item.id = item.url = std::filesystem::canonical(path);
    item.cacheRevisionKey = "legacy-1";
    ObservingRegistry registry;
    // The capture must hold immutable bytes, or the analyzer would have nothing to decode besides
    // the file.
    registry.observation = captureNativeSourceObservation({item.url, item.cacheRevisionKey, std::nullopt});
    ASSERT_TRUE(registry.observation && registry.observation->immutableBytes());

    int fromFile = 0, fromBytes = 0;
    auto services = ImportAIAnalyzer::defaultServices();
    // The default decoders are copied before the services are overridden; a lambda that called
    // services.decodeUpright would call itself.
    const auto decodeFile = services.decodeUpright;
    const auto decodeBytes = services.decodeUprightBytes;
    services.decodeUpright = [&](const std::filesystem::path& url, ImportPhotoVisualDecoder::WholePictureSides sides) {
        ++fromFile;
        return decodeFile(url, sides);
    };
    services.decodeUprightBytes = [&](const NativeSourceObservation& o, std::shared_ptr<const void> owner,
                                      const std::filesystem::path& url, ImportPhotoVisualDecoder::WholePictureSides sides) {
        ++fromBytes;
        return decodeBytes(o, std::move(owner), url, sides);
    };
    // No models and no cache are given, so the preview decode is the stage whose input source is
    // being checked.
    const auto record = ImportAIAnalyzer::analyzeWithoutCacheIdentity(item, {}, nullptr, services, &registry);
    EXPECT_EQ(registry.asked, 1);
    EXPECT_EQ(fromBytes, 1);
    EXPECT_EQ(fromFile, 0);
    ASSERT_TRUE(record.stageExecutions && !record.stageExecutions->empty());
    EXPECT_FALSE(record.stageExecutions->front().failureKind);  // the preview stage decoded them

    // Without the registry's bytes (another file's observation) the file is read.
    registry.observation = captureNativeSourceObservation({std::filesystem::canonical(path.parent_path()) / "none.jpg",
                                                           "legacy-2", std::nullopt});
    (void)ImportAIAnalyzer::analyzeWithoutCacheIdentity(item, {}, nullptr, services, &registry);
    // Only the file count rises on the second run; the bytes count stays at 1.
    EXPECT_EQ(fromFile, 1);
    EXPECT_EQ(fromBytes, 1);
}

// The whole-photo models sample the full-size pixels (a bilinear pass to
// twice their input): a reduced decode would change what they see and move
// photos near a threshold across it, so the pipeline hands them the photo at
// its full size, from its file and from the identity's bytes alike.
TEST(AnalysisPicturesReadings, TheBirdnessModelSeesThePhotoAtItsFullSize) {
    test::ScopedTempDir dir;
    const auto path = dir / "photo.jpg";
    // 2400 x 1800 is decoded with orientation up, so the reference keeps the stored size.
    const Image picture = texturedPicture(2400, 1800);
    test::writeBytes(path, test::encodeJpeg(picture, {.kind = test::JpegKind::rgb, .quality = 90}));
    ImportMediaItem item;
    item.id = item.url = std::filesystem::canonical(path);
    item.cacheRevisionKey = "legacy-1";
    const auto reference = ImportPhotoVisualDecoder::analysisImage(item.url, ImageDisplayOrientation::up);
    ASSERT_TRUE(reference);

    std::vector<std::pair<int, int>> seen;
    bool samePixels = true;
    auto services = ImportAIAnalyzer::defaultServices();
    // Records the size of every image handed to a model. It forces any on-demand picture to decode
    // fully and compares its pixels with the reference, then returns an engine error after that
    // one call.
    services.classifyWithReceipt = [&](const Image& image, const std::filesystem::path&, const ActiveModelArtifact*,
                                       ImportAIAnalysisStage) -> std::expected<ClassificationResult, ZuzazadeZidevModelRunError> {
        seen.emplace_back(image.width(), image.height());
        // A failed full decode or a size mismatch marks the pixels as different. The row loop
        // stops at the first row that differs.
        if (!OnDemandPicture::ensureAll(image) || image.width() != reference->width() || image.height() != reference->height())
            samePixels = false;
        else
            for (int y = 0; y < image.height() && samePixels; ++y)
                samePixels = std::memcmp(image.row(y), reference->row(y), static_cast<std::size_t>(image.width()) * 3) == 0;
        return std::unexpected(ZuzazadeZidevModelRunError::engine("stopped here"));
    };
    ImportAIAnalyzer::AnalysisModels models;
    // No file is written at this path; it only reaches the stub, which ignores it.
    models.birdness = dir / "birdness.kmodel";
    ObservingRegistry registry;
    registry.observation = captureNativeSourceObservation({item.url, item.cacheRevisionKey, std::nullopt});
    ASSERT_TRUE(registry.observation && registry.observation->immutableBytes());
    (void)ImportAIAnalyzer::analyzeWithoutCacheIdentity(item, models, nullptr, services, &registry);  // the bytes
    (void)ImportAIAnalyzer::analyzeWithoutCacheIdentity(item, models, nullptr, services);             // the file
    // One model call per run: the first run reads the identity's bytes, the second reads the file.
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& [w, h] : seen) {
        EXPECT_EQ(w, 2400);
        EXPECT_EQ(h, 1800);
    }
    EXPECT_TRUE(samePixels);
}

}  // namespace
}  // namespace analysis_pictures_reading_test
}  // namespace kelvora
