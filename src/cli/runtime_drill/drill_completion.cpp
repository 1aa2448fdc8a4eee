/*
 * Ends a drill run once activation, switch and rollback have passed. The photograph is hashed
 * again, evidence for both activations and inferences is built, the identity root and then the
 * temporary root are removed and each path is confirmed free, and the report's sections are filled
 * from the earlier phases. After the report is written the photograph is hashed a third time, and
 * a change deletes the written report and fails the run. completeDrill records in DrillFolders
 * whether the temporary root was freed, for the caller's cleanup, and calls the two optional hooks
 * at fixed points for tests.
 */
#include "cli/runtime_drill/drill_completion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/sha256.h"
#include "cli/runtime_drill/drill_inference_validation.h"
#include "cli/runtime_drill/drill_synthetic_releases.h"

namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill {

namespace fs = std::filesystem;
using C = DrillError::Case;

namespace {

// The build-facts file is a small JSON object; a larger file is not one.
constexpr std::size_t maximumBuildFactsBytes = 1 << 20;

// Paths enter the report through json::encodePath of the native path, not as plain strings.
std::string path(const fs::path& url) { return json::encodePath(url.native()); }

// Both release and generation must match: the right release id from a different generation fails.
bool analysisUsedPack(const ImportAIAnalysis& analysis, const ActiveModelPack& pack) {
    return analysis.packReleaseID == pack.releaseID && analysis.packGenerationID == pack.generationID;
}

}  // namespace

// remove_all reports no error for a folder that is already gone, so a missing folder counts as
// removed.
std::expected<void, RunError> removeTree(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return std::unexpected(systemError(ec.value(), "The folder " + folder.string() + " could not be removed"));
    return {};
}

// lstat, so even a dangling link means the path is taken. Any failure other than ENOENT, such as a
// permission error, also counts as not free, so an unverifiable path is never reported removed.
// errno is read only after lstat failed.
bool pathIsFree(const fs::path& url) {
    struct stat status {};
    return ::lstat(url.c_str(), &status) != 0 && errno == ENOENT;
}

InstalledApplicationEvidence installedApplicationEvidence(const InstalledBinding& binding,
                                                          const InstalledApplicationFacts& application) {
    nlohmann::json facts = nlohmann::json::object();
    // A file that cannot be read, exceeds 1 MiB, does not parse or is not a JSON object leaves
    // facts empty, so each value reads "unknown" instead of failing the report.
    if (auto bytes = readWholeFile(application.infoPlistURL); bytes && bytes->size() <= maximumBuildFactsBytes)
        if (auto parsed = json::parse(*bytes); parsed && parsed->is_object()) facts = std::move(*parsed);
    const auto value = [&](const char* key) -> std::string {
        const auto found = facts.find(key);
        return found != facts.end() && found->is_string() ? found->get<std::string>() : "unknown";
    };
    InstalledApplicationEvidence evidence;
    evidence.bundlePath = path(application.bundleURL);
    evidence.bundleIdentifier = binding.bundleIdentifier.value_or("unknown");
    evidence.version = value("CFBundleShortVersionString");
    evidence.build = value("CFBundleVersion");
    evidence.sourceRevision = value("KelvoraSourceRevision");
    evidence.sourceState = value("KelvoraSourceState");
    evidence.executablePath = path(application.executableURL);
    evidence.executableSHA256 = application.executableSHA256;
    // Truncated toward zero: 12.9 seconds gives 12, -1.5 gives -1.
    evidence.executableModificationEpoch = static_cast<std::int64_t>(std::trunc(application.executableModificationTime));
    evidence.infoPlistSHA256 = application.infoPlistSHA256;
    // The pid of this process; it becomes sameProcessID, showing A and B were verified in one
    // process.
    evidence.processID = static_cast<std::int32_t>(::getpid());
    return evidence;
}

std::expected<Report, RunError> completeDrill(const CompletedPhases& p, DrillFolders& folders,
                                              const RuntimeFileManager& fileManager, const CompletionHooks& hooks) {
    // 1. The photograph after the rollback checks.
    if (hooks.beforePhotographRecheck) hooks.beforePhotographRecheck();
    // A mismatch returns before the temporary folders are removed, leaving them to the caller's
    // cleanup.
    auto photoAfter = sha256File(p.photoURL);
    if (!photoAfter) return std::unexpected(photoAfter.error());
    if (*photoAfter != p.photographSHA256Before)
        return std::unexpected(RunError(DrillError{C::photographChanged, p.photoURL.string()}));

    // 2-4. Evidence.
    Report report;
    // Seconds become milliseconds: 0.25 gives 250.
    report.activations.push_back(
        makeActivationEvidence("A", p.a.activation.report, p.a.pack, p.a.activation.durationSeconds * 1000));
    report.activations.push_back(
        makeActivationEvidence("B", p.b.activation.report, p.b.pack, p.b.activation.durationSeconds * 1000));
    auto inferenceA = makeInferenceEvidence("A", p.a.analysis, p.a.pack, p.a.executions, p.a.analysisSeconds * 1000);
    if (!inferenceA) return std::unexpected(inferenceA.error());
    auto inferenceB = makeInferenceEvidence("B", p.b.analysis, p.b.pack, p.b.executions, p.b.analysisSeconds * 1000);
    if (!inferenceB) return std::unexpected(inferenceB.error());
    // Index 0 is A and index 1 is B; the CPU-fallback checks and bInferenceStatus below depend on
    // this order.
    report.inferences = {std::move(*inferenceA), std::move(*inferenceB)};

    // 5. The rejection.
    const RunError& rejection = p.rollback.rejection;

    // 6-7. Both temporary folders, identity root first.
    if (auto removed = removeTree(folders.identityRoot); !removed) return std::unexpected(removed.error());
    // A successful remove_all is not taken as proof; lstat must find nothing. If this fails, the
    // temporary root is not attempted and temporaryRootRemoved stays false.
    const bool identityRemoved = pathIsFree(folders.identityRoot);
    if (!identityRemoved)
        return std::unexpected(RunError(DrillError{C::temporaryCleanupFailed, folders.identityRoot.string()}));
    if (auto removed = removeTree(folders.temporaryRoot); !removed) return std::unexpected(removed.error());
    // Stored in the caller's DrillFolders before the check, so the caller knows whether its
    // cleanup still has work.
    folders.temporaryRootRemoved = pathIsFree(folders.temporaryRoot);
    if (!folders.temporaryRootRemoved)
        return std::unexpected(RunError(DrillError{C::temporaryCleanupFailed, folders.temporaryRoot.string()}));

    // 8. Assembly.
    report.generatedAt = Date::now();
    report.installedApplication = installedApplicationEvidence(p.binding, p.application);
    const std::int32_t processID = report.installedApplication.processID;

    auto& expected = report.expected;
    expected.applicationPath = p.binding.expectedApplicationPath.string();
    expected.activationOrder = {p.releaseAID, p.releaseBID, p.corruptCandidateID};

    auto& source = report.sourcePack;
    source.modelRoot = path(p.sourceRoot);
    source.manifestPath = path(p.sourcePack.manifestURL);
    source.releaseID = p.sourcePack.releaseID;
    source.generationID = p.sourcePack.generationID;
    source.origin = originName(p.sourcePack);
    source.manifestVerification = std::string(toString(p.sourcePack.manifestVerification));
    source.manifestSHA256Before = p.sourcePack.manifestSHA256;
    // Before and after values are recorded side by side; nothing here compares them.
    source.manifestSHA256After = p.sourcePackAfter.manifestSHA256;
    source.artifactSHA256Before = artifactHashes(p.sourcePack);
    source.artifactSHA256After = artifactHashes(p.sourcePackAfter);

    const auto& packA = p.a.pack;
    const auto& packB = p.b.pack;
    auto& sw = report.immediateSwitch;
    sw.sameProcessID = processID;
    sw.releaseA = packA.releaseID;
    sw.generationA = packA.generationID;
    sw.releaseB = packB.releaseID;
    sw.generationB = packB.generationID;
    // These flags are recomputed from the verifications for the report, separately from the
    // checkImmediateSwitch gate.
    sw.releaseChanged = sw.releaseA != sw.releaseB;
    sw.generationChanged = sw.generationA != sw.generationB;
    sw.aInferenceUsedExpectedPack = analysisUsedPack(p.a.analysis, packA);
    sw.bInferenceUsedExpectedPack = analysisUsedPack(p.b.analysis, packB);
    sw.aPredictorReceiptMatchesExpectedPack = predictorReceiptMatchesExpectedPack(p.a.subjectExecution.receipt, packA.subject);
    sw.bPredictorReceiptMatchesExpectedPack = predictorReceiptMatchesExpectedPack(p.b.subjectExecution.receipt, packB.subject);
    sw.aFourModelReceiptsMatchExpectedPack = allModelExecutionReceiptsMatchExpectedPack(p.a.executions, packA);
    sw.bFourModelReceiptsMatchExpectedPack = allModelExecutionReceiptsMatchExpectedPack(p.b.executions, packB);
    sw.aAndBArtifactHashesAreDistinct = artifactHashes(packA) != artifactHashes(packB);
    sw.aAndBArtifactLocationsAreDistinct = artifactLocationIdentities(packA) != artifactLocationIdentities(packB);
    sw.aAndBPredictorReceiptHashesAreDistinct =
        p.a.subjectExecution.receipt.artifactSHA256 != p.b.subjectExecution.receipt.artifactSHA256;
    sw.aAndBPredictorReceiptLocationsAreDistinct =
        locationIdentity(p.a.subjectExecution.receipt.modelURL) != locationIdentity(p.b.subjectExecution.receipt.modelURL);
    sw.aAndBFourModelReceiptHashesAreDistinct = everyModelReceiptValueIsDistinct(
        modelExecutionReceiptHashes(p.a.executions), modelExecutionReceiptHashes(p.b.executions));
    sw.aAndBFourModelReceiptLocationsAreDistinct = everyModelReceiptValueIsDistinct(
        modelExecutionReceiptLocations(p.a.executions), modelExecutionReceiptLocations(p.b.executions));
    sw.cpuFallbacksClassifiedAsDegraded = cpuFallbacksClassifiedAsDegraded(p.a.executions, report.inferences, 0) &&
                                          cpuFallbacksClassifiedAsDegraded(p.b.executions, report.inferences, 1);
    sw.bInferenceStatus = report.inferences[1].status;
    const auto& analysisB = p.b.analysis;
    // Stricter than analysisUsedPack: it checks against the expected B id, not the pack's own id,
    // and also needs a cache identity naming B's release and generation; an absent cache identity
    // gives false.
    sw.postActivationInferenceUsedB = analysisB.packReleaseID == p.releaseBID &&
                                      analysisB.packGenerationID == packB.generationID && analysisB.cacheIdentity &&
                                      analysisB.cacheIdentity->releaseID == p.releaseBID &&
                                      analysisB.cacheIdentity->generationID == packB.generationID;
    sw.bActivationCompletedAt = p.b.activation.completedAt;
    sw.bInferenceStartedAt = p.b.analysisStartedAt;
    // Decided on the steady clock; the two wall times above are only reported.
    sw.bInferenceStartedAfterActivation = p.b.analysisStartedSteady >= p.b.activation.completedSteady;

    auto& rb = report.corruptActivationRollback;
    rb.expectedCorruptReleaseID = p.corruptCandidateID;
    // corruption and observer are dereferenced unchecked, so the rollback phase must have set
    // both.
    rb.corruptionAppliedAfterPreActivationSmoke = p.rollback.corruption->applied;
    rb.observedPointerGenerationIDs = p.rollback.observer->generationIDs;
    rb.errorType = rejection.errorType;
    rb.errorDescription = rejection.description();
    rb.expectedActiveReleaseAfterFailure = packB.releaseID;
    rb.expectedActiveGenerationAfterFailure = packB.generationID;
    rb.executedActiveReleaseAfterFailure = p.rollback.packAfterRollback.releaseID;
    rb.executedActiveGenerationAfterFailure = p.rollback.packAfterRollback.generationID;
    // Only the hashes of the pointer bytes go into the report; equal values show the rollback left
    // the pointer unchanged.
    rb.pointerSHA256Before = sha256Hex(p.rollback.pointerBytesBefore);
    rb.pointerSHA256After = sha256Hex(p.rollback.pointerBytesAfter);
    rb.activeArtifactSHA256Before = p.rollback.activeHashesBefore;
    rb.activeArtifactSHA256After = p.rollback.activeHashesAfter;

    auto& safety = report.safety;
    safety.temporaryRootRemoved = folders.temporaryRootRemoved;
    safety.identityTemporaryRootRemoved = identityRemoved;
    // Only the file name, not the full path, identifies the photograph in the report.
    safety.photographIdentifier = path(p.photoURL.filename());
    safety.photographSHA256Before = p.photographSHA256Before;
    safety.photographSHA256After = *photoAfter;

    // 9. The report.
    if (auto written = write(report, p.outputURL, fileManager); !written) return std::unexpected(written.error());
    if (hooks.afterReportWritten) hooks.afterReportWritten();

    // 10. The photograph once more; a change withdraws the report.
    auto finalHash = sha256File(p.photoURL);
    if (!finalHash) return std::unexpected(finalHash.error());
    if (*finalHash != p.photographSHA256Before) {
        std::error_code ec;
        // A failed removal is ignored; the run reports photographChanged either way.
        fs::remove(p.outputURL, ec);
        return std::unexpected(RunError(DrillError{C::photographChanged, p.photoURL.string()}));
    }
    return report;
}

}  // namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill
