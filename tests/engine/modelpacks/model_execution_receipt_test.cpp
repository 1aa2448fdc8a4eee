/*
 * Tests how ImportAIModelReceiptIntegrity compares the artifact a stage expected with receipts of
 * what actually ran. It also covers how apply writes that result into a stage execution, how
 * fallbackKind reads CPU fallback from a list of receipts, and the description of each
 * ZuzazadeZidevCoreMLError case. The receipt helper prefers all compute units and switches the
 * executed units to CPU-only when fallback is set.
 */
#include "engine/modelpacks/model_execution_receipt.h"

#include <gtest/gtest.h>

namespace kelvora {
namespace model_execution_receipt_test {
namespace {

using Stage = ImportAIAnalysisStage;
using Units = ZuzazadeZidevCoreMLComputeUnits;

// Two distinct 64-character lower-case digests; kHashA equals the upper-case 'A' digest once it is
// lowered.
const std::string kHashA = std::string(64, 'a');
const std::string kHashB = std::string(64, 'b');

ModelExecutionReceipt receipt(const std::string& path, const std::string& hash, bool fallback = false) {
    // Fields in aggregate order: path, digest, preferred units, executed units, fallback flag.
    return {path, hash, Units::all, fallback ? Units::cpuOnly : Units::all, fallback};
}

TEST(ReceiptIntegrity, ComparesStandardizedPathsAndLowerCaseDigests) {
    // The expected path has a ./ segment and the digest is upper case; validate standardizes the
    // path and lower-cases the digest, which the expectations below check.
    ActiveModelArtifact expected{"subject", "/models/g1/./subject.kmodel", std::string(64, 'A')};
    auto v = ImportAIModelReceiptIntegrity::validate(Stage::subject, expected, "/models/g1/subject.kmodel", kHashA);
    EXPECT_FALSE(v.failureDetail);
    EXPECT_EQ(v.expectedModelURL, "/models/g1/subject.kmodel");
    EXPECT_EQ(v.expectedArtifactSHA256, kHashA);
    EXPECT_EQ(v.receiptArtifactSHA256, kHashA);

    // Letter case of a path counts.
    auto cased = ImportAIModelReceiptIntegrity::validate(Stage::subject, expected, "/models/G1/subject.kmodel", kHashA);
    // Paths are compared exactly after standardizing, so G1 against g1 is a mismatch.
    EXPECT_TRUE(cased.failureDetail);
}

TEST(ReceiptIntegrity, SameDigestAtAnotherPathIsAMismatchInTheFivePieceForm) {
    ActiveModelArtifact expected{"head", "/models/g2/head.kmodel", kHashA};
    // The digests agree but the paths differ. The path alone is enough to fail, and the detail
    // names both paths and both digests.
    auto v = ImportAIModelReceiptIntegrity::validate(Stage::head, expected, "/models/g1/head.kmodel", kHashA);
    ASSERT_TRUE(v.failureDetail);
    EXPECT_EQ(*v.failureDetail, "Model receipt integrity mismatch for head: expectedURL=/models/g2/head.kmodel "
                                "actualURL=/models/g1/head.kmodel expectedSHA256=" + kHashA +
                                    " actualSHA256=" + kHashA + ".");
}

TEST(ReceiptIntegrity, ReceiptListsReportFirstMismatchElseFirstRun) {
    ActiveModelArtifact expected{"eye", "/m/eye.kmodel", kHashA};
    // The second receipt differs in digest and the third in path; the list form reports the
    // second, the first mismatch in order.
    std::vector<ModelExecutionReceipt> mixed{receipt("/m/eye.kmodel", kHashA), receipt("/m/eye.kmodel", kHashB),
                                             receipt("/m/other.kmodel", kHashA)};
    auto v = ImportAIModelReceiptIntegrity::validate(Stage::eye, expected, mixed);
    ASSERT_TRUE(v && v->failureDetail);
    EXPECT_EQ(v->receiptArtifactSHA256, kHashB);
    EXPECT_EQ(v->receiptModelURL, "/m/eye.kmodel");

    // Both receipts match once ./ is standardized away, so validation yields a result with no
    // failure detail.
    std::vector<ModelExecutionReceipt> matching{receipt("/m/./eye.kmodel", kHashA), receipt("/m/eye.kmodel", kHashA)};
    auto ok = ImportAIModelReceiptIntegrity::validate(Stage::eye, expected, matching);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->failureDetail);

