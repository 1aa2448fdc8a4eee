/*
 * Checks the drill's fixed error texts, the evidence it builds from an analysis and its model
 * execution receipts, the helpers that compare receipt maps, and how the report is encoded and
 * written. Small in-memory builders make a four-model pack, one receipt per stage and a matching
 * analysis, so each test can change one field and read the evidence or error that results. The
 * golden test compares the encoded report byte for byte with a stored JSON file, and rewrites that
 * file first when KELVORA_UPDATE_GOLDEN is set. The write test runs the real writer twice into a
 * scoped temporary folder and expects the second write to be refused.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/runtime_drill/drill_evidence.h"
#include "cli/runtime_drill/drill_report.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace runtime_drill_evidence_test {
namespace {

namespace fs = std::filesystem;
using namespace ZuzazadeZidevPhase1RuntimeDrill;
using C = DrillError::Case;
using Stage = ImportAIAnalysisStage;

// Each row pairs an error case and its payload with the exact sentence expected. The payload is
// placed into the text, and cases built without a payload expect a sentence with no value in it. A
// second payload, such as a stage key or a status word, fills a second slot, as in the stage
// version, stage receipt and terminal status rows.
TEST(RuntimeDrillErrors, EveryCaseHasItsFixedText) {
    struct Row {
        DrillError error;
        const char* text;
    };
    const std::vector<Row> rows = {
        {{C::requiresInstalledApplication, "/home/u/kelvora"},
         "Phase 1 runtime validation must run from /opt/kelvora; current bundle is /home/u/kelvora."},
        {{C::outputInsideInstalledApplication, "/opt/kelvora/r.json"},
         "The drill report cannot be written inside the installed application: /opt/kelvora/r.json."},
        {{C::outputInsideProductStore, "/h/.config/Kelvora/r.json"},
         "The drill report cannot be written inside Kelvora product state or UserDefaults: /h/.config/Kelvora/r.json."},
        {{C::outputAlreadyExists, "/r.json"}, "The drill refuses to replace an existing report: /r.json."},
        {{C::outputOverlapsPhotograph, "/p.jpg"}, "The drill report path must not overwrite the photograph: /p.jpg."},
        {{C::unreadablePhotograph, "/p.jpg"}, "The drill photograph is missing or unreadable: /p.jpg."},
        {{C::rawPhotographWouldRequirePersistentPreviewCache, "/p.NEF"},
         "The installed drill requires a display-ready non-RAW photograph to avoid writing a persistent RAW preview "
         "cache: /p.NEF."},
        {{C::syntheticCopyHashMismatch, "head"}, "The temporary head model copy does not match the bundled source hash."},
        {{C::syntheticArtifactCannotCarryGenerationMarker, "eye"},
         "The temporary eye model is not a directory and cannot carry a harmless generation marker."},
        {{C::inferenceProvenanceMismatch, "r1"}, "The installed inference did not record the expected pack provenance for r1."},
        {{C::inferenceCacheIdentityMismatch, "r1"}, "The installed inference cache identity does not match the active pack r1."},
        {{C::inferenceStageEvidenceMissing, "r1"},
         "The installed inference did not execute a clean preview and birdness stage for r1."},
        {{C::inferenceStageVersionMismatch, "r1", "head"},
         "The installed inference executed an unexpected head model version for r1."},
        {{C::inferenceStageReceiptMismatch, "r1", "eye"},
         "The installed inference announced the eye model for r1 without a matching expected/executed URL and SHA receipt."},
        {{C::incompleteModelExecutionReceipts, "subject"},
         "The installed runtime did not emit exactly one birdness, subject, head, and eye receipt for subject."},
        {{C::modelExecutionReceiptMismatch, "r1", "birdness"},
         "The birdness predictor receipt did not match the activated model URL, hash, or compute contract for r1."},
        {{C::cpuFallbackWasNotDegraded, "r1"}, "The installed inference used CPU fallback without remaining degraded for r1."},
        {{C::completeInferenceContainsFailureOrFallback, "r1"},
         "The installed inference announced complete for r1 while retaining a failure or fallback."},
        {{C::inferenceDidNotReachAcceptedTerminalStatus, "r1", "retryableFailure"},
         "The installed inference for r1 ended with unacceptable status retryableFailure."},
        {{C::photographChanged, "/p.jpg"}, "The drill photograph hash changed while it was being analyzed: /p.jpg."},
        {{C::temporaryCleanupFailed, "/t"}, "The Phase 1 runtime drill could not remove its temporary root: /t."},
        {{C::missingInstalledExecutableEvidence},
         "The installed application executable or Info.plist could not be bound to the drill report."},
        {{C::missingBundleResources}, "The installed application has no resource directory."},
        {{C::sourcePackIsNotVerifiedBundled}, "The installed bundled Zuzazade Zidev pack is missing or could not be verified."},
        {{C::sourcePackEscapesBundle},
         "The bundled Zuzazade Zidev manifest references an artifact outside the installed bundle."},
        {{C::incompleteSourcePack}, "The bundled Zuzazade Zidev pack does not contain all four required artifacts."},
        {{C::immediateActivationMismatch},
         "The temporary runtime did not resolve the expected A to B generation change immediately."},
        {{C::runtimeLocatorCouldNotResolvePack},
         "The same runtime locator used for analysis could not resolve the activated model pack."},
        {{C::corruptActivationUnexpectedlySucceeded},
         "The deliberately corrupted candidate activated instead of being rejected."},
        {{C::rollbackMismatch}, "The corrupt-candidate rollback did not restore the B pointer and hashes exactly."},
        {{C::bundledSourceChanged}, "The installed bundled source pack changed while the drill was running."},
    };
    // Pins the table at 31 rows. A row deleted by accident then fails here, even though the loop
    // below would still pass for the rows that are left.
    EXPECT_EQ(rows.size(), 31u);
    for (const auto& row : rows) {
        // Labels every failure in this iteration with the expected sentence, so a mismatch shows
        // which row failed.
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.error.description(), row.text);
        // Wrapping the error in RunError must keep the same description, report the drill error's
        // fully qualified type name as errorType, and still match its case through is().
        const RunError run(row.error);
        EXPECT_EQ(run.description(), row.text);
        EXPECT_EQ(run.errorType, "kelvora::ZuzazadeZidevPhase1RuntimeDrill::DrillError");
        EXPECT_TRUE(run.is(row.error.kind));
    }
}

// Builds a receipt for one model. With fallback set, it records a request for all compute units
// that ran on the CPU only and sets usedCPUFallback. The first test uses this to make a complete
// analysis come out degraded.
ModelExecutionReceipt receipt(const fs::path& url, std::string sha, bool fallback = false) {
    ModelExecutionReceipt r;
    r.modelURL = url;
    r.artifactSHA256 = std::move(sha);
    if (fallback) {
        r.requestedComputeUnits = ZuzazadeZidevCoreMLComputeUnits::all;
        r.executedComputeUnits = ZuzazadeZidevCoreMLComputeUnits::cpuOnly;
        r.usedCPUFallback = true;
    }
    return r;
}

// Places each artifact at root/<key>.kmodel with a 64-character hash made of one repeated letter
// per key, 'a' for birdness to 'd' for eye. Hashes therefore differ between keys within a pack,
// but they repeat between any two packs built here, whatever the root.
ActiveModelPack packAt(const std::string& root, const std::string& release, const std::string& generation) {
    ActiveModelPack pack;
    pack.releaseID = release;
    pack.generationID = generation;
    pack.birdness = {"birdness", root + "/birdness.kmodel", std::string(64, 'a')};
    pack.subject = {"subject", root + "/subject.kmodel", std::string(64, 'b')};
    pack.head = ActiveModelArtifact{"head", root + "/head.kmodel", std::string(64, 'c')};
    pack.eye = ActiveModelArtifact{"eye", root + "/eye.kmodel", std::string(64, 'd')};
    return pack;
}

// Yields one execution per model stage in the fixed order birdness, subject, head, eye. Each has a
// receipt copied from the pack's artifact URL and hash and an output count of 2. Only the subject
// receipt takes the CPU fallback, and only when subjectFallback is set. Tests that erase index 1
// rely on this order.
std::vector<InstalledModelExecution> executionsOf(const ActiveModelPack& pack, bool subjectFallback = false) {
    std::vector<InstalledModelExecution> list;
    for (auto [stage, key] : {std::pair{Stage::birdness, "birdness"}, std::pair{Stage::subject, "subject"},
                              std::pair{Stage::head, "head"}, std::pair{Stage::eye, "eye"}}) {
        const auto* artifact = pack.artifact(key);
        list.push_back({stage, receipt(artifact->url, artifact->sha256, subjectFallback && stage == Stage::subject), 2});
    }
    return list;
}

// Builds an analysis whose release, generation, model version string and cache identity all name
// the given pack, so the provenance checks pass. It has two stage executions: a preview stage that
// runs from 100 to 100.25, and a subject stage whose end comes before its start.
ImportAIAnalysis analysisOf(const ActiveModelPack& pack, ImportAIAnalysisStatus status) {
    ImportAIAnalysis analysis;
    analysis.status = status;
    analysis.packReleaseID = pack.releaseID;
    analysis.packGenerationID = pack.generationID;
    analysis.modelVersion = "release:" + pack.releaseID + "|generation:" + pack.generationID;
    ImportAIAnalysisCacheIdentity identity;
    identity.photoID = "qv-photo-v3:x";
    identity.releaseID = pack.releaseID;
    identity.generationID = pack.generationID;
    identity.scorerVersion = "s";
    identity.previewVersion = "p";
    analysis.cacheIdentity = identity;
    ImportAIStageExecution preview;
    preview.stage = Stage::preview;
    preview.executedModelVersion = "raw-full-v3-provenance+display-orientation-v1";
    preview.startedAt = Date{100};
    preview.finishedAt = Date{100.25};
    ImportAIStageExecution subject;
    subject.stage = Stage::subject;
    subject.executedModelVersion = "subject";
    subject.startedAt = Date{101};
    subject.finishedAt = Date{100.5};  // finished before it started
    analysis.stageExecutions = std::vector{preview, subject};
    return analysis;
}

TEST(RuntimeDrillEvidence, InferenceStatusAndStageRowsFollowTheReceipts) {
    const auto pack = packAt("/m", "r1", "g1");
    // A subject receipt on the CPU fallback makes the inference degraded, even when
    // the analysis says complete; the subject row then reports cpuCompute.
    auto evidence = makeInferenceEvidence("A", analysisOf(pack, ImportAIAnalysisStatus::complete), pack,
                                          executionsOf(pack, true), 12.5);
    ASSERT_TRUE(evidence);
    // The analysis said complete, but the subject receipt used the CPU fallback, so the evidence
    // reports degraded. The complete-with-fallback flag is expected to stay false alongside that
    // downgraded status.
    EXPECT_EQ(evidence->status, "degraded");
    EXPECT_TRUE(evidence->terminalStatus);
    EXPECT_FALSE(evidence->completeContainsFailureOrFallback);
    EXPECT_TRUE(evidence->subjectPredictorReceipt.cpuFallbackClassifiedAsDegraded);
    EXPECT_TRUE(evidence->subjectPredictorReceipt.computeUnitsAreConsistent);
    ASSERT_EQ(evidence->stageExecutions.size(), 2u);
    const auto& preview = evidence->stageExecutions[0];
    // The preview stage has no model receipt, so its match flag is absent rather than false.
    EXPECT_FALSE(preview.receiptMatchesExpectedPack.has_value());
    EXPECT_TRUE(preview.succeeded);  // no receipt fields, a version, no failure or fallback
    // A span from 100 to 100.25 seconds gives 250 milliseconds.
    EXPECT_DOUBLE_EQ(preview.durationMilliseconds, 250);
    const auto& subject = evidence->stageExecutions[1];
    // The subject stage takes its fallback kind from the CPU-fallback receipt, and a stage
    // carrying a fallback is not counted as succeeded.
    EXPECT_EQ(subject.fallbackKind, "cpuCompute");
    EXPECT_FALSE(subject.succeeded);
    EXPECT_EQ(subject.durationMilliseconds, 0);  // negative span
    // All four receipts are carried into the evidence, not just the subject's.
    EXPECT_EQ(evidence->modelExecutionReceipts.size(), 4u);

    // Without the fallback the analysis status stands.
    auto clean = makeInferenceEvidence("B", analysisOf(pack, ImportAIAnalysisStatus::complete), pack, executionsOf(pack), 1);
    ASSERT_TRUE(clean);
    EXPECT_EQ(clean->status, "complete");
    // With release, generation and cache identity all naming the pack, the provenance flag holds.
    EXPECT_TRUE(clean->provenanceMatchesExpectedPack);

    // No cache identity: the provenance error, not evidence.
    auto bare = analysisOf(pack, ImportAIAnalysisStatus::complete);
    // Without a cache identity the call returns the provenance error instead of evidence with a
    // false flag.
    bare.cacheIdentity.reset();
    auto refused = makeInferenceEvidence("A", bare, pack, executionsOf(pack), 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, C::inferenceProvenanceMismatch);

    // No subject execution names "subject".
    auto executions = executionsOf(pack);
    // Index 1 is the subject entry, given executionsOf's fixed order. The error payload then names
    // the missing stage, subject.
    executions.erase(executions.begin() + 1);
    auto missing = makeInferenceEvidence("A", analysisOf(pack, ImportAIAnalysisStatus::complete), pack, executions, 1);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().description().find("for subject."), std::string::npos);
}

TEST(RuntimeDrillEvidence, CacheIdentityWithoutItsFieldsShowsPlaceholders) {
    ImportAIAnalysisCacheIdentity identity;
    identity.photoID = "qv-photo-v1:legacy";
    identity.releaseID = "r";
    identity.generationID = "g";
    // This identity is given a legacy photo ID and no asset hash or cache revision. The evidence
    // reports the status as unknown and the algorithm version as legacy, puts the word missing in
    // both absent fields, and copies the identity's own storage key.
    auto evidence = makeCacheIdentityEvidence(identity);
    EXPECT_EQ(evidence.identityStatus, "unknown");
    EXPECT_EQ(evidence.identityAlgorithmVersion, "legacy");
    EXPECT_EQ(evidence.assetSHA256, "missing");
    EXPECT_EQ(evidence.cacheRevisionKey, "missing");
    EXPECT_EQ(evidence.storageKey, identity.storageKey());
}

TEST(RuntimeDrillEvidence, ReceiptMapsAreDistinctOnlyWhenEveryModelDiffers) {
    const auto a = packAt("/a", "ra", "ga");
    auto b = packAt("/b", "rb", "gb");
    // Changing the first hash character of every B artifact to 'f' makes all four of B's hashes
    // differ from A's. The /a and /b roots already make the locations differ.
    for (auto* artifact : {&b.birdness, &b.subject, &*b.head, &*b.eye}) artifact->sha256[0] = 'f';
    EXPECT_TRUE(everyModelReceiptValueIsDistinct(modelExecutionReceiptHashes(executionsOf(a)),
                                                 modelExecutionReceiptHashes(executionsOf(b))));
    EXPECT_TRUE(everyModelReceiptValueIsDistinct(modelExecutionReceiptLocations(executionsOf(a)),
                                                 modelExecutionReceiptLocations(executionsOf(b))));
    // Byte-identical copies in other folders: same hashes, distinct locations.
    const auto copy = packAt("/c", "rc", "gc");
    // The /c pack repeats A's per-key hashes under another root, so the hash maps fail the
    // distinctness check while the location maps pass it.
    EXPECT_FALSE(everyModelReceiptValueIsDistinct(modelExecutionReceiptHashes(executionsOf(a)),
                                                  modelExecutionReceiptHashes(executionsOf(copy))));
    EXPECT_TRUE(everyModelReceiptValueIsDistinct(modelExecutionReceiptLocations(executionsOf(a)),
                                                 modelExecutionReceiptLocations(executionsOf(copy))));
    // One equal model, or a missing key, is not distinct.
    auto oneSame = b;
    // Copying A's eye artifact into B makes one of the four values equal, and that alone makes the
    // check fail.
    oneSame.eye = a.eye;
    EXPECT_FALSE(everyModelReceiptValueIsDistinct(artifactHashes(a), artifactHashes(oneSame)));
    auto threeKeys = artifactHashes(b);
    // Once head is removed, the two maps no longer share every key. The helper then answers false
    // instead of treating the missing key as distinct.
    threeKeys.erase("head");
    EXPECT_FALSE(everyModelReceiptValueIsDistinct(artifactHashes(a), threeKeys));
}

TEST(RuntimeDrillEvidence, RequireModelExecutionTakesTheFirstOfItsStage) {
    const auto pack = packAt("/m", "r", "g");
    auto executions = executionsOf(pack);
    // Appends a second subject execution with output count 9. The lookup must return the first
    // subject execution, whose count is 2.
    executions.push_back({Stage::subject, receipt("/other", "00"), 9});
    auto first = requireModelExecution(Stage::subject, executions);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->outputCount, 2);
    // Removing index 1 (the original subject) and the appended entry leaves no subject execution.
    // The lookup then fails with the incomplete-receipts case, with the stage key as its payload.
    executions.erase(executions.begin() + 1);
    executions.pop_back();
    auto none = requireModelExecution(Stage::subject, executions);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().description(),
              "The installed runtime did not emit exactly one birdness, subject, head, and eye receipt for subject.");
}

// Builds a report whose every field is fixed: the generation time, the installed-application
// facts, two activations, one inference and the switch timestamps. Its encoding can therefore be
// compared byte for byte.
Report goldenReport() {
    Report report;
    report.generatedAt = Date::fromUnixTime(1765608247.125);
    report.installedApplication = {.bundlePath = "/opt/kelvora",
                                   .bundleIdentifier = "org.kelvora.Kelvora",
                                   .version = "0.1.0",
                                   .build = "1",
                                   .sourceRevision = "unknown",
                                   .sourceState = "clean",
                                   .executablePath = "/opt/kelvora/bin/kelvora",
                                   .executableSHA256 = std::string(64, 'e'),
                                   .executableModificationEpoch = 1765600000,
                                   .infoPlistSHA256 = std::string(64, 'f'),
                                   .processID = 4242};
    report.expected.applicationPath = "/opt/kelvora";
    report.expected.activationOrder = {"phase1-drill-a-r", "phase1-drill-b-r", "phase1-drill-corrupt-r"};
    report.sourcePack.modelRoot = "/opt/kelvora/share/kelvora/models/zuzazade-zidev";
    report.sourcePack.releaseID = "r";
    report.sourcePack.artifactSHA256Before = {{"birdness", "11"}};
    ZuzazadeZidevModelPackActivationReport activation;
    activation.expectedReleaseID = activation.executedReleaseID = "phase1-drill-a-r";
    activation.expectedGenerationID = activation.executedGenerationID = "gA";
    activation.manifestSHA256 = "m";
    activation.modelSHA256 = {{"birdness", "AB"}};
    // A's evidence is made before the previous-release fields are set, so it carries none. The
    // same activation report is then changed and reused for B.
    report.activations.push_back(makeActivationEvidence("A", activation, packAt("/x", "phase1-drill-a-r", "gA"), 1.5));
    activation.previousReleaseID = "phase1-drill-a-r";
    activation.previousGenerationID = "gA";
    report.activations.push_back(makeActivationEvidence("B", activation, packAt("/y", "phase1-drill-b-r", "gB"), 2));
    const auto pack = packAt("/x", "phase1-drill-a-r", "gA");
    report.inferences.push_back(
        *makeInferenceEvidence("A", analysisOf(pack, ImportAIAnalysisStatus::complete), pack, executionsOf(pack), 3.25));
    // B's inference starts 0.25 seconds after B's activation completes.
    report.immediateSwitch.bActivationCompletedAt = Date::fromUnixTime(1765608246.5);
    report.immediateSwitch.bInferenceStartedAt = Date::fromUnixTime(1765608246.75);
    report.corruptActivationRollback.observedPointerGenerationIDs = {"gC", "gB"};
    report.corruptActivationRollback.errorType = "kelvora::ZuzazadeZidevModelPackInstallerError";
    report.safety.photographIdentifier = "bird.jpg";
    return report;
}

TEST(RuntimeDrillReport, EncodesAsTheGoldenReport) {
    auto encoded = goldenReport().encoded();
    ASSERT_TRUE(encoded);
    const fs::path golden = fs::path(KELVORA_SOURCE_DIR) / "tests" / "cli" / "golden" / "runtime_drill_report.json";
    // With KELVORA_UPDATE_GOLDEN set, the stored file is rewritten from the current encoding
    // before the comparison, so the comparison passes. Unset, any change in the encoding fails the
    // test.
    if (std::getenv("KELVORA_UPDATE_GOLDEN")) test::writeFile(golden, *encoded);
    EXPECT_EQ(*encoded, test::readFile(golden));
    // Activation A has no previous-release keys at all; B has both.
    EXPECT_EQ(encoded->find("\"previousReleaseID\""), encoded->rfind("\"previousReleaseID\""));
    EXPECT_TRUE(encoded->ends_with("}\n"));
    // The expected encoding escapes forward slashes as \/ and separates each key from its value
    // with " : ".
    EXPECT_NE(encoded->find("\"bundlePath\" : \"\\/opt\\/kelvora\""), std::string::npos);
    // The fixed generation time, 1765608247.125, must appear as this UTC string with milliseconds.
    EXPECT_NE(encoded->find("\"generatedAt\" : \"2025-12-13T06:44:07.125Z\""), std::string::npos);
}

TEST(RuntimeDrillReport, PointerSnapshotTakesOnlyAStringGenerationID) {
    // Only a JSON object whose generation_id is a string yields an ID, and other keys are ignored.
    // A null, a number, an array and unparsable text all give an empty ID rather than an error.
    EXPECT_EQ(PointerSnapshot::decode(R"({"generation_id":"g1","manifest":"m"})").generationID, "g1");
    EXPECT_FALSE(PointerSnapshot::decode(R"({"generation_id":null})").generationID);
    EXPECT_FALSE(PointerSnapshot::decode(R"({"generation_id":7})").generationID);
    EXPECT_FALSE(PointerSnapshot::decode(R"(["generation_id"])").generationID);
    EXPECT_FALSE(PointerSnapshot::decode("not json").generationID);
}

TEST(RuntimeDrillReport, WriteCreatesFoldersAndNeverReplacesAReport) {
    test::ScopedTempDir tmp;
    const fs::path output = tmp / "new" / "folder" / "report.json";
    // The output's two parent folders do not exist yet, and the writer must create them.
    ASSERT_TRUE(write(goldenReport(), output, RuntimeFileManager::defaultManager()));
    const std::string first = test::readFile(output);
    // The file ends with exactly one newline after the closing brace.
    EXPECT_TRUE(first.ends_with("}\n"));
    EXPECT_FALSE(first.ends_with("}\n\n"));

    // A file made meanwhile at the output is kept, and no staging file stays.
    auto again = write(goldenReport(), output, RuntimeFileManager::defaultManager());
    // The output now exists, so the second write must fail with outputAlreadyExists and leave the
    // first bytes untouched.
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(C::outputAlreadyExists));
    EXPECT_EQ(test::readFile(output), first);
    // The folder holds exactly one entry, the report itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(output.parent_path()), fs::directory_iterator{}), 1);
}

}  // namespace
}  // namespace runtime_drill_evidence_test
}  // namespace kelvora
