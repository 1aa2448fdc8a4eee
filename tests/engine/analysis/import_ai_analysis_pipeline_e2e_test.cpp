// The pipeline through the real services: a generated JPEG, the generated
// test model pack resolved by the real registry, OpenCV dnn, the auto-labeler,
// the shared photo decoder, the orientation registry and the hand-over store.

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/imaging/image_orientation_registry.h"
#include "engine/imaging/jpeg_encoder.h"
#include "engine/modelpacks/model_runtime_fixtures.h"
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"
#include "support/fake_identity_registry.h"
#include "support/model_pack_release.h"

namespace kelvora {
namespace import_ai_analysis_pipeline_e2e_test {
namespace {

namespace fs = std::filesystem;
namespace A = ImportAIAnalyzer;
using Stage = ImportAIAnalysisStage;

// Red with darker vertical stripes: the generated classifier reads it as a
// bird, and the stripes give the focus readings some detail.
Image stripedRed(int width, int height) {
    // Each rgb8 row holds three bytes per pixel, written in the order red, green, blue.
    auto image = Image::allocate(width, height, Image::Format::rgb8);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image->mutableRow(y);
        for (int x = 0; x < width; ++x) {
            // The stripes are four pixels wide, starting dark. For x = 5, 5 / 4 = 1, which is odd,
            // so the pixel is bright (250, 40, 20). Pixels 0 to 3 are dark (150, 10, 20).
            const bool dark = (x / 4) % 2 == 0;
            row[3 * x] = dark ? 150 : 250;
            row[3 * x + 1] = dark ? 10 : 40;
            row[3 * x + 2] = 20;
        }
    }
    return *image;
}

// Binary mode writes the bytes unchanged, so the encoded JPEG reaches disk as produced and no
// newline translation occurs.
void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Each test gets three things from this fixture: a four-model release laid out under the base's
// tmp directory, the pack resolved from it, and the striped photo on disk. Tests analyse the
// item() built from these, plus a fake identity registry.
class AnalysisPipelineEndToEnd : public test::ModelRuntimeTest {
protected:
    void SetUp() override {
        // The base setup runs first, so tmp and model() are ready before the release is laid out.
        test::ModelRuntimeTest::SetUp();
        const fs::path root = tmp / "model-root";
        // The keys name the stages that the first test expects, in the same order after preview.
        test::layOutBuiltInRelease(root, {{"birdness", model("birdness.kmodel")},
                                          {"subject", model("subject.kmodel")},
                                          {"head", model("head.kmodel")},
                                          {"eye", model("eye.kmodel")}});
        auto resolved = ZuzazadeZidevModelRegistry{root}.resolveActiveModelPack();
        // A fatal assertion in SetUp stops the test body from running, so no test proceeds with an
        // empty pack.
        ASSERT_TRUE(resolved) << resolved.error().description();
        pack = *resolved;

        photo = tmp / "IMG_0001.JPG";
        // The frame is 480 by 360 at JPEG quality 92. The orientation test relies on these sizes,
        // expecting 360 by 480 once the image is turned to the right.
        const auto jpeg = encodeJPEG(stripedRed(480, 360), 92);
        ASSERT_TRUE(jpeg);
        writeBytes(photo, *jpeg);
    }

    // Every field of the item describes the same photo. Its id and url are both the photo path,
    // and its identity is verified under the canonical algorithm version. The revision key, photo
    // ID and SHA-256 are fixed strings built from repeated characters.
    ImportMediaItem item() const {
        ImportMediaItem item;
        // A test that needs a different file overwrites both id and url together.
        item.id = item.url = photo;
        item.cacheRevisionKey = "cache-revision-v2:1:" + std::string(64, 'e');
        item.stablePhotoID = "qv-photo-v3:" + std::string(64, '1') + ":" + std::string(64, '2') + ":" +
                             std::string(64, '3');
        item.identityStatus = ImportPhotoIdentityStatus::verified;
        item.identityAlgorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
        item.assetSHA256 = std::string(64, 'c');
        return item;
    }

