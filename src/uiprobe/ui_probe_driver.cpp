/*
 * Drives a UI scroll probe as a polled state machine. Each call to continueIfNeeded re-reads the
 * probe state held by the controller, takes at most one step, and then does one of four things:
 * schedules another continuation, posts a scroll request, hands off to a workflow, or finishes.
 * Run flags live in ImportUIScrollProbeState and change only through mutateState. Nanosecond
 * uptime stamps stay in driver members. For each scroll step, postNextRequest marks a request
 * pending, the lists report it through the scrollRequestShown seam, and a settle timer then calls
 * recordStep, which advances the step index. install must run before the controller can reach the
 * driver through its seams.
 */
#include "uiprobe/ui_probe_driver.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/runtime/import_performance_diagnostics.h"
#include "uiprobe/ui_probe_best_shots_workflow.h"
#include "uiprobe/ui_probe_monitor.h"
#include "uiprobe/ui_probe_overview_workflow.h"
#include "uiprobe/ui_probe_review_workflow.h"
#include "uiprobe/ui_probe_snapshots.h"
#include "uiprobe/ui_probe_step_recorder.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/bursts/overview.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/position/photo_selection.h"
#include "workspace/probe/ui_scroll_probe.h"
#include "workspace/bursts/review_rail_warmup.h"
#include "workspace/scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/toolbar/toolbar_actions.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_model.h"
#include "workspace/position/review_position.h"

namespace kelvora {

namespace Perf = ImportPerformanceDiagnostics;

namespace {

// Poll intervals of the run (ms).
constexpr std::int64_t afterStart = 250;
// Poll interval while the scanner is scanning, a posted request is waiting, or AI analysis is
// still active.
constexpr std::int64_t whileBusy = 500;
// Poll interval after the open call, and while waiting for the opened burst or the score-locked
// toggle to take effect.
constexpr std::int64_t afterOpen = 120;
// Poll interval while the selected burst's photo rail thumbnails are still missing from the cache
// during priming.
constexpr std::int64_t primingPoll = 60;
// Poll interval after a UI toggle such as a surface switch or expanding left-out, and after
// forcing AI analysis.
constexpr std::int64_t afterAdjustment = 250;
// Interval between time-out checks while a scroll request is pending; serving the request does not
// depend on it.
constexpr std::int64_t afterPost = 2500;

// Wraps toString's result in a std::string so it can be concatenated into finish messages.
std::string scopeText(ImportUIScrollProbeScope scope) { return std::string(toString(scope)); }

}  // namespace

// ---------------------------------------------------------------- pure parts

std::optional<ImportBurstSummary> uiProbeTargetBurst(const std::vector<ImportBurstSummary>& bursts,
                                                     std::optional<std::int64_t> burstIndex) {
    // An explicit burstIndex is 1-based. A request for 3 matches the summary whose index is 2, and
    // a missing match yields nullopt rather than a fallback.
    if (burstIndex) {
        for (const auto& burst : bursts)
            if (burst.index + 1 == *burstIndex) return burst;
        return std::nullopt;
    }
    // With no index, the pick is the burst with the most items among those with at least two, and
    // ties go to the lower index. Example: sizes {1, 4, 4} at indices 0..2 pick index 1.
    const ImportBurstSummary* best = nullptr;
    for (const auto& burst : bursts) {
        if (burst.items.size() < 2) continue;
        if (!best || burst.items.size() > best->items.size() ||
            (burst.items.size() == best->items.size() && burst.index < best->index))
            best = &burst;
    }
    // Without any multi-photo burst, the first summary is used; only an empty list yields nullopt.
    if (best) return *best;
    if (bursts.empty()) return std::nullopt;
    return bursts.front();
}

// Builds a ping-pong walk over indices 0..count-1, moving stepItems per step and reversing at
// either end. Example: count 5, steps 6, stepItems 2 gives 0, 2, 4, 2, 0, 2. A single item gives
// steps zeros.
std::vector<std::int64_t> uiProbeTargetPositions(std::int64_t count, std::int64_t steps, std::int64_t stepItems) {
    std::vector<std::int64_t> positions;
    if (count <= 0 || steps <= 0) return positions;
    // The cap only limits the up-front reservation; every one of the steps positions is still
    // pushed.
    positions.reserve(static_cast<std::size_t>(std::min<std::int64_t>(steps, 100000)));
    std::int64_t p = 0;
    std::int64_t direction = 1;
    for (std::int64_t i = 0; i < steps; ++i) {
        positions.push_back(p);
        // No move is computed after the last position. With a single item the walk stays at 0.
        if (i + 1 == steps || count == 1) continue;
        const std::int64_t q = p + stepItems * direction;
        // Reaching or passing the last index clamps to it and turns the walk back.
        if (q >= count - 1) {
            p = count - 1;
            direction = -1;
        } else {
            p = q;
            // Reaching or passing the start clamps to 0 and turns the walk forward. With stepItems
            // 0 the walk stays where it is.
            if (q < 1) {
                p = 0;
                direction = 1;
            }
        }
    }
    return positions;
}

// Turns the walk positions into scroll requests over items. The sequence is the request's order in
// the walk, not the item index.
std::vector<ImportUIScrollProbeScrollRequest> uiProbeScrollTargets(const std::vector<ImportMediaItem>& items,
                                                                   const std::set<std::filesystem::path>& leftOnlyIDs,
                                                                   bool leftOutShown, std::int64_t steps,
                                                                   std::int64_t stepItems) {
    std::vector<ImportUIScrollProbeScrollRequest> targets;
    const auto positions = uiProbeTargetPositions(static_cast<std::int64_t>(items.size()), steps, stepItems);
    targets.reserve(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // Positions come from uiProbeTargetPositions for items.size(), so they are within range
        // whenever items is non-empty; an empty list yields no positions.
        const auto& item = items[static_cast<std::size_t>(positions[i])];
        // A request targets the left-out list only when that list is shown and the item appears
        // there alone; otherwise it targets the main grid.
        const bool leftOnly = leftOutShown && leftOnlyIDs.contains(item.id);
        targets.push_back({static_cast<std::int64_t>(i), item.id, positions[i],
                           leftOnly ? ImportUIScrollProbeScope::leftOut : ImportUIScrollProbeScope::mainGrid});
    }
    return targets;
}

// ---------------------------------------------------------------- workflows' defaults

UiProbeWaitOutcome UiProbeWorkflows::waitForOverviewThumbnails(UiProbeDriver& driver,
                                                               const ImportUIScrollProbeConfiguration& configuration) {
    // The default wait forwards to the driver's UiProbeWaits. The driver reads every wait only
    // through workflows_, so a UiProbeWorkflows handed to the constructor or to setWorkflows
    // decides how each wait is done.
    return driver.waits().waitForOverviewThumbnails(configuration);
}

UiProbeWaitOutcome UiProbeWorkflows::waitForAnalysis(UiProbeDriver& driver,
                                                     const ImportUIScrollProbeConfiguration& configuration) {
    return driver.waits().waitForAnalysis(configuration);
}

UiProbeWaitOutcome UiProbeWorkflows::waitForMoments(UiProbeDriver& driver,
                                                    const ImportUIScrollProbeConfiguration& configuration) {
    return driver.waits().waitForMoments(configuration);
}

UiProbeWaitOutcome UiProbeWorkflows::waitForThumbnails(UiProbeDriver& driver,
                                                       const ImportUIScrollProbeConfiguration& configuration) {
    return driver.waits().waitForThumbnails(configuration);
}

// continueIfNeeded marks the overview workflow as run and in progress before this call. Until the
// workflow clears that flag, ticks return early.
void UiProbeWorkflows::runOverviewWorkflow(UiProbeDriver& driver, const ImportBurstSummary& target) {
    runUiProbeOverviewWorkflow(driver, target);
}

// continueOpenedBurst sets the review workflow's run and in-progress flags before handing over.
void UiProbeWorkflows::runReviewWorkflow(UiProbeDriver& driver) { runUIProbeReviewWorkflow(driver); }

// Receives the copy of candidates taken when the Best Shots path began, not a fresh list.
void UiProbeWorkflows::runBestShotsWorkflow(UiProbeDriver& driver, const std::vector<ImportBestShotCandidate>& candidates) {
    runUIProbeBestShotsWorkflow(driver, candidates);
}

// ---------------------------------------------------------------- the driver

UiProbeDriver::UiProbeDriver(Environment environment, std::unique_ptr<UiProbeWorkflows> workflows)
    : env_(std::move(environment)),
      workflows_(workflows ? std::move(workflows) : std::make_unique<UiProbeWorkflows>()),
      readiness_(env_.controller, env_.cacheLookup ? env_.cacheLookup : UiProbeCacheLookup(uiProbeSharedCacheHolds)),
      recorder_(std::make_unique<UiProbeStepRecorder>(*this)),
      waits_(std::make_unique<UiProbeWaits>(*this, env_.cachePreheat)),
      settle_(env_.scheduler),
      quit_(env_.scheduler) {}

// The seam callbacks capture this, so they are cleared here to stop the controller calling into a
// destroyed driver. This happens only when install set them.
UiProbeDriver::~UiProbeDriver() {
    if (!installed_) return;
    auto& seams = env_.controller.probe().seams();
    seams.continueProbe = nullptr;
    seams.scrollRequestShown = nullptr;
}

// Connects the controller's probe seams to this driver. Until this runs, nothing outside the
// driver can trigger continueIfNeeded or report shown scroll requests.
void UiProbeDriver::install() {
    auto& seams = env_.controller.probe().seams();
    seams.continueProbe = [this] { continueIfNeeded(); };
    seams.scrollRequestShown = [this](const ImportUIScrollProbeScrollRequest& request, ImportUIScrollProbeScope scope,
                                      std::uint64_t started) { scrollRequestShown(request, scope, started); };
    installed_ = true;
}

// A null argument restores the default workflows, so workflows_ is never null.
void UiProbeDriver::setWorkflows(std::unique_ptr<UiProbeWorkflows> workflows) {
    workflows_ = workflows ? std::move(workflows) : std::make_unique<UiProbeWorkflows>();
}

// The probe state is owned by the controller's probe; the driver keeps only the uptime stamps it
// needs for timing.
const ImportUIScrollProbeState& UiProbeDriver::state() const {
    return env_.controller.probe().state().uiScrollProbe;
}

// Every state change goes through the probe's record, which receives the mutation as a callback.
void UiProbeDriver::mutateState(const std::function<void(ImportUIScrollProbeState&)>& change) {
    env_.controller.probe().record(change);
}

std::uint64_t UiProbeDriver::uptime() const { return env_.scheduler.clock().uptimeNanoseconds(); }

// Gives a signed result: negative when the stamp lies in the future, and 0 when no stamp is set.
// The nanosecond difference is converted by roundedMilliseconds.
std::int64_t UiProbeDriver::millisecondsSince(std::optional<std::uint64_t> uptimeNs) const {
    if (!uptimeNs) return 0;
    const std::uint64_t now = uptime();
    return now >= *uptimeNs ? roundedMilliseconds(static_cast<std::int64_t>(now - *uptimeNs))
                            : -roundedMilliseconds(static_cast<std::int64_t>(*uptimeNs - now));
}

// Continuations are scheduled by the probe; this only converts milliseconds into its delay type.
void UiProbeDriver::scheduleContinuation(std::int64_t milliseconds) {
    env_.controller.probe().scheduleContinuation(UIScrollProbe::delayOfMilliseconds(milliseconds));
}

// One tick of the run. Checks run in a fixed order: pending request, start, scan, bursts, overview
// workflow, Best Shots, opened burst. Each branch returns after scheduling, finishing, or handing
// off, so a single tick never does two steps.
void UiProbeDriver::continueIfNeeded() {
    const auto& configured = env_.controller.probe().configuration();
    if (!configured || state().uiScrollProbeCompleted) return;
    const ImportUIScrollProbeConfiguration& configuration = *configured;

    // A posted request blocks everything else until it is served or times out.
    if (const auto& pending = state().uiScrollProbePendingRequest) {
        // Time-out is settle plus 2.5 s, but at least 5 s. Example: settle 1000 gives 5000, settle
        // 4000 gives 6500. The min keeps the addition from overflowing.
        const std::int64_t limit = std::max<std::int64_t>(
            std::min<std::int64_t>(configuration.settleMilliseconds, INT64_MAX - 2500) + 2500, 5000);
        if (millisecondsSince(pendingStartedNs_) < limit) {
            // A list that appeared since the post may serve it now.
            if (env_.serveLists) env_.serveLists();
            scheduleContinuation(whileBusy);
            return;
        }
        // Finishing here ends the run with the pending request still unserved.
        finish("Timed out waiting for scroll request " + std::to_string(pending->sequence) + " in " +
               scopeText(pending->scope) + ".");
        return;
    }

    // The first tick only sets the workspace up and starts the scan; the rest of the run waits for
    // later ticks.
    if (!state().uiScrollProbeDidStart) {
        start(configuration);
        return;
    }

    ScannerView& scanner = env_.controller.scanner();
    if (scanner.isScanning()) {
        scheduleContinuation(whileBusy);
        return;
    }
    // Checked only after scanning has stopped, so an empty list means the scan produced nothing
    // usable.
    if (scanner.list().size() == 0) {
        finish("No supported photos were scanned.");
        return;
    }
    // Scan wait time is stored while the field still reads 0, taken from the stamp set in start.
    if (state().uiScrollProbeScanWaitElapsedMilliseconds == 0 && scanWaitStartedNs_) {
        const auto elapsed = millisecondsSince(scanWaitStartedNs_);
        mutateState([&](ImportUIScrollProbeState& s) { s.uiScrollProbeScanWaitElapsedMilliseconds = elapsed; });
    }
    const WorkspaceModel& model = env_.controller.model();
    const bool hasBursts = env_.monitor.measurePhase("post_scan_all_burst_summaries",
                                                     [&] { return !model.allBurstSummaries().empty(); });
    if (!hasBursts) {
        finish("No review groups were available after scan.");
        return;
    }
    // While the overview workflow runs, no continuation is scheduled here; the run resumes only
    // when the seam calls in again.
    if (state().uiScrollProbeOverviewWorkflowInProgress) return;

    if (configuration.exerciseOverviewWorkflow && !state().uiScrollProbeDidRunOverviewWorkflow) {
        // A stop outcome ends this tick and leaves the next continuation to the wait.
        if (workflows_->waitForOverviewThumbnails(*this, configuration) == UiProbeWaitOutcome::stop) return;
        // The optional idle happens once: the flag is set before the delay, so the next tick skips
        // it.
        if (!state().uiScrollProbeDidIdleBeforeOverviewWorkflow && configuration.preActionIdleMilliseconds > 0) {
            mutateState([](ImportUIScrollProbeState& s) { s.uiScrollProbeDidIdleBeforeOverviewWorkflow = true; });
            scheduleContinuation(configuration.preActionIdleMilliseconds);
            return;
        }
        const auto burst = uiProbeTargetBurst(model.allBurstSummaries(), configuration.burstIndex);
        if (!burst) {
            finish("Requested burst was not found.");
            return;
        }
        // Flags are set before the workflow runs so a re-entrant tick sees it in progress and does
        // not start it twice.
        mutateState([&](ImportUIScrollProbeState& s) {
            s.uiScrollProbeTargetBurst = burst;
            s.uiScrollProbeDidRunOverviewWorkflow = true;
            s.uiScrollProbeOverviewWorkflowInProgress = true;
        });
        env_.snapshots.captureSnapshot("overview-ready");
        workflows_->runOverviewWorkflow(*this, *burst);
        return;
    }

    // The Best Shots path claims the tick when it returns true; otherwise the opened-burst path
    // runs.
    if (continueBestShotsPath(configuration)) return;
    continueOpenedBurst(configuration);
}

// didStart is recorded before anything else so a re-entrant tick cannot call start again.
void UiProbeDriver::start(const ImportUIScrollProbeConfiguration& configuration) {
    mutateState([](ImportUIScrollProbeState& s) { s.uiScrollProbeDidStart = true; });
    env_.monitor.start();
    mutateState([&](ImportUIScrollProbeState& s) { s.uiScrollProbeStartedAt = env_.monitor.startedAt(); });

    // A known state of the workspace.
    BurstsSlice& bursts = env_.controller.bursts();
    // Filter, gallery and surface modes are forced so every run begins from the same view. The
    // surface depends on which workflow is exercised.
    bursts.setFilter(ImportFilter::all);
    bursts.setGalleryMode(ImportGalleryMode::bursts);
    bursts.setReviewSurfaceMode(configuration.exerciseBestShotsWorkflow
                                                   ? ImportReviewSurfaceMode::bestShots
                                                   : ImportReviewSurfaceMode::photoReview);
    bursts.setShowsReviewExport(false);

    const std::string source = configuration.sourceURL.string();
    SelvaneSettingsStore& store = env_.controller.store();
    // The update saves the record.
    if (store.settings().rootPath != source)
        store.update([&](SelvaneSettings& settings) { settings.rootPath = source; });
    // The stamp is kept in nanoseconds for timing and stored as a date for the report.
    scanWaitStartedNs_ = uptime();
    mutateState([&](ImportUIScrollProbeState& s) {
        s.uiScrollProbeScanWaitStartedAt = env_.monitor.dateAt(*scanWaitStartedNs_);
    });
    ScannerView& scanner = env_.controller.scanner();
    // An existing scan list is reused; a scan starts only when the list is empty and no scan is
    // running.
    if (scanner.list().size() == 0 && !scanner.isScanning()) scanner.scan(source);
    scanner.setStatus("UI scroll probe preparing " + configuration.sourceURL.filename().string() + "...");
    scheduleContinuation(afterStart);
}

// Returns true when it took this tick's step or is waiting. It returns false when Best Shots is
// not configured or has already finished, letting the opened-burst path run.
bool UiProbeDriver::continueBestShotsPath(const ImportUIScrollProbeConfiguration& configuration) {
    if (!configuration.exerciseBestShotsWorkflow) return false;
    if (state().uiScrollProbeBestShotsWorkflowInProgress) return true;
    if (state().uiScrollProbeDidRunBestShotsWorkflow) return false;
    const WorkspaceModel& model = env_.controller.model();
    // Switching surfaces takes effect later, so the tick polls instead of continuing at once.
    if (!model.isBestShotsSurface()) {
        env_.controller.toolbarActions().showBestShotsSurface();
        scheduleContinuation(afterAdjustment);
        return true;
    }
    const auto wait = env_.monitor.measurePhase("best_shots_thumbnail_wait_step",
                                                [&] { return workflows_->waitForThumbnails(*this, configuration); });
    if (wait == UiProbeWaitOutcome::stop) return true;
    if (!state().uiScrollProbeDidIdleBeforeBestShotsWorkflow && configuration.preActionIdleMilliseconds > 0) {
        mutateState([](ImportUIScrollProbeState& s) { s.uiScrollProbeDidIdleBeforeBestShotsWorkflow = true; });
        scheduleContinuation(configuration.preActionIdleMilliseconds);
        return true;
    }
    // A copy: the workflow runs over the list as it was when it started.
    const auto candidates = env_.monitor.measurePhase(
        "best_shots_candidates", [&] { return std::vector<ImportBestShotCandidate>(model.bestShotsCandidates().makeBestShotCandidates()); });
    if (candidates.empty()) {
        finish("Best Shots had no candidates after scan.");
        return true;
    }
    // Targets are built once, from candidate photos in candidate order. No item is treated as
    // left-out, so every request targets the main grid.
    if (state().uiScrollProbeTargets.empty()) {
        const auto target = env_.controller.culling().keyboardActions().bestShotBurst(candidates.front());
        auto targets = env_.monitor.measurePhase("best_shots_scroll_targets", [&] {
            std::vector<ImportMediaItem> photos;
            photos.reserve(candidates.size());
            for (const auto& candidate : candidates) photos.push_back(candidate.item);
            return uiProbeScrollTargets(photos, {}, false, configuration.scrollSteps, configuration.scrollStepItems);
        });
        const auto count = static_cast<std::int64_t>(targets.size());
        mutateState([&](ImportUIScrollProbeState& s) {
            if (target) s.uiScrollProbeTargetBurst = target;
            s.uiScrollProbeTargets = std::move(targets);
        });
        // The burst index is logged 1-based to match the burstIndex configuration.
        logStarted(candidates.front().burstIndex + 1, candidates.front().burstPhotoCount,
                   static_cast<std::int64_t>(candidates.size()), count, configuration);
        env_.snapshots.captureSnapshot("best-shots-ready");
    }
    // Scroll steps run before the workflow; each tick posts at most one request.
    if (state().uiScrollProbeNextStepIndex < static_cast<std::int64_t>(state().uiScrollProbeTargets.size())) {
        postNextRequest();
        return true;
    }
    // Readiness is sampled within the Best Shots preheat limit just before the workflow takes
    // over.
    takePreWorkflowMeasures(env_.controller.bursts().railWarmup().geometry().bestShotsThumbnailPreheatLimit());
    mutateState([](ImportUIScrollProbeState& s) {
        s.uiScrollProbeDidRunBestShotsWorkflow = true;
        s.uiScrollProbeBestShotsWorkflowInProgress = true;
    });
    workflows_->runBestShotsWorkflow(*this, candidates);
    return true;
}

void UiProbeDriver::continueOpenedBurst(const ImportUIScrollProbeConfiguration& configuration) {
    const WorkspaceModel& model = env_.controller.model();
    // Resolves the target burst on each use and records it in state. A miss ends the run, so
    // callers only check for nullopt.
    const auto target = [&]() -> std::optional<ImportBurstSummary> {
        auto burst = uiProbeTargetBurst(model.allBurstSummaries(), configuration.burstIndex);
        if (!burst) {
            finish("Requested burst was not found.");
            return std::nullopt;
        }
        mutateState([&](ImportUIScrollProbeState& s) { s.uiScrollProbeTargetBurst = burst; });
        return burst;
    };

    // Priming: the photo rail the burst will show is warmed before it opens.
    if (configuration.waitForThumbnails && !state().uiScrollProbeDidOpenBurst) {
        const auto burst = target();
        if (!burst) return;
        // On the first priming tick, the priming start is stamped and the burst is selected so its
        // rail can warm. Later ticks only re-check readiness.
        if (!state().uiScrollProbeDidPrimeOpenBurst) {
            openPrimeStartedNs_ = uptime();
            mutateState([&](ImportUIScrollProbeState& s) {
                s.uiScrollProbeDidPrimeOpenBurst = true;
                s.uiScrollProbeOpenPrimeStartedAt = env_.monitor.dateAt(*openPrimeStartedNs_);
            });
            env_.controller.position().setBurstSelectionValues(ImportTextSet{burst->id}, burst->id, burst->id);
        }
        const auto readiness = readiness_.warmUpOpeningPhotoRailWindow(*burst);
        // Priming stops polling when nothing is expected, nothing is missing, or the thumbnail
        // time-out has passed; in each case the burst opens anyway.
        if (readiness.expectedCount > 0 && readiness.cacheMissingCount > 0 &&
            millisecondsSince(openPrimeStartedNs_) < configuration.thumbnailWaitTimeoutMilliseconds) {
            env_.controller.scanner().setStatus("UI scroll probe priming selected burst thumbnails " +
                                                std::to_string(readiness.cacheReadyCount) + "/" +
                                                std::to_string(readiness.expectedCount) + "...");
            scheduleContinuation(primingPoll);
            return;
        }
    }

    if (!state().uiScrollProbeDidOpenBurst) {
        const auto burst = target();
        if (!burst) return;
        // Whether AI was already active is recorded before the open, for the report.
        const bool aiActive = env_.controller.scanner().aiProgress().isActive;
        openStartedNs_ = uptime();
        mutateState([&](ImportUIScrollProbeState& s) {
            s.uiScrollProbeAIWasActiveAtStart = aiActive;
            s.uiScrollProbeOpenStartedAt = env_.monitor.dateAt(*openStartedNs_);
        });
        // Auto-analysis at open is turned off when AI is forced, since forced analysis is
        // requested separately once the burst is open.
        env_.controller.bursts().opening().openBurst(burst->id, false, configuration.autoAnalyze && !configuration.forceAI);
        // The open call's own duration is measured synchronously around it; the burst appears as
        // opened on a later tick.
        const auto call = millisecondsSince(openStartedNs_);
        mutateState([&](ImportUIScrollProbeState& s) {
            s.uiScrollProbeOpenCallMilliseconds = call;
            s.uiScrollProbeDidOpenBurst = true;
        });
        scheduleContinuation(afterOpen);
        return;
    }

    const auto opened = model.openedBurst();
    // No time-out: the run polls until the burst is open.
    if (!opened) {
        scheduleContinuation(afterOpen);
        return;
    }
    // Time to enabled score tools is recorded once, on the first tick that sees them enabled.
    if (!state().uiScrollProbeOpenToScoreToolsMilliseconds && openStartedNs_ && model.scoreTools().burstScoreToolsEnabled(*opened)) {
        const auto elapsed = millisecondsSince(openStartedNs_);
        mutateState([&](ImportUIScrollProbeState& s) { s.uiScrollProbeOpenToScoreToolsMilliseconds = elapsed; });
    }
    BurstsSlice& bursts = env_.controller.bursts();
    // Score-locked photos are revealed only while review readiness is not yet met, and only once.
    if (configuration.showAllScoreLockedPhotos && !model.reviewReadiness(*opened).isReady() &&
        !bursts.state().showOpenedBurstScoreLockedAll) {
        bursts.setShowsOpenedBurstScoreLockedAll(true);
        scheduleContinuation(afterOpen);
        return;
    }
    // Forced AI waits for any running analysis to end. It then requests AI for every item of the
    // opened burst, once.
    if (configuration.forceAI && !state().uiScrollProbeDidForceAI) {
        if (env_.controller.scanner().aiProgress().isActive) {
            scheduleContinuation(whileBusy);
            return;
        }
        mutateState([](ImportUIScrollProbeState& s) { s.uiScrollProbeDidForceAI = true; });
        std::vector<ImportPhotoID> ids;
        ids.reserve(opened->items.size());
        for (const auto& item : opened->items) ids.push_back(item.id);
        env_.controller.analysis().orchestrator().analyzeAIItems(ids, true, "ui_probe");
        scheduleContinuation(afterAdjustment);
        return;
    }
    // Analysis, moments, left-out expansion and thumbnails are awaited in this order; a stop
    // outcome ends the tick.
    if (workflows_->waitForAnalysis(*this, configuration) == UiProbeWaitOutcome::stop) return;
    if (workflows_->waitForMoments(*this, configuration) == UiProbeWaitOutcome::stop) return;
    if (configuration.expandLeftOut && model.scoreTools().burstScoreToolsEnabled(*opened) &&
        !bursts.state().showOpenedBurstLeftOut) {
        bursts.setShowsOpenedBurstLeftOut(true);
        scheduleContinuation(afterAdjustment);
        return;
    }
    if (workflows_->waitForThumbnails(*this, configuration) == UiProbeWaitOutcome::stop) return;

    // Targets come from the items visible after all adjustments. An empty result ends the run.
    if (state().uiScrollProbeTargets.empty()) {
        const auto& visible = model.visibleItems();
        auto targets = makeTargets(visible);
        if (targets.empty()) {
            finish("Opened burst has no visible scroll targets.");
            return;
        }
        const auto count = static_cast<std::int64_t>(targets.size());
        mutateState([&](ImportUIScrollProbeState& s) { s.uiScrollProbeTargets = std::move(targets); });
        logStarted(opened->index + 1, static_cast<std::int64_t>(opened->items.size()),
                   static_cast<std::int64_t>(visible.size()), count, configuration);
        // Open-to-targets timing and the open_burst_to_ready step need the open stamp from this
        // run.
        if (openStartedNs_) {
            const auto elapsed = millisecondsSince(openStartedNs_);
            mutateState([&](ImportUIScrollProbeState& s) { s.uiScrollProbeOpenToTargetsMilliseconds = elapsed; });
            recordOpenBurstReadyStep(*opened);
        }
        env_.snapshots.captureSnapshot("opened-burst-ready");
    }
    if (state().uiScrollProbeNextStepIndex < static_cast<std::int64_t>(state().uiScrollProbeTargets.size())) {
        postNextRequest();
        return;
    }

    // After scrolling, the run finishes unless a review workflow is configured and has not yet
    // run.
    if (state().uiScrollProbeWorkflowInProgress) return;
    if (!configuration.exerciseWorkflow || state().uiScrollProbeDidRunWorkflow) {
        finish(std::nullopt);
        return;
    }
    // Same one-time idle as the other workflows; for integer values, >= 1 means the same as > 0.
    if (!state().uiScrollProbeDidIdleBeforeWorkflow && configuration.preActionIdleMilliseconds >= 1) {
        mutateState([](ImportUIScrollProbeState& s) { s.uiScrollProbeDidIdleBeforeWorkflow = true; });
        scheduleContinuation(configuration.preActionIdleMilliseconds);
        return;
    }
    takePreWorkflowMeasures(env_.controller.bursts().railWarmup().geometry().photoThumbnailPreheatLimit());
    mutateState([](ImportUIScrollProbeState& s) {
        s.uiScrollProbeDidRunWorkflow = true;
        s.uiScrollProbeWorkflowInProgress = true;
    });
    workflows_->runReviewWorkflow(*this);
}

// Stores a grid readiness snapshot and raw preview status counts, both bounded by limit, taken
// just before a workflow starts.
void UiProbeDriver::takePreWorkflowMeasures(std::optional<std::int64_t> limit) {
    auto readiness = readiness_.gridSnapshot(limit);
    const auto statuses = readiness_.rawPreviewStatusCounts(limit);
    mutateState([&](ImportUIScrollProbeState& s) {
        s.uiScrollProbePreWorkflowThumbnailReadiness = std::move(readiness);
        s.uiScrollProbePreWorkflowRawPreviewStatuses = statuses;
    });
}

// Decides which visible items belong only to the left-out list. Main-list IDs come from the
// compacted shortlist, or from the filmstrip when that is empty. Left-out items already in the
// main list stay main-grid targets.
std::vector<ImportUIScrollProbeScrollRequest> UiProbeDriver::makeTargets(
    const std::vector<ImportMediaItem>& items) const {
    const auto& configured = env_.controller.probe().configuration();
    if (items.empty() || !configured) return {};
    const WorkspaceModel& model = env_.controller.model();
    std::set<std::filesystem::path> mainIDs;
    auto main = model.openedBurstValues().compactedOpenedBurstDisplayItems(model.openedBurstValues().openedBurstShortlistItems());
    if (main.empty()) main = model.openedBurstValues().openedBurstFilmstripDisplayItems();
    for (const auto& item : main) mainIDs.insert(item.id);
    std::set<std::filesystem::path> leftOnly;
    for (const auto& item : model.openedBurstValues().compactedOpenedBurstDisplayItems(model.openedBurstValues().openedBurstLeftOutItems()))
        if (!mainIDs.contains(item.id)) leftOnly.insert(item.id);
    // Left-out scope is used only when the burst shows its split view and the left-out section is
    // expanded.
    const bool leftOutShown = model.openedBurstValues().showsOpenedBurstSplit() && model.bursts().state().showOpenedBurstLeftOut;
    return uiProbeScrollTargets(items, leftOnly, leftOutShown, configured->scrollSteps, configured->scrollStepItems);
}

// Callers check that the next index is within targets first. The request is copied because state
// changes below go through record.
void UiProbeDriver::postNextRequest() {
    const auto index = static_cast<std::size_t>(state().uiScrollProbeNextStepIndex);
    const auto request = state().uiScrollProbeTargets[index];
    pendingStartedNs_ = uptime();
    // Any settle still running for an earlier request is dropped so it cannot record a step for
    // this one.
    settling_.reset();
    settle_.stop();
    mutateState([&](ImportUIScrollProbeState& s) {
        s.uiScrollProbePendingRequest = request;
        s.uiScrollProbePendingRequestStartedAt = env_.monitor.dateAt(*pendingStartedNs_);
    });
    // The lists take the request after the flush; this continuation only checks the time-out.
    scheduleContinuation(afterPost);
}

// Records opening as a workflow step once. It spans from the open stamp to now, with the open call
// treated as the mutation part.
void UiProbeDriver::recordOpenBurstReadyStep(const ImportBurstSummary& burst) {
    if (state().uiScrollProbeDidRecordOpenBurstReadyStep || !openStartedNs_) return;
    const std::uint64_t started = *openStartedNs_;
    const std::uint64_t now = uptime();
    const std::int64_t call = state().uiScrollProbeOpenCallMilliseconds;
    // The mutation end is the open stamp plus the call time, with negative call times counted as
    // 0. Example: a 12 ms call ends 12,000,000 ns after the stamp.
    const std::uint64_t mutationEnded = started + static_cast<std::uint64_t>(std::max<std::int64_t>(call, 0)) * 1'000'000;
    const std::int64_t whole = std::max<std::int64_t>(0, millisecondsSince(started));
    ImportUIWorkflowProbeStepSummary step;
    // The sequence is the number of workflow steps already recorded.
    step.sequence = static_cast<std::int64_t>(state().uiScrollProbeWorkflowSteps.size());
    step.repetition = 0;
    step.action = "open_burst_to_ready";
    step.burstTitle = burst.title();
    if (const auto selected = env_.controller.position().photos().selectedItem())
        step.filename = selected->url.filename().string();
    step.visiblePhotoCount = static_cast<std::int64_t>(env_.controller.model().visibleItems().size());
    step.startedAt = env_.monitor.dateAt(started).iso8601WithFractionalSeconds();
    step.mutationEndedAt = env_.monitor.dateAt(mutationEnded).iso8601WithFractionalSeconds();
    step.endedAt = env_.monitor.dateAt(now).iso8601WithFractionalSeconds();
    step.startedElapsedMilliseconds = env_.monitor.elapsedMilliseconds(started);
    step.mutationEndedElapsedMilliseconds = env_.monitor.elapsedMilliseconds(mutationEnded);
    step.endedElapsedMilliseconds = env_.monitor.elapsedMilliseconds(now);
    step.settleMilliseconds = 0;
    step.mutationMilliseconds = call;
    step.durationMilliseconds = whole;
    // With no settle, lag equals the whole duration.
    step.lagMilliseconds = whole;
    mutateState([&](ImportUIScrollProbeState& s) {
        s.uiScrollProbeDidRecordOpenBurstReadyStep = true;
        s.uiScrollProbeWorkflowSteps.push_back(std::move(step));
    });
}

void UiProbeDriver::logStarted(std::int64_t burstIndex, std::int64_t photos, std::int64_t visible, std::int64_t steps,
                               const ImportUIScrollProbeConfiguration& configuration) const {
    Perf::logEvent("ui_scroll_probe_started", {{"burst_index", burstIndex},
                                               {"photos", photos},
                                               {"visible", visible},
                                               {"steps", steps},
                                               {"show_all", configuration.showAllScoreLockedPhotos},
                                               {"auto_analyze", configuration.autoAnalyze}});
}

// ---------------------------------------------------------------- scroll steps

void UiProbeDriver::scrollRequestShown(const ImportUIScrollProbeScrollRequest& request, ImportUIScrollProbeScope scope,
                                       std::uint64_t startedUptimeNs) {
    // Called through the seam when a list shows a request. Calls for a finished run, or for a
    // request other than the pending one or in another scope, are ignored.
    const auto& configured = env_.controller.probe().configuration();
    if (!configured || state().uiScrollProbeCompleted) return;
    const auto& pending = state().uiScrollProbePendingRequest;
    if (!pending || !(*pending == request) || request.scope != scope) return;
    // A request shown again while its settle runs keeps its first start.
    if (settling_ && *settling_ == request) return;
    settling_ = request;
    // Negative settle values are treated as 0.
    const std::int64_t settle = std::max<std::int64_t>(0, configured->settleMilliseconds);
    const std::uint64_t now = uptime();
    const auto settleNs = UIScrollProbe::delayOfMilliseconds(settle);
    const auto passed = std::chrono::nanoseconds(now > startedUptimeNs ? now - startedUptimeNs : 0);
    // The timer waits only for the settle time not yet spent since the list began showing.
    // Example: settle 300 ms with 120 ms already passed fires after 180 ms; at least 300 ms passed
    // fires at once.
    settle_.startSingleShot(std::max(settleNs - passed, std::chrono::nanoseconds{0}),
                            [this, request, startedUptimeNs, settle] {
                                // When the timer fires, it re-checks the pending request, since a
                                // time-out or a new post may have replaced it.
                                settling_.reset();
                                const auto& current = state().uiScrollProbePendingRequest;
                                if (!current || !(*current == request)) return;
                                const std::uint64_t ended = uptime();
                                const auto duration =
                                    ended >= startedUptimeNs ? static_cast<std::int64_t>(ended - startedUptimeNs)
                                                             : -static_cast<std::int64_t>(startedUptimeNs - ended);
                                recordStep(request, duration, settle);
                            });
}

// The duration runs from the list's own start stamp, not from the post.
void UiProbeDriver::recordStep(const ImportUIScrollProbeScrollRequest& request, std::int64_t durationNanoseconds,
                               std::int64_t settleMilliseconds) {
    const std::int64_t duration = std::max<std::int64_t>(0, roundedMilliseconds(durationNanoseconds));
    // Lag is the time beyond the settle, floored at 0. Example: 450 ms with 300 ms settle gives
    // 150; 250 ms gives 0.
    const std::int64_t lag = std::max<std::int64_t>(0, duration - settleMilliseconds);
    ScannerView& scanner = env_.controller.scanner();
    // The filename comes from the item ID and is replaced by the scanned photo's file name when
    // the scanner still holds that item.
    std::string filename = request.itemID.filename().string();
    if (const auto position = scanner.index(request.itemID); position && *position < scanner.list().size())
        filename = scanner.list()[*position].url.filename().string();
    // Clearing the pending request and advancing the index together let the next tick post the
    // following request.
    mutateState([&](ImportUIScrollProbeState& s) {
        s.uiScrollProbeSteps.push_back({request.sequence, request.itemIndex, filename, request.scope, duration, lag});
        s.uiScrollProbePendingRequest.reset();
        s.uiScrollProbePendingRequestStartedAt.reset();
        ++s.uiScrollProbeNextStepIndex;
    });
    pendingStartedNs_.reset();
    Perf::logEvent("ui_scroll_probe_step", {{"seq", request.sequence},
                                            {"item_index", request.itemIndex},
                                            {"scope", toString(request.scope)},
                                            {"duration_ms", duration},
                                            {"lag_ms", lag}});
    // An immediate continuation moves the run to the next step without waiting on the time-out
    // poll.
    scheduleContinuation(0);
}

}  // namespace kelvora
