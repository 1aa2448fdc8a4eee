// The built-in pack, when tools/fetch-builtin-models has written it, and the
// test photo it fetched into the setup cache. Without them the tests skip.
// An out-of-date pack (two targets, from before head and eye were shipped) is
// refreshed by running the tool again.

#include <gtest/gtest.h>

#include "engine/imaging/import_photo_visual_decoder.h"
#include "model_runtime_fixtures.h"

namespace kelvora {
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
    // "likely non-bird" (not_bird at least 0.6) with a low bird probability.
    auto fixture = P::activationSmokeFixture();
    auto flat = P::classifyWithReceipt(*fixture, pack->birdness.url, &pack->birdness, ImportAIAnalysisStage::birdness);
    ASSERT_TRUE(flat) << flat.error().description();
    ASSERT_EQ(flat->classifications.size(), 2u);
    EXPECT_EQ(flat->classifications[0].label, "not_bird");
    EXPECT_GE(flat->classifications[0].confidence, 0.6);
    EXPECT_LT(flat->classifications[1].confidence, 0.2);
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

}  // namespace
}  // namespace kelvora