    ActiveModelPack pack;
    fs::path photo;
    test::FakeIdentityRegistry registry;
};

TEST_F(AnalysisPipelineEndToEnd, GeneratedJPEGThroughTheGeneratedPack) {
    const auto a = A::analyze(item(), pack, registry);

    ASSERT_TRUE(a.stageExecutions);
    const auto& executions = *a.stageExecutions;
    std::vector<Stage> stages;
    for (const auto& e : executions) stages.push_back(e.stage);
    // The preview stage comes first and the four model stages follow. The loop below starts at
    // index 1 so that it checks only the model stages.
    ASSERT_EQ(stages, (std::vector{Stage::preview, Stage::birdness, Stage::subject, Stage::head, Stage::eye}));

    // Every model stage ran the pack's own artifact and says so.
    for (std::size_t i = 1; i < executions.size(); ++i) {
        const auto& e = executions[i];
        SCOPED_TRACE(std::string(toString(e.stage)));
        // The artifact is looked up by the stage's string name, the same key used when the release
        // was laid out.
        const ActiveModelArtifact* artifact = pack.artifact(toString(e.stage));
        ASSERT_NE(artifact, nullptr);
        EXPECT_EQ(e.expectedModelURL, artifact->url.string());
        EXPECT_EQ(e.executedModelURL, artifact->url.string());
        EXPECT_EQ(e.expectedArtifactSHA256, artifact->sha256);
        EXPECT_EQ(e.executedArtifactSHA256, artifact->sha256);
        EXPECT_FALSE(e.failureKind) << e.detail.value_or("");
        EXPECT_NE(e.fallbackKind, ImportAIStageFallbackKind::cpuCompute);
        // The receipt must agree with both the expected URL and SHA-256 checked above.
        EXPECT_TRUE(e.receiptMatchesExpectedArtifact());
    }
    // An empty preview detail means the file was decoded directly. Compare this with the handover
    // test, where the detail reports reuse.
    EXPECT_EQ(executions[0].detail, "");
    EXPECT_EQ(executions[1].executedModelVersion, "test-birdness-1");

    ASSERT_TRUE(a.birdClassification);
    EXPECT_EQ(a.birdClassification->label, "bird");
    EXPECT_EQ(a.birdClassification->source, "coreml");
    EXPECT_EQ(a.analyzedImagePath, photo.string());
    // The version is built from the release and generation, then each model's version in stage
    // order, then three fixed pipeline tags.
    EXPECT_EQ(a.modelVersion, "release:" + pack.releaseID + "+generation:" + pack.generationID +
                                  "+test-birdness-1+test-subject-1+test-head-1+test-eye-1+"
                                  "import-ai-v25-frontal-eye-pair+"
                                  "raw-full-v3-provenance+display-orientation-v1");
    EXPECT_FALSE(a.detections.empty());
    EXPECT_TRUE(a.scores.subjectSharpness);
    EXPECT_TRUE(a.scores.technicalScore);
    EXPECT_EQ(a.status, ImportAIAnalysisStatus::complete)
        << a.errorMessage.value_or("");
    // The whole frame's focus map, for the burst ranking, read on the photo itself.
    ASSERT_TRUE(a.focusMap);
    EXPECT_EQ(a.focusMap->columns, 24);
    ASSERT_TRUE(a.cacheIdentity);
    EXPECT_EQ(a.cacheIdentity->generationID, pack.generationID);
    EXPECT_EQ(a.attemptCount, 1);

    // The round trip must give back an equal analysis, so every field checked above has to survive
    // encoding.
    const auto encoded = a.encoded();
    ASSERT_TRUE(encoded);
    const auto decoded = ImportAIAnalysis::decode(*encoded);
    ASSERT_TRUE(decoded) << decoded.error().description();
    EXPECT_EQ(*decoded, a);
}

// On a machine without an OpenCL device every compute-unit setting runs on
// the CPU as the machine's only target: the analysis is complete, not a
// degraded CPU fallback redone every five minutes. A real failed attempt on a
// device still marks the fallback.
TEST_F(AnalysisPipelineEndToEnd, ComputeUnitsWithoutAnOpenCLDevice) {
    using Units = ZuzazadeZidevCoreMLComputeUnits;
    // Each case pairs a compute-unit setting, and whether the device refuses models, with the
    // expected status.
    struct Case {
        Units units;
        bool deviceRefusesModels;
        ImportAIAnalysisStatus status;
    } cases[] = {
        {Units::all, false, ImportAIAnalysisStatus::complete},
        {Units::cpuAndGPU, false, ImportAIAnalysisStatus::complete},
        {Units::cpuAndNeuralEngine, false, ImportAIAnalysisStatus::complete},
        {Units::cpuOnly, false, ImportAIAnalysisStatus::complete},
        {Units::all, true, ImportAIAnalysisStatus::degraded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(toString(c.units)) + (c.deviceRefusesModels ? ", a device that fails" : ""));
        // The probe returns the case's refusal flag. It therefore reports an OpenCL device only in
        // the failing case, and the first four cases run with the CPU as the only target.
        ZuzazadeZidevCoreMLPredictor::setOpenCLProbe([&] { return c.deviceRefusesModels; });
        // A load failure is injected only when the device refuses, and is cleared otherwise so
        // that it cannot leak into the next case.
        ZuzazadeZidevCoreMLPredictor::setOpenCLLoadFailureForTesting(
            c.deviceRefusesModels ? std::optional<std::string>("The device refused the model.") : std::nullopt);
        ZuzazadeZidevCoreMLPredictor::useComputeUnits(c.units);
        // Clearing the cache keeps predictors loaded under the previous case's settings from being
        // reused.
        ZuzazadeZidevCoreMLPredictor::clearCache();
        const auto a = A::analyze(item(), pack, registry);
        EXPECT_EQ(a.status, c.status) << a.errorMessage.value_or("");
        ASSERT_TRUE(a.stageExecutions);
        const bool anyCPUFallback =
            std::ranges::any_of(*a.stageExecutions, [](const ImportAIStageExecution& e) {
                return e.fallbackKind == ImportAIStageFallbackKind::cpuCompute;
            });
        EXPECT_EQ(anyCPUFallback, c.deviceRefusesModels);
        // Only a real device failure schedules a retry. A CPU-only machine's complete result gets
        // none.
        if (c.deviceRefusesModels)
            EXPECT_TRUE(a.retryAfter);  // analysed again after its delay
    }
}

TEST_F(AnalysisPipelineEndToEnd, PackWithoutHeadAndEyeModelsIsKeptLikeAComplete) {
    // The built-in pack's shape: birdness and subject only.
    const fs::path root = tmp / "two-model-root";
    test::layOutBuiltInRelease(root, {{"birdness", model("birdness.kmodel")}, {"subject", model("subject.kmodel")}});
    auto twoModels = ZuzazadeZidevModelRegistry{root}.resolveActiveModelPack();
    ASSERT_TRUE(twoModels) << twoModels.error().description();
    // With no head model, the pack keeps only birdness and subject.
    ASSERT_FALSE(twoModels->head);

    const auto a = A::analyze(item(), *twoModels, registry);
    std::vector<Stage> stages;
    for (const auto& e : *a.stageExecutions) stages.push_back(e.stage);
    // Head is left out of the stages entirely, while eye still runs and records the missing model
    // as its failure.
    EXPECT_EQ(stages, (std::vector{Stage::preview, Stage::birdness, Stage::subject, Stage::eye}));
    EXPECT_EQ(a.stageExecutions->back().failureKind, ImportAIStageFailureKind::missingModel);
    EXPECT_EQ(a.status, ImportAIAnalysisStatus::degraded);
    EXPECT_EQ(a.errorMessage, "Eye model is missing.");
    // The version drops the head and eye model tags but keeps the three pipeline tags.
    EXPECT_EQ(a.modelVersion, "release:" + twoModels->releaseID + "+generation:" + twoModels->generationID +
                                  "+test-birdness-1+test-subject-1+import-ai-v25-frontal-eye-pair+"
                                  "raw-full-v3-provenance+display-orientation-v1");
    // Analysing again cannot change it while the pack stays: no retry time.
    EXPECT_EQ(a.attemptCount, 1);
    // Neither a retry time nor an expiry is set, so this degraded result is kept as long as the
    // pack stays the same.
    EXPECT_FALSE(a.retryAfter);
    EXPECT_FALSE(a.expiresAt);
}

TEST_F(AnalysisPipelineEndToEnd, HandedOverDecodeIsTakenInsteadOfDecodingAgain) {
    // The handover store is a shared instance, so a published image stays there until an analysis
    // takes it.
    auto& handoff = ImportPhotoDecodedVisualHandoff::shared();
    // The image is published under the photo's path. The returned token holds it until it is
    // consumed.
    const auto token = handoff.publish(stripedRed(480, 360), photo);
    ASSERT_TRUE(token);
    ASSERT_TRUE(token->image());

    const auto a = A::analyze(item(), pack, registry, token);
    ASSERT_TRUE(a.stageExecutions);
    // Reuse of the handed-over decode is reported in the preview stage's detail.
    EXPECT_EQ(a.stageExecutions->at(0).detail, "identity_decoded_visual_reused=true");
    EXPECT_FALSE(token->image());  // consumed

    // A second analysis finds nothing handed over and decodes the file.
    const auto again = A::analyze(item(), pack, registry, token);
    EXPECT_EQ(again.stageExecutions->at(0).detail, "");
}

TEST_F(AnalysisPipelineEndToEnd, UnreadableFileEndsInARetryableFailure) {
    const fs::path broken = tmp / "broken.jpg";
    // These bytes exist on disk but are not an image, so opening succeeds and decoding fails.
    writeBytes(broken, "not a photo");
    auto it = item();
    it.id = it.url = broken;
    const auto a = A::analyze(it, pack, registry);
    EXPECT_EQ(a.status, ImportAIAnalysisStatus::retryableFailure);
    EXPECT_EQ(a.errorMessage, "Could not open the analysis image.");
    ASSERT_EQ(a.stageExecutions->size(), 1u);
    // The stage detail names the file path, while the analysis message stays generic.
    EXPECT_EQ(a.stageExecutions->at(0).detail, "Could not read image for Core ML: " + broken.string());
    // The same bytes will not decode next time either: kept until the file changes.
    EXPECT_EQ(a.stageExecutions->at(0).failureKind, ImportAIStageFailureKind::unreadableImage);
    EXPECT_EQ(a.attemptCount, 1);
    EXPECT_FALSE(a.retryAfter);

    // A file that cannot be read at all is tried again after 5 s.
    it.id = it.url = tmp / "gone.jpg";
    // Here the path does not exist at all, which counts as transient I/O.
    const auto gone = A::analyze(it, pack, registry);
    EXPECT_EQ(gone.status, ImportAIAnalysisStatus::retryableFailure);
    ASSERT_EQ(gone.stageExecutions->size(), 1u);
    EXPECT_EQ(gone.stageExecutions->at(0).failureKind, ImportAIStageFailureKind::transientIO);
    ASSERT_TRUE(gone.retryAfter && gone.processedAt);
    // The retry delay is measured from processedAt, with a tolerance of one second.
    EXPECT_NEAR(gone.retryAfter->secondsSince(*gone.processedAt), 5, 1);
}

TEST_F(AnalysisPipelineEndToEnd, DefaultDecodeTurnsTheImageByItsRegisteredOrientation) {
    // The orientation is registered for the photo's path in the shared registry, and the default
    // decode looks it up there.
    ImageOrientationRegistry::shared().registerOrientation(ImageDisplayOrientation::right, photo);
    const auto upright = A::defaultServices().decodeUpright(photo, {});
    ASSERT_TRUE(upright);
    // Turning the image right swaps the stored 480 by 360 frame to 360 by 480.
    EXPECT_EQ(upright->full.width(), 360);
    EXPECT_EQ(upright->full.height(), 480);
    // Registering up returns the image to its stored shape and restores the shared registry for
    // later tests.
    ImageOrientationRegistry::shared().registerOrientation(ImageDisplayOrientation::up, photo);
    const auto asStored = A::defaultServices().decodeUpright(photo, {});
    ASSERT_TRUE(asStored);
    EXPECT_EQ(asStored->full.width(), 480);
}

}  // namespace
}  // namespace import_ai_analysis_pipeline_e2e_test
}  // namespace kelvora
