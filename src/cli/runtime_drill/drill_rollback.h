#pragma once
// With release B active, the drill activates a third release whose birdness
// model is corrupted right after the candidate passed the installer's real
// pre-activation smoke test. The installer must switch the pointer, fail to
// verify the executed pack and roll back; the drill proves that the runtime
// briefly saw the candidate's generation and then B's again, that the
// pointer's bytes and the active model hashes are exactly B's, and that B
// still loads and passes the smoke test. Then it resolves the built-in pack
// again and proves it did not change during the run.
//
// Synchronous; on the drill's thread. The corruption state and the pointer
// observer are written only from inside the installer's call, on this thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/runtime_drill/drill_activation.h"
#include "cli/runtime_drill/drill_evidence.h"
#include "engine/modelpacks/active_model_pack.h"

namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill {

// Whether the candidate's model was corrupted (at most once per run).
struct CorruptionState {
    bool applied = false;
};

// The generation ids read from the pointer file at each runtime invalidation
// of the corrupt activation, in order.
struct PointerObserver {
    std::filesystem::path pointerURL;
    std::vector<std::string> generationIDs;
    // Reads the pointer now; an unreadable file or a missing id adds nothing.
    void record();
};

// Seams of the corrupt attempt. `smoke` is the real four-model smoke test by
// default; `adjustInstaller` may change the candidate's installer (tests play
// faulty installers with it).
struct CorruptCandidateOptions {
    using Smoke = std::function<std::expected<void, std::string>(const ActiveModelPack&)>;
    Smoke smoke;
    std::function<void(ZuzazadeZidevModelPackInstaller&)> adjustInstaller;
};

struct RollbackOutcome {
    std::string pointerBytesBefore;
    std::string pointerBytesAfter;
    StringMap activeHashesBefore;
    StringMap activeHashesAfter;
    RunError rejection;
    std::shared_ptr<CorruptionState> corruption;
    std::shared_ptr<PointerObserver> observer;
    ActiveModelPack packAfterRollback;
};

// Reads a whole small file (the pointer).
std::expected<std::string, RunError> readWholeFile(const std::filesystem::path& url);

// The candidate's installer: the drill installer's model root and locator,
// a smoke step that corrupts the staged birdness model once after a passing
// smoke test, and an invalidation that also records the pointer.
ZuzazadeZidevModelPackInstaller makeCorruptCandidateInstaller(const IsolatedRuntime& runtime,
                                                              const RuntimeFileManager& fileManager,
                                                              std::shared_ptr<CorruptionState> corruption,
                                                              std::shared_ptr<PointerObserver> observer,
                                                              const CorruptCandidateOptions& options);

// Steps 1 to 8: the attempt and what the gate compares. An activation that
// succeeds is corruptActivationUnexpectedlySucceeded.
std::expected<RollbackOutcome, RunError> attemptCorruptCandidate(IsolatedRuntime& runtime, const ActiveModelPack& packB,
                                                                 const RuntimeFileManager& fileManager,
                                                                 const CorruptCandidateOptions& options = {});

// The seven rollback conditions, in order; rollbackMismatch at the first that fails.
std::expected<void, DrillError> checkRollback(const RollbackOutcome& outcome, const ActiveModelPack& packB);

// The built-in pack again; bundledSourceChanged unless its ids, manifest hash
// and artifact hashes are those of `sourcePack`.
std::expected<ActiveModelPack, RunError> recheckSourcePack(const std::filesystem::path& sourceRoot,
                                                           const ActiveModelPack& sourcePack,
                                                           const RuntimeFileManager& fileManager);

}  // namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill
