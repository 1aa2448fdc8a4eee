#pragma once
// The launch options of the in-app UI workflow probe and the records its
// run collects in the workspace's probe state and writes into its report.
// The options are parsed here because the application shell hands them to
// the workspace; the probe fills and reports the records. Plain values, no
// Qt; pure functions, any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/photo_viewport_command.h"

namespace kelvora {

// The probe's launch configuration. Defaults as below; `parse` is the one
// way the application makes one.
struct ImportUIScrollProbeConfiguration {
    std::filesystem::path sourceURL;
    std::optional<std::filesystem::path> outputURL;
    std::optional<std::int64_t> burstIndex;
    std::int64_t scrollSteps = 40;
    std::int64_t scrollStepItems = 12;
    std::int64_t settleMilliseconds = 90;
    bool showAllScoreLockedPhotos = false;
    bool autoAnalyze = true;
    bool quitOnCompletion = false;
    bool maximizeWindow = false;
    std::optional<std::int64_t> windowScreenIndex;
    bool hideWorkflowSidebar = false;
    bool exerciseOverviewWorkflow = false;
    bool exerciseBestShotsWorkflow = false;
    bool exerciseWorkflow = false;
    std::vector<std::string> workflowActions;
    std::int64_t overviewWorkflowRepeatCount = 1;
    std::int64_t bestShotsWorkflowRepeatCount = 1;
    std::int64_t workflowRepeatCount = 1;
    std::int64_t workflowActionSettleMilliseconds = 180;
    std::int64_t preActionIdleMilliseconds = 0;
    bool expandLeftOut = false;
    bool forceAI = false;
    bool waitForAI = false;
    std::int64_t aiWaitTimeoutMilliseconds = 240000;
    bool waitForThumbnails = false;
    std::int64_t thumbnailWaitTimeoutMilliseconds = 120000;
    bool waitForStacks = false;
    std::int64_t stackWaitTimeoutMilliseconds = 30000;
    bool captureSnapshots = false;

    bool operator==(const ImportUIScrollProbeConfiguration&) const = default;

    // The review workflow's actions when none are configured, in order.
    static const std::vector<std::string>& defaultWorkflowActions();

    // The configuration of a process argument list (program path first):
    // none unless an element equals "--import-ui-scroll-probe" and a
    // "--source" with a value is given. Option names match whole and
    // case-sensitively; a value option always takes the next element as
    // its value (even another option) and an invalid value changes
    // nothing; unknown elements are skipped. Relative paths are made
    // absolute against the working directory and not checked. Reports
    // nothing, never fails.
    static std::optional<ImportUIScrollProbeConfiguration> parse(const std::vector<std::string>& arguments);

private:
    // Names split at ",", trimmed of white space, empty ones dropped, order kept.
    static std::vector<std::string> parseActionList(std::string_view value);
};

enum class ImportUIScrollProbeScope { mainGrid, leftOut };

// "main_grid" and "left_out".
std::string_view toString(ImportUIScrollProbeScope scope);
std::optional<ImportUIScrollProbeScope> importUIScrollProbeScopeFromString(std::string_view text);

struct ImportUIScrollProbeScrollRequest {
    std::int64_t sequence = 0;
    std::filesystem::path itemID;
    std::int64_t itemIndex = 0;
    ImportUIScrollProbeScope scope = ImportUIScrollProbeScope::mainGrid;
    bool operator==(const ImportUIScrollProbeScrollRequest&) const = default;
};

struct ImportUIScrollProbeStepSummary {
    std::int64_t sequence = 0;
    std::int64_t itemIndex = 0;
    std::string filename;
    ImportUIScrollProbeScope scope = ImportUIScrollProbeScope::mainGrid;
    std::int64_t durationMilliseconds = 0;
    std::int64_t lagMilliseconds = 0;
    bool operator==(const ImportUIScrollProbeStepSummary&) const = default;
};

struct ImportUIWorkflowProbeStepSummary {
    std::int64_t sequence = 0;
    std::int64_t repetition = 0;
    std::string action;
    std::string burstTitle;
    std::optional<std::string> filename;
    std::int64_t visiblePhotoCount = 0;
    std::string startedAt;
    std::string mutationEndedAt;
    std::string endedAt;
    std::int64_t startedElapsedMilliseconds = 0;
    std::int64_t mutationEndedElapsedMilliseconds = 0;
    std::int64_t endedElapsedMilliseconds = 0;
    std::int64_t settleMilliseconds = 0;
    std::int64_t mutationMilliseconds = 0;
    std::int64_t durationMilliseconds = 0;
    std::int64_t lagMilliseconds = 0;
    bool operator==(const ImportUIWorkflowProbeStepSummary&) const = default;
};

// The main photo pane's geometry in a report, from the pane's published
// snapshot: sizes in points (the image in pixels), the fill ratios of the
// displayed image to the pane (a pane at most 1 point wide or high divides
// by 1), and the visible share of the image (0...1).
struct ImportUIPhotoViewportSnapshot {
    double viewportWidth = 0;
    double viewportHeight = 0;
    double imageWidth = 0;
    double imageHeight = 0;
    double displayWidth = 0;
    double displayHeight = 0;
    double fillWidthRatio = 0;
    double fillHeightRatio = 0;
    double visibleWidthRatio = 0;
    double visibleHeightRatio = 0;

