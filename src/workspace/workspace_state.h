#pragma once
// WorkspaceState: the stored values of the import workspace that no slice
// holds yet, with their defaults, as one table (KELVORA_WORKSPACE_STATE_FIELDS)
// in the key block `legacy` (see state_table.h). The settings store, the
// scanner and the support objects (caches, persist coordinator) belong to
// the workspace core and its slices; the four values kept in the user
// defaults are read through ImportViewUserDefaults.
//
// Main thread; a plain value otherwise.

#include "workspace/import_onboarding_tour.h"
#include "workspace/import_ui_probe_records.h"
#include "workspace/import_view_values.h"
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

// X(type, name, default). `rangeStart` and `rangeEnd` start at the local day
// the workspace was made (WorkspaceCore::today).
#define KELVORA_WORKSPACE_STATE_FIELDS(X)                                                                   \
    /* Filters and surfaces */                                                                            \
    X(ImportFilter, filter, ImportFilter::all)                                                            \
    X(ImportBurstTypeFilterSet, burstTypeFilters, {})                                                     \
    X(ImportReviewSurfaceMode, reviewSurfaceMode, ImportReviewSurfaceMode::photoReview)                   \
    X(ImportReviewSurfaceMode, returnSurfaceModeAfterOpenedBurst, ImportReviewSurfaceMode::photoReview)   \
    X(ImportBestShotsLimit, bestShotsLimit, ImportBestShotsLimit::top1)                                   \
    X(ImportBestShotsSortOrder, bestShotsSortOrder, ImportBestShotsSortOrder::score)                      \
    X(std::optional<ImportBurstPhotoFilter>, burstPhotoFilter, std::nullopt)                              \
    X(ImportGalleryMode, galleryMode, ImportGalleryMode::bursts)                                          \
    X(ImportBurstTopLimit, burstTopLimit, ImportBurstTopLimit::top5Percent)                               \
    X(bool, burstTopLimitUserOverride, false)                                                             \
    X(ImportTextSet, selectedReviewSessionIDs, {})                                                        \
    X(ImportDateFilterMode, dateFilterMode, ImportDateFilterMode::all)                                    \
    X(std::string, selectedDateKey, {})                                                                   \
    X(Date, rangeStart, {})                                                                               \
    X(Date, rangeEnd, {})                                                                                 \
    X(ImportBurstOverviewReviewMode, burstOverviewReviewMode, ImportBurstOverviewReviewMode::normal)      \
    /* Opened burst and its display */                                                                    \
    X(std::optional<std::string>, openedBurstID, std::nullopt)                                            \
    X(std::optional<ImportBurstSummary>, openedBurstSnapshot, std::nullopt)                               \
    X(ImportSharedBurstSummaryList, openedBurstNavigationSummaries, {})                                   \
    X(ImportTextList, openedBurstNavigationIDs, {})                                                       \
    X(std::optional<std::int64_t>, openedBurstNavigationIndex, std::nullopt)                              \
    X(ImportPhotoIDSet, openedBurstAnchorItemIDs, {})                                                     \
    X(std::optional<std::string>, openedBurstAwaitingScanCompletionAI, std::nullopt)                      \
    X(bool, showOpenedBurstLeftOut, true)                                                                 \
    X(bool, showOpenedBurstScoreLockedAll, false)                                                         \
    X(std::optional<double>, openedBurstLeftOutPanelResizeStartHeight, std::nullopt)                      \
    X(std::optional<std::string>, activeOpenedBurstStackID, std::nullopt)                                 \
    X(std::optional<ImportBurstStackComputationKey>, openedBurstStackKey, std::nullopt)                   \
    X(ImportBurstStackList, openedBurstStacks, {})                                                        \
    X(bool, isComputingOpenedBurstStacks, false)                                                          \
    X(bool, isDeferringBestShotsOpenedBurstTeardown, false)                                               \
    /* Keep-rule draft of the opened burst */                                                             \
    X(std::optional<std::string>, burstRuleDraftBurstID, std::nullopt)                                    \
    X(std::optional<std::int64_t>, burstRuleDraftMinimumAIScore, std::nullopt)                            \
    X(std::optional<std::int64_t>, burstRuleDraftKeepPercent, std::nullopt)                               \
    X(std::optional<std::int64_t>, burstRuleDraftMinimumKeepers, std::nullopt)                            \
    X(std::optional<std::int64_t>, burstRuleDraftMaximumKeepers, std::nullopt)                            \
    X(std::optional<ImportBurstRuleScoreDraftSource>, burstRuleDraftScoreSource, std::nullopt)            \
    X(std::optional<ImportViewTaskHandle>, burstRuleCommitTask, std::nullopt)                             \
    X(bool, isEditingBurstScoreSlider, false)                                                             \
    X(bool, isEditingKeeperPercentSlider, false)                                                          \
    /* Selection and scrolling */                                                                         \
    X(std::optional<std::string>, selectedBurstID, std::nullopt)                                          \
    X(ImportTextSet, selectedBurstIDs, {})                                                                \
    X(std::optional<std::string>, burstSelectionAnchorID, std::nullopt)                                   \
    /* Compare and the secondary review context */                                                        \
    X(ImportSecondaryReviewWindowController*, secondaryReviewWindowController, nullptr)                   \
    X(ImportBurstVisibilityOverrides, secondaryOpenedBurstLeftOutVisibilityOverrides, {})                 \
    X(bool, didRestoreSecondaryReviewWindow, false)                                                       \
    /* Review & Export and Copy Keepers */                                                                \
    X(std::string, importStatus, {})                                                                      \
    X(std::optional<ImportCopyProgress>, importProgress, std::nullopt)                                    \
    X(std::optional<ImportCopySummary>, importSummary, std::nullopt)                                      \
    X(std::optional<ImportViewTaskHandle>, importTask, std::nullopt)                                      \
    X(bool, isImporting, false)                                                                           \
    X(bool, showImportCopyDetails, true)                                                                  \
    X(bool, showReviewExportScreen, false)                                                                \
    X(ImportBurstReviewStates, burstReviewStates, {})                                                     \
    X(ImportReviewExportFilter, reviewExportFilter, ImportReviewExportFilter::allKeepers)                 \
    X(std::string, reviewExportSearchText, {})                                                            \
    X(bool, reviewExportKeeperGroupsExpanded, true)                                                       \
    X(bool, reviewExportWarningsExpanded, true)                                                           \
    X(bool, reviewExportNoKeeperGroupsExpanded, false)                                                    \
    /* Session discovery, restore, tours and coaching */                                                  \
    X(ImportSessionSelectionResultRef, importSessionSelectionResult, nullptr)                             \
    X(ImportTextSet, selectedImportSessionIDs, {})                                                        \
    X(ImportPhotoIDSet, sessionSelectionRequestedPreviewIDs, {})                                          \
    X(bool, isDiscoveringImportSessions, false)                                                           \
    X(std::optional<std::string>, importSessionDiscoveryError, std::nullopt)                              \
    X(bool, didRestoreImportSession, false)                                                               \
    X(bool, didReviewBurstInSession, false)                                                               \
    X(bool, showImportTour, false)                                                                        \
    X(ImportOnboardingTourKind, importTourKind, ImportOnboardingTourKind::emptyImport)                    \
    X(std::int64_t, importTourStepIndex, 0)                                                               \
    X(bool, importTourStartedAutomatically, false)                                                        \
    X(ImportOnboardingTourKindSet, importTourDeferredKinds, {})                                           \
    X(std::optional<ImportOnboardingTourTarget>, importTourScrollRequest, std::nullopt)                   \
    X(std::optional<ImportShortcutCoachToast>, shortcutCoachToast, std::nullopt)                          \
    X(ImportShortcutCoachShownTimes, shortcutCoachLastShownAt, {})                                        \
    X(std::optional<ImportViewTaskHandle>, shortcutCoachDismissTask, std::nullopt)                        \
    X(ImportQuickstartState, quickstartState, {})                                                         \
    /* Best Shots */                                                                                      \
    X(std::int64_t, bestShotsVisibleCandidateLimit, 0)                                                    \
    X(bool, bestShotsGridHasUserScrolled, false)                                                          \
    /* Analysis scheduling and background work */                                                         \
    X(std::optional<QueuedBurstAIAnalysis>, queuedBurstAIAnalysis, std::nullopt)                          \
    X(std::optional<ImportAutomaticAIAnalysisSignature>, automaticAIAnalysisSignature, std::nullopt)      \
    X(std::optional<ImportViewTaskHandle>, automaticAIResumeTask, std::nullopt)                           \
    X(std::optional<ImportViewTaskHandle>, openedBurstBackgroundWarmupTask, std::nullopt)                 \
    X(std::optional<ImportViewTaskHandle>, deferredOpenedBurstCleanupTask, std::nullopt)                  \
    /* Layout and rail prefetch */                                                                        \
    X(double, gridViewportWidth, 0)                                                                       \
    X(std::string, primaryBurstRailPrefetchKey, {})                                                       \
    X(std::string, primaryPhotoRailPrefetchKey, {})                                                       \
    X(std::string, primaryNeighborPhotoRailPrefetchKey, {})                                               \
    /* The UI workflow probe */                                                                           \
    X(ImportUIScrollProbeState, uiScrollProbe, {})                                                        

KELVORA_WORKSPACE_STATE_TABLE(Workspace, legacy, KELVORA_WORKSPACE_STATE_FIELDS)
inline constexpr std::size_t workspaceFieldCount = WorkspaceStateTable<WorkspaceField>::count;

}  // namespace kelvora
