/*
 * Exercises the runtime drill's inference and receipt validators against one fixed model pack and
 * photo. pack(), item() and passing() build a baseline that validates, and each table test copies
 * it, applies one change and checks the error kind, the release ID carried in value and the stage
 * or status name carried in second. executions() builds the matching per-stage predictor receipts
 * for validateModelExecutionReceipts and validatePredictorReceipt. A separate table pins which
 * requested/executed compute-unit pairs and fallback flags count as consistent.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/runtime_drill/drill_inference_validation.h"

namespace kelvora {
namespace runtime_drill_validation_test {
namespace {

using namespace ZuzazadeZidevPhase1RuntimeDrill;
using C = DrillError::Case;
using Stage = ImportAIAnalysisStage;
using U = ZuzazadeZidevCoreMLComputeUnits;
using Status = ImportAIAnalysisStatus;

const std::string kHash(64, 'a');

// A pack whose artifacts need not exist: their version names are the stems.
ActiveModelPack pack() {
    ActiveModelPack p;
    p.releaseID = "phase1-drill-a-r";
    p.generationID = "gen-a";
    p.birdness = {"birdness", "/m/birdness.kmodel", std::string(64, 'a')};
    p.subject = {"subject", "/m/subject.kmodel", std::string(64, 'b')};
    // Head and eye are filled too, so passing() and executions() can dereference them with *;
    // distinct hash letters keep the four artifacts apart, so a receipt naming the wrong artifact
    // cannot match by hash.
    p.head = ActiveModelArtifact{"head", "/m/head.kmodel", std::string(64, 'c')};
    p.eye = ActiveModelArtifact{"eye", "/m/eye.kmodel", std::string(64, 'd')};
    return p;
}

ImportMediaItem item() {
    ImportMediaItem i;
    // url and id share one path; the stable photo ID, identity status, algorithm version and asset
    // hash set here are what passing() copies into the cache identity, so changing one side alone
    // breaks the identity check.
    i.url = i.id = "/photos/bird.jpg";
    i.cacheRevisionKey = "cache-revision-v2:k:w";
    i.stablePhotoID = "qv-photo-v3:p";
    i.identityStatus = ImportPhotoIdentityStatus::verified;
    i.identityAlgorithmVersion = "canonical-visual-rgba8-v3";
    i.assetSHA256 = std::string(64, '9');
    return i;
}

// Expected and executed fields are set equal so the stage passes version and receipt comparisons;
// with a null artifact, as for the preview stage, URL and hash stay unset and only the version is
// recorded.
ImportAIStageExecution stageOf(Stage stage, const ActiveModelArtifact* artifact, std::string version) {
    ImportAIStageExecution s;
    s.stage = stage;
    s.expectedModelVersion = version;
    s.executedModelVersion = version;
    if (artifact) {
        s.expectedModelURL = s.executedModelURL = artifact->url.native();
        s.expectedArtifactSHA256 = s.executedArtifactSHA256 = artifact->sha256;
    }
    return s;
}

// An analysis that passes every check for pack() and item().
ImportAIAnalysis passing() {
    const auto p = pack();
    const auto i = item();
    ImportAIAnalysis a;
    a.sourceCacheKey = i.cacheRevisionKey;
    a.status = Status::complete;
    a.packReleaseID = p.releaseID;
    a.packGenerationID = p.generationID;
    // The model version must carry the release marker: the "version without release" row replaces
    // it with only the generation part and gets a provenance mismatch.
    a.modelVersion = "birdness+subject|release:" + p.releaseID + "|generation:" + p.generationID;
    a.processedAt = Date{1};
    ImportAIAnalysisCacheIdentity identity;
    identity.photoID = *i.stablePhotoID;
    identity.cacheRevisionKey = i.cacheRevisionKey;
    identity.releaseID = p.releaseID;
    identity.generationID = p.generationID;
    identity.scorerVersion = std::string(expectedScorerVersion());
    identity.previewVersion = std::string(expectedPreviewVersion());
    identity.identityStatus = ImportPhotoIdentityStatus::verified;
    identity.identityAlgorithmVersion = "canonical-visual-rgba8-v3";
    identity.assetSHA256 = i.assetSHA256;
    a.cacheIdentity = identity;
    // The tables index this list, so its order matters: 0 preview, 1 birdness, 2 subject, 3 head,
    // 4 eye.
    a.stageExecutions = std::vector{
        stageOf(Stage::preview, nullptr, std::string(expectedPreviewVersion())),
        stageOf(Stage::birdness, &p.birdness, "birdness"),
        stageOf(Stage::subject, &p.subject, "subject"),
        stageOf(Stage::head, &*p.head, "head"),
        stageOf(Stage::eye, &*p.eye, "eye"),
    };
    return a;
}

TEST(RuntimeDrillValidation, APassingAnalysisPasses) { EXPECT_TRUE(validateInference(passing(), pack(), item())); }

TEST(RuntimeDrillValidation, EachBrokenRuleRaisesItsOwnError) {
    struct Row {
        const char* what;
        std::function<void(ImportAIAnalysis&)> change;
        C expected;
        // Holds the stage name for stage errors, the status name for terminal-status errors, and
        // stays empty for the rest.
        std::string second = {};
    };
    // Rows that use this assume stageExecutions is set, which passing() always does.
    auto stages = [](ImportAIAnalysis& a) -> std::vector<ImportAIStageExecution>& { return *a.stageExecutions; };
    const std::vector<Row> rows = {
        {"other cache key", [](auto& a) { a.sourceCacheKey = std::string("another-key"); }, C::inferenceProvenanceMismatch},
        {"no release", [](auto& a) { a.packReleaseID.reset(); }, C::inferenceProvenanceMismatch},
        {"other generation", [](auto& a) { a.packGenerationID = "g"; }, C::inferenceProvenanceMismatch},
        {"version without release", [](auto& a) { a.modelVersion = "generation:gen-a"; }, C::inferenceProvenanceMismatch},
        {"not processed", [](auto& a) { a.processedAt.reset(); }, C::inferenceProvenanceMismatch},
        {"no cache identity", [](auto& a) { a.cacheIdentity.reset(); }, C::inferenceCacheIdentityMismatch},
        {"identity unknown", [](auto& a) { a.cacheIdentity->identityStatus = ImportPhotoIdentityStatus::unknown; },
         C::inferenceCacheIdentityMismatch},
        {"no identity status", [](auto& a) { a.cacheIdentity->identityStatus.reset(); }, C::inferenceCacheIdentityMismatch},
        {"other algorithm", [](auto& a) { a.cacheIdentity->identityAlgorithmVersion = "v2"; },
         C::inferenceCacheIdentityMismatch},
        {"other asset", [](auto& a) { a.cacheIdentity->assetSHA256.reset(); }, C::inferenceCacheIdentityMismatch},
        {"other photo", [](auto& a) { a.cacheIdentity->photoID = "qv-photo-v3:q"; }, C::inferenceCacheIdentityMismatch},
        {"other scorer", [](auto& a) { a.cacheIdentity->scorerVersion = "old"; }, C::inferenceCacheIdentityMismatch},
        {"other preview version", [](auto& a) { a.cacheIdentity->previewVersion = "old"; }, C::inferenceCacheIdentityMismatch},
        {"identity of another pack", [](auto& a) { a.cacheIdentity->generationID = "gen-b"; },
         C::inferenceCacheIdentityMismatch},
        {"no stages", [](auto& a) { a.stageExecutions.reset(); }, C::inferenceStageEvidenceMissing},
        {"no preview stage", [&](auto& a) { stages(a).erase(stages(a).begin()); }, C::inferenceStageEvidenceMissing},
        {"saliency birdness", [&](auto& a) { stages(a)[1].fallbackKind = ImportAIStageFallbackKind::saliency; },
         C::inferenceStageEvidenceMissing},
        {"failed birdness", [&](auto& a) { stages(a)[1].failureKind = ImportAIStageFailureKind::modelLoad; },
         C::inferenceStageEvidenceMissing},
        {"head version", [&](auto& a) { stages(a)[3].executedModelVersion = "head-v2"; }, C::inferenceStageVersionMismatch,
         "head"},
        {"preview version", [&](auto& a) { stages(a)[0].expectedModelVersion = "v"; }, C::inferenceStageVersionMismatch,
         "preview"},
        {"eye receipt elsewhere", [&](auto& a) { stages(a)[4].executedModelURL = "/n/eye.kmodel"; },
         C::inferenceStageReceiptMismatch, "eye"},
        {"integrity failure while degraded",
         [&](auto& a) {
             // The extra eye entry carries an integrity-mismatch failure and no version or receipt
             // fields; under degraded status this yields a receipt mismatch naming eye rather than
             // a terminal-status error.
             a.status = Status::degraded;
             ImportAIStageExecution failed;
             failed.stage = Stage::eye;
             failed.failureKind = ImportAIStageFailureKind::integrityMismatch;
             stages(a).push_back(failed);
         },
         C::inferenceStageReceiptMismatch, "eye"},
        {"complete with a fallback", [&](auto& a) { stages(a)[2].fallbackKind = ImportAIStageFallbackKind::cpuCompute; },
         C::completeInferenceContainsFailureOrFallback},
        {"fallback not degraded",
         [&](auto& a) {
             // Retryable status alone gives a terminal-status error, but with a CPU fallback
             // present the fallback rule is reported instead, so that rule is checked first.
             a.status = Status::retryableFailure;
             stages(a)[2].fallbackKind = ImportAIStageFallbackKind::cpuCompute;
         },
         C::cpuFallbackWasNotDegraded},
        {"retryable", [](auto& a) { a.status = Status::retryableFailure; }, C::inferenceDidNotReachAcceptedTerminalStatus,
         "retryableFailure"},
        {"pending", [](auto& a) { a.status = Status::pending; }, C::inferenceDidNotReachAcceptedTerminalStatus, "pending"},
    };
    // Each row starts from a fresh passing() analysis so changes never accumulate; ASSERT_FALSE
    // returns from the whole test, so a row that unexpectedly passes stops the remaining rows.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto analysis = passing();
        row.change(analysis);
        auto result = validateInference(analysis, pack(), item());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, row.expected);
        // Every error carries the pack's release ID in value, whichever rule failed.
        EXPECT_EQ(result.error().value, "phase1-drill-a-r");
        EXPECT_EQ(result.error().second, row.second);
    }
}

TEST(RuntimeDrillValidation, AcceptedOutcomes) {
    const std::vector<std::pair<const char*, std::function<void(ImportAIAnalysis&)>>> rows = {
        {"skipped by policy", [](auto& a) { a.status = Status::skippedByPolicy; }},
        {"degraded with a CPU fallback",
         [](auto& a) {
             // A CPU fallback is accepted together with degraded status; the same fallback under
             // complete status fails in the previous test.
             a.status = Status::degraded;
             (*a.stageExecutions)[2].fallbackKind = ImportAIStageFallbackKind::cpuCompute;
         }},
        {"hashes differing only in case",
         [](auto& a) {
             auto& s = (*a.stageExecutions)[3];
             // The head receipt hash is uppercase while the pack holds lowercase 'c', so the hash
             // comparison ignores letter case.
             s.executedArtifactSHA256 = std::string(64, 'C');
         }},
        {"a stage without executed version is not compared",
         [](auto& a) {
             a.status = Status::degraded;
             auto& s = (*a.stageExecutions)[4];
             // With the executed version cleared, the executed URL that points elsewhere is not
             // checked, so this analysis still passes.
             s.executedModelVersion.reset();
             s.executedModelURL = "/elsewhere";
         }},
    };
    for (const auto& [what, change] : rows) {
        SCOPED_TRACE(what);
        auto analysis = passing();
        change(analysis);
        auto result = validateInference(analysis, pack(), item());
        // The message after << is built only when the expectation fails, so error() is called only
        // on a failing result.
        EXPECT_TRUE(result) << result.error().description();
    }
}

TEST(RuntimeDrillValidation, ComputeUnitConsistency) {
    struct Row {
        U requested, executed;
        bool fallback, consistent;
    };
    // The rows show the fallback flag must match what happened: dropping from cpuAndNeuralEngine
    // to cpuOnly needs the flag, staying on the requested units must not set it, and an unflagged
    // move from all to cpuAndGPU is inconsistent.
    const std::vector<Row> rows = {
        {U::cpuAndNeuralEngine, U::cpuOnly, true, true},   {U::cpuAndNeuralEngine, U::cpuOnly, false, false},
        {U::cpuOnly, U::cpuOnly, true, false},             {U::cpuOnly, U::cpuOnly, false, true},
        {U::all, U::all, false, true},                     {U::all, U::cpuAndGPU, false, false},
        {U::cpuAndGPU, U::cpuAndGPU, true, false},
    };
    for (const auto& row : rows) {
        ModelExecutionReceipt r;
        r.requestedComputeUnits = row.requested;
        r.executedComputeUnits = row.executed;
        r.usedCPUFallback = row.fallback;
        EXPECT_EQ(predictorReceiptComputeUnitsAreConsistent(r), row.consistent)
            << toString(row.requested) << " -> " << toString(row.executed) << " fallback " << row.fallback;
    }
}

// Builds one receipt per model stage, without the preview stage, each naming its pack artifact's
// URL and hash; the third field is 1 for every entry.
std::vector<InstalledModelExecution> executions() {
    const auto p = pack();
    std::vector<InstalledModelExecution> list;
    // The pointers refer to the local pack p and are only read inside the loop, while p is still
    // alive.
    for (auto [stage, artifact] : {std::pair{Stage::birdness, &p.birdness}, std::pair{Stage::subject, &p.subject},
                                   std::pair{Stage::head, &*p.head}, std::pair{Stage::eye, &*p.eye}}) {
        ModelExecutionReceipt receipt;
        receipt.modelURL = artifact->url;
        receipt.artifactSHA256 = artifact->sha256;
        list.push_back({stage, receipt, 1});
    }
    return list;
}

TEST(RuntimeDrillValidation, ModelReceiptsMustNameTheActivatedArtifacts) {
    const auto p = pack();
    EXPECT_TRUE(validateModelExecutionReceipts(executions(), p));

    // Letter case of the hash and "." segments of the path do not matter.
    auto equivalent = executions();
    // The subject hash is the pack's 'b' hash in uppercase.
    equivalent[1].receipt.artifactSHA256 = std::string(64, 'B');
    // The x and ".." segments cancel as well, so this resolves to /m/head.kmodel.
    equivalent[2].receipt.modelURL = "/m/./x/../head.kmodel";
    EXPECT_TRUE(validateModelExecutionReceipts(equivalent, p));
    // Entry 1 is the subject receipt, the artifact the predictor check compares with.
    EXPECT_TRUE(validatePredictorReceipt(equivalent[1], p));

    struct Row {
        const char* what;
        std::function<void(std::vector<InstalledModelExecution>&)> change;
        C expected;
        std::string second;
    };
    // Duplicate or missing stages give incompleteModelExecutionReceipts with an empty second; a
    // wrong URL, wrong hash or inconsistent compute units give modelExecutionReceiptMismatch
    // naming the stage.
    const std::vector<Row> rows = {
        {"two subjects, no head", [](auto& e) { e[2].stage = Stage::subject; }, C::incompleteModelExecutionReceipts, ""},
        {"three receipts", [](auto& e) { e.pop_back(); }, C::incompleteModelExecutionReceipts, ""},
        {"another location", [](auto& e) { e[3].receipt.modelURL = "/n/eye.kmodel"; }, C::modelExecutionReceiptMismatch,
         "eye"},
        {"another hash", [](auto& e) { e[0].receipt.artifactSHA256 = std::string(64, 'e'); },
         C::modelExecutionReceiptMismatch, "birdness"},
        {"fallback from cpuOnly",
         [](auto& e) {
             // cpuOnly to cpuOnly with the fallback flag is inconsistent per the compute-unit
             // table above, and here it surfaces as a receipt mismatch for subject.
             e[1].receipt.requestedComputeUnits = U::cpuOnly;
             e[1].receipt.executedComputeUnits = U::cpuOnly;
             e[1].receipt.usedCPUFallback = true;
         },
         C::modelExecutionReceiptMismatch, "subject"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto list = executions();
        row.change(list);
        auto result = validateModelExecutionReceipts(list, p);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, row.expected);
        EXPECT_EQ(result.error().value, p.releaseID);
        EXPECT_EQ(result.error().second, row.second);
        // The boolean check agrees with the detailed one on every failing row.
        EXPECT_FALSE(allModelExecutionReceiptsMatchExpectedPack(list, p));
    }

    // The predictor receipt check compares with the subject artifact, whatever the stage.
    auto wrong = validatePredictorReceipt(executions()[0], p);
    ASSERT_FALSE(wrong);
    // The error names the receipt's own stage, not the subject artifact it was compared with.
    EXPECT_EQ(wrong.error().second, "birdness");
}

}  // namespace
}  // namespace runtime_drill_validation_test
}  // namespace kelvora
