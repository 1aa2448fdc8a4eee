#include "cli/runtime_drill/zuzazade_zidev_phase1_runtime_drill.h"

#include <functional>
#include <optional>
#include <utility>

#include "cli/runtime_drill/drill_activation.h"
#include "cli/runtime_drill/drill_synthetic_releases.h"
#include "engine/modelpacks/model_pack_files.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"

namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill {

namespace fs = std::filesystem;
using C = DrillError::Case;

namespace {

// Runs its action when the scope ends, by any path; the action must not fail.
class ScopeExit {
public:
    explicit ScopeExit(std::function<void()> action) : action_(std::move(action)) {}
    ~ScopeExit() {
        if (action_) action_();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    std::function<void()> action_;
};

// A photograph given as a symbolic link stands for the file the link names:
// the checks, the hashes and the identity read that file by its own path
// (the guard opens the photograph without following a link). A link that
// names nothing stays as given and is refused as missing.
fs::path resolvedPhotograph(const fs::path& photoURL) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(photoURL, error)) || error) return photoURL;
    const fs::path resolved = fs::canonical(photoURL, error);
    return error ? photoURL : resolved;
}

}  // namespace

Environment Environment::current() {
    Environment environment;
    environment.binding = InstalledBinding::current();
    return environment;
}

std::expected<Report, RunError> run(const fs::path& photoURL, const fs::path& outputURL) {
    return run(photoURL, outputURL, Environment::current());
}

std::expected<Report, RunError> run(const fs::path& photoArgument, const fs::path& outputArgument,
                                    const Environment& environment) {
    const RuntimeFileManager& fileManager = *environment.fileManager;
    // Models loaded from the private runtime must not outlive it in the cache.
    ScopeExit clearModels([] { ZuzazadeZidevCoreMLPredictor::clearCache(); });

    CompletedPhases phases;
    phases.photoURL = resolvedPhotograph(ModelPackFiles::standardized(photoArgument));
    phases.outputURL = ModelPackFiles::standardized(outputArgument);
    phases.binding = environment.binding;
    const fs::path& photoURL = phases.photoURL;

    // 1. Preconditions.
    auto application = bindInstalledApplication(phases.binding);
    if (!application) return std::unexpected(application.error());
    phases.application = std::move(*application);
    if (auto guarded = guardOutputPath(phases.outputURL, photoURL, phases.application.bundleURL, fileManager); !guarded)
        return std::unexpected(guarded.error());
    auto photoBefore = guardPhotograph(photoURL);
    if (!photoBefore) return std::unexpected(photoBefore.error());
    phases.photographSHA256Before = std::move(*photoBefore);
    const std::string cacheRevisionKey = photographCacheRevisionKey(photoURL);

    // 2. Photograph identity, in a private folder removed on every exit.
    DrillFolders folders;
    auto identityRoot = createDrillFolder(identityRootPrefix, fileManager);
    if (!identityRoot) return std::unexpected(identityRoot.error());
    folders.identityRoot = std::move(*identityRoot);
    ScopeExit identityGuard([&folders] { (void)removeTree(folders.identityRoot); });
    auto identity = resolvePhotographIdentity(photoURL, cacheRevisionKey, folders.identityRoot);
    if (!identity) return std::unexpected(identity.error());

    // 3. Source pack.
    if (!phases.binding.resourcesDirectory) return std::unexpected(RunError(DrillError{C::missingBundleResources}));
    phases.sourceRoot = sourceRootOf(*phases.binding.resourcesDirectory);
    auto sourcePack = resolveSourcePack(phases.sourceRoot, fileManager);
    if (!sourcePack) return std::unexpected(sourcePack.error());
    phases.sourcePack = std::move(*sourcePack);
    if (auto verified = verifySourcePack(phases.sourcePack, phases.sourceRoot); !verified)
        return std::unexpected(verified.error());

    // 4. Isolated model runtime, in a second private folder.
    auto temporaryRoot = createDrillFolder(temporaryRootPrefix, fileManager);
    if (!temporaryRoot) return std::unexpected(temporaryRoot.error());
    folders.temporaryRoot = std::move(*temporaryRoot);
    ScopeExit temporaryGuard([&folders] {
        if (!folders.temporaryRootRemoved) (void)removeTree(folders.temporaryRoot);
    });
    auto runtime = prepareIsolatedRuntime(folders.temporaryRoot, phases.sourcePack, fileManager);
    if (!runtime) return std::unexpected(runtime.error());
    phases.releaseAID = runtime->releaseA.releaseID;
    phases.releaseBID = runtime->releaseB.releaseID;
    phases.corruptCandidateID = runtime->corruptCandidate.releaseID;

    // 5. Release A, then release B.
    auto& resolver = *identity->resolver;
    auto a = verifyRelease(*runtime, runtime->releaseA, photoURL, identity->item, resolver);
    if (!a) return std::unexpected(a.error());
    phases.a = std::move(*a);
    auto b = verifyRelease(*runtime, runtime->releaseB, photoURL, identity->item, resolver);
    if (!b) return std::unexpected(b.error());
    phases.b = std::move(*b);

    // 6. Immediate-switch gate.
    if (auto subjectA = requireModelExecution(ImportAIAnalysisStage::subject, phases.a.executions); !subjectA)
        return std::unexpected(subjectA.error());
    if (auto subjectB = requireModelExecution(ImportAIAnalysisStage::subject, phases.b.executions); !subjectB)
        return std::unexpected(subjectB.error());
    if (auto gate = checkImmediateSwitch(phases.a, phases.b, phases.releaseAID, phases.releaseBID); !gate)
        return std::unexpected(gate.error());

    // 7. Corrupt candidate and rollback gate.
    auto rollback = attemptCorruptCandidate(*runtime, phases.b.pack, fileManager, environment.corruptCandidate);
    if (!rollback) return std::unexpected(rollback.error());
    phases.rollback = std::move(*rollback);
    if (auto gate = checkRollback(phases.rollback, phases.b.pack); !gate) return std::unexpected(gate.error());

    // 8. Source pack re-check.
    auto sourceAfter = recheckSourcePack(phases.sourceRoot, phases.sourcePack, fileManager);
    if (!sourceAfter) return std::unexpected(sourceAfter.error());
    phases.sourcePackAfter = std::move(*sourceAfter);

    // 9. Completion.
    return completeDrill(phases, folders, fileManager, environment.completion);
}

}  // namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill
