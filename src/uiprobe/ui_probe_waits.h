#pragma once
// UiProbeWaits: the probe run's four readiness waits, so a run measures the
// window rather than the background work that feeds it. Before the overview
// workflow the overview's burst covers; after the target burst opens the
// analysis and then its Moment stacks; before the scroll targets (or the
// Best Shots candidates) the grid's thumbnails in the memory image cache.
//
// A wait never blocks. The driver calls it on every continuation until it
// goes on: it measures, writes its progress to the scanner's status line
// and schedules its own next poll (`stop`), ends the run with its error on
// time-out (`stop`), or finds the thing ready and lets the run go on
// (`goOn`; also when its flag is off or it finished before). Its started,
// finished, timed-out and elapsed values live in the probe state; the time
// it counts runs on the scheduler's uptime from its first poll, so a time-out
// of 0 ends it on that poll unless it is ready then. The thumbnail waits
// also push the caches along (cover and grid warm-ups, preheats, RAW
// preview requests), so a wait shortens itself; those only post work.
//
// The overview wait never fails: after its time-out the overview workflow
// starts with the covers as they are.
//
// Main thread only; the driver outlives the waits.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "uiprobe/ui_probe_workflows.h"
#include "workspace/probe/probe_records.h"

namespace kelvora {

class UiProbeDriver;

// The memory image cache as the waits push it: decode these preview files
// at the size in the background, and how many decodes are in flight. Empty
// members mean the shared cache.
struct UiProbeCachePreheat {
    std::function<void(const std::vector<std::filesystem::path>& urls, int maxPixelSize)> preheat;
    std::function<std::int64_t()> preheatingCount;
};

class UiProbeWaits {
public:
    // Poll intervals (ms).
    static constexpr std::int64_t thumbnailPollMilliseconds = 60;
    static constexpr std::int64_t momentPollMilliseconds = 200;
    static constexpr std::int64_t analysisPollMilliseconds = 500;
    // The overview covers measured, warmed and preheated.
    static constexpr std::int64_t overviewCoverLimit = 64;

    UiProbeWaits(UiProbeDriver& driver, UiProbeCachePreheat cache);
    UiProbeWaits(const UiProbeWaits&) = delete;
    UiProbeWaits& operator=(const UiProbeWaits&) = delete;

    UiProbeWaitOutcome waitForOverviewThumbnails(const ImportUIScrollProbeConfiguration& configuration);
    UiProbeWaitOutcome waitForAnalysis(const ImportUIScrollProbeConfiguration& configuration);
    UiProbeWaitOutcome waitForMoments(const ImportUIScrollProbeConfiguration& configuration);
    UiProbeWaitOutcome waitForThumbnails(const ImportUIScrollProbeConfiguration& configuration);

private:
    // The wait's first poll (fixed once) and the milliseconds since.
    std::int64_t elapsedSinceFirstPoll(std::optional<std::uint64_t>& startedNs, std::optional<Date>& startedAt);
    // Milliseconds since the target burst's open started; none without one.
    std::optional<std::int64_t> millisecondsSinceOpenStart() const;
    void preheat(const std::vector<std::filesystem::path>& urls, int maxPixelSize) const;
    std::int64_t preheatingCount() const;

    UiProbeDriver& driver_;
    UiProbeCachePreheat cache_;
    std::optional<std::uint64_t> overviewStartedNs_;
    std::optional<std::uint64_t> analysisStartedNs_;
    std::optional<std::uint64_t> momentsStartedNs_;
    std::optional<std::uint64_t> thumbnailsStartedNs_;
};

// "<ready>/<expected>" of a readiness snapshot.
std::string uiProbeReadinessFraction(const ImportThumbnailCacheReadinessSnapshot& snapshot);
// Ready: at least one photo expected and none missing from the cache.
bool uiProbeReadinessIsReady(const ImportThumbnailCacheReadinessSnapshot& snapshot);

}  // namespace kelvora
