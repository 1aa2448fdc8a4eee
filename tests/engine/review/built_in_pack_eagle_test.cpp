// The built-in pack over a real bird photo: the per-photo pipeline with the
// shipped models (the subject network, then the classical head and eye
// estimators) gives a complete analysis, and the eye-check crop of its
// estimated head is marked as an estimate. Skips when tools/fetch-builtin-models has not
// written the pack or fetched the photo.

#include <algorithm>

#include <gtest/gtest.h>

#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/analysis/import_ai_part_pair.h"
#include "engine/imaging/import_photo_visual_decoder.h"
#include "engine/modelpacks/confidence_calibration.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"
#include "engine/modelpacks/model_runtime_fixtures.h"
#include "engine/review/import_eye_check_full_crop_renderer.h"
#include "support/fake_identity_registry.h"

namespace kelvora {
namespace built_in_pack_eagle_test {
namespace {

namespace fs = std::filesystem;

class BuiltInPackEagle : public test::ModelRuntimeTest {};

TEST_F(BuiltInPackEagle, IsCompleteWithAnEstimatedHeadAndItsCropSaysSo) {
    const fs::path root = test::builtInModelRoot();
    if (!test::builtInPackPresent())
        GTEST_SKIP() << "the built-in pack is not there; tools/fetch-builtin-models writes it";
    const auto photo = test::eagleTestPhoto();
    if (!photo) GTEST_SKIP() << "eagle.jpg is not in the setup cache; tools/fetch-builtin-models fetches it";
    auto pack = ZuzazadeZidevModelRegistry{root}.resolveActiveModelPack();
    ASSERT_TRUE(pack) << pack.error().description();

    ImportMediaItem item;
    item.id = item.url = *photo;
    test::FakeIdentityRegistry registry;
    const ImportAIAnalysis analysis = ImportAIAnalyzer::analyze(item, *pack, registry);

    EXPECT_EQ(analysis.status, ImportAIAnalysisStatus::complete) << analysis.errorMessage.value_or("");
    // The eye estimates are calibrated as the share of real eyes at their
    // score. tools/fit-calibration holds that map under the eye floor 0.35
    // (its ceiling) until the whole chain meets the eye gates with it; once
    // it does, the eagle's eye is eye evidence, else never.
    const auto eyeMetadata = ZuzazadeZidevCoreMLPredictor::compiledMetadata(pack->eye ? pack->eye->url : fs::path{});
    ASSERT_TRUE(eyeMetadata);
    const auto calibrations = confidenceCalibrations(*eyeMetadata, {"eye"});
    ASSERT_TRUE(calibrations && calibrations->contains("eye"));
    const bool estimatesCount = calibrations->at("eye").apply(1.0, ConfidenceContext{1.0, 1.0, 1.0}) >= 0.35;
    bool estimatedHead = false;
    double eye = 0;
    for (const auto& detection : analysis.detections) {
        if (detection.kind == ZuzazadeZidevBoxKind::head && detection.source == "estimated-eye-context")
            estimatedHead = true;
        if (detection.kind == ZuzazadeZidevBoxKind::eye) eye = std::max(eye, detection.confidence.value_or(0));
    }
    EXPECT_TRUE(estimatedHead);
    if (estimatesCount) {
        EXPECT_GE(eye, 0.35);
        EXPECT_TRUE(analysis.scores.eyeVisible);
    } else {
        EXPECT_LT(eye, 0.35);
        EXPECT_FALSE(analysis.scores.eyeVisible);
    }

    // The head crop is cut from the pair the estimated head forms (with its
    // eye when one is given), marked as an estimate either way.
    ImportAIPartPair pair;
    for (const auto& detection : analysis.detections) {
        if (detection.kind == ZuzazadeZidevBoxKind::head && !pair.head) pair.head = detection;
        if (detection.kind == ZuzazadeZidevBoxKind::eye && !pair.eye) pair.eye = detection;
    }
    auto decoded = ImportPhotoVisualDecoder::rawImage(*photo);
    ASSERT_TRUE(decoded) << decoded.error().description();
    const auto crops = ImportEyeCheckFullCropRenderer::cropsOfPair(*decoded, *photo, pair, ImportAIPixelSize{300, 300},
                                                                   {ImportEyeCheckFocusKind::head});
    const auto head = crops.find(ImportEyeCheckFocusKind::head);
    ASSERT_NE(head, crops.end());
    EXPECT_TRUE(head->second.summary.isEstimated);
    EXPECT_EQ(head->second.summary.confidenceTitle(), "est.");
}

}  // namespace
}  // namespace built_in_pack_eagle_test
}  // namespace kelvora