    // An empty receipt list gives no validation at all, rather than a pass or a fail.
    EXPECT_FALSE(ImportAIModelReceiptIntegrity::validate(Stage::eye, expected, std::vector<ModelExecutionReceipt>{}));
}

TEST(ReceiptIntegrity, ApplyWritesReceiptFieldsAndTurnsAMismatchIntoAnIntegrityFailure) {
    ImportAIStageExecution stage;
    stage.stage = ImportAIAnalysisStage::head;
    stage.expectedModelVersion = "v1";
    stage.executedModelVersion = "v1";
    stage.fallbackKind = ImportAIStageFallbackKind::cpuCompute;
    stage.detail = "Preferred Core ML compute failed; inference used CPU fallback.";

    // apply with no validation must leave every field as it was.
    auto unchanged = stage;
    ImportAIModelReceiptIntegrity::apply(std::nullopt, unchanged);
    EXPECT_EQ(unchanged, stage);

    ActiveModelArtifact expected{"head", "/m/head.kmodel", kHashA};
    auto matching = stage;
    ImportAIModelReceiptIntegrity::apply(
        ImportAIModelReceiptIntegrity::validate(Stage::head, expected, "/m/head.kmodel", kHashA), matching);
    EXPECT_EQ(matching.executedModelURL, "/m/head.kmodel");
    // A passing validation records the executed URL and keeps the CPU fallback already noted.
    EXPECT_EQ(matching.fallbackKind, ImportAIStageFallbackKind::cpuCompute);
    EXPECT_FALSE(matching.failureKind);

    auto failing = stage;
    auto v = ImportAIModelReceiptIntegrity::validate(Stage::head, expected, "/m/head.kmodel", kHashB);
    ImportAIModelReceiptIntegrity::apply(v, failing);
    // A failing validation turns the stage into an integrity failure. Fallback and executed
    // version are cleared, the expected version stays, and the detail and both digests come from
    // the validation.
    EXPECT_EQ(failing.failureKind, ImportAIStageFailureKind::integrityMismatch);
    EXPECT_FALSE(failing.fallbackKind);
    EXPECT_FALSE(failing.executedModelVersion);
    EXPECT_EQ(failing.expectedModelVersion, "v1");
    EXPECT_EQ(failing.detail, v.failureDetail);
    EXPECT_EQ(failing.expectedArtifactSHA256, kHashA);
    EXPECT_EQ(failing.executedArtifactSHA256, kHashB);
}

TEST(ReceiptIntegrity, FallbackKindWhenAnyRunUsedTheCPUFallback) {
    // Only the third receipt used the CPU fallback; one such receipt is enough for cpuCompute,
    // while none, or an empty list, reports nothing.
    std::vector<ModelExecutionReceipt> third{receipt("/a", kHashA), receipt("/a", kHashA), receipt("/a", kHashA, true)};
    EXPECT_EQ(fallbackKind(third), ImportAIStageFallbackKind::cpuCompute);
    third.pop_back();
    EXPECT_FALSE(fallbackKind(third));
    EXPECT_FALSE(fallbackKind(std::vector<ModelExecutionReceipt>{}));
}

TEST(ReceiptIntegrity, ReceiptsCompareAndHashByAllFiveFields) {
    auto a = receipt("/a", kHashA);
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ModelExecutionReceipt>{}(a), std::hash<ModelExecutionReceipt>{}(b));
    // Changing only the fallback flag breaks equality, so the flag takes part in the comparison.
    b.usedCPUFallback = true;
    EXPECT_NE(a, b);
}

TEST(CoreMLError, DescriptionsOfAllNineCases) {
    using E = ZuzazadeZidevCoreMLError;
    // Only the failure detail decides the mismatch text; the four URL and digest strings never
    // appear in it.
    ImportAIModelReceiptValidation withDetail{"a", "b", "c", "d", "Model receipt integrity mismatch for eye: x"};
    ImportAIModelReceiptValidation withoutDetail{"a", "b", "a", "b", std::nullopt};
    // Ten entries cover nine cases, because the integrity mismatch appears once with a detail and
    // once without; without one it falls back to a fixed sentence.
    const std::vector<std::pair<E, std::string>> cases{
        {E::unreadableImage("/p/a.jpg"), "Could not read image for Core ML: /p/a.jpg"},
        {E::pixelBufferCreationFailed(299, 300, -6661), "Could not create Core ML pixel buffer 299x300: -6661"},
        {E::activationSmokeModelStageMismatch("head", "/m/head.kmodel"),
         "Core ML activation smoke expected a head model at /m/head.kmodel"},
        {E::activationSmokeProducedNoClassifications("/m/b.kmodel"),
         "Core ML activation smoke produced no birdness classifications at /m/b.kmodel"},
        {E::modelLoadFailed("gpu broke", "cpu broke"),
         "Core ML model load failed with preferred compute (gpu broke) and CPU fallback (cpu broke)."},
        {E::modelReceiptFailed("/m/x", "gone"), "Could not fingerprint the Core ML artifact at /m/x: gone"},
        {E::modelArtifactIntegrityMismatch(withDetail), "Model receipt integrity mismatch for eye: x"},
        {E::modelArtifactIntegrityMismatch(withoutDetail), "The Core ML artifact did not match the captured model pack."},
        {E::pixelBufferContextFailed(), "Could not create CGContext for Core ML pixel buffer"},
        {E::activationSmokeFixtureUnavailable(), "Could not create the deterministic Core ML activation smoke fixture"},
    };
    // Each description must match exactly, punctuation included.
    for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
}

}  // namespace
}  // namespace model_execution_receipt_test
}  // namespace kelvora
