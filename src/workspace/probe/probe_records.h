#pragma once
// The launch options of the in-app UI workflow probe and the records its
// run collects in the workspace's probe state. Data only here: the probe
// itself fills and reports them. Plain values; main thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvora {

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
};

enum class ImportUIScrollProbeScope { mainGrid, leftOut };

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
    std::string scope;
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

}  // namespace kelvora
