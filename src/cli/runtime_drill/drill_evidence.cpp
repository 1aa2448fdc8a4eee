/*
 * Builds the evidence records of the runtime drill's report and writes that report to disk. Each
 * builder compares what an activation, an analysis or a direct model run recorded against an
 * expected active pack, lower-casing hashes and hashing standardized paths so both sides are
 * compared in the same form. makeInferenceEvidence is the main path: it checks provenance, derives
 * the status, then calls the predictor, receipt, cache-identity and stage builders in turn and
 * stops at the first missing receipt. Failures come back as DrillError or are wrapped into
 * RunError with the failing component's type name; write then stages, syncs and links the encoded
 * report without replacing any file.
 */
#include "cli/runtime_drill/drill_evidence.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/placed_temporary.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "base/write_all.h"
#include "cli/runtime_drill/drill_inference_validation.h"
#include "engine/core/enum_strings.h"
#include "engine/modelpacks/model_pack_files.h"

namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill {

namespace fs = std::filesystem;

namespace {

// Lower-cases ASCII letters only and leaves every other byte as it is, so "AB12" becomes "ab12"
// and hex digests from different sources compare equal.
std::string lowered(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string unitsName(ZuzazadeZidevCoreMLComputeUnits units) { return std::string(toString(units)); }

// Every stage other than preview has a model receipt to match against.
bool isModelStage(ImportAIAnalysisStage stage) { return stage != ImportAIAnalysisStage::preview; }

// Returns the first execution of the stage, or null when there is none; later executions of the
// same stage are never looked at.
const InstalledModelExecution* firstOfStage(std::span<const InstalledModelExecution> executions,
                                            ImportAIAnalysisStage stage) {
    for (const auto& execution : executions)
        if (execution.stage == stage) return &execution;
    return nullptr;
}

}  // namespace

// Builds the fixed English text from kind, putting the payload in value and, for the two-value
// cases, the stage or status in second.
std::string DrillError::description() const {
    using C = Case;
    switch (kind) {
    case C::requiresInstalledApplication:
        // The only case that uses applicationPath; value holds the path of the bundle that is
        // actually running.
        return "Phase 1 runtime validation must run from " + applicationPath + "; current bundle is " + value + ".";
    case C::outputInsideInstalledApplication:
        return "The drill report cannot be written inside the installed application: " + value + ".";
    case C::outputInsideProductStore:
        return "The drill report cannot be written inside Kelvora product state or UserDefaults: " + value + ".";
    case C::outputAlreadyExists: return "The drill refuses to replace an existing report: " + value + ".";
    case C::outputOverlapsPhotograph: return "The drill report path must not overwrite the photograph: " + value + ".";
    case C::unreadablePhotograph: return "The drill photograph is missing or unreadable: " + value + ".";
    case C::rawPhotographWouldRequirePersistentPreviewCache:
        return "The installed drill requires a display-ready non-RAW photograph to avoid writing a persistent RAW "
               "preview cache: " +
               value + ".";
    case C::syntheticCopyHashMismatch: return "The temporary " + value + " model copy does not match the bundled source hash.";
    case C::syntheticArtifactCannotCarryGenerationMarker:
        return "The temporary " + value + " model is not a directory and cannot carry a harmless generation marker.";
    case C::inferenceProvenanceMismatch:
        return "The installed inference did not record the expected pack provenance for " + value + ".";
    case C::inferenceCacheIdentityMismatch:
        return "The installed inference cache identity does not match the active pack " + value + ".";
    case C::inferenceStageEvidenceMissing:
        return "The installed inference did not execute a clean preview and birdness stage for " + value + ".";
    case C::inferenceStageVersionMismatch:
        return "The installed inference executed an unexpected " + second + " model version for " + value + ".";
    case C::inferenceStageReceiptMismatch:
        return "The installed inference announced the " + second + " model for " + value +
               " without a matching expected/executed URL and SHA receipt.";
    case C::incompleteModelExecutionReceipts:
        return "The installed runtime did not emit exactly one birdness, subject, head, and eye receipt for " + value + ".";
    case C::modelExecutionReceiptMismatch:
        return "The " + second + " predictor receipt did not match the activated model URL, hash, or compute contract for " +
               value + ".";
    case C::cpuFallbackWasNotDegraded:
        return "The installed inference used CPU fallback without remaining degraded for " + value + ".";
    case C::completeInferenceContainsFailureOrFallback:
        return "The installed inference announced complete for " + value + " while retaining a failure or fallback.";
    case C::inferenceDidNotReachAcceptedTerminalStatus:
        return "The installed inference for " + value + " ended with unacceptable status " + second + ".";
    case C::photographChanged: return "The drill photograph hash changed while it was being analyzed: " + value + ".";
    case C::temporaryCleanupFailed: return "The Phase 1 runtime drill could not remove its temporary root: " + value + ".";
    case C::missingInstalledExecutableEvidence:
        return "The installed application executable or Info.plist could not be bound to the drill report.";
    case C::missingBundleResources: return "The installed application has no resource directory.";
    case C::sourcePackIsNotVerifiedBundled: return "The installed bundled Zuzazade Zidev pack is missing or could not be verified.";
    case C::sourcePackEscapesBundle:
        return "The bundled Zuzazade Zidev manifest references an artifact outside the installed bundle.";
    case C::incompleteSourcePack: return "The bundled Zuzazade Zidev pack does not contain all four required artifacts.";
    case C::immediateActivationMismatch:
        return "The temporary runtime did not resolve the expected A to B generation change immediately.";
    case C::runtimeLocatorCouldNotResolvePack:
        return "The same runtime locator used for analysis could not resolve the activated model pack.";
    case C::corruptActivationUnexpectedlySucceeded:
        return "The deliberately corrupted candidate activated instead of being rejected.";
    case C::rollbackMismatch: return "The corrupt-candidate rollback did not restore the B pointer and hashes exactly.";
    case C::bundledSourceChanged: return "The installed bundled source pack changed while the drill was running.";
    }
    // Reached only for a kind outside the listed enumerators, which then yields an empty text.
    return {};
}

// The message is taken from error before error is moved into drillError; that works because
// message is declared before drillError, and member initializers run in declaration order.
RunError::RunError(DrillError error)
    : errorType(std::string(DrillError::typeName)), message(error.description()), drillError(std::move(error)) {}

// Each overload keeps the component's own text and adds its qualified type name, so the report
// names the failing component.
RunError runError(const ZuzazadeZidevModelPackInstallerError& error) {
    return RunError("kelvora::ZuzazadeZidevModelPackInstallerError", error.description());
}
RunError runError(const ZuzazadeZidevModelRegistryError& error) {
    return RunError("kelvora::ZuzazadeZidevModelRegistryError", error.description());
}
RunError runError(const ZuzazadeZidevCoreMLError& error) {
    return RunError("kelvora::ZuzazadeZidevCoreMLError", error.description());
}
RunError runError(const ZuzazadeZidevModelRunError& error) {
    // A run error that carries a CoreML error is reported as that CoreML error, with its type name
    // and text.
    if (error.coreML) return runError(*error.coreML);
    return RunError("kelvora::ZuzazadeZidevModelRunError", error.description());
}
RunError runError(const json::JsonError& error) { return RunError("kelvora::json::JsonError", error.description()); }
RunError systemError(int code, const std::string& what) {
    // The code is turned into text through the generic category, so for ENOENT the message reads
    // "<what>: No such file or directory".
    return RunError("std::system_error", what + ": " + std::generic_category().message(code));
}

std::expected<InstalledModelExecution, DrillError> requireModelExecution(
    ImportAIAnalysisStage stage, std::span<const InstalledModelExecution> executions) {
    // Returns a copy of the first matching execution.
    if (const auto* found = firstOfStage(executions, stage)) return *found;
    return std::unexpected(DrillError{DrillError::Case::incompleteModelExecutionReceipts, std::string(toString(stage))});
}

// Both the report's URLs and locationIdentity go through this standardized form, so two spellings
// of the same file give equal strings.
std::string standardizedPath(const fs::path& url) { return ModelPackFiles::standardized(url).native(); }

// Hashes the path text rather than the file contents, so two copies with the same bytes in
// different places still get different identities.
std::string locationIdentity(const fs::path& url) { return sha256Hex(standardizedPath(url)); }

// Keys whose artifact the pack does not have are left out, so the map can hold fewer than the
// model keys; everyModelReceiptValueIsDistinct then returns false for it.
StringMap artifactHashes(const ActiveModelPack& pack) {
    StringMap map;
    for (const auto key : modelKeys)
        if (const auto* artifact = pack.artifact(key)) map[std::string(key)] = lowered(artifact->sha256);
    return map;
}

StringMap artifactLocationIdentities(const ActiveModelPack& pack) {
    StringMap map;
    for (const auto key : modelKeys)
        if (const auto* artifact = pack.artifact(key)) map[std::string(key)] = locationIdentity(artifact->url);
    return map;
}

// Keyed by stage name; try_emplace keeps the first execution of a stage and ignores any later
// duplicate, which matches firstOfStage.
StringMap modelExecutionReceiptHashes(std::span<const InstalledModelExecution> executions) {
    StringMap map;
    for (const auto& execution : executions)
        map.try_emplace(std::string(toString(execution.stage)), lowered(execution.receipt.artifactSHA256));
    return map;
}

StringMap modelExecutionReceiptLocations(std::span<const InstalledModelExecution> executions) {
    StringMap map;
    for (const auto& execution : executions)
        map.try_emplace(std::string(toString(execution.stage)), locationIdentity(execution.receipt.modelURL));
    return map;
}

// Used to show that two runs executed different models at every key: maps A {birdness:a,
// subject:b, head:c, eye:d} and B {birdness:e, subject:b, head:f, eye:g} fail because subject is b
// in both.
bool everyModelReceiptValueIsDistinct(const StringMap& left, const StringMap& right) {
    const auto hasExactlyTheKeys = [](const StringMap& map) {
        // A map with a missing or extra key fails before any value is compared.
        if (map.size() != std::size(modelKeys)) return false;
        for (const auto key : modelKeys)
            if (!map.contains(std::string(key))) return false;
        return true;
    };
    if (!hasExactlyTheKeys(left) || !hasExactlyTheKeys(right)) return false;
    for (const auto key : modelKeys)
        if (left.at(std::string(key)) == right.at(std::string(key))) return false;
    return true;
}

// With no fallback in executions this returns true even when inferenceIndex is out of range; with
// any fallback, an out-of-range index or a status other than "degraded" gives false.
bool cpuFallbacksClassifiedAsDegraded(std::span<const InstalledModelExecution> executions,
                                      std::span<const InferenceEvidence> inferences, std::size_t inferenceIndex) {
    for (const auto& execution : executions) {
        if (!execution.receipt.usedCPUFallback) continue;
        if (inferenceIndex >= inferences.size() || inferences[inferenceIndex].status != "degraded") return false;
    }
    return true;
}

// Only the names are set; every other StageEvidence field keeps its default.
std::vector<StageEvidence> activationStages() {
    std::vector<StageEvidence> stages;
    for (const char* name : {"source-hash-validation", "staging-copy-and-hash-validation",
                             "pre-activation-four-model-load-and-smoke", "atomic-pointer-swap",
                             "runtime-locator-re-resolution-and-pack-verification",
                             "post-activation-four-model-load-and-smoke"})
        stages.push_back(StageEvidence{.name = name});
    return stages;
}

// Copies the activation report's expected and executed release and generation ids as they are;
// only the executed hashes are recomputed from the pack that actually ran.
ActivationEvidence makeActivationEvidence(const std::string& label, const ZuzazadeZidevModelPackActivationReport& activation,
                                          const ActiveModelPack& executedPack, double durationMilliseconds) {
    ActivationEvidence evidence;
    evidence.label = label;
    evidence.expectedReleaseID = activation.expectedReleaseID;
    evidence.executedReleaseID = activation.executedReleaseID;
    evidence.expectedGenerationID = activation.expectedGenerationID;
    evidence.executedGenerationID = activation.executedGenerationID;
    evidence.previousReleaseID = activation.previousReleaseID;
    evidence.previousGenerationID = activation.previousGenerationID;
    evidence.manifestSHA256 = activation.manifestSHA256;
    // Expected hashes are taken as the activation report gives them, while executed hashes come
    // from artifactHashes and are lower-cased.
    evidence.expectedArtifactSHA256 = StringMap(activation.modelSHA256.begin(), activation.modelSHA256.end());
    evidence.executedArtifactSHA256 = artifactHashes(executedPack);
    evidence.stages = activationStages();
    evidence.durationMilliseconds = durationMilliseconds;
    return evidence;
}

// Always compares against the pack's subject artifact, so it is meant for the subject stage's
// execution, which is what makeInferenceEvidence passes in.
PredictorReceiptEvidence makePredictorReceiptEvidence(const InstalledModelExecution& execution,
                                                      const ActiveModelPack& expectedPack,
                                                      const std::string& reportedStatus) {
    const auto& receipt = execution.receipt;
    const auto& artifact = expectedPack.subject;
    PredictorReceiptEvidence evidence;
    evidence.modelLocationIdentityScheme = std::string(modelLocationIdentityScheme);
    evidence.expectedModelLocationIdentity = locationIdentity(artifact.url);
    evidence.executedModelLocationIdentity = locationIdentity(receipt.modelURL);
    evidence.modelLocationMatchesExpectedPack =
        evidence.expectedModelLocationIdentity == evidence.executedModelLocationIdentity;
    evidence.expectedArtifactSHA256 = lowered(artifact.sha256);
    evidence.executedArtifactSHA256 = lowered(receipt.artifactSHA256);
    evidence.artifactSHA256MatchesExpectedPack = evidence.expectedArtifactSHA256 == evidence.executedArtifactSHA256;
    evidence.requestedComputeUnits = unitsName(receipt.requestedComputeUnits);
    evidence.executedComputeUnits = unitsName(receipt.executedComputeUnits);
    evidence.usedCPUFallback = receipt.usedCPUFallback;
    evidence.computeUnitsAreConsistent = predictorReceiptComputeUnitsAreConsistent(receipt);
    // A run without fallback always passes; a run with fallback passes only when the reported
    // status is "degraded", so usedCPUFallback true with status "complete" gives false.
    evidence.cpuFallbackClassifiedAsDegraded = !receipt.usedCPUFallback || reportedStatus == "degraded";
    // Carries the same value as the degraded classification just computed.
    evidence.cpuFallbackRecordedBySubjectStage = evidence.cpuFallbackClassifiedAsDegraded;
    evidence.suggestionCount = execution.outputCount;
    // True only when hash, location and compute units all agree.
    evidence.receiptMatchesExpectedPack = evidence.artifactSHA256MatchesExpectedPack &&
                                          evidence.modelLocationMatchesExpectedPack && evidence.computeUnitsAreConsistent;
    return evidence;
}

// Unlike the predictor receipt, this compares full encoded standardized paths instead of their
// hashes, and it uses the artifact of the execution's own stage.
ModelExecutionReceiptEvidence makeModelExecutionReceiptEvidence(const InstalledModelExecution& execution,
                                                                const ActiveModelPack& expectedPack) {
    const auto& receipt = execution.receipt;
    ModelExecutionReceiptEvidence evidence;
    evidence.stage = std::string(toString(execution.stage));
    // When the pack has no artifact for the stage, the expected URL and hash stay empty, so both
    // match flags compare against empty strings.
    if (const auto* artifact = artifactOfStage(expectedPack, execution.stage)) {
        evidence.expectedModelURL = json::encodePath(standardizedPath(artifact->url));
        evidence.expectedArtifactSHA256 = lowered(artifact->sha256);
    }
    evidence.executedModelURL = json::encodePath(standardizedPath(receipt.modelURL));
    evidence.modelURLMatchesExpectedPack = evidence.expectedModelURL == evidence.executedModelURL;
    evidence.executedArtifactSHA256 = lowered(receipt.artifactSHA256);
    evidence.artifactSHA256MatchesExpectedPack = evidence.expectedArtifactSHA256 == evidence.executedArtifactSHA256;
    evidence.requestedComputeUnits = unitsName(receipt.requestedComputeUnits);
    evidence.executedComputeUnits = unitsName(receipt.executedComputeUnits);
    evidence.usedCPUFallback = receipt.usedCPUFallback;
    evidence.computeUnitsAreConsistent = predictorReceiptComputeUnitsAreConsistent(receipt);
    evidence.outputCount = execution.outputCount;
    evidence.receiptMatchesExpectedPack = evidence.computeUnitsAreConsistent && evidence.modelURLMatchesExpectedPack &&
                                          evidence.artifactSHA256MatchesExpectedPack;
    return evidence;
}

CacheIdentityEvidence makeCacheIdentityEvidence(const ImportAIAnalysisCacheIdentity& identity) {
    CacheIdentityEvidence evidence;
    evidence.photoID = identity.photoID;
    // Missing optional fields are written as "unknown", "legacy" or "missing", so every field of
    // the report holds a string.
    evidence.identityStatus = identity.identityStatus ? std::string(toString(*identity.identityStatus)) : "unknown";
    evidence.identityAlgorithmVersion = identity.identityAlgorithmVersion.value_or("legacy");
    evidence.assetSHA256 = identity.assetSHA256.value_or("missing");
    evidence.cacheRevisionKey = identity.cacheRevisionKey.value_or("missing");
    evidence.releaseID = identity.releaseID;
    evidence.generationID = identity.generationID;
    evidence.scorerVersion = identity.scorerVersion;
    evidence.previewVersion = identity.previewVersion;
    evidence.storageKey = identity.storageKey();
    return evidence;
}

InferenceStageEvidence makeInferenceStageEvidence(const ImportAIStageExecution& execution,
                                                  const ActiveModelPack& expectedPack,
                                                  const InstalledModelExecution* sameStage) {
    InferenceStageEvidence evidence;
    evidence.stage = std::string(toString(execution.stage));
    evidence.expectedModelVersion = execution.expectedModelVersion;
    evidence.executedModelVersion = execution.executedModelVersion;
    evidence.expectedModelURL = execution.expectedModelURL;
    evidence.executedModelURL = execution.executedModelURL;
    evidence.expectedArtifactSHA256 = execution.expectedArtifactSHA256;
    evidence.executedArtifactSHA256 = execution.executedArtifactSHA256;
    // Pack matching is left to analysisStageReceiptMatchesExpectedPack; the versions, URLs and
    // hashes above are copied as recorded.
    evidence.receiptMatchesExpectedPack = analysisStageReceiptMatchesExpectedPack(execution, expectedPack);
    evidence.startedAt = execution.startedAt;
    evidence.finishedAt = execution.finishedAt;
    // A finish at or before the start gives 0; a 0.25 second span gives 250 milliseconds.
    const double seconds = execution.finishedAt.secondsSince(execution.startedAt);
    evidence.durationMilliseconds = seconds > 0 ? seconds * 1000 : 0;
    if (execution.failureKind) evidence.failureKind = std::string(toString(*execution.failureKind));
    // A CPU fallback in the model receipt takes precedence over the fallback the stage recorded
    // and is reported as "cpuCompute".
    const bool receiptFellBack = sameStage && sameStage->receipt.usedCPUFallback;
    if (receiptFellBack)
        evidence.fallbackKind = "cpuCompute";
    else if (execution.fallbackKind)
        evidence.fallbackKind = std::string(toString(*execution.fallbackKind));
    evidence.detail = execution.detail;
    // A stage succeeds only with an executed version, no failure, no fallback of either kind and a
    // receipt that matches its expected artifact.
    evidence.succeeded = execution.executedModelVersion.has_value() && !execution.failureKind &&
                         !execution.fallbackKind && !receiptFellBack && execution.receiptMatchesExpectedArtifact();
    return evidence;
}

// Returns an error instead of partial evidence when provenance fields or any of the four model
// receipts are missing.
std::expected<InferenceEvidence, DrillError> makeInferenceEvidence(
    const std::string& label, const ImportAIAnalysis& analysis, const ActiveModelPack& expectedPack,
    std::span<const InstalledModelExecution> modelExecutions, double durationMilliseconds) {
    // If any of the four provenance fields is absent the run is treated as a provenance mismatch
    // for the expected release, and no evidence is built.
    if (!analysis.cacheIdentity || !analysis.stageExecutions || !analysis.packReleaseID || !analysis.packGenerationID)
        return std::unexpected(DrillError{DrillError::Case::inferenceProvenanceMismatch, expectedPack.releaseID});
    const auto& identity = *analysis.cacheIdentity;

    InferenceEvidence evidence;
    evidence.label = label;
    evidence.expectedReleaseID = expectedPack.releaseID;
    evidence.executedReleaseID = *analysis.packReleaseID;
    evidence.expectedGenerationID = expectedPack.generationID;
    evidence.executedGenerationID = *analysis.packGenerationID;
    // Provenance matches only when the analysis's own ids and those in its cache identity all
    // equal the expected pack's release and generation.
    evidence.provenanceMatchesExpectedPack =
        *analysis.packReleaseID == expectedPack.releaseID && *analysis.packGenerationID == expectedPack.generationID &&
        identity.releaseID == expectedPack.releaseID && identity.generationID == expectedPack.generationID;

    // The subject execution is looked up first because the predictor receipt needs it; its absence
    // is reported with the payload "subject" rather than the release id.
    const auto* subject = firstOfStage(modelExecutions, ImportAIAnalysisStage::subject);
    if (!subject) return std::unexpected(DrillError{DrillError::Case::incompleteModelExecutionReceipts, "subject"});
    bool anyFallback = false;
    // A CPU fallback in any model execution makes the status "degraded", whatever status the
    // analysis itself reported.
    for (const auto& execution : modelExecutions) anyFallback = anyFallback || execution.receipt.usedCPUFallback;
    evidence.status = anyFallback ? "degraded" : std::string(toString(analysis.status));

    evidence.modelVersion = analysis.modelVersion;
    evidence.activePackArtifactSHA256 = artifactHashes(expectedPack);
    evidence.activePackArtifactLocationIdentity = artifactLocationIdentities(expectedPack);
    // Given the status derived above, so a subject run that fell back is always classified as
    // degraded here.
    evidence.subjectPredictorReceipt = makePredictorReceiptEvidence(*subject, expectedPack, evidence.status);
    // Fixed order birdness, subject, head, eye; the first stage without an execution ends the
    // build with that stage's name as the payload.
    for (const auto stage : {ImportAIAnalysisStage::birdness, ImportAIAnalysisStage::subject, ImportAIAnalysisStage::head,
                             ImportAIAnalysisStage::eye}) {
        auto execution = requireModelExecution(stage, modelExecutions);
        if (!execution) return std::unexpected(execution.error());
        evidence.modelExecutionReceipts.push_back(makeModelExecutionReceiptEvidence(*execution, expectedPack));
    }
    evidence.cacheIdentity = makeCacheIdentityEvidence(identity);
    for (const auto& execution : *analysis.stageExecutions) {
        // Preview stages get no model execution, so a CPU fallback can never be attributed to
        // them.
        const auto* sameStage = isModelStage(execution.stage) ? firstOfStage(modelExecutions, execution.stage) : nullptr;
        evidence.stageExecutions.push_back(makeInferenceStageEvidence(execution, expectedPack, sameStage));
    }
    // Only a "complete" status can carry this flag; a degraded run is allowed to keep a fallback.
    evidence.completeContainsFailureOrFallback = evidence.status == "complete" && analysis.hasUnsafeFallback();
    // Accepted terminal statuses are exactly "complete", "degraded" and "skippedByPolicy"; any
    // other status leaves this false.
    evidence.terminalStatus =
        evidence.status == "complete" || evidence.status == "degraded" || evidence.status == "skippedByPolicy";
    evidence.detectionCount = static_cast<std::int64_t>(analysis.detections.size());
    evidence.durationMilliseconds = durationMilliseconds;
    return evidence;
}

namespace {

// renameat2 with RENAME_NOREPLACE; where the file system lacks it, a hard
// link (which never replaces either) and the removal of the temporary name.
int renameWithoutReplacing(int dirFd, const std::string& from, const std::string& to) {
    if (::syscall(SYS_renameat2, dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL or ENOSYS means the call or the flag is not available; any other error, EEXIST when
    // the name is taken included, is returned as it is.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0) return errno;
    ::unlinkat(dirFd, from.c_str(), 0);
    return 0;
}

}  // namespace

// Returns nothing on success; each failure carries the folder or output path in its text.
std::expected<void, RunError> write(const Report& report, const fs::path& outputURL, const RuntimeFileManager&) {
    // Folder and name come from the standardized path, so the temporary file lands in the same
    // directory as the final name and can be linked there.
    const fs::path output = ModelPackFiles::standardized(outputURL);
    const fs::path folder = output.parent_path();
    const std::string name = output.filename().native();
    std::error_code ec;
    // create_directories also succeeds when the folder already exists.
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(systemError(ec.value(), "The report folder " + folder.string() + " could not be created"));
    auto bytes = report.encoded();
    // The report is encoded before anything is created, so an encoding failure leaves nothing on
    // disk.
    if (!bytes) return std::unexpected(runError(bytes.error()));

    // Every later step names entries relative to this directory descriptor, so the temporary file,
    // the rename and the final sync all refer to the same folder.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(systemError(errno, "The report folder " + folder.string() + " could not be opened"));
    // The temporary file is created next to the output, based on its name, with mode 0644; the
    // error value it returns is used as an errno code.
    auto temporary = createNamedTemporary(dir.get(), name, 0644);
    if (!temporary)
        return std::unexpected(systemError(temporary.error(), "The report could not be staged in " + folder.string()));
    // Removes only the temporary name; it is called on every failure after the file exists.
    const auto discard = [&] { ::unlinkat(dir.get(), temporary->name.c_str(), 0); };
    // The data is synced before the rename, so the output name never points at a file whose
    // contents are not yet on disk.
    if (!writeAll(temporary->fd.get(), *bytes) || ::fsync(temporary->fd.get()) != 0) {
        // errno is saved first because the unlinkat inside discard may change it.
        const int code = errno;
        discard();
        return std::unexpected(systemError(code, "The report could not be written to " + folder.string()));
    }
    if (const int code = renameWithoutReplacing(dir.get(), temporary->name, name); code != 0) {
        discard();
        // EEXIST means some other file already holds the output name; it is reported as the
        // drill's own outputAlreadyExists, and that file is left untouched.
        if (code == EEXIST)
            return std::unexpected(RunError(DrillError{DrillError::Case::outputAlreadyExists, output.string()}));
        return std::unexpected(systemError(code, "The report could not be moved into place at " + output.string()));
    }
    ::fsync(dir.get());
    return {};
}

}  // namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill
