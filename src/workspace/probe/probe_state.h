#pragma once
// The probe slice's stored values: the in-app UI workflow probe's run
// record. One state table of its own (see state_table.h) in the key block
// `probe`; UIScrollProbe holds it, so the record no longer rides in the
// table of the workspace's other values.
//
// Main thread; a plain value otherwise.

#include "workspace/import_view_values.h"
#include "workspace/probe/probe_records.h"
#include "workspace/state_table.h"
#include "workspace/state_types.h"

namespace kelvora {

// The state of the in-app UI workflow probe; every value keeps its default
// outside the probe.
struct ImportUIScrollProbeState {
    // Run progress and the target burst.
    bool uiScrollProbeDidStart = false;
    bool uiScrollProbeDidOpenBurst = false;
    bool uiScrollProbeDidPrimeOpenBurst = false;
    bool uiScrollProbeCompleted = false;
    std::optional<Date> uiScrollProbeStartedAt;
    std::optional<ImportBurstSummary> uiScrollProbeTargetBurst;
    std::optional<Date> uiScrollProbeScanWaitStartedAt;
    std::int64_t uiScrollProbeScanWaitElapsedMilliseconds = 0;
    std::optional<Date> uiScrollProbeOpenPrimeStartedAt;
    std::optional<Date> uiScrollProbeOpenStartedAt;
    std::int64_t uiScrollProbeOpenCallMilliseconds = 0;
    std::optional<std::int64_t> uiScrollProbeOpenToScoreToolsMilliseconds;
    std::optional<std::int64_t> uiScrollProbeOpenToStacksMilliseconds;
    std::optional<std::int64_t> uiScrollProbeOpenToThumbnailsMilliseconds;
    std::optional<std::int64_t> uiScrollProbeOpenToTargetsMilliseconds;
    bool uiScrollProbeDidRecordOpenBurstReadyStep = false;

    // Scroll steps.
    std::vector<ImportUIScrollProbeScrollRequest> uiScrollProbeTargets;
    std::int64_t uiScrollProbeNextStepIndex = 0;
    std::optional<ImportUIScrollProbeScrollRequest> uiScrollProbePendingRequest;
    std::optional<Date> uiScrollProbePendingRequestStartedAt;
    std::vector<ImportUIScrollProbeStepSummary> uiScrollProbeSteps;
    std::vector<ImportUIScrollProbeSnapshotSummary> uiScrollProbeSnapshots;

    // Workflows.
    bool uiScrollProbeDidRunOverviewWorkflow = false;
    bool uiScrollProbeDidIdleBeforeOverviewWorkflow = false;
    bool uiScrollProbeOverviewWorkflowInProgress = false;
    std::vector<ImportUIWorkflowProbeStepSummary> uiScrollProbeOverviewWorkflowSteps;
    bool uiScrollProbeDidRunBestShotsWorkflow = false;
    bool uiScrollProbeDidIdleBeforeBestShotsWorkflow = false;
    bool uiScrollProbeBestShotsWorkflowInProgress = false;
    std::vector<ImportUIWorkflowProbeStepSummary> uiScrollProbeBestShotsWorkflowSteps;
    bool uiScrollProbeDidRunWorkflow = false;
    bool uiScrollProbeDidIdleBeforeWorkflow = false;
    bool uiScrollProbeWorkflowInProgress = false;
    std::vector<ImportUIWorkflowProbeStepSummary> uiScrollProbeWorkflowSteps;

    // Main-thread monitor and phases.
    std::optional<ImportViewTaskHandle> uiScrollProbeMainThreadMonitorTask;
    std::int64_t uiScrollProbeMainThreadTickCount = 0;
    std::int64_t uiScrollProbeMainThreadGapTotalMilliseconds = 0;
    std::int64_t uiScrollProbeMainThreadMaxGapMilliseconds = 0;
    std::vector<ImportUIMainThreadStallSummary> uiScrollProbeMainThreadStalls;
    std::vector<ImportUIProbePhaseSummary> uiScrollProbePhaseTimings;
    std::optional<ImportThumbnailCacheReadinessSnapshot> uiScrollProbePreWorkflowThumbnailReadiness;
    std::optional<ImportRawPreviewStatusSnapshot> uiScrollProbePreWorkflowRawPreviewStatuses;

    // Waits (analysis, thumbnails, overview thumbnails, moments).
    bool uiScrollProbeAIWasActiveAtStart = false;
    bool uiScrollProbeDidForceAI = false;
    std::optional<Date> uiScrollProbeAIWaitStartedAt;
    bool uiScrollProbeDidFinishAIWait = false;
    bool uiScrollProbeAIWaitTimedOut = false;
    std::int64_t uiScrollProbeAIWaitElapsedMilliseconds = 0;
    std::optional<double> uiScrollProbeAIWaitCompletionItemsPerSecond;
    std::optional<Date> uiScrollProbeThumbnailWaitStartedAt;
    bool uiScrollProbeDidFinishThumbnailWait = false;
    bool uiScrollProbeThumbnailWaitTimedOut = false;
    std::int64_t uiScrollProbeThumbnailWaitElapsedMilliseconds = 0;
    // -1 (not 0) means no check yet.
    std::int64_t uiScrollProbeLastThumbnailReadyURLCount = -1;
    std::optional<Date> uiScrollProbeOverviewThumbnailWaitStartedAt;
    bool uiScrollProbeDidFinishOverviewThumbnailWait = false;
    bool uiScrollProbeOverviewThumbnailWaitTimedOut = false;
    std::optional<Date> uiScrollProbeStackWaitStartedAt;
    bool uiScrollProbeDidFinishStackWait = false;
    bool uiScrollProbeStackWaitTimedOut = false;
    std::int64_t uiScrollProbeStackWaitElapsedMilliseconds = 0;

    bool operator==(const ImportUIScrollProbeState&) const = default;
};

// X(type, name, default).
#define KELVORA_PROBE_STATE_FIELDS(X) X(ImportUIScrollProbeState, uiScrollProbe, {})

KELVORA_WORKSPACE_STATE_TABLE(Probe, probe, KELVORA_PROBE_STATE_FIELDS)

}  // namespace kelvora
