#pragma once
// AnalysisOrchestrator: when the workspace asks the scanner for analysis.
// It scans the current source, hands analysis requests to the scanner,
// pauses a large run while the photographer navigates and resumes
// automatic analysis 2.5 s after the last navigation, skips an automatic
// request whose inputs (root path, model version, the cache keys in scope)
// did not change, and starts the analysis an opened burst had to postpone
// (queued behind a run, or waiting for the scan to end).
//
// It tells the workspace's progress tracker of every run it asks for and
// of each pause, so the idle resume counts on as the request it continues
// (analysis_request_progress.h). The runs themselves (workers, progress,
// stale results) are the scanner's.
// Every operation runs on the main thread; the idle resume is a Scheduler
// wait that hops back to the main thread and re-checks its handle there.
// Owned by WorkspaceAnalysis (workspace_analysis.h); its collaborators
// must outlive it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/import_items_view.h"
#include "workspace/import_view_values.h"

namespace kelvora {

class AnalysisRequestProgressTracker;
class BurstsSlice;
class CullingSlice;
class ScannerView;
class Scheduler;
class SelvaneSettingsStore;
class SessionsSlice;
class WorkspaceModel;
struct WorkspaceRevisions;
struct ImportBurstSummary;
struct ImportUIScrollProbeConfiguration;
struct ScannerChange;

class AnalysisOrchestrator {
public:
    static constexpr std::chrono::nanoseconds idleResumeDelay{2'500'000'000};
    // Runs of this many photos or more pause while the photographer navigates.
    static constexpr std::int64_t pausedRunMinimumTotal = 41;
    static constexpr std::string_view pauseStatus =
        "AI paused while you review photos. It will resume automatically when navigation is idle.";

    // The discovery flow's steps that a scan of the current source uses.
    // Empty functions: a pending session choice is dropped and nothing else
    // happens (until that flow is joined in).
    struct Hooks {
        std::function<void()> reviewAllImportSessions;
        std::function<void(bool keepDiscoveryState)> clearImportSessionSelection;
    };

    struct Collaborators {
        BurstsSlice& bursts;
        CullingSlice& culling;
        SessionsSlice& sessions;
        WorkspaceModel& model;
        ScannerView& scanner;
        SelvaneSettingsStore& store;
        AnalysisRequestProgressTracker& progress;
        const WorkspaceRevisions& revisions;
        // Under the UI probe, its configuration (the idle resume follows it).
        const std::optional<ImportUIScrollProbeConfiguration>& probe;
        // The idle resume's request, as the workspace traces it.
        std::function<bool(std::string_view source)> startAutomaticAIAnalysis;
        // The analysis of a burst that waited for the scan to end.
        std::function<void(const ImportBurstSummary& burst)> prepareBurstAIForReview;
    };

    AnalysisOrchestrator(Collaborators collaborators, Scheduler& scheduler);
    ~AnalysisOrchestrator();
    AnalysisOrchestrator(const AnalysisOrchestrator&) = delete;
    AnalysisOrchestrator& operator=(const AnalysisOrchestrator&) = delete;

    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    // Rescans the settings' root path whole (or reviews all sessions of a
    // choice pending for that folder), forgetting the automatic signature.
    void scanCurrentSource();
    // Asks the scanner to analyse `ids`; during a scan it only says so on the status line.
    void analyzeAIItems(const std::vector<ImportPhotoID>& ids, bool force, std::string_view source);
    // The same for every photo of the scanner's list.
    void analyzeAllAIItems(bool force, std::string_view source);
    // Forgets queued and automatic analysis and cancels an active run with `status`.
    void cancelAutomaticAIAnalysisForContextChange(const std::string& status);
    // Navigation: restarts the idle-resume wait and pauses a run of 41+ photos.
    void notePhotoReviewInteractionForAI();
    // Requests the automatic scope's pending photos unless the inputs are
    // those of the last request. True when a run was requested.
    bool startAutomaticAIAnalysisIfNeeded(std::string_view source);
    // After a scan: prepares the analysis of the burst that waited for it.
    void startDeferredOpenedBurstAIIfNeeded();
    // After a run: starts the burst queued behind it.
    void startQueuedBurstAIAnalysisIfNeeded();

    // Every change of the scanner's photos, as it happens: the rows of
    // in-place changes (a mark) are kept, so that the next request compares
    // only those rows' keys with the stored signature's.
    void noteItemsChange(const ScannerChange& change);

    // Signature comparisons that had to compare the keys one by one (for tests).
    std::uint64_t keyByKeyComparisons() const { return keyByKeyComparisons_; }

private:
    Collaborators c_;
    Scheduler& scheduler_;
    Hooks hooks_;
    // The scanner's items, session filter and signature revisions at which
    // the scope's keys were last found equal to the stored signature's (or
    // stored as it).
    struct MatchedRevisions {
        std::int64_t items = 0;
        std::uint64_t sessions = 0;
        std::uint64_t signature = 0;
        bool operator==(const MatchedRevisions&) const = default;
    };
    std::optional<MatchedRevisions> matched_;
    // The rows changed in place since `matched_` was taken; `whole` when the
    // list itself changed (or too many rows did to keep).
    struct ChangedRows {
        std::vector<int> rows;
        bool whole = false;
    };
    ChangedRows changedSinceMatch_;
    void noteMatched(const MatchedRevisions& revisions);
    // The pending photos of the automatic scope as last read, with what they
    // were read from; reused while none of it changed.
    struct PendingOfScope {
        struct Inputs {
            std::int64_t items = 0;
            std::int64_t analyses = 0;
            std::size_t size = 0;
            std::string modelVersion;
            bool operator==(const Inputs&) const = default;
        };
        Inputs inputs;
        // The earliest expiry of an analysis found reusable only until then.
        std::optional<Date> validUntil;
        // Every photo of the list is pending (no ids are listed).
        bool wholeList = false;
        std::shared_ptr<const std::vector<ImportPhotoID>> ids;
    };
    std::optional<PendingOfScope> pendingOfScope_;
    PendingOfScope pendingOfScope(ImportItemsView scope, bool scopeIsList, const std::string& modelVersion);
    std::uint64_t keyByKeyComparisons_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelvora
