// The probe driver's finish: the report of the run, its file, the last log
// and status lines and the quit.
#include "uiprobe/ui_probe_finish.h"

#include <algorithm>
#include <system_error>

#include <QFile>
#include <QSaveFile>

#include "engine/runtime/import_performance_diagnostics.h"
#include "uiprobe/ui_probe_driver.h"
#include "uiprobe/ui_probe_monitor.h"
#include "uiprobe/ui_probe_report_codec.h"
#include "uiprobe/ui_probe_snapshots.h"
#include "uiprobe/ui_scroll_probe.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/probe/ui_scroll_probe.h"
#include "workspace/bursts/review_rail_warmup.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_model.h"
#include "workspace/position/review_position.h"

namespace kelvora {

// Returns the failure's text, or nothing on success. Without an output path nothing is written and
// the result is success. The steps stop at the first failure: encoding the report, then making the
// folder, then writing the file.
std::optional<std::string> writeUIScrollProbeSummary(const ImportUIScrollProbeSummary& summary,
                                                     const std::optional<std::filesystem::path>& output) {
    if (!output) return std::nullopt;
    const auto text = encodeUIScrollProbeReport(summary);
    if (!text) return text.error().description();
    std::error_code error;
    // With an error_code, create_directories reports failure through `error` and does not throw,
    // and an existing folder is not a failure. A bare file name has no parent path and skips this
    // step.
    if (output->has_parent_path()) std::filesystem::create_directories(output->parent_path(), error);
    if (error) return error.message();
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any earlier report where it was. decodeName turns the path's bytes into a
    // QString in the local 8-bit encoding.
    QSaveFile file(QFile::decodeName(QByteArray::fromStdString(output->string())));
    const auto size = static_cast<qint64>(text->size());
    // A short write counts as a failure, as do a failed open and a failed commit. The message is
    // the save file's own error string.
    if (!file.open(QIODevice::WriteOnly) || file.write(text->data(), size) != size || !file.commit())
        return file.errorString().toStdString();
    return std::nullopt;
}

// Builds the report from three sources: the configuration, echoed back as it stands; the figures
// the run left in the probe state; and workspace values read at this moment. Without a
// configuration the defaults are echoed, so the report can still be assembled.
ImportUIScrollProbeSummary UiProbeDriver::assembleSummary(const std::optional<std::string>& error) const {
    const ImportUIScrollProbeConfiguration configuration =
        env_.controller.probe().configuration().value_or(ImportUIScrollProbeConfiguration{});
    const ImportUIScrollProbeState& s = state();
    const WorkspaceModel& model = env_.controller.model();
    ScannerView& scanner = env_.controller.scanner();
    const auto opened = model.openedBurst();
    // The target the run chose comes first. Without one, the opened burst stands in, so a run that
    // never recorded a target still names the burst on screen.
    const auto target = s.uiScrollProbeTargetBurst ? s.uiScrollProbeTargetBurst : opened;

    ImportUIScrollProbeSummary r;
    r.sourcePath = configuration.sourceURL.string();
    r.settleMilliseconds = configuration.settleMilliseconds;
    r.showAllScoreLockedPhotos = configuration.showAllScoreLockedPhotos;
    r.autoAnalyze = configuration.autoAnalyze;
    r.maximizeWindow = configuration.maximizeWindow;
    r.windowScreenIndex = configuration.windowScreenIndex;
    r.hideWorkflowSidebar = configuration.hideWorkflowSidebar;
    r.exerciseOverviewWorkflow = configuration.exerciseOverviewWorkflow;
    r.exerciseBestShotsWorkflow = configuration.exerciseBestShotsWorkflow;
    r.exerciseWorkflow = configuration.exerciseWorkflow;
    r.overviewWorkflowRepeatCount = configuration.overviewWorkflowRepeatCount;
    r.bestShotsWorkflowRepeatCount = configuration.bestShotsWorkflowRepeatCount;
    r.workflowRepeatCount = configuration.workflowRepeatCount;
    r.workflowActionSettleMilliseconds = configuration.workflowActionSettleMilliseconds;
    r.preActionIdleMilliseconds = configuration.preActionIdleMilliseconds;
    r.expandLeftOut = configuration.expandLeftOut;
    r.forceAI = configuration.forceAI;
    r.captureSnapshots = configuration.captureSnapshots;
    r.aiWaitTimeoutMilliseconds = configuration.aiWaitTimeoutMilliseconds;
    r.stackWaitTimeoutMilliseconds = configuration.stackWaitTimeoutMilliseconds;
    r.thumbnailWaitTimeoutMilliseconds = configuration.thumbnailWaitTimeoutMilliseconds;

    // The report counts bursts from one, and 0 means no burst: the burst at index 2 is reported as
    // 3.
    r.burstIndex = target ? target->index + 1 : 0;
    r.burstTitle = target ? target->title() : "Unknown burst";
    r.burstPhotoCount = target ? static_cast<std::int64_t>(target->items.size()) : 0;
    const bool bestShotsShown = model.isBestShotsSurface();
    // The live visible count is used whenever something is on screen (an opened burst or the Best
    // Shots surface) or there is no target. A target that is neither opened nor shown falls back
    // to its whole photo count.
    r.visiblePhotoCount = (opened || bestShotsShown || !target) ? static_cast<std::int64_t>(model.visibleItems().size())
                                                               : r.burstPhotoCount;
    r.scrollStepsRequested = static_cast<std::int64_t>(s.uiScrollProbeTargets.size());
    r.scrollStepsCompleted = static_cast<std::int64_t>(s.uiScrollProbeSteps.size());
    // An empty action list in the configuration means the default actions, so the report names the
    // actions a workflow would use.
    r.workflowActions = configuration.workflowActions.empty() ? ImportUIScrollProbeConfiguration::defaultWorkflowActions()
                                                              : configuration.workflowActions;
    r.scanWaitElapsedMilliseconds = s.uiScrollProbeScanWaitElapsedMilliseconds;
    r.openCallMilliseconds = s.uiScrollProbeOpenCallMilliseconds;
    r.openToScoreToolsMilliseconds = s.uiScrollProbeOpenToScoreToolsMilliseconds;
    r.openToStacksMilliseconds = s.uiScrollProbeOpenToStacksMilliseconds;
    r.openToThumbnailsMilliseconds = s.uiScrollProbeOpenToThumbnailsMilliseconds;
    r.openToTargetsMilliseconds = s.uiScrollProbeOpenToTargetsMilliseconds;
    r.leftOutExpandedAtFinish = env_.controller.bursts().state().showOpenedBurstLeftOut;
    // A wait counts as waited for once its start was recorded, whether or not it then timed out.
    r.waitedForAI = s.uiScrollProbeAIWaitStartedAt.has_value();
    r.aiWaitTimedOut = s.uiScrollProbeAIWaitTimedOut;
    r.aiWaitElapsedMilliseconds = s.uiScrollProbeAIWaitElapsedMilliseconds;
    r.waitedForStacks = s.uiScrollProbeStackWaitStartedAt.has_value();
    r.stackWaitTimedOut = s.uiScrollProbeStackWaitTimedOut;
    r.stackWaitElapsedMilliseconds = s.uiScrollProbeStackWaitElapsedMilliseconds;
    r.waitedForThumbnails = s.uiScrollProbeThumbnailWaitStartedAt.has_value();
    r.thumbnailWaitTimedOut = s.uiScrollProbeThumbnailWaitTimedOut;
    r.thumbnailWaitElapsedMilliseconds = s.uiScrollProbeThumbnailWaitElapsedMilliseconds;

    // This is false whenever no burst is opened, without asking the score tools.
    r.scoreToolsEnabled = opened && model.scoreTools().burstScoreToolsEnabled(*opened);
    r.momentStackCount = static_cast<std::int64_t>(env_.controller.bursts().state().openedBurstStacks.size());
    r.momentDisplayStackCount = static_cast<std::int64_t>(model.openedBurstValues().openedBurstDisplayStacks().size());
    r.momentHiddenMemberCount = static_cast<std::int64_t>(model.openedBurstValues().openedBurstHiddenStackMemberIDs().size());
    r.momentCompactionInProgress = model.openedBurstValues().openedBurstMomentCompactionInProgress();
    r.primaryDisplayCount =
        static_cast<std::int64_t>(model.openedBurstValues().compactedOpenedBurstDisplayItems(model.openedBurstValues().openedBurstShortlistItems()).size());
    // When the compacted shortlist is empty, the filmstrip's display items give the count instead.
    if (r.primaryDisplayCount == 0)
        r.primaryDisplayCount = static_cast<std::int64_t>(model.openedBurstValues().openedBurstFilmstripDisplayItems().size());
    if (const auto& pane = env_.controller.culling().state().primaryPhotoSnapshot)
        r.primaryViewportSnapshot = ImportUIPhotoViewportSnapshot(*pane);
    r.leftOutDisplayCount =
        static_cast<std::int64_t>(model.openedBurstValues().compactedOpenedBurstDisplayItems(model.openedBurstValues().openedBurstLeftOutItems()).size());

    const ImportAIProgress& ai = scanner.aiProgress();
    const Date now = env_.scheduler.clock().now();
    r.aiWasActiveAtStart = s.uiScrollProbeAIWasActiveAtStart;
    r.aiWasActiveAtFinish = ai.isActive;
    r.aiProgressTotal = ai.total;
    r.aiProgressProcessed = ai.processed;
    r.aiProgressCached = ai.cached;
    r.aiProgressFailed = ai.failed;
    r.aiProgressItemsPerSecond = ai.itemsPerSecond(now);
    r.aiWaitCompletionItemsPerSecond = s.uiScrollProbeAIWaitCompletionItemsPerSecond;
    const ImportPreviewProgress& previews = scanner.previewProgress();
    r.rawPreviewProgressTotal = previews.total;
    r.rawPreviewProgressReady = previews.ready;
    r.rawPreviewProgressFailed = previews.failed;
    // Completed counts failures too: 40 ready and 2 failed give 42.
    r.rawPreviewProgressCompleted = previews.ready + previews.failed;
    r.rawPreviewProgressIsActive = previews.isActive;

    // Measured now unless taken just before a workflow.
    std::optional<std::int64_t> limit;
    // The measures are capped at the rail warmup's preheat limit only on the Best Shots surface
    // with no burst opened. In every other case `limit` stays empty.
    if (bestShotsShown && !env_.controller.position().state().openedBurstID)
        limit = env_.controller.bursts().railWarmup().geometry().bestShotsThumbnailPreheatLimit();
    // Measures taken just before a workflow win over fresh ones. A report written after a workflow
    // therefore shows the previews and thumbnails as the workflow found them.
    const auto statuses = s.uiScrollProbePreWorkflowRawPreviewStatuses
                              ? *s.uiScrollProbePreWorkflowRawPreviewStatuses
                              : readiness_.rawPreviewStatusCounts(limit);
    const auto readiness = s.uiScrollProbePreWorkflowThumbnailReadiness ? *s.uiScrollProbePreWorkflowThumbnailReadiness
                                                                        : readiness_.gridSnapshot(limit);
    r.rawPreviewStatusReadyCount = statuses.ready;
    r.rawPreviewStatusLoadingCount = statuses.loading;
    r.rawPreviewStatusFailedCount = statuses.failed;
    r.rawPreviewStatusNotRequestedCount = statuses.notRequested;
    r.thumbnailPreviewExpectedCount = readiness.expectedCount;
    r.thumbnailPreviewReadyURLCount = readiness.readyURLCount;
    r.thumbnailCacheReadyCount = readiness.cacheReadyCount;
    r.thumbnailCacheMissingCount = readiness.cacheMissingCount;
    r.thumbnailCacheMissingSamples = readiness.missingSamples;

    // Elapsed time is 0 when the monitor never started.
    r.elapsedMilliseconds = env_.monitor.startedAt() ? env_.monitor.elapsedMilliseconds(uptime()) : 0;
    const auto& steps = s.uiScrollProbeSteps;
    // Without steps, the averages and maxima keep the summary's own defaults.
    if (!steps.empty()) {
        std::int64_t durations = 0;
        std::int64_t lags = 0;
        for (const auto& step : steps) {
            durations += step.durationMilliseconds;
            lags += step.lagMilliseconds;
            r.maxDurationMilliseconds = std::max(r.maxDurationMilliseconds, step.durationMilliseconds);
            r.maxLagMilliseconds = std::max(r.maxLagMilliseconds, step.lagMilliseconds);
            // A step is slow only when its lag is strictly above 120 ms: a lag of exactly 120 is
            // not slow, and 121 is.
            if (step.lagMilliseconds > slowLagMilliseconds) ++r.slowStepCount;
        }
        const auto count = static_cast<std::int64_t>(steps.size());
        // Integer division truncates. Durations 10, 11 and 12 average 11, but 10 and 11 average
        // 10.
        r.averageDurationMilliseconds = durations / count;
        r.averageLagMilliseconds = lags / count;
    }
    r.mainThreadTickCount = s.uiScrollProbeMainThreadTickCount;
    r.mainThreadMaxGapMilliseconds = s.uiScrollProbeMainThreadMaxGapMilliseconds;
    // Zero ticks give an average of 0 rather than a division by zero. Otherwise the integer
    // division truncates: a total of 100 ms over 3 ticks gives 33.
    r.mainThreadAverageGapMilliseconds =
        s.uiScrollProbeMainThreadTickCount > 0
            ? s.uiScrollProbeMainThreadGapTotalMilliseconds / s.uiScrollProbeMainThreadTickCount
            : 0;
    // The count is of listed stalls only, so the monitor's cap of 40 caps it as well.
    r.mainThreadStallCount = static_cast<std::int64_t>(s.uiScrollProbeMainThreadStalls.size());
    r.mainThreadStalls = s.uiScrollProbeMainThreadStalls;
    r.phaseTimings = s.uiScrollProbePhaseTimings;
    r.steps = steps;
    r.overviewWorkflowSteps = s.uiScrollProbeOverviewWorkflowSteps;
    r.bestShotsWorkflowSteps = s.uiScrollProbeBestShotsWorkflowSteps;
    r.workflowSteps = s.uiScrollProbeWorkflowSteps;
    r.snapshots = s.uiScrollProbeSnapshots;
    r.error = error;
    return r;
}

// Finish runs at most once. It returns at once when there is no configuration or the state is
// already completed. The final snapshot is taken before anything is torn down. The settle timer
// and the settling request are cleared so that no late settle records a step. The monitor stops
// before its figures are copied, so the state holds its final counts.
void UiProbeDriver::finish(const std::optional<std::string>& error) {
    const auto& configured = env_.controller.probe().configuration();
    if (!configured || state().uiScrollProbeCompleted) return;
    env_.snapshots.captureSnapshot(error ? "error-final" : "final");
    settle_.stop();
    settling_.reset();
    pendingStartedNs_.reset();
    env_.monitor.stop();
    // Marking the run completed is what makes a second finish return. The pending request is
    // cleared in the same change, and the monitor's start, counters and lists reach the state only
    // here.
    mutateState([&](ImportUIScrollProbeState& s) {
        s.uiScrollProbeCompleted = true;
        s.uiScrollProbePendingRequest.reset();
        s.uiScrollProbePendingRequestStartedAt.reset();
        env_.monitor.writeInto(s);
    });

    // Assembled after the state change, so the report sees the completed state and the monitor's
    // figures.
    const auto summary = assembleSummary(error);
    ScannerView& scanner = env_.controller.scanner();
    // A failed write does not stop the finish. It is shown as a status line, and the log line, the
    // final status and the quit still follow.
    if (const auto failure = writeUIScrollProbeSummary(summary, configured->outputURL))
        scanner.setStatus("Could not write UI scroll probe: " + *failure);
    // One log event per run. Its error field reads "none" on success.
    ImportPerformanceDiagnostics::logEvent("ui_scroll_probe_finished",
                                           {{"completed", summary.scrollStepsCompleted},
                                            {"duration_avg_ms", summary.averageDurationMilliseconds},
                                            {"duration_max_ms", summary.maxDurationMilliseconds},
                                            {"lag_avg_ms", summary.averageLagMilliseconds},
                                            {"lag_max_ms", summary.maxLagMilliseconds},
                                            {"slow_steps", summary.slowStepCount},
                                            {"error", error ? std::string_view(*error) : std::string_view("none")}});
    // The status line names the error on failure, or the maximum lag and the slow step count on
    // success.
    if (error) {
        scanner.setStatus("UI scroll probe failed: " + *error);
    } else {
        scanner.setStatus("UI scroll probe complete: max lag " + std::to_string(summary.maxLagMilliseconds) +
                          " ms, slow steps " + std::to_string(summary.slowStepCount) + ".");
    }
    // The quit happens only when the configuration asks for it and a quit callback was given. It
    // comes 400 ms later, through the driver's single-shot timer.
    if (configured->quitOnCompletion && env_.quit) quit_.startSingleShot(quitDelay, env_.quit);
}

}  // namespace kelvora
