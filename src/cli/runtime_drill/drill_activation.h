#pragma once
// The core of the drill: a private model runtime inside the drill's temporary
// root (a model root, a locator over it and an installer on it), the
// activation of releases A and then B through the same installer path that
// downloaded packs take, and after each activation the proof that the process
// executes exactly that pack at once: the locator resolves it, its four
// models load and pass the smoke test, their receipts name its artifacts, and
// the analysis engine records its provenance. A final gate proves that A and
// B really differ and that B's analysis ran on B.
//
// Order and durations use the steady clock (a wall clock stepped by time
// synchronisation must not fail a sound run); wall times are only reported.
// Synchronous; on the drill's thread. The installer's runtime invalidation
// empties the model runtime's process-wide caches.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/date.h"
#include "cli/runtime_drill/drill_evidence.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_media_item.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/modelpacks/active_model_pack.h"
#include "engine/modelpacks/active_model_pack_locator.h"
#include "engine/modelpacks/zuzazade_zidev_model_pack_installer.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill {

using SteadyTime = std::chrono::steady_clock::time_point;

// One prepared release and what its activation needs.
struct ReleasePlan {
    std::string releaseID;
    std::filesystem::path folder;
    std::map<std::string, std::string> modelPaths;
};

// The drill's private runtime. The locator is shared by the installers (to
// re-resolve the executed pack) and the drill (to resolve what it analyses).
struct IsolatedRuntime {
    std::filesystem::path temporaryRoot;
    std::filesystem::path candidateReleases;
    std::filesystem::path modelRoot;
    ReleasePlan releaseA;
    ReleasePlan releaseB;
    ReleasePlan corruptCandidate;
    std::shared_ptr<ActiveModelPackLocator> locator;
    ZuzazadeZidevModelPackInstaller installer;
};

// Release ids of the three candidates for a source release id.
std::string releaseAID(const std::string& sourceReleaseID);
std::string releaseBID(const std::string& sourceReleaseID);
std::string corruptCandidateID(const std::string& sourceReleaseID);

// Creates "candidate-releases" and "active-runtime" in the (existing)
// temporary root, prepares A, B and the corrupt candidate, and builds the
// locator and the drill installer.
std::expected<IsolatedRuntime, RunError> prepareIsolatedRuntime(const std::filesystem::path& temporaryRoot,
                                                                const ActiveModelPack& sourcePack,
                                                                const RuntimeFileManager& fileManager);

// The locator's current pack; runtimeLocatorCouldNotResolvePack when none.
std::expected<ActiveModelPack, DrillError> executedPackResolution(ActiveModelPackLocator& locator);

// The installer the drill activates A and B with.
ZuzazadeZidevModelPackInstaller makeDrillInstaller(const std::filesystem::path& modelRoot,
                                                   const RuntimeFileManager& fileManager,
                                                   std::shared_ptr<ActiveModelPackLocator> locator);

struct ActivationRun {
    ZuzazadeZidevModelPackActivationReport report;
    Date completedAt;            // wall time, reported only
    SteadyTime completedSteady;  // orders the gate
    double durationSeconds = 0;  // steady, both lock waits included
};

// Takes the process-wide activation lock and the model root's lock file,
// activates, and releases both on every path.
std::expected<ActivationRun, RunError> activateInProcess(const ZuzazadeZidevModelPackInstaller& installer,
                                                         const ReleasePlan& release);

struct ReleaseVerification {
    ActivationRun activation;
    ActiveModelPack pack;
    std::vector<InstalledModelExecution> executions;
    ImportAIAnalysis analysis;
    Date analysisStartedAt;
    SteadyTime analysisStartedSteady;
    double analysisSeconds = 0;
    InstalledModelExecution subjectExecution;
};

// Activation, executed pack, strict smoke test, direct runs, receipt checks,
// analysis and its validation, subject receipt check.
std::expected<ReleaseVerification, RunError> verifyRelease(IsolatedRuntime& runtime, const ReleasePlan& release,
                                                           const std::filesystem::path& photoURL,
                                                           const ImportMediaItem& item,
                                                           ImportPhotoIdentityResolver& identityResolver);

// The ten conditions of the immediate switch, in order;
// immediateActivationMismatch at the first that fails.
std::expected<void, DrillError> checkImmediateSwitch(const ReleaseVerification& a, const ReleaseVerification& b,
                                                     const std::string& releaseAID, const std::string& releaseBID);

}  // namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill
