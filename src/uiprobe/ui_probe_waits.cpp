/*
 * Runs the probe's readiness waits as polls that never block. Each call returns goOn at once when
 * its flag is off or its finished flag is set. Otherwise it measures readiness and writes progress
 * to the scanner status, then either schedules its next poll, ends the run, or marks itself
 * finished. Started, elapsed, timed-out and finished values go into the probe state through the
 * driver's mutateState, while the first-poll uptimes stay in this object. The thumbnail waits also
 * warm and preheat the image caches on each poll, through the injected UiProbeCachePreheat, or
 * through the shared ImageMemoryCache when its members are empty.
 */
#include "uiprobe/ui_probe_waits.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "engine/imaging/image_memory_cache.h"
#include "uiprobe/ui_probe_driver.h"
#include "uiprobe/ui_probe_monitor.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/probe/probe_state.h"
#include "workspace/bursts/review_rail_warmup.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_model.h"
#include "workspace/workspace_rail_geometry.h"

namespace kelvora {

// Formats ready over expected, e.g. 12 ready of 64 expected gives "12/64"; the missing count is
// not shown.
std::string uiProbeReadinessFraction(const ImportThumbnailCacheReadinessSnapshot& snapshot) {
    return std::to_string(snapshot.cacheReadyCount) + "/" + std::to_string(snapshot.expectedCount);
}

// With 0 expected a snapshot is never ready, even with nothing missing, so an empty list waits out
// its whole time-out.
bool uiProbeReadinessIsReady(const ImportThumbnailCacheReadinessSnapshot& snapshot) {
    return snapshot.expectedCount >= 1 && snapshot.cacheMissingCount == 0;
}

UiProbeWaits::UiProbeWaits(UiProbeDriver& driver, UiProbeCachePreheat cache)
    : driver_(driver), cache_(std::move(cache)) {}

std::int64_t UiProbeWaits::elapsedSinceFirstPoll(std::optional<std::uint64_t>& startedNs,
                                                 std::optional<Date>& startedAt) {
    // The uptime is fixed on this object's first call only, so later polls measure from it; a
    // startedAt already held in the probe state is kept, else it becomes the probe-clock date of
    // that uptime.
    if (!startedNs) startedNs = driver_.uptime();
    if (!startedAt) startedAt = driver_.monitor().dateAt(*startedNs);
    return std::max<std::int64_t>(0, driver_.millisecondsSince(startedNs));
}

std::optional<std::int64_t> UiProbeWaits::millisecondsSinceOpenStart() const {
    const auto& openedAt = driver_.state().uiScrollProbeOpenStartedAt;
    if (!openedAt) return std::nullopt;
    // Both dates come from the probe clock (start date plus uptime since).
    const double seconds = driver_.monitor().dateAt(driver_.uptime()).secondsSince(*openedAt);
    // Rounded to the nearest millisecond, e.g. 0.0426 s gives 43 ms; a negative span counts as 0.
    return std::max<std::int64_t>(0, std::llround(seconds * 1000.0));
}

// An injected preheat replaces the shared cache entirely; nothing reaches the shared cache then.
void UiProbeWaits::preheat(const std::vector<std::filesystem::path>& urls, int maxPixelSize) const {
    if (cache_.preheat)
        cache_.preheat(urls, maxPixelSize);
    else
        ImageMemoryCache::shared().preheatImages(urls, maxPixelSize);
}

std::int64_t UiProbeWaits::preheatingCount() const {
    return cache_.preheatingCount ? cache_.preheatingCount() : ImageMemoryCache::shared().snapshot().preheatingCount;
}

// ---------------------------------------------------------------- overview covers

UiProbeWaitOutcome UiProbeWaits::waitForOverviewThumbnails(const ImportUIScrollProbeConfiguration& configuration) {
    // A disabled wait or an earlier finish, ready or timed out, lets the run go on without
    // measuring again.
    if (!configuration.waitForThumbnails || driver_.state().uiScrollProbeDidFinishOverviewThumbnailWait)
        return UiProbeWaitOutcome::goOn;
    auto startedAt = driver_.state().uiScrollProbeOverviewThumbnailWaitStartedAt;
    // Only the first poll stores the start date; the elapsed value returned here is dropped and
    // measured again after the cache work.
    if (!startedAt) {
        elapsedSinceFirstPoll(overviewStartedNs_, startedAt);
        driver_.mutateState([&](ImportUIScrollProbeState& s) { s.uiScrollProbeOverviewThumbnailWaitStartedAt = startedAt; });
    }

    const UiProbeReadiness& readiness = driver_.readiness();
    // The cover warm-up is repeated on every poll, ahead of the snapshot, up to the same 64-cover
    // limit the snapshot measures.
    readiness.warmUpVisibleBurstPreviews(overviewCoverLimit);
    const auto snapshot = readiness.overviewSnapshot(overviewCoverLimit);
    // Preheating starts only once some cover has a preview file; covers without a preview URL are
    // skipped.
    if (snapshot.readyURLCount > 0) {
        std::vector<std::filesystem::path> urls;
        for (const auto& cover : readiness.overviewBurstCoverItems(overviewCoverLimit))
            if (cover.previewURL) urls.push_back(*cover.previewURL);
        preheat(urls, uiProbeOverviewCoverPixelSize);
    }

    // Elapsed is taken after the warm-up and preheat, so their time counts toward the time-out.
    const std::int64_t elapsed = elapsedSinceFirstPoll(overviewStartedNs_, startedAt);
    ScannerView& scanner = driver_.controller().scanner();
    const std::string fraction = uiProbeReadinessFraction(snapshot);
    if (!uiProbeReadinessIsReady(snapshot)) {
        // With a 5000 ms time-out, elapsed 4990 polls again in 60 ms while elapsed 5000 times out.
        if (elapsed < configuration.thumbnailWaitTimeoutMilliseconds) {
            scanner.setStatus("UI scroll probe waiting for overview thumbnails " + fraction + "...");
            driver_.scheduleContinuation(thumbnailPollMilliseconds);
            return UiProbeWaitOutcome::stop;
        }
        // The overview time-out only marks the wait timed out and finished and returns goOn, so
        // the overview workflow starts with the covers as they are and the run goes on.
        driver_.mutateState([](ImportUIScrollProbeState& s) {
            s.uiScrollProbeOverviewThumbnailWaitTimedOut = true;
            s.uiScrollProbeDidFinishOverviewThumbnailWait = true;
        });
        scanner.setStatus("UI scroll probe overview thumbnails timed out " + fraction + ".");
        return UiProbeWaitOutcome::goOn;
    }
    driver_.mutateState([](ImportUIScrollProbeState& s) { s.uiScrollProbeDidFinishOverviewThumbnailWait = true; });
    scanner.setStatus("UI scroll probe overview thumbnails ready " + fraction + ".");
    return UiProbeWaitOutcome::goOn;
}

// ---------------------------------------------------------------- analysis

UiProbeWaitOutcome UiProbeWaits::waitForAnalysis(const ImportUIScrollProbeConfiguration& configuration) {
    if (!configuration.waitForAI || driver_.state().uiScrollProbeDidFinishAIWait) return UiProbeWaitOutcome::goOn;
    auto startedAt = driver_.state().uiScrollProbeAIWaitStartedAt;
    // Unlike the thumbnail waits, the start and elapsed are written to the state on every poll, so
    // the stored elapsed is that of the last poll.
    const std::int64_t elapsed = elapsedSinceFirstPoll(analysisStartedNs_, startedAt);
    driver_.mutateState([&](ImportUIScrollProbeState& s) {
        s.uiScrollProbeAIWaitStartedAt = startedAt;
        s.uiScrollProbeAIWaitElapsedMilliseconds = elapsed;
    });

    ScannerView& scanner = driver_.controller().scanner();
    const ImportAIProgress progress = scanner.aiProgress();
    const Date now = driver_.monitor().clock().now();
    // Analysis counts as done as soon as its progress is inactive; nothing here tells a finished
    // analysis from one that never started.
    if (progress.isActive) {
        if (elapsed < configuration.aiWaitTimeoutMilliseconds) {
            scanner.setStatus("UI scroll probe waiting for AI " + progress.detailTitle(now) + "...");
            driver_.scheduleContinuation(analysisPollMilliseconds);
            return UiProbeWaitOutcome::stop;
        }
        driver_.mutateState([](ImportUIScrollProbeState& s) {
            s.uiScrollProbeAIWaitTimedOut = true;
            s.uiScrollProbeDidFinishAIWait = true;
        });
        // An AI time-out ends the whole run, e.g. "Timed out waiting for AI: 40/120 processed."
        driver_.finish("Timed out waiting for AI: " + std::to_string(progress.processed) + "/" +
                       std::to_string(progress.total) + " processed.");
        return UiProbeWaitOutcome::stop;
    }
    // Throughput is read at the first poll that sees the analysis inactive.
    const auto throughput = progress.itemsPerSecond(now);
    driver_.mutateState([&](ImportUIScrollProbeState& s) {
        s.uiScrollProbeDidFinishAIWait = true;
        s.uiScrollProbeAIWaitCompletionItemsPerSecond = throughput;
    });
    return UiProbeWaitOutcome::goOn;
}

// ---------------------------------------------------------------- moments

UiProbeWaitOutcome UiProbeWaits::waitForMoments(const ImportUIScrollProbeConfiguration& configuration) {
    if (!configuration.waitForStacks || driver_.state().uiScrollProbeDidFinishStackWait)
        return UiProbeWaitOutcome::goOn;
    auto startedAt = driver_.state().uiScrollProbeStackWaitStartedAt;
    const std::int64_t elapsed = elapsedSinceFirstPoll(momentsStartedNs_, startedAt);
    driver_.mutateState([&](ImportUIScrollProbeState& s) {
        s.uiScrollProbeStackWaitStartedAt = startedAt;
        s.uiScrollProbeStackWaitElapsedMilliseconds = elapsed;
    });

    WorkspaceController& controller = driver_.controller();
    const WorkspaceModel& model = controller.model();
    const auto opened = model.openedBurst();
    const bool scoreTools = opened && model.scoreTools().burstScoreToolsEnabled(*opened);
    // Ready needs an opened burst with score tools enabled, no Moment compaction running, and the
    // bursts slice holding the same stack key the model now holds; a key mismatch keeps the wait
    // polling.
    const bool ready = scoreTools && !model.openedBurstValues().openedBurstMomentCompactionInProgress() &&
                       controller.bursts().state().openedBurstStackKey == model.openedBurstValues().currentOpenedBurstStackKey();
    ScannerView& scanner = controller.scanner();
    if (!ready) {
        if (elapsed < configuration.stackWaitTimeoutMilliseconds) {
            // The status names score tools when they are off or no burst is open, else the stacks.
            scanner.setStatus(scoreTools ? "UI scroll probe waiting for Moment stacks..."
                                         : "UI scroll probe waiting for score tools...");
            driver_.scheduleContinuation(momentPollMilliseconds);
            return UiProbeWaitOutcome::stop;
        }
        driver_.mutateState([](ImportUIScrollProbeState& s) {
            s.uiScrollProbeStackWaitTimedOut = true;
            s.uiScrollProbeDidFinishStackWait = true;
        });
        driver_.finish(scoreTools ? "Timed out waiting for Moment stacks." : "Timed out waiting for score tools.");
        return UiProbeWaitOutcome::stop;
    }
    const auto openElapsed = millisecondsSinceOpenStart();
    driver_.mutateState([&](ImportUIScrollProbeState& s) {
        s.uiScrollProbeDidFinishStackWait = true;
        // Set only once and only when the open start is known; a later finish keeps the first
        // value.
        if (!s.uiScrollProbeOpenToStacksMilliseconds && openElapsed)
            s.uiScrollProbeOpenToStacksMilliseconds = *openElapsed;
    });
    scanner.setStatus("UI scroll probe Moment stacks ready " + std::to_string(model.openedBurstValues().openedBurstDisplayStacks().size()) +
                      " groups.");
    return UiProbeWaitOutcome::goOn;
}

// ---------------------------------------------------------------- grid thumbnails

UiProbeWaitOutcome UiProbeWaits::waitForThumbnails(const ImportUIScrollProbeConfiguration& configuration) {
    if (!configuration.waitForThumbnails || driver_.state().uiScrollProbeDidFinishThumbnailWait)
        return UiProbeWaitOutcome::goOn;
    auto startedAt = driver_.state().uiScrollProbeThumbnailWaitStartedAt;
    // As in the overview wait, only the first poll stores the start date.
    if (!startedAt) {
        elapsedSinceFirstPoll(thumbnailsStartedNs_, startedAt);
        driver_.mutateState([&](ImportUIScrollProbeState& s) { s.uiScrollProbeThumbnailWaitStartedAt = startedAt; });
    }

    WorkspaceController& controller = driver_.controller();
    ReviewRailWarmup& warmup = controller.bursts().railWarmup();
    UiProbeMonitor& monitor = driver_.monitor();
    // The snapshot and both warm-ups share this one limit from the rail geometry.
    const std::int64_t limit = warmup.geometry().photoThumbnailPreheatLimit();
    const auto snapshot =
        monitor.measurePhase("thumbnail_readiness_snapshot", [&] { return driver_.readiness().gridSnapshot(limit); });
    // When the ready count has not moved since the last full warm-up and decodes are still in
    // flight, e.g. 30 ready then, 30 now and 4 preheating, the visible warm-up is skipped; each
    // branch is timed as its own monitor phase.
    if (snapshot.readyURLCount == driver_.state().uiScrollProbeLastThumbnailReadyURLCount && preheatingCount() != 0) {
        // Decodes are in flight and no new preview file appeared: only nudge the RAW preview requests.
        monitor.measurePhase("thumbnail_request_raw_previews", [&] {
            // RAW preview requests are held back while the scanner is scanning.
            if (!controller.scanner().isScanning())
                warmup.requestRawPreviews(warmup.geometry().photoPreviewWarmupItems(limit));
        });
    } else {
        monitor.measurePhase("thumbnail_warmup_visible", [&] { warmup.warmUpVisiblePhotoPreviews(limit); });
        // Only this branch updates the remembered count, so the comparison above is against the
        // count at the last full warm-up.
        driver_.mutateState(
            [&](ImportUIScrollProbeState& s) { s.uiScrollProbeLastThumbnailReadyURLCount = snapshot.readyURLCount; });
    }
    const std::int64_t elapsed = elapsedSinceFirstPoll(thumbnailsStartedNs_, startedAt);
    driver_.mutateState([&](ImportUIScrollProbeState& s) { s.uiScrollProbeThumbnailWaitElapsedMilliseconds = elapsed; });

    ScannerView& scanner = controller.scanner();
    const std::string fraction = uiProbeReadinessFraction(snapshot);
    if (!uiProbeReadinessIsReady(snapshot)) {
        if (elapsed < configuration.thumbnailWaitTimeoutMilliseconds) {
            scanner.setStatus("UI scroll probe waiting for thumbnails " + fraction + "...");
            driver_.scheduleContinuation(thumbnailPollMilliseconds);
            return UiProbeWaitOutcome::stop;
        }
        driver_.mutateState([](ImportUIScrollProbeState& s) {
            s.uiScrollProbeThumbnailWaitTimedOut = true;
            s.uiScrollProbeDidFinishThumbnailWait = true;
        });
        // Unlike the overview wait, a grid time-out ends the run, e.g. "Timed out waiting for
        // thumbnails: 30/48 ready."
        driver_.finish("Timed out waiting for thumbnails: " + fraction + " ready.");
        return UiProbeWaitOutcome::stop;
    }
    const auto openElapsed = millisecondsSinceOpenStart();
    driver_.mutateState([&](ImportUIScrollProbeState& s) {
        s.uiScrollProbeDidFinishThumbnailWait = true;
        // Like the stacks time, kept from the first finish that knows the open start.
        if (!s.uiScrollProbeOpenToThumbnailsMilliseconds && openElapsed)
            s.uiScrollProbeOpenToThumbnailsMilliseconds = *openElapsed;
    });
    scanner.setStatus("UI scroll probe thumbnails ready " + fraction + ".");
    return UiProbeWaitOutcome::goOn;
}

}  // namespace kelvora
