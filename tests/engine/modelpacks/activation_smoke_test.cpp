/*
 * Checks the activation smoke run: `P::strictlyLoadAndSmokeModels` loads every artifact of a pack,
 * checks each one against its stage and runs it on a fixed flat-colour fixture image. It stops at
 * the first failure with a typed Core ML error. The fixture class builds a fresh four-stage pack
 * from its model folder on each call, so a test may alter that pack freely. Loaded models are
 * cached between runs, so a test that edits model files must clear the cache and restore the
 * committed files before each run.
 */
#include <gtest/gtest.h>

#include "model_runtime_fixtures.h"
#include "support/model_pack_release.h"

namespace kelvora {
namespace activation_smoke_test {
namespace {

namespace fs = std::filesystem;
using P = ZuzazadeZidevCoreMLPredictor;
using Case = ZuzazadeZidevCoreMLError::Case;

class ActivationSmoke : public test::ModelRuntimeTest {
protected:
    // Each call returns a new pack naming all four stages, taken from the fixture's current model
    // folder. Changes a row makes to one pack never reach the next row.
    ActiveModelPack pack() const {
        ActiveModelPack p;
        p.birdness = test::artifactOf("birdness", model("birdness.kmodel"));
        p.subject = test::artifactOf("subject", model("subject.kmodel"));
        p.head = test::artifactOf("head", model("head.kmodel"));
        p.eye = test::artifactOf("eye", model("eye.kmodel"));
        return p;
    }
};

TEST_F(ActivationSmoke, FixtureIsTheFlatColour) {
    auto fixture = P::activationSmokeFixture();
    ASSERT_TRUE(fixture);
    EXPECT_EQ(fixture->width(), 299);
    EXPECT_EQ(fixture->height(), 299);
    EXPECT_EQ(fixture->format(), Image::Format::rgba8Premultiplied);
    // The image is 299 pixels square, so 298 is the last row and the last column. Each pixel takes
    // 4 bytes, which puts the last pixel at byte offset 4 * 298 in that row. With alpha 255, the
    // premultiplied bytes equal the plain colour.
    const std::uint8_t* corner = fixture->row(298) + 4 * 298;
    EXPECT_EQ((std::vector<int>{corner[0], corner[1], corner[2], corner[3]}), (std::vector<int>{107, 117, 97, 255}));
}

TEST_F(ActivationSmoke, GeneratedPackResolvedByTheRegistryPassesAndTheSecondRunLoadsNothing) {
    // The registry's pack is what activation hands to the smoke test.
    const fs::path root = tmp / "root";
    test::layOutBuiltInRelease(root, {{"birdness", model("birdness.kmodel")},
                                      {"subject", model("subject.kmodel")},
                                      {"head", model("head.kmodel")},
                                      {"eye", model("eye.kmodel")}});
    auto resolved = ZuzazadeZidevModelRegistry{root}.resolveActiveModelPack();
    ASSERT_TRUE(resolved) << resolved.error().description();
    auto first = P::strictlyLoadAndSmokeModels(*resolved);
    ASSERT_TRUE(first) << first.error().description();
    // One cached model for each of the four stages after the first run.
    EXPECT_EQ(P::cachedModelCount(), 4u);
    // If the second run reads no artifact file and the cache count stays at 4, the second run was
    // served entirely from the cache.
    auto reads = ZuzazadeZidevModelRegistry::artifactFileReadCount();
    EXPECT_TRUE(P::strictlyLoadAndSmokeModels(*resolved));
    EXPECT_EQ(ZuzazadeZidevModelRegistry::artifactFileReadCount(), reads);
    EXPECT_EQ(P::cachedModelCount(), 4u);

    // A built-in pack without head and eye runs the artifacts it has.
    auto twoModels = *resolved;
    // Head and eye are optional stages, so a pack without them still passes on the two it has.
    twoModels.head.reset();
    twoModels.eye.reset();
    EXPECT_TRUE(P::strictlyLoadAndSmokeModels(twoModels));
}

TEST_F(ActivationSmoke, FirstFailureEndsTheTest) {
    struct Row {
        std::string name;
        std::function<void(ActivationSmoke&, ActiveModelPack&)> change;
        Case kind;
        // The `{head}` and `{birdness}` placeholders are replaced with that model's path before
        // comparing.
        std::string text;  // when not empty: the whole message
    };
    const std::vector<Row> rows{
        {"head declares only subject; eye is not examined",
         [](ActivationSmoke& t, ActiveModelPack&) {
             test::setMetadata(t.model("head.kmodel"), "classLabels", {"subject"});
             // The eye labels are also wrong, yet the expected error names the head. This shows
             // the run ends at the first mismatch.
             test::setMetadata(t.model("eye.kmodel"), "classLabels", {"head"});
         },
         Case::activationSmokeModelStageMismatch, "Core ML activation smoke expected a head model at {head}"},
        {"unreadable eye fails loading before any metadata is read",
         [](ActivationSmoke& t, ActiveModelPack& p) {
             // The head gets the same bad labels as in the first row, yet the expected kind is
             // `modelLoadFailed`. This shows that every artifact is loaded before any stage
             // metadata is checked.
             test::setMetadata(t.model("head.kmodel"), "classLabels", {"subject"});
             p.eye = test::artifactOf("eye", t.model("broken.kmodel"));
         },
         Case::modelLoadFailed, ""},
        {"birdness without labels classifies nothing",
         [](ActivationSmoke& t, ActiveModelPack&) {
             test::setMetadata(t.model("birdness.kmodel"), "classLabels", nlohmann::json::array());
         },
         Case::activationSmokeProducedNoClassifications,
         "Core ML activation smoke produced no birdness classifications at {birdness}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clearing the cache and recopying the committed models keeps one row's metadata edits and
        // cached loads out of the next row.
        P::clearCache();
        fs::remove_all(models);
        fs::copy(test::committedGeneratedModels(), models, fs::copy_options::recursive);
        auto p = pack();
        row.change(*this, p);
        auto result = P::strictlyLoadAndSmokeModels(p);
        ASSERT_FALSE(result);
        ASSERT_TRUE(result.error().coreML);
        EXPECT_EQ(result.error().coreML->kind, row.kind) << result.error().description();
        if (!row.text.empty()) {
            std::string text = row.text;
            for (const std::string key : {"head", "birdness"}) {
                auto at = text.find("{" + key + "}");
                // `key.size() + 2` also covers the two braces. For example, "{head}" is 4 + 2 = 6
                // characters.
                if (at != std::string::npos) text.replace(at, key.size() + 2, model(key + ".kmodel").string());
            }
            EXPECT_EQ(result.error().description(), text);
        }
    }
}

TEST_F(ActivationSmoke, DetectorsWithoutDeclaredClassesOrBoxesPass) {
    auto p = pack();
    p.subject = test::artifactOf("subject", model("undeclared.kmodel"));
    // A detector that declares no classes is accepted as subject, while one that declares only
    // subject is rejected as head.
    p.head = test::artifactOf("head", model("narrow-coordinates.kmodel"));  // declares subject, so head is refused
    auto refused = P::strictlyLoadAndSmokeModels(p);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().coreML->kind, Case::activationSmokeModelStageMismatch);

    p.head = test::artifactOf("head", model("undeclared.kmodel"));
    p.eye = test::artifactOf("eye", model("grid.kmodel"));  // finds nothing on the flat fixture
    auto passed = P::strictlyLoadAndSmokeModels(p);
    EXPECT_TRUE(passed) << passed.error().description();
}

}  // namespace
}  // namespace activation_smoke_test
}  // namespace kelvora
