#pragma once
// The model-pack runtime drill: an acceptance test run from the installed
// application's command line. In one process, without a restart, it proves
// that activating release A and then release B switches the executed models
// at once; that every inference's execution receipts match the pack active
// when it ran; that a candidate corrupted after its pre-activation smoke test
// is rejected and the pointer and model hashes return byte for byte to B; and
// that nothing but the caller's report and a private temporary runtime is
// written. The releases are marked copies of the built-in pack, activated in
// a model root inside the drill's own temporary folder; the drill uses its
// own model locator and identity resolver, never the application's.
//
// `run` is synchronous and runs to completion on the calling thread (the
// command line's); it blocks on disk, hashing and model runs for seconds. It
// starts no threads of its own. It shares only the installers' process-wide
// activation lock and the model runtime's caches, which it leaves empty.
// A failed run writes no report and leaves no temporary folder behind where
// removal is possible; its error is the one that ended it.

#include <expected>
#include <filesystem>

#include "cli/runtime_drill/drill_completion.h"
#include "cli/runtime_drill/drill_evidence.h"
#include "cli/runtime_drill/drill_preconditions.h"
#include "cli/runtime_drill/drill_report.h"
#include "cli/runtime_drill/drill_rollback.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill {

// What a run is bound to. `current()` is the running application with the
// default file manager; tests pass a staged layout, their own temporary
// area and the seams of the corrupt attempt and the completion.
struct Environment {
    InstalledBinding binding;
    const RuntimeFileManager* fileManager = &RuntimeFileManager::defaultManager();
    CorruptCandidateOptions corruptCandidate;
    CompletionHooks completion;

    static Environment current();
};

// The whole drill. `photoURL` and `outputURL` as the command line received
// them (a relative path is taken against the working folder). Returns the
// report, which has also been written to `outputURL`; its `status` is
// "passed" in every report that exists. Any failed check or component error
// is the returned error (print "Error: " + description()).
std::expected<Report, RunError> run(const std::filesystem::path& photoURL, const std::filesystem::path& outputURL);
std::expected<Report, RunError> run(const std::filesystem::path& photoURL, const std::filesystem::path& outputURL,
                                    const Environment& environment);

}  // namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill
