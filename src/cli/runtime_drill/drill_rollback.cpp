/*
 * Runs the drill's corrupt-candidate stage. makeCorruptCandidateInstaller builds an installer
 * whose smoke hook corrupts the birdness model after its first passing smoke, and whose
 * invalidation hook records the pointer's generation id. attemptCorruptCandidate drives one
 * activation through that installer and collects the pointer bytes, the active hashes and the
 * re-resolved pack. checkRollback compares them with release B. CorruptionState and
 * PointerObserver are shared between the installer's closures and the outcome, so what the
 * closures write during activation stays readable afterwards.
 */
#include "cli/runtime_drill/drill_rollback.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "cli/runtime_drill/drill_preconditions.h"
#include "cli/runtime_drill/drill_synthetic_releases.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"

namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill {

namespace fs = std::filesystem;
using C = DrillError::Case;

namespace {

// A pointer file is a few hundred bytes; anything past this is not one.
constexpr std::size_t maximumPointerBytes = 1 << 20;

// Adapts the predictor's strict load-and-smoke error to the string the installer's smoke hook
// returns.
std::expected<void, std::string> realSmoke(const ActiveModelPack& pack) {
    auto smoked = ZuzazadeZidevCoreMLPredictor::strictlyLoadAndSmokeModels(pack);
    if (!smoked) return std::unexpected(smoked.error().description());
    return {};
}

}  // namespace

std::expected<std::string, RunError> readWholeFile(const fs::path& url) {
    // O_NOFOLLOW makes a symbolic link at the path fail the open instead of being followed.
    UniqueFd fd(::open(url.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(systemError(errno, "The file " + url.string() + " could not be opened"));
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            // An interrupted read is retried rather than reported.
            if (errno == EINTR) continue;
            return std::unexpected(systemError(errno, "The file " + url.string() + " could not be read"));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Checked after appending, so a file of exactly 1,048,576 bytes passes, one more byte
        // fails with EFBIG, and at most one 4096-byte buffer is read past the limit.
        if (bytes.size() > maximumPointerBytes)
            return std::unexpected(systemError(EFBIG, "The file " + url.string() + " could not be read"));
    }
    return bytes;
}

void PointerObserver::record() {
    auto bytes = readWholeFile(pointerURL);
    // Errors are dropped: an unreadable pointer adds no entry, leaving checkRollback a shorter
    // list.
    if (!bytes) return;
    if (auto id = PointerSnapshot::decode(*bytes).generationID) generationIDs.push_back(std::move(*id));
}

ZuzazadeZidevModelPackInstaller makeCorruptCandidateInstaller(const IsolatedRuntime& runtime,
                                                              const RuntimeFileManager& fileManager,
                                                              std::shared_ptr<CorruptionState> corruption,
                                                              std::shared_ptr<PointerObserver> observer,
                                                              const CorruptCandidateOptions& options) {
    auto installer = makeDrillInstaller(runtime.modelRoot, fileManager, runtime.locator);
    // An empty std::function tests false, so options without a smoke callable get realSmoke.
    const CorruptCandidateOptions::Smoke smoke = options.smoke ? options.smoke : CorruptCandidateOptions::Smoke(realSmoke);
    // Captured by address inside a hook the returned installer keeps, so the file manager must
    // outlive the installer.
    const RuntimeFileManager* manager = &fileManager;
    installer.smokeValidator = [smoke, corruption, manager](const ActiveModelPack& pack) -> std::expected<void, std::string> {
        // A failing smoke is returned as is and nothing is corrupted; corruption only follows a
        // passing smoke.
        if (auto smoked = smoke(pack); !smoked) return smoked;
        // Corrupts once; any later call to this hook only runs the smoke test.
        if (!corruption->applied) {
            if (auto corrupted = corruptArtifact(pack.birdness.url, *manager); !corrupted)
                return std::unexpected(corrupted.error().description());
            corruption->applied = true;
        }
        return {};
    };
    auto locator = runtime.locator;
    // Resets the locator and the predictor cache before reading the pointer, so each invalidation
    // records the generation on disk at that moment.
    installer.invalidateRuntime = [locator, observer] {
        locator->invalidate();
        ZuzazadeZidevCoreMLPredictor::clearCache();
        observer->record();
    };
    // Runs last, so it can replace either hook set above.
    if (options.adjustInstaller) options.adjustInstaller(installer);
    return installer;
}

std::expected<RollbackOutcome, RunError> attemptCorruptCandidate(IsolatedRuntime& runtime, const ActiveModelPack& packB,
                                                                 const RuntimeFileManager& fileManager,
                                                                 const CorruptCandidateOptions& options) {
    RollbackOutcome outcome;
    const fs::path pointerURL = runtime.modelRoot / "active-release.json";
    auto before = readWholeFile(pointerURL);
    if (!before) return std::unexpected(before.error());
    outcome.pointerBytesBefore = std::move(*before);
    outcome.activeHashesBefore = artifactHashes(packB);
    outcome.corruption = std::make_shared<CorruptionState>();
    outcome.observer = std::make_shared<PointerObserver>(PointerObserver{pointerURL, {}});
    const auto installer =
        makeCorruptCandidateInstaller(runtime, fileManager, outcome.corruption, outcome.observer, options);

    auto attempt = activateInProcess(installer, runtime.corruptCandidate);
    // Success is itself the failure here, because the corrupt candidate must be rejected.
    if (attempt) return std::unexpected(RunError(DrillError{C::corruptActivationUnexpectedlySucceeded}));
    outcome.rejection = std::move(attempt.error());

    auto after = readWholeFile(pointerURL);
    if (!after) return std::unexpected(after.error());
    outcome.pointerBytesAfter = std::move(*after);
    // Resolved through the same locator the invalidation hook reset, so it reflects the pointer
    // after rollback.
    auto pack = executedPackResolution(*runtime.locator);
    if (!pack) return std::unexpected(pack.error());
    outcome.packAfterRollback = std::move(*pack);
    if (auto smoked = ZuzazadeZidevCoreMLPredictor::strictlyLoadAndSmokeModels(outcome.packAfterRollback); !smoked)
        return std::unexpected(runError(smoked.error()));
    outcome.activeHashesAfter = artifactHashes(outcome.packAfterRollback);
    return outcome;
}

// Checks, in order: corruption applied; the observer saw some generation other than B's and its
// last entry is B's; the pointer bytes and active hashes are unchanged; and the resolved release
// and generation are B's. For example, with B's id "B", the list ["C", "B"] passes, while ["B"],
// ["B", "C"] and [] fail.
std::expected<void, DrillError> checkRollback(const RollbackOutcome& outcome, const ActiveModelPack& packB) {
    const auto& ids = outcome.observer->generationIDs;
    bool sawOther = false;
    for (const auto& id : ids) sawOther = sawOther || id != packB.generationID;
    const bool holds = outcome.corruption->applied && sawOther && !ids.empty() && ids.back() == packB.generationID &&
                       outcome.pointerBytesAfter == outcome.pointerBytesBefore &&
                       outcome.activeHashesAfter == outcome.activeHashesBefore &&
                       outcome.packAfterRollback.releaseID == packB.releaseID &&
                       outcome.packAfterRollback.generationID == packB.generationID;
    if (!holds) return std::unexpected(DrillError{C::rollbackMismatch});
    return {};
}

std::expected<ActiveModelPack, RunError> recheckSourcePack(const fs::path& sourceRoot, const ActiveModelPack& sourcePack,
                                                           const RuntimeFileManager& fileManager) {
    auto after = resolveSourcePack(sourceRoot, fileManager);
    if (!after) return std::unexpected(after.error());
    // The pack is compared by ids, manifest hash and the full per-model artifact hash maps; any
    // difference is bundledSourceChanged.
    if (after->releaseID != sourcePack.releaseID || after->generationID != sourcePack.generationID ||
        after->manifestSHA256 != sourcePack.manifestSHA256 || artifactHashes(*after) != artifactHashes(sourcePack))
        return std::unexpected(RunError(DrillError{C::bundledSourceChanged}));
    return after;
}

}  // namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill
