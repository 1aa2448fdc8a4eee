/*
 * Runs ZuzazadeZidevAutoLabeler::analyze on synthetic images with the test models the
 * ModelRuntimeTest fixture provides. Each test checks which stages are recorded and in what order,
 * what failure and fallback each stage reports, and what boxes, version, sharpness and
 * classification come back. The cases cover absent models, saliency standing in for the subject, a
 * four-model run, a receipt naming another artifact, an unreadable image, skipped downstream
 * stages and a supplied head box. Without allowModelFailureFallback a stage failure makes analyze
 * return an error. With it, the same request returns a result that records the failure.
 */
#include "engine/modelpacks/zuzazade_zidev_auto_labeler.h"

#include <gtest/gtest.h>

#include "engine/modelpacks/zuzazade_zidev_subject_finders.h"
#include "model_runtime_fixtures.h"

namespace kelvora {
namespace zuzazade_zidev_auto_labeler_test {
namespace {

using L = ZuzazadeZidevAutoLabeler;
using Stage = ImportAIAnalysisStage;
using Failure = ImportAIStageFailureKind;
using Fallback = ImportAIStageFallbackKind;
using Kind = ZuzazadeZidevBoxKind;

// Reduces a result to the order of its recorded stages, which most tests compare first.
std::vector<Stage> stages(const ZuzazadeZidevAutolabelResult& r) {
    std::vector<Stage> out;
    for (const auto& s : r.stageExecutions) out.push_back(s.stage);
    return out;
}

// Parts are joined with '+' and a repeat is dropped, so the second "s1" disappears. An empty list
// gives the saliency pipeline's name, the same version the run without models reports below.
TEST(AutoLabelerVersion, PartsJoinedWithoutRepeats) {
    EXPECT_EQ(L::pipelineVersion({"b1", "s1", "s1", "e1"}), "b1+s1+e1");
    EXPECT_EQ(L::pipelineVersion({}), "dovi-preview-saliency-motion-focus-v3");
}

class AutoLabeler : public test::ModelRuntimeTest {};

// With no model URLs and fallback allowed, saliency supplies the one suggested box. Birdness has
// no entry among the stages and the bird classification is absent, while the sharpness score is
// still computed.
TEST_F(AutoLabeler, EveryModelAbsentFallsBackToSaliency) {
    ZuzazadeZidevAutoLabelRequest q;
    q.displayImage = test::imageWithSquare(400, 300, 240, 90, 80, 255, 255, 255);
    q.allowModelFailureFallback = true;
    auto r = L::analyze(q);
    ASSERT_TRUE(r);
    EXPECT_EQ(stages(*r), (std::vector{Stage::subject, Stage::eye}));
    const auto& subject = r->stageExecutions[0];
    EXPECT_EQ(subject.failureKind, Failure::missingModel);
    EXPECT_EQ(subject.fallbackKind, Fallback::saliency);
    EXPECT_EQ(subject.detail, "Subject model is missing. Saliency fallback supplied the subject region.");
    EXPECT_EQ(r->stageExecutions[1].detail, "Eye model is missing.");
    ASSERT_EQ(r->suggestedBoxes.size(), 1u);
    EXPECT_EQ(r->suggestedBoxes[0].source, "saliency");
    EXPECT_EQ(r->modelVersion, "dovi-preview-saliency-motion-focus-v3");
    EXPECT_TRUE(r->sharpnessScore);
    EXPECT_FALSE(r->birdClassification);
}

// A subject model that finds nothing in either look: the saliency map read
// on the side lane while the second look ran supplies the subject, the same
// box a reading on the spot gives.
TEST_F(AutoLabeler, ASubjectNeitherLookFindsComesFromTheSaliencyMap) {
    ZuzazadeZidevAutoLabelRequest q;
    q.displayImage = test::imageWithSquare(400, 300, 240, 90, 80, 255, 255, 255);  // nothing red
    q.modelURL = model("grid.kmodel");
    auto r = L::analyze(q);
    ASSERT_TRUE(r) << r.error().description();
    const auto& subject = r->stageExecutions.at(0);
    EXPECT_EQ(subject.stage, Stage::subject);
    EXPECT_TRUE(subject.executedModelVersion);
    EXPECT_EQ(subject.fallbackKind, Fallback::saliency);
    EXPECT_EQ(subject.detail, "Saliency fallback supplied the subject region.");
    // The pipeline's box must equal the one detectSubjectBox finds directly on the same image.
    const auto expected = ZuzazadeZidevSubjectFinders::detectSubjectBox(*q.displayImage);
    ASSERT_TRUE(expected);
    ASSERT_FALSE(r->suggestedBoxes.empty());
    EXPECT_EQ(r->suggestedBoxes[0].source, "saliency");
    EXPECT_EQ(r->suggestedBoxes[0].box, *expected);
}

// Birdness runs but is not a recorded stage. It shows only in the version, which lists all four
// model versions in request order, and in the bird classification.
TEST_F(AutoLabeler, FourModelsRunInOrderAndMakeTheVersion) {
    ZuzazadeZidevAutoLabelRequest q;
    q.displayImage = test::solidImage(400, 300, 255, 0, 0);
    q.birdnessModelURL = model("birdness.kmodel");
    q.modelURL = model("subject.kmodel");
    q.headModelURL = model("head.kmodel");
    q.eyeModelURL = model("eye.kmodel");
    auto r = L::analyze(q);
    ASSERT_TRUE(r) << r.error().description();
    EXPECT_EQ(stages(*r), (std::vector{Stage::subject, Stage::head, Stage::eye}));
    using P = ZuzazadeZidevCoreMLPredictor;
    EXPECT_EQ(r->modelVersion, L::pipelineVersion({P::modelVersion(model("birdness.kmodel")),
                                                   P::modelVersion(model("subject.kmodel")),
                                                   P::modelVersion(model("head.kmodel")),
                                                   P::modelVersion(model("eye.kmodel"))}));
    ASSERT_TRUE(r->birdClassification);
    EXPECT_EQ(r->birdClassification->label, "bird");
    for (const auto& s : r->stageExecutions) EXPECT_NE(s.fallbackKind, Fallback::cpuCompute);
    ASSERT_FALSE(r->suggestedBoxes.empty());
    EXPECT_EQ(r->suggestedBoxes[0].kind, Kind::subject);
}

// Without a head model the head stage is not recorded, and the subject stage still reports no
// failure.
TEST_F(AutoLabeler, NoHeadModelAsksTheSubjectModelForHeads) {
    ZuzazadeZidevAutoLabelRequest q;
    q.displayImage = test::solidImage(400, 300, 40, 40, 40);
    q.modelURL = model("subject.kmodel");
    auto r = L::analyze(q);
    ASSERT_TRUE(r);
    EXPECT_EQ(stages(*r), (std::vector{Stage::subject, Stage::eye}));
    EXPECT_FALSE(r->stageExecutions[0].failureKind);
}

// The receipt names the head model's artifact while the subject URL points at the subject model,
// so loading refuses it. With fallback allowed, the mismatch becomes the subject stage's failure,
// its detail names the expected URL, and no subject box is suggested.
TEST_F(AutoLabeler, SubjectReceiptAgainstAnotherArtifactIsAnIntegrityMismatch) {
    ZuzazadeZidevAutoLabelRequest q;
    q.displayImage = test::imageWithSquare(400, 300, 240, 90, 80, 255, 255, 255);
    q.modelURL = model("subject.kmodel");
    q.expectedSubjectArtifact = test::artifactOf("subject", model("head.kmodel"));
    EXPECT_FALSE(L::analyze(q));  // refused at load: an error of the stage
    q.allowModelFailureFallback = true;
    auto r = L::analyze(q);
    ASSERT_TRUE(r);
    const auto& subject = r->stageExecutions[0];
    EXPECT_EQ(subject.failureKind, Failure::integrityMismatch);
    ASSERT_TRUE(subject.detail);
    EXPECT_TRUE(subject.detail->starts_with("Model receipt integrity mismatch for subject: expectedURL="));
    EXPECT_TRUE(std::none_of(r->suggestedBoxes.begin(), r->suggestedBoxes.end(),
                             [](const auto& s) { return s.kind == Kind::subject; }));
}

// A missing image file fails the whole call unless fallback is allowed. With fallback, every stage
// is still listed with its expected version but no executed one, and no boxes, sharpness or
// classification come back.
TEST_F(AutoLabeler, UnreadableImageWithAndWithoutFallback) {
    ZuzazadeZidevAutoLabelRequest q;
    q.imageURL = tmp / "missing.jpg";
    q.modelURL = model("subject.kmodel");
    q.headModelURL = model("head.kmodel");
    q.eyeModelURL = model("eye.kmodel");
    EXPECT_FALSE(L::analyze(q));
    q.allowModelFailureFallback = true;
    auto r = L::analyze(q);
    ASSERT_TRUE(r);
    EXPECT_EQ(stages(*r), (std::vector{Stage::subject, Stage::head, Stage::eye}));
    for (const auto& s : r->stageExecutions) {
        EXPECT_TRUE(s.failureKind);
        EXPECT_TRUE(s.expectedModelVersion);
        EXPECT_FALSE(s.executedModelVersion);
    }
    EXPECT_TRUE(r->suggestedBoxes.empty());
    EXPECT_FALSE(r->sharpnessScore);
    EXPECT_FALSE(r->birdClassification);
}

// With no subject model and a flat image, saliency finds nothing, so head reports
// upstreamUnavailable and eye is skipped in turn for lack of a head.
TEST_F(AutoLabeler, NoSubjectAndNoSaliencySkipsHeadAndEye) {
    ZuzazadeZidevAutoLabelRequest q;
    q.displayImage = test::solidImage(400, 300, 90, 90, 90);  // nothing stands out
    q.headModelURL = model("head.kmodel");
    q.eyeModelURL = model("eye.kmodel");
    auto r = L::analyze(q);
    ASSERT_TRUE(r);
    ASSERT_EQ(stages(*r), (std::vector{Stage::subject, Stage::head, Stage::eye}));
    EXPECT_EQ(r->stageExecutions[1].failureKind, Failure::upstreamUnavailable);
    EXPECT_EQ(r->stageExecutions[1].detail, "Skipped because no subject candidate was available.");
    EXPECT_EQ(r->stageExecutions[2].detail, "Skipped because no head candidate was available.");
}

// A supplied head box takes the head stage's place: the stage is not recorded, the eye model runs
// on that box, and no head box is suggested.
TEST_F(AutoLabeler, ExistingHeadBoxReplacesTheHeadStage) {
    ZuzazadeZidevAutoLabelRequest q;
    q.displayImage = test::solidImage(400, 300, 90, 90, 90);
    q.headModelURL = model("head.kmodel");
    q.eyeModelURL = model("eye.kmodel");
    q.existingHeadBox = ZuzazadeZidevBox(0.4, 0.4, 0.2, 0.2);
    auto r = L::analyze(q);
    ASSERT_TRUE(r);
    EXPECT_EQ(stages(*r), (std::vector{Stage::subject, Stage::eye}));
    EXPECT_TRUE(r->stageExecutions[1].executedModelVersion);  // the eye model ran on that box
    EXPECT_TRUE(std::none_of(r->suggestedBoxes.begin(), r->suggestedBoxes.end(),
                             [](const auto& s) { return s.kind == Kind::head; }));
}

}  // namespace
}  // namespace zuzazade_zidev_auto_labeler_test
}  // namespace kelvora
