/*
 * Builds the drill's private model runtime and drives each release through it.
 * prepareIsolatedRuntime makes the folders, prepares A, B and the corrupt candidate from the
 * source pack, and wires one shared locator, whose only search root is the private model root,
 * into an installer whose invalidation hook resets that locator and the predictor cache.
 * verifyRelease activates a release under both locks, resolves what the locator now returns,
 * smoke-tests and runs the models, analyses the item and validates every receipt.
 * checkImmediateSwitch then compares the two verifications of A and B. The installer and the drill
 * hold the same locator pointer, so an invalidation by the installer is seen by the drill's next
 * resolution.
 */
#include "cli/runtime_drill/drill_activation.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "base/file_lock.h"
#include "cli/runtime_drill/drill_inference_validation.h"
#include "cli/runtime_drill/drill_synthetic_releases.h"
#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"

namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill {

namespace fs = std::filesystem;
using C = DrillError::Case;

namespace {

// Steady-clock difference as fractional seconds: points 1500 ms apart give 1.5.
double secondsBetween(SteadyTime from, SteadyTime to) { return std::chrono::duration<double>(to - from).count(); }

// Every folder from the first missing one down to `folder`, mode 0700. An
// existing folder is fine; anything else in the way is an error.
std::expected<void, RunError> createPrivateDirectories(const fs::path& folder) {
    // The error code only keeps symlink_status from throwing; a status that cannot be read counts
    // as "not a folder", and mkdir then reports the real errno.
    std::error_code ec;
    // symlink_status, not status, so a link to a folder is not taken as a folder: mkdir then fails
    // with EEXIST, the recheck rejects it too, and a link in the path becomes an error.
    if (fs::is_directory(fs::symlink_status(folder, ec))) return {};
    // Parents are made before children: for "/tmp/x/a" with only "/tmp" present, "x" is created,
    // then "a". The recursion stops at the root, whose parent is itself, or at a relative path
    // with no parent.
    if (folder.has_parent_path() && folder.parent_path() != folder)
        if (auto parent = createPrivateDirectories(folder.parent_path()); !parent) return parent;
    // EEXIST is accepted only when a real folder now sits there, which covers one created between
    // the check and mkdir. Folders that already existed keep their own mode; only new ones get
    // 0700.
    if (::mkdir(folder.c_str(), 0700) != 0 && !(errno == EEXIST && fs::is_directory(fs::symlink_status(folder, ec))))
        return std::unexpected(systemError(errno, "The folder " + folder.string() + " could not be created"));
    return {};
}

}  // namespace

// The three ids share the source id as suffix and differ in prefix, so they never equal each
// other: source "r7" gives "phase1-drill-a-r7", "phase1-drill-b-r7" and "phase1-drill-corrupt-r7".
std::string releaseAID(const std::string& sourceReleaseID) { return "phase1-drill-a-" + sourceReleaseID; }
std::string releaseBID(const std::string& sourceReleaseID) { return "phase1-drill-b-" + sourceReleaseID; }
std::string corruptCandidateID(const std::string& sourceReleaseID) { return "phase1-drill-corrupt-" + sourceReleaseID; }

// An empty result means the locator found no pack it can resolve under its roots.
std::expected<ActiveModelPack, DrillError> executedPackResolution(ActiveModelPackLocator& locator) {
    auto pack = locator.currentActiveModelPack();
    if (!pack) return std::unexpected(DrillError{C::runtimeLocatorCouldNotResolvePack});
    return std::move(*pack);
}

ZuzazadeZidevModelPackInstaller makeDrillInstaller(const fs::path& modelRoot, const RuntimeFileManager& fileManager,
                                                   std::shared_ptr<ActiveModelPackLocator> locator) {
    ZuzazadeZidevModelPackInstaller installer;
    installer.modelRoot = modelRoot;
    installer.fileManager = &fileManager;
    installer.smokeValidator = ZuzazadeZidevModelPackInstaller::defaultSmokeValidator();
    // Run after an activation so the next resolution and model load see the new pack instead of a
    // cached earlier one.
    installer.invalidateRuntime = [locator] {
        locator->invalidate();
        ZuzazadeZidevCoreMLPredictor::clearCache();
    };
    // The installer takes string errors, so the drill's error is flattened to its description.
    installer.resolveExecutedPack = [locator]() -> std::expected<ActiveModelPack, std::string> {
        auto pack = executedPackResolution(*locator);
        if (!pack) return std::unexpected(pack.error().description());
        return std::move(*pack);
    };
    installer.activationTrustPolicy = ZuzazadeZidevModelPackActivationTrustPolicy::testOrProbeLocalIntegrity;
    return installer;
}

std::expected<IsolatedRuntime, RunError> prepareIsolatedRuntime(const fs::path& temporaryRoot,
                                                                const ActiveModelPack& sourcePack,
                                                                const RuntimeFileManager& fileManager) {
    IsolatedRuntime runtime;
    runtime.temporaryRoot = temporaryRoot;
    runtime.candidateReleases = temporaryRoot / "candidate-releases";
    runtime.modelRoot = temporaryRoot / "active-runtime";
    if (auto made = createPrivateDirectories(runtime.candidateReleases); !made) return std::unexpected(made.error());
    if (auto made = createPrivateDirectories(runtime.modelRoot); !made) return std::unexpected(made.error());

    // The folder name doubles as the release's label in prepareSyntheticRelease. A, B and the
    // corrupt candidate are prepared in that order, and the first failure returns at once.
    const auto prepare = [&](ReleasePlan& plan, std::string id, const char* folder) -> std::expected<void, RunError> {
        plan.releaseID = std::move(id);
        plan.folder = runtime.candidateReleases / folder;
        auto paths = prepareSyntheticRelease(sourcePack, plan.releaseID, plan.folder, folder, fileManager);
        if (!paths) return std::unexpected(paths.error());
        plan.modelPaths = std::move(*paths);
        return {};
    };
    if (auto a = prepare(runtime.releaseA, releaseAID(sourcePack.releaseID), "A"); !a) return std::unexpected(a.error());
    if (auto b = prepare(runtime.releaseB, releaseBID(sourcePack.releaseID), "B"); !b) return std::unexpected(b.error());
    if (auto c = prepare(runtime.corruptCandidate, corruptCandidateID(sourcePack.releaseID), "corrupt-C"); !c)
        return std::unexpected(c.error());

    // Copied so the lambda owns the path; capturing runtime by reference would dangle once runtime
    // is returned.
    const fs::path modelRoot = runtime.modelRoot;
    runtime.locator = std::make_shared<ActiveModelPackLocator>(
        [modelRoot] { return std::vector<fs::path>{modelRoot}; }, fileManager,
        ZuzazadeZidevDownloadedPackTrustPolicy::testOrProbeLocalIntegrity);
    // Built after the locator so the installer's hooks hold the same shared pointer as
    // runtime.locator.
    runtime.installer = makeDrillInstaller(runtime.modelRoot, fileManager, runtime.locator);
    return runtime;
}

std::expected<ActivationRun, RunError> activateInProcess(const ZuzazadeZidevModelPackInstaller& installer,
                                                         const ReleasePlan& release) {
    // Taken before both lock waits, so the duration includes them.
    const SteadyTime started = std::chrono::steady_clock::now();
    std::expected<ZuzazadeZidevModelPackActivationReport, RunError> activated;
    {
        std::lock_guard processLock(ZuzazadeZidevModelPackInstaller::activationLock());
        // The model root must exist before the installer's interprocess lock file can be acquired;
        // this happens while the process lock is held.
        if (auto made = createPrivateDirectories(installer.modelRoot); !made) return std::unexpected(made.error());
        auto lockFile = installer.acquireInterprocessActivationLock();
        if (!lockFile) return std::unexpected(runError(lockFile.error()));
        auto report = installer.activateLocked(release.folder, release.releaseID, release.modelPaths, std::nullopt);
        // Unlocked and closed right after activateLocked, whatever it returned, so neither lock
        // outlives this block even when activation failed; the report is converted only
        // afterwards.
        lockWholeFile(lockFile->get(), F_UNLCK, false);
        lockFile->reset();
        if (report)
            activated = std::move(*report);
        else
            activated = std::unexpected(runError(report.error()));
    }
    if (!activated) return std::unexpected(activated.error());
    ActivationRun run;
    run.report = std::move(*activated);
    // Stamped after both locks are released; checkImmediateSwitch orders B's analysis start
    // against this steady value.
    run.completedSteady = std::chrono::steady_clock::now();
    run.completedAt = Date::now();
    run.durationSeconds = secondsBetween(started, run.completedSteady);
    return run;
}

std::expected<ReleaseVerification, RunError> verifyRelease(IsolatedRuntime& runtime, const ReleasePlan& release,
                                                           const fs::path& photoURL, const ImportMediaItem& item,
                                                           ImportPhotoIdentityResolver& identityResolver) {
    ReleaseVerification result;
    auto activation = activateInProcess(runtime.installer, release);
    if (!activation) return std::unexpected(activation.error());
    result.activation = std::move(*activation);

    // Resolved afresh through the locator the installer just invalidated, so the pack is what the
    // runtime now serves, not the plan's.
    auto pack = executedPackResolution(*runtime.locator);
    if (!pack) return std::unexpected(pack.error());
    result.pack = std::move(*pack);
    if (auto smoked = ZuzazadeZidevCoreMLPredictor::strictlyLoadAndSmokeModels(result.pack); !smoked)
        return std::unexpected(runError(smoked.error()));

    auto executions = executeAllModelStages(photoURL, result.pack);
    if (!executions) return std::unexpected(executions.error());
    result.executions = std::move(*executions);
    if (auto valid = validateModelExecutionReceipts(result.executions, result.pack); !valid)
        return std::unexpected(valid.error());

    // Taken immediately before analyze, so the timing covers the analysis alone and the switch
    // gate can show it began after activation finished.
    result.analysisStartedSteady = std::chrono::steady_clock::now();
    result.analysisStartedAt = Date::now();
    result.analysis = ImportAIAnalyzer::analyze(item, result.pack, identityResolver);
    result.analysisSeconds = secondsBetween(result.analysisStartedSteady, std::chrono::steady_clock::now());

    if (auto valid = validateInference(result.analysis, result.pack, item); !valid) return std::unexpected(valid.error());
    // The subject stage's execution is required to exist among the direct runs; its receipt is
    // checked against the pack last.
    auto subject = requireModelExecution(ImportAIAnalysisStage::subject, result.executions);
    if (!subject) return std::unexpected(subject.error());
    result.subjectExecution = std::move(*subject);
    if (auto valid = validatePredictorReceipt(result.subjectExecution, result.pack); !valid)
        return std::unexpected(valid.error());
    return result;
}

std::expected<void, DrillError> checkImmediateSwitch(const ReleaseVerification& a, const ReleaseVerification& b,
                                                     const std::string& idA, const std::string& idB) {
    const auto& packA = a.pack;
    const auto& packB = b.pack;
    const auto usedPack = [](const ImportAIAnalysis& analysis, const ActiveModelPack& pack) {
        return analysis.packReleaseID == pack.releaseID && analysis.packGenerationID == pack.generationID;
    };
    // All ten conditions are joined with &&, so evaluation stops at the first false one, and the
    // error does not say which failed. The last uses >=, so equal steady timestamps still pass.
    const bool holds = packA.releaseID == idA && packB.releaseID == idB && packA.generationID != packB.generationID &&
                       artifactHashes(packA) != artifactHashes(packB) &&
                       artifactLocationIdentities(packA) != artifactLocationIdentities(packB) &&
                       usedPack(a.analysis, packA) && usedPack(b.analysis, packB) &&
                       a.subjectExecution.receipt.artifactSHA256 != b.subjectExecution.receipt.artifactSHA256 &&
                       locationIdentity(a.subjectExecution.receipt.modelURL) !=
                           locationIdentity(b.subjectExecution.receipt.modelURL) &&
                       b.analysisStartedSteady >= b.activation.completedSteady;
    if (!holds) return std::unexpected(DrillError{C::immediateActivationMismatch});
    return {};
}

}  // namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill
