#pragma once
// UiProbeDriver: the run of the in-app UI workflow probe. It is no loop and
// owns no thread: `continueIfNeeded` reads the probe state and the
// workspace, does the one thing due next (start and scan, choose and open
// the target burst, wait, make the scroll targets, post the next scroll
// request, hand over to a workflow) and either returns, because a workspace
// change or a served request will continue it, or schedules its own next
// continuation through the probe slice. Everything the run remembers lives
// in the probe state (plus the uptimes its timings start from), so a
// duplicate continuation is harmless.
//
// Scroll steps: the shown lists serve the pending request (the list
// serving finds them by name) and report it through `scrollRequestShown`;
// the step is recorded once the settle time from the scroll's start has
// passed, as one `ImportUIScrollProbeStepSummary`.
//
// Every run ends in `finish` (ui_probe_finish.cpp): one report, one log
// line, one status line and, when asked, the application's quit 0.4 s
// later. A second finish does nothing.
//
// Main thread only. The controller, monitor, snapshots and scheduler
// outlive the driver.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/main_thread_timer.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "uiprobe/ui_probe_readiness.h"
#include "uiprobe/ui_probe_waits.h"
#include "uiprobe/ui_probe_workflows.h"
#include "workspace/probe/probe_records.h"

namespace kelvora {

class Scheduler;
class UiProbeMonitor;
class UiProbeSnapshots;
class UiProbeStepRecorder;
class WorkspaceController;
struct ImportUIScrollProbeState;

// The burst a run is about, over `bursts` in their order: with a burst
// index N the burst whose index + 1 is N (single photos included), else
// the largest burst of at least 2 photos (the lower index on a tie), else
// the first; none when there is no such burst.
std::optional<ImportBurstSummary> uiProbeTargetBurst(const std::vector<ImportBurstSummary>& bursts,
                                                     std::optional<std::int64_t> burstIndex);

// The item positions of `steps` scroll targets over `count` photos: a sweep
// from the first photo by `stepItems` forwards to the last and back,
// touching both ends.
std::vector<std::int64_t> uiProbeTargetPositions(std::int64_t count, std::int64_t steps, std::int64_t stepItems);

// The scroll targets over `items`: the sweep above; a photo is `leftOut`
// when the left-out list is shown and the photo is in it only.
std::vector<ImportUIScrollProbeScrollRequest> uiProbeScrollTargets(const std::vector<ImportMediaItem>& items,
                                                                   const std::set<std::filesystem::path>& leftOnlyIDs,
                                                                   bool leftOutShown, std::int64_t steps,
                                                                   std::int64_t stepItems);

class UiProbeDriver {
public:
    static constexpr std::chrono::milliseconds quitDelay{400};
    // A step whose lag is above this is slow.
    static constexpr std::int64_t slowLagMilliseconds = 120;

    struct Environment {
        WorkspaceController& controller;
        UiProbeMonitor& monitor;
        UiProbeSnapshots& snapshots;
        Scheduler& scheduler;
        // The application's quit (flushes its stores first); empty: none.
        std::function<void()> quit;
        // Offers the pending scroll request to the shown lists; empty: none.
        std::function<void()> serveLists;
        // Memory-cache lookups of the readiness measures (empty: the shared cache).
        UiProbeCacheLookup cacheLookup;
        // The memory cache the thumbnail waits push along (empty: the shared cache).
        UiProbeCachePreheat cachePreheat = {};
    };

    explicit UiProbeDriver(Environment environment, std::unique_ptr<UiProbeWorkflows> workflows = nullptr);
    ~UiProbeDriver();
    UiProbeDriver(const UiProbeDriver&) = delete;
    UiProbeDriver& operator=(const UiProbeDriver&) = delete;

    // Fills the workspace's probe seams with this driver (and empties them again on destruction).
    void install();
    // Replaces the waits and workflows (null: the defaults).
    void setWorkflows(std::unique_ptr<UiProbeWorkflows> workflows);

    // One step of the run.
    void continueIfNeeded();
    // The next step `milliseconds` from now (clamped, see the probe slice).
    void scheduleContinuation(std::int64_t milliseconds);
    // A list brought `request` into view, its scroll started at `startedUptimeNs`.
    void scrollRequestShown(const ImportUIScrollProbeScrollRequest& request, ImportUIScrollProbeScope scope,
                            std::uint64_t startedUptimeNs);
    // Records a served request (duration in nanoseconds, settle in ms).
    void recordStep(const ImportUIScrollProbeScrollRequest& request, std::int64_t durationNanoseconds,
                    std::int64_t settleMilliseconds);
    // Ends the run (once): report, log line, status line, quit when asked.
    void finish(const std::optional<std::string>& error);

    // The scroll targets of the opened burst's `items` (visible photos).
    std::vector<ImportUIScrollProbeScrollRequest> makeTargets(const std::vector<ImportMediaItem>& items) const;
    // The report the finish writes, as the state and workspace stand now.
    ImportUIScrollProbeSummary assembleSummary(const std::optional<std::string>& error) const;

    WorkspaceController& controller() const { return env_.controller; }
    UiProbeMonitor& monitor() const { return env_.monitor; }
    UiProbeSnapshots& snapshots() const { return env_.snapshots; }
    Scheduler& scheduler() const { return env_.scheduler; }
    // The workflows' step recorder (one per run).
    UiProbeStepRecorder& stepRecorder() { return *recorder_; }
    // The readiness waits (one per run).
    UiProbeWaits& waits() { return *waits_; }
    const UiProbeReadiness& readiness() const { return readiness_; }
    const ImportUIScrollProbeState& state() const;
    // Changes the probe state (one flush notices it).
    void mutateState(const std::function<void(ImportUIScrollProbeState&)>& change);
    // Milliseconds since `uptimeNs`, rounded (0 without one).
    std::int64_t millisecondsSince(std::optional<std::uint64_t> uptimeNs) const;
    std::uint64_t uptime() const;

private:
    bool continueBestShotsPath(const ImportUIScrollProbeConfiguration& configuration);
    void continueOpenedBurst(const ImportUIScrollProbeConfiguration& configuration);
    void start(const ImportUIScrollProbeConfiguration& configuration);
    void postNextRequest();
    void recordOpenBurstReadyStep(const ImportBurstSummary& burst);
    void logStarted(std::int64_t burstIndex, std::int64_t photos, std::int64_t visible, std::int64_t steps,
                    const ImportUIScrollProbeConfiguration& configuration) const;
    void takePreWorkflowMeasures(std::optional<std::int64_t> limit);

    Environment env_;
    std::unique_ptr<UiProbeWorkflows> workflows_;
    UiProbeReadiness readiness_;
    std::unique_ptr<UiProbeStepRecorder> recorder_;
    std::unique_ptr<UiProbeWaits> waits_;
    // Where the timings start, on the scheduler's uptime.
    std::optional<std::uint64_t> scanWaitStartedNs_;
    std::optional<std::uint64_t> openPrimeStartedNs_;
    std::optional<std::uint64_t> openStartedNs_;
    std::optional<std::uint64_t> pendingStartedNs_;
    // The request whose settle runs, and its timer.
    std::optional<ImportUIScrollProbeScrollRequest> settling_;
    MainThreadTimer settle_;
    MainThreadTimer quit_;
    bool installed_ = false;
};

}  // namespace kelvora