    ImportUIPhotoViewportSnapshot() = default;
    explicit ImportUIPhotoViewportSnapshot(const PhotoViewportSnapshot& snapshot);
    bool operator==(const ImportUIPhotoViewportSnapshot&) const = default;
};

struct ImportUIScrollProbeSnapshotSummary {
    std::int64_t sequence = 0;
    std::string label;
    std::string path;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t byteCount = 0;
    std::string startedAt;
    std::string endedAt;
    std::int64_t startedElapsedMilliseconds = 0;
    std::int64_t endedElapsedMilliseconds = 0;
    std::int64_t durationMilliseconds = 0;
    std::optional<std::string> openedBurstTitle;
    std::optional<std::string> selectedBurstTitle;
    std::optional<std::string> selectedFilename;
    std::optional<std::string> viewerFilename;
    std::optional<ImportUIPhotoViewportSnapshot> primaryViewportSnapshot;
    bool operator==(const ImportUIScrollProbeSnapshotSummary&) const = default;
};

struct ImportUIMainThreadStallSummary {
    std::int64_t sequence = 0;
    std::string startedAt;
    std::string endedAt;
    std::int64_t startedElapsedMilliseconds = 0;
    std::int64_t elapsedMilliseconds = 0;
    std::int64_t gapMilliseconds = 0;
    bool operator==(const ImportUIMainThreadStallSummary&) const = default;
};

struct ImportUIProbePhaseSummary {
    std::string name;
    std::int64_t startedElapsedMilliseconds = 0;
    std::int64_t durationMilliseconds = 0;
    bool operator==(const ImportUIProbePhaseSummary&) const = default;
};

struct ImportThumbnailCacheReadinessSnapshot {
    std::int64_t expectedCount = 0;
    std::int64_t readyURLCount = 0;
    std::int64_t cacheReadyCount = 0;
    std::int64_t cacheMissingCount = 0;
    std::vector<std::string> missingSamples;
    bool operator==(const ImportThumbnailCacheReadinessSnapshot&) const = default;
};

struct ImportRawPreviewStatusSnapshot {
    std::int64_t ready = 0;
    std::int64_t loading = 0;
    std::int64_t failed = 0;
    std::int64_t notRequested = 0;
    bool operator==(const ImportRawPreviewStatusSnapshot&) const = default;
};

// The report of one probe run: the configuration it ran with, its waits,
// counters and measures at the finish, and every list it collected.
struct ImportUIScrollProbeSummary {
    std::string sourcePath;
    std::int64_t burstIndex = 0;
    std::string burstTitle;
    std::int64_t burstPhotoCount = 0;
    std::int64_t visiblePhotoCount = 0;
    std::int64_t scrollStepsRequested = 0;
    std::int64_t scrollStepsCompleted = 0;
    std::int64_t settleMilliseconds = 0;
    bool showAllScoreLockedPhotos = false;
    bool autoAnalyze = false;
    bool maximizeWindow = false;
    std::optional<std::int64_t> windowScreenIndex;
    bool hideWorkflowSidebar = false;
    bool exerciseOverviewWorkflow = false;
    bool exerciseBestShotsWorkflow = false;
    bool exerciseWorkflow = false;
    std::vector<std::string> workflowActions;
    std::int64_t overviewWorkflowRepeatCount = 0;
    std::int64_t bestShotsWorkflowRepeatCount = 0;
    std::int64_t workflowRepeatCount = 0;
    std::int64_t workflowActionSettleMilliseconds = 0;
    std::int64_t preActionIdleMilliseconds = 0;
    bool expandLeftOut = false;
    bool forceAI = false;
    bool captureSnapshots = false;
    std::int64_t scanWaitElapsedMilliseconds = 0;
    std::int64_t openCallMilliseconds = 0;
    std::optional<std::int64_t> openToScoreToolsMilliseconds;
    std::optional<std::int64_t> openToStacksMilliseconds;
    std::optional<std::int64_t> openToThumbnailsMilliseconds;
    std::optional<std::int64_t> openToTargetsMilliseconds;
    bool leftOutExpandedAtFinish = false;
    bool waitedForAI = false;
    bool aiWaitTimedOut = false;
    std::int64_t aiWaitElapsedMilliseconds = 0;
    std::int64_t aiWaitTimeoutMilliseconds = 0;
    bool scoreToolsEnabled = false;
    bool waitedForStacks = false;
    bool stackWaitTimedOut = false;
    std::int64_t stackWaitElapsedMilliseconds = 0;
    std::int64_t stackWaitTimeoutMilliseconds = 0;
    std::int64_t momentStackCount = 0;
    std::int64_t momentDisplayStackCount = 0;
    std::int64_t momentHiddenMemberCount = 0;
    bool momentCompactionInProgress = false;
    std::int64_t primaryDisplayCount = 0;
    std::optional<ImportUIPhotoViewportSnapshot> primaryViewportSnapshot;
    std::int64_t leftOutDisplayCount = 0;
    bool waitedForThumbnails = false;
    bool thumbnailWaitTimedOut = false;
    std::int64_t thumbnailWaitElapsedMilliseconds = 0;
    std::int64_t thumbnailWaitTimeoutMilliseconds = 0;
    bool aiWasActiveAtStart = false;
    bool aiWasActiveAtFinish = false;
    std::int64_t aiProgressTotal = 0;
    std::int64_t aiProgressProcessed = 0;
    std::int64_t aiProgressCached = 0;
    std::int64_t aiProgressFailed = 0;
    std::optional<double> aiProgressItemsPerSecond;
    std::optional<double> aiWaitCompletionItemsPerSecond;
    std::int64_t rawPreviewProgressTotal = 0;
    std::int64_t rawPreviewProgressReady = 0;
    std::int64_t rawPreviewProgressFailed = 0;
    std::int64_t rawPreviewProgressCompleted = 0;
    bool rawPreviewProgressIsActive = false;
    std::int64_t rawPreviewStatusReadyCount = 0;
    std::int64_t rawPreviewStatusLoadingCount = 0;
    std::int64_t rawPreviewStatusFailedCount = 0;
    std::int64_t rawPreviewStatusNotRequestedCount = 0;
    std::int64_t thumbnailPreviewExpectedCount = 0;
    std::int64_t thumbnailPreviewReadyURLCount = 0;
    std::int64_t thumbnailCacheReadyCount = 0;
    std::int64_t thumbnailCacheMissingCount = 0;
    std::vector<std::string> thumbnailCacheMissingSamples;
    std::int64_t elapsedMilliseconds = 0;
    std::int64_t averageDurationMilliseconds = 0;
    std::int64_t maxDurationMilliseconds = 0;
    std::int64_t averageLagMilliseconds = 0;
    std::int64_t maxLagMilliseconds = 0;
    std::int64_t slowStepCount = 0;
    std::int64_t mainThreadTickCount = 0;
    std::int64_t mainThreadAverageGapMilliseconds = 0;
    std::int64_t mainThreadMaxGapMilliseconds = 0;
    std::int64_t mainThreadStallCount = 0;
    std::vector<ImportUIMainThreadStallSummary> mainThreadStalls;
    std::vector<ImportUIProbePhaseSummary> phaseTimings;
    std::vector<ImportUIScrollProbeStepSummary> steps;
    std::vector<ImportUIWorkflowProbeStepSummary> overviewWorkflowSteps;
    std::vector<ImportUIWorkflowProbeStepSummary> bestShotsWorkflowSteps;
    std::vector<ImportUIWorkflowProbeStepSummary> workflowSteps;
    std::vector<ImportUIScrollProbeSnapshotSummary> snapshots;
    std::optional<std::string> error;

    bool operator==(const ImportUIScrollProbeSummary&) const = default;
};

}  // namespace kelvora
