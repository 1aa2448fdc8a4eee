/*
 * Runs the active pack's four models directly on one upright photograph and checks the receipts
 * they return. It also checks the analysis engine's recorded stage executions for the same
 * photograph against that pack. executeAllModelStages yields one InstalledModelExecution per
 * stage, and validateModelExecutionReceipts checks them through receiptMatches; the bool helpers
 * only wrap these checks. validateInference walks an ImportAIAnalysis through eight ordered checks
 * and returns the first rule it finds broken as a DrillError. Per-stage artifacts come from
 * artifactOfStage, which gives none for preview, and hashes are compared without regard to letter
 * case.
 */
#include "cli/runtime_drill/drill_inference_validation.h"

#include <set>

#include "engine/analysis/import_ai_analyzer.h"
#include "engine/core/enum_strings.h"
#include "engine/imaging/image_display_orientation.h"
#include "engine/imaging/image_orientation_registry.h"
#include "engine/imaging/import_photo_visual_decoder.h"
#include "engine/modelpacks/model_pack_files.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"

namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill {

namespace fs = std::filesystem;
using P = ZuzazadeZidevCoreMLPredictor;
using Stage = ImportAIAnalysisStage;
using C = DrillError::Case;

namespace {

// Lowers only the ASCII letters A to Z, one byte at a time and without regard to locale; every
// other byte passes through unchanged. Case-insensitive hash comparison here rests on this.
std::string lowered(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// True when both strings match after ASCII lowering, e.g. "AbC1" and "abc1"; their lengths must
// still match exactly.
bool equalIgnoringCase(const std::string& a, const std::string& b) { return lowered(a) == lowered(b); }

// Copies the enum's text so it can be stored in sets and error details; the stage set in
// validateModelExecutionReceipts is compared against these texts.
std::string stageName(Stage stage) { return std::string(toString(stage)); }

// Checks (a) location, (b) hash and (c) compute units of one receipt.
bool receiptMatches(const ModelExecutionReceipt& receipt, const ActiveModelArtifact& artifact) {
    // All three conditions must hold. Paths are compared after standardization, so two spellings
    // of one location agree, while the hash comparison ignores letter case.
    return ModelPackFiles::standardized(receipt.modelURL) == ModelPackFiles::standardized(artifact.url) &&
           equalIgnoringCase(receipt.artifactSHA256, artifact.sha256) &&
           predictorReceiptComputeUnitsAreConsistent(receipt);
}

}  // namespace

std::string_view expectedScorerVersion() { return ImportAIAnalyzer::scorerVersion; }
std::string_view expectedPreviewVersion() { return ImportAIAnalyzer::previewVersion; }

const ActiveModelArtifact* artifactOfStage(const ActiveModelPack& pack, Stage stage) {
    // Preview has no model artifact; returning null here means the text "preview" is never looked
    // up in the pack.
    if (stage == Stage::preview) return nullptr;
    return pack.artifact(toString(stage));
}

// The name is derived from the artifact's URL alone, so two artifacts at the same URL get the same
// name.
std::string expectedModelVersionName(const ActiveModelArtifact& artifact) { return P::modelVersion(artifact.url); }

std::expected<std::vector<InstalledModelExecution>, RunError> executeAllModelStages(const fs::path& imageURL,
                                                                                    const ActiveModelPack& expectedPack) {
    // A registered orientation takes precedence over the file's metadata; because value_or takes
    // its argument by value, the metadata orientation is read even when the registry has an entry.
    const auto orientation = ImageOrientationRegistry::shared().registeredOrientation(imageURL).value_or(
        metadataOrientation(imageURL));
    auto decoded = ImportPhotoVisualDecoder::rawImage(imageURL);
    if (!decoded) return std::unexpected(runError(decoded.error()));
    // Every model below runs on this one upright image, so all four stages see the same pixels.
    const Image upright = applying(orientation, *decoded);

    std::vector<InstalledModelExecution> executions;
    // Birdness uses the pack's birdness field directly rather than artifactOfStage, so it needs no
    // missing-artifact check. Its output count is the number of classifications.
    auto classified = P::classifyWithReceipt(upright, expectedPack.birdness.url);
    if (!classified) return std::unexpected(runError(classified.error()));
    executions.push_back(InstalledModelExecution{Stage::birdness, classified->receipt,
                                                 static_cast<std::int64_t>(classified->classifications.size())});

    // The order of this table sets the order of executions after birdness: subject, then head,
    // then eye.
    const std::pair<Stage, ZuzazadeZidevBoxKind> detectors[] = {
        {Stage::subject, ZuzazadeZidevBoxKind::subject},
        {Stage::head, ZuzazadeZidevBoxKind::head},
        {Stage::eye, ZuzazadeZidevBoxKind::eye},
    };
    for (const auto& [stage, kind] : detectors) {
        const auto* artifact = artifactOfStage(expectedPack, stage);
        // A missing detector artifact stops the run before any later stage executes, so a returned
        // vector never has a gap.
        if (!artifact)
            return std::unexpected(RunError(DrillError{C::incompleteModelExecutionReceipts, expectedPack.releaseID}));
        // Each detector is limited to the single box kind of its own stage, so its suggestion
        // count covers only that kind.
        auto predicted = P::predictWithReceipt(upright, artifact->url, ZuzazadeZidevAllowedKinds(std::set<ZuzazadeZidevBoxKind>{kind}));
        if (!predicted) return std::unexpected(runError(predicted.error()));
        executions.push_back(
            InstalledModelExecution{stage, predicted->receipt, static_cast<std::int64_t>(predicted->suggestions.size())});
    }
    // On success the vector holds four executions, with birdness first.
    return executions;
}

bool predictorReceiptComputeUnitsAreConsistent(const ModelExecutionReceipt& receipt) {
    using U = ZuzazadeZidevCoreMLComputeUnits;
    // With a fallback, the request must not have been CPU-only and the execution must have been.
    // For example, requesting all units, executing cpuOnly and setting the fallback flag is
    // consistent; requesting cpuOnly with the fallback flag set is not.
    if (receipt.usedCPUFallback)
        return receipt.requestedComputeUnits != U::cpuOnly && receipt.executedComputeUnits == U::cpuOnly;
    // Without a fallback, any difference between requested and executed units fails, even a move
    // to CPU.
    return receipt.executedComputeUnits == receipt.requestedComputeUnits;
}

bool predictorReceiptMatchesExpectedPack(const ModelExecutionReceipt& receipt, const ActiveModelArtifact& expectedArtifact) {
    return receiptMatches(receipt, expectedArtifact);
}

std::expected<void, DrillError> validateModelExecutionReceipts(std::span<const InstalledModelExecution> executions,
                                                              const ActiveModelPack& pack) {
    std::set<std::string> stages;
    for (const auto& execution : executions) stages.insert(stageName(execution.stage));
    // Both the count and the set are needed. Four executions with one stage repeated give a set of
    // three and fail, and five executions covering all four stages fail on the count.
    if (executions.size() != 4 || stages != std::set<std::string>{"birdness", "subject", "head", "eye"})
        return std::unexpected(DrillError{C::incompleteModelExecutionReceipts, pack.releaseID});
    for (const auto& execution : executions) {
        const auto* artifact = artifactOfStage(pack, execution.stage);
        // The first execution that mismatches ends the loop, and its stage name goes into the
        // error.
        if (!artifact || !receiptMatches(execution.receipt, *artifact))
            return std::unexpected(DrillError{C::modelExecutionReceiptMismatch, pack.releaseID, stageName(execution.stage)});
    }
    return {};
}

bool allModelExecutionReceiptsMatchExpectedPack(std::span<const InstalledModelExecution> executions,
                                                const ActiveModelPack& pack) {
    // Only success or failure is kept; the error detail is dropped.
    return validateModelExecutionReceipts(executions, pack).has_value();
}

std::expected<void, DrillError> validatePredictorReceipt(const InstalledModelExecution& execution,
                                                         const ActiveModelPack& pack) {
    // The execution's stage only labels the error; the comparison always uses the pack's subject
    // artifact.
    if (!receiptMatches(execution.receipt, pack.subject))
        return std::unexpected(DrillError{C::modelExecutionReceiptMismatch, pack.releaseID, stageName(execution.stage)});
    return {};
}

std::optional<bool> analysisStageReceiptMatchesExpectedPack(const ImportAIStageExecution& execution,
                                                            const ActiveModelPack& pack) {
    // A stage that executed no model gives no answer rather than false, so callers can tell an
    // absent record from a mismatched one.
    if (!execution.executedModelVersion || execution.stage == Stage::preview) return std::nullopt;
    const auto* artifact = artifactOfStage(pack, execution.stage);
    if (!artifact) return false;
    // The recorded URLs are strings, so the artifact path is standardized and compared as native
    // text; an equivalent but differently spelled string does not match.
    const std::string path = ModelPackFiles::standardized(artifact->url).native();
    const std::string hash = lowered(artifact->sha256);
    // All four recorded values must be present and equal. If any expected or executed URL or hash
    // is missing, the result is false.
    return execution.expectedModelURL && *execution.expectedModelURL == path && execution.executedModelURL &&
           *execution.executedModelURL == path && execution.expectedArtifactSHA256 &&
           lowered(*execution.expectedArtifactSHA256) == hash && execution.executedArtifactSHA256 &&
           lowered(*execution.executedArtifactSHA256) == hash;
}

std::expected<void, DrillError> validateInference(const ImportAIAnalysis& analysis, const ActiveModelPack& pack,
                                                  const ImportMediaItem& item) {
    const std::string& id = pack.releaseID;
    // Every failure carries the pack's release ID; the optional second value names the stage or
    // status involved.
    const auto fail = [&](C kind, std::string second = {}) {
        return std::unexpected(DrillError{kind, id, std::move(second)});
    };

    // 1. Provenance.
    if (analysis.sourceCacheKey != item.cacheRevisionKey || analysis.packReleaseID != id ||
        analysis.packGenerationID != pack.generationID ||
        analysis.modelVersion.find(std::string(releaseMarker) + id) == std::string::npos ||
        analysis.modelVersion.find(std::string(generationMarker) + pack.generationID) == std::string::npos ||
        !analysis.processedAt)
        return fail(C::inferenceProvenanceMismatch);

    // 2. Cache identity.
    const auto& identity = analysis.cacheIdentity;
    // The identity must exist, and the item must have a stable ID equal to the identity's photo
    // ID. Every recorded key, version and pack ID must also equal what this run expects, or the
    // check fails.
    if (!identity || !item.stablePhotoID || *item.stablePhotoID != identity->photoID ||
        identity->identityStatus != ImportPhotoIdentityStatus::verified ||
        identity->identityAlgorithmVersion != std::optional<std::string>(identityAlgorithmVersion) ||
        identity->assetSHA256 != item.assetSHA256 || !identity->cacheRevisionKey ||
        *identity->cacheRevisionKey != item.cacheRevisionKey || identity->releaseID != id ||
        identity->generationID != pack.generationID || identity->scorerVersion != expectedScorerVersion() ||
        identity->previewVersion != expectedPreviewVersion())
        return fail(C::inferenceCacheIdentityMismatch);

    // 3. Clean preview and birdness stages.
    if (!analysis.stageExecutions || analysis.stageExecutions->empty()) return fail(C::inferenceStageEvidenceMissing);
    const auto& stages = *analysis.stageExecutions;
    bool hasPreview = false;
    const ImportAIStageExecution* birdness = nullptr;
    // Only the first birdness entry is kept for the checks below; a later duplicate is not
    // examined here.
    for (const auto& stage : stages) {
        hasPreview = hasPreview || stage.stage == Stage::preview;
        if (!birdness && stage.stage == Stage::birdness) birdness = &stage;
    }
    // Birdness may carry a CPU-compute fallback, but no other fallback and no failure, and it must
    // report the name derived from the pack's birdness URL.
    if (!hasPreview || !birdness || birdness->failureKind ||
        (birdness->fallbackKind && *birdness->fallbackKind != ImportAIStageFallbackKind::cpuCompute) ||
        birdness->executedModelVersion != std::optional(expectedModelVersionName(pack.birdness)))
        return fail(C::inferenceStageEvidenceMissing);

    // 4. Stage versions and receipts.
    for (const auto& stage : stages) {
        // Stages that executed no model are skipped, so their versions are never compared.
        if (!stage.executedModelVersion) continue;
        std::string expected;
        if (stage.stage == Stage::preview) {
            expected = std::string(expectedPreviewVersion());
        } else if (const auto* artifact = artifactOfStage(pack, stage.stage)) {
            expected = expectedModelVersionName(*artifact);
        } else {
            // A model stage with no artifact in the pack counts as a version mismatch.
            return fail(C::inferenceStageVersionMismatch, stageName(stage.stage));
        }
        // Both the expected and executed versions must equal the derived name; an absent expected
        // version never equals a string.
        if (stage.expectedModelVersion != expected || *stage.executedModelVersion != expected)
            return fail(C::inferenceStageVersionMismatch, stageName(stage.stage));
        // A non-preview stage that reaches this line always gets an answer, so != true fails
        // exactly when the receipt check returns false.
        if (stage.stage != Stage::preview && analysisStageReceiptMatchesExpectedPack(stage, pack) != true)
            return fail(C::inferenceStageReceiptMismatch, stageName(stage.stage));
    }

    // 5. Integrity.
    for (const auto& stage : stages)
        if (stage.failureKind == ImportAIStageFailureKind::integrityMismatch)
            return fail(C::inferenceStageReceiptMismatch, stageName(stage.stage));

    // 6. A complete analysis is clean.
    if (analysis.status == ImportAIAnalysisStatus::complete && analysis.hasUnsafeFallback())
        return fail(C::completeInferenceContainsFailureOrFallback);

    // 7. A CPU fallback degrades.
    for (const auto& stage : stages)
        if (stage.fallbackKind == ImportAIStageFallbackKind::cpuCompute) {
            // The first CPU fallback decides the result. A degraded analysis passes at once and
            // skips the status switch, which accepts degraded anyway.
            if (analysis.status == ImportAIAnalysisStatus::degraded) return {};
            return fail(C::cpuFallbackWasNotDegraded);
        }

    // 8. Accepted terminal status.
    switch (analysis.status) {
    case ImportAIAnalysisStatus::complete:
    case ImportAIAnalysisStatus::degraded:
    case ImportAIAnalysisStatus::skippedByPolicy: return {};
    // Any other status fails, and the error reports that status by its text.
    default: return fail(C::inferenceDidNotReachAcceptedTerminalStatus, std::string(toString(analysis.status)));
    }
}

}  // namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill
