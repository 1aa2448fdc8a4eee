#pragma once
// The seams the sessions slice's host fills: what a session restore asks of
// the rest of the workspace, and the session discovery's hooks. Apart from
// the discovery and the persistence themselves, so that the slice's header
// names them without including either.
//
// Main thread only.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kelvora {

enum class ImportOnboardingTourKind;
struct ImportMediaItem;
struct ImportSessionDiscoveryResult;

// What a restore asks of the rest of the workspace: reopen a burst (with
// preserveTopLimitOverride true, autoAnalyzeIfNeeded false) and select a
// burst with no modifier flags. Empty functions do nothing.
struct ImportSessionRestoreActions {
    std::function<void(const std::string& burstID, bool preserveTopLimitOverride, bool autoAnalyzeIfNeeded)>
        openBurst;
    std::function<void(const std::string& burstID)> selectBurst;
};

// The seams of the flow: work it hands to the engine, and operations that
// other parts of the workspace own. Every member has a working default
// (see SessionDiscoveryFlow::defaultHooks); tests and the application
// replace the ones they need.
struct SessionDiscoveryHooks {
    using Outcome = std::expected<ImportSessionDiscoveryResult, std::string>;
    using DiscoveryDone = std::function<void(Outcome)>;
    using PreviewDone = std::function<void(std::optional<std::filesystem::path>)>;

    // Lists and splits `sourceURL` off the main thread and calls `done` once,
    // on the main thread, with the result or the error's sentence.
    // Default: ImportSessionDiscovery::discover on the interactive pool.
    std::function<void(const std::filesystem::path& sourceURL, double gapThreshold, DiscoveryDone done)> discover;
    // A thumbnail URL for a photo outside the scanner's list; `done` runs
    // once on the main thread. Default: ImportScanner::thumbnailPreviewURL
    // at user-initiated priority, handed back through the main-thread hook.
    std::function<void(const ImportMediaItem& item, PreviewDone done)> thumbnailPreviewURL;
    // Stops automatic analysis for a change of context, naming it in
    // `statusText`. Default: clears the queued burst analysis, the automatic
    // analysis signature and the idle-resume task (the analysis
    // orchestration replaces it with the whole operation).
    std::function<void(const std::string& statusText)> cancelAutomaticAIAnalysisForContextChange;
    // A scan of the current source. Default: clears the analysis bookkeeping
    // and the choice, then scans the settings' root path.
    std::function<void()> scanCurrentSource;
    // Starts an onboarding tour. Default: does nothing (the tour is not built yet).
    std::function<void(ImportOnboardingTourKind kind, bool automatic)> startImportTour;
    // The toolbar's source chooser (open panel). Default: the sessions
    // slice's (the installed folder access; a chosen folder starts a new
    // discovery, a dismissed chooser changes nothing).
    std::function<void()> chooseSource;
};

}  // namespace kelvora
