#pragma once
// The drill's last phase: it hashes the photograph again, builds the
// activation and inference evidence, removes both temporary folders and
// proves they are gone, assembles the report, writes it, and hashes the
// photograph once more after the write (withdrawing the report when the
// photograph changed). Synchronous; on the drill's thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "cli/runtime_drill/drill_activation.h"
#include "cli/runtime_drill/drill_evidence.h"
#include "cli/runtime_drill/drill_preconditions.h"
#include "cli/runtime_drill/drill_rollback.h"

namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill {

// The two temporary folders of a run and whether the orderly removal freed
// the temporary root (then its cleanup guard has nothing left to do).
struct DrillFolders {
    std::filesystem::path identityRoot;
    std::filesystem::path temporaryRoot;
    bool temporaryRootRemoved = false;
};

// Everything the earlier phases established.
struct CompletedPhases {
    std::filesystem::path photoURL;
    std::filesystem::path outputURL;
    InstalledBinding binding;
    InstalledApplicationFacts application;
    std::string photographSHA256Before;
    std::filesystem::path sourceRoot;
    ActiveModelPack sourcePack;
    ActiveModelPack sourcePackAfter;
    std::string releaseAID;
    std::string releaseBID;
    std::string corruptCandidateID;
    ReleaseVerification a;
    ReleaseVerification b;
    RollbackOutcome rollback;
};

// Test seams: run before the photograph's second hash and right after the
// report was written.
struct CompletionHooks {
    std::function<void()> beforePhotographRecheck;
    std::function<void()> afterReportWritten;
};

// Removes a folder tree (links removed, never followed).
std::expected<void, RunError> removeTree(const std::filesystem::path& folder);
// Nothing exists at the path (not even a dangling link).
bool pathIsFree(const std::filesystem::path& path);

// The application's facts as the report shows them; a build-facts value that
// is missing or not a string reads "unknown".
InstalledApplicationEvidence installedApplicationEvidence(const InstalledBinding& binding,
                                                          const InstalledApplicationFacts& application);

std::expected<Report, RunError> completeDrill(const CompletedPhases& phases, DrillFolders& folders,
                                              const RuntimeFileManager& fileManager, const CompletionHooks& hooks = {});

}  // namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill
