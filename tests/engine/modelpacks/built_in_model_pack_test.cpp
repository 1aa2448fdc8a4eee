// The built-in pack, when tools/fetch-builtin-models has written it, and the
// test photo it fetched into the setup cache. Without them the tests skip.
// An out-of-date pack (two targets, from before head and eye were shipped) is
// refreshed by running the tool again.

#include <gtest/gtest.h>

#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/imaging/import_photo_visual_decoder.h"
#include "model_runtime_fixtures.h"

namespace kelvora {
namespace built_in_model_pack_test {
namespace {

namespace fs = std::filesystem;
using P = ZuzazadeZidevCoreMLPredictor;

using test::builtInModelRoot;

class BuiltInModelPack : public test::ModelRuntimeTest {
protected:
    std::optional<ActiveModelPack> pack;

    void SetUp() override {
        test::ModelRuntimeTest::SetUp();
        if (!test::builtInPackPresent())
            GTEST_SKIP() << "the built-in pack is not there; tools/fetch-builtin-models writes it";
        auto resolved = ZuzazadeZidevModelRegistry{builtInModelRoot()}.resolveActiveModelPack();
        ASSERT_TRUE(resolved) << resolved.error().description();
        pack = *resolved;
    }
};

TEST_F(BuiltInModelPack, ResolvesWithFourArtifactsAndPassesTheSmokeTest) {
    EXPECT_EQ(pack->origin, ActiveModelPackOrigin::bundled);
    ASSERT_TRUE(pack->head);
    ASSERT_TRUE(pack->eye);
    EXPECT_EQ(pack->manifest.targets, (std::vector<std::string>{"birdness", "subject", "head", "eye"}));
    // Head and eye are the classical detectors whose accuracy the bird-parts
    // test measures, byte for byte.
    const fs::path classical = fs::path(KELVORA_SOURCE_DIR) / "tools" / "classical-models";
    EXPECT_EQ(pack->head->sha256, *ZuzazadeZidevModelRegistry::artifactSHA256(classical / "head.kmodel"));
    EXPECT_EQ(pack->eye->sha256, *ZuzazadeZidevModelRegistry::artifactSHA256(classical / "eye.kmodel"));
    auto smoke = P::strictlyLoadAndSmokeModels(*pack);
    EXPECT_TRUE(smoke) << smoke.error().description();

    // The flat smoke fixture is no bird: through the pack's calibration it is
    // "likely non-bird": not_bird at least 0.6 and at least 0.15 above bird.
    auto fixture = P::activationSmokeFixture();
    auto flat = P::classifyWithReceipt(*fixture, pack->birdness.url, &pack->birdness, ImportAIAnalysisStage::birdness);
    ASSERT_TRUE(flat) << flat.error().description();
    ASSERT_EQ(flat->classifications.size(), 2u);
    EXPECT_EQ(flat->classifications[0].label, "not_bird");
    EXPECT_GE(flat->classifications[0].confidence, 0.6);
    EXPECT_LE(flat->classifications[1].confidence, flat->classifications[0].confidence - 0.15);
}

TEST_F(BuiltInModelPack, FindsTheEagle) {
    auto photo = test::eagleTestPhoto();
    if (!photo) GTEST_SKIP() << "eagle.jpg is not in the setup cache; tools/fetch-builtin-models fetches it";
    auto image = ImportPhotoVisualDecoder::rawImage(*photo);
    ASSERT_TRUE(image) << image.error().description();

    auto classified = P::classifyWithReceipt(*image, pack->birdness.url, &pack->birdness, ImportAIAnalysisStage::birdness);
    ASSERT_TRUE(classified) << classified.error().description();
    double bird = 0;
    for (const auto& c : classified->classifications)
        if (c.label == "bird") bird = c.confidence;
    EXPECT_GE(bird, 0.5);

    auto found = P::predictWithReceipt(*image, pack->subject.url, std::set{ZuzazadeZidevBoxKind::subject},
                                       &pack->subject, ImportAIAnalysisStage::subject);
    ASSERT_TRUE(found) << found.error().description();
    ASSERT_FALSE(found->suggestions.empty());
    const auto& best = found->suggestions.front().box;
    EXPECT_LE(best.x, 0.47);
    EXPECT_GE(best.x + best.width, 0.47);
    EXPECT_LE(best.y, 0.49);
    EXPECT_GE(best.y + best.height, 0.49);
}

TEST_F(BuiltInModelPack, BirdnessAndSubjectShareOneForwardPassPerPhoto) {
    auto photo = test::eagleTestPhoto();
    if (!photo) GTEST_SKIP() << "eagle.jpg is not in the setup cache; tools/fetch-builtin-models fetches it";
    // The two artifacts hold one network, each with its own metadata.
    EXPECT_NE(pack->birdness.sha256, pack->subject.sha256);
    EXPECT_EQ(test::readFile(pack->birdness.url / "model.onnx"), test::readFile(pack->subject.url / "model.onnx"));

    ImportMediaItem item;
    item.url = item.id = *photo;
    const auto models = ImportAIAnalyzer::AnalysisModels::of(*pack);
    (void)ImportAIAnalyzer::analyzeWithoutCacheIdentity(item, models);  // loads the models
    const auto before = P::networkForwardPassCount();
    const auto analysis = ImportAIAnalyzer::analyzeWithoutCacheIdentity(item, models);
    EXPECT_EQ(P::networkForwardPassCount() - before, 1u);

    // Both stages ran and were checked against their own artifacts.
    EXPECT_EQ(analysis.status, ImportAIAnalysisStatus::complete);
    ASSERT_TRUE(analysis.birdClassification);
    EXPECT_GE(analysis.birdClassification->birdConfidence.value_or(0), 0.5);
    ASSERT_TRUE(analysis.stageExecutions);
    int checked = 0;
    for (const auto& e : *analysis.stageExecutions) {
        if (e.stage != ImportAIAnalysisStage::birdness && e.stage != ImportAIAnalysisStage::subject) continue;
        EXPECT_TRUE(e.receiptMatchesExpectedArtifact()) << toString(e.stage);
        EXPECT_TRUE(e.executedModelVersion) << toString(e.stage);
        ++checked;
    }
    EXPECT_EQ(checked, 2);
    EXPECT_TRUE(std::ranges::any_of(analysis.detections,
                                    [](const auto& d) { return d.kind == ZuzazadeZidevBoxKind::subject; }));

    // The same results as two separate passes.
    const auto separate = [&] {
        auto image = ImportPhotoVisualDecoder::analysisImage(*photo, ImageDisplayOrientation::up);
        EXPECT_TRUE(image);
        return P::classifyWithReceipt(*image, pack->birdness.url);
    }();
    ASSERT_TRUE(separate);
    for (const auto& c : separate->classifications) {
        if (c.label == "bird") {
            EXPECT_DOUBLE_EQ(*analysis.birdClassification->birdConfidence, c.confidence);
        }
    }
}

}  // namespace
}  // namespace built_in_model_pack_test
}  // namespace kelvora
