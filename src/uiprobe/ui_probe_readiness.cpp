/*
 * Counts how many photos are ready to draw, and starts the preview warm-ups the probe driver
 * needs, all by reading the workspace controller. thumbnailCacheReadinessSnapshot does the
 * counting: each photo either has no preview URL, or has one that the lookup does or does not find
 * in memory. UiProbeReadiness feeds it three lists, each at the pixel size that surface uses: the
 * grid's warm-up items, the covers of the first overview bursts, and the photo-rail window a burst
 * opens on. The warm-up methods ask the scanner or the rail warm-up for previews, and do nothing
 * while the scanner is scanning. The lookup is stored on construction and defaults to the shared
 * memory cache.
 */
#include "uiprobe/ui_probe_readiness.h"

#include <algorithm>
#include <utility>

#include "engine/imaging/image_memory_cache.h"
#include "workspace/bursts/review_rail_warmup.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_model.h"

namespace kelvora {

bool uiProbeSharedCacheHolds(const std::filesystem::path& previewURL, int maxPixelSize) {
    return ImageMemoryCache::shared().image(previewURL, maxPixelSize).has_value();
}

// Example: 10 items, 2 without a preview URL, 6 found by the lookup. That gives expected 10,
// readyURL 8, cacheReady 6 and missing 4; the missing count covers both the 2 URL-less items and
// the 2 items not in memory.
ImportThumbnailCacheReadinessSnapshot thumbnailCacheReadinessSnapshot(const std::vector<ImportMediaItem>& items,
                                                                      int maxPixelSize,
                                                                      const UiProbeCacheLookup& lookup) {
    ImportThumbnailCacheReadinessSnapshot result;
    // Only the first missing items in list order are named, up to the limit; counting carries on
    // past the limit.
    const auto sample = [&](const ImportMediaItem& item, const char* suffix) {
        if (result.missingSamples.size() < uiProbeMissingSampleLimit)
            result.missingSamples.push_back(item.url.filename().string() + suffix);
    };
    for (const auto& item : items) {
        if (!item.previewURL) {
            sample(item, ":no-preview-url");
            continue;
        }
        ++result.readyURLCount;
        // An empty lookup treats every preview URL as not cached.
        if (lookup && lookup(*item.previewURL, maxPixelSize)) {
            ++result.cacheReadyCount;
        } else {
            sample(item, "");
        }
    }
    result.expectedCount = static_cast<std::int64_t>(items.size());
    // The missing count is clamped at zero rather than allowed to go negative.
    result.cacheMissingCount = std::max<std::int64_t>(0, result.expectedCount - result.cacheReadyCount);
    return result;
}

UiProbeReadiness::UiProbeReadiness(WorkspaceController& controller, UiProbeCacheLookup lookup)
    : controller_(controller), lookup_(std::move(lookup)) {}

ImportThumbnailCacheReadinessSnapshot UiProbeReadiness::gridSnapshot(std::optional<std::int64_t> limit) const {
    auto& geometry = controller_.bursts().railWarmup().geometry();
    return snapshot(geometry.photoPreviewWarmupItems(limit),
                    static_cast<int>(geometry.photoPreviewWarmupMaxPixelSize()));
}

ImportRawPreviewStatusSnapshot UiProbeReadiness::rawPreviewStatusCounts(std::optional<std::int64_t> limit) const {
    ImportRawPreviewStatusSnapshot counts;
    ScannerView& scanner = controller_.scanner();
    // Walks the same warm-up items, with the same limit, that gridSnapshot measures, so the two
    // results describe one set of photos.
    for (const auto& item : controller_.bursts().railWarmup().geometry().photoPreviewWarmupItems(limit)) {
        switch (scanner.rawPreviewStatus(item.id)) {
            case ImportRawPreviewStatus::ready: ++counts.ready; break;
            case ImportRawPreviewStatus::loading: ++counts.loading; break;
            case ImportRawPreviewStatus::failed: ++counts.failed; break;
            case ImportRawPreviewStatus::notRequested: ++counts.notRequested; break;
        }
    }
    return counts;
}

std::vector<ImportMediaItem> UiProbeReadiness::overviewBurstCoverItems(std::int64_t limit) const {
    const WorkspaceModel& model = controller_.model();
    const auto& bursts = model.burstSummaries();
    // A negative limit gives no covers, and a limit above the burst count is cut to it. For
    // example, limit -3 gives 0 covers, and limit 50 over 12 bursts gives 12.
    const auto count = std::min<std::size_t>(bursts.size(), static_cast<std::size_t>(std::max<std::int64_t>(0, limit)));
    // Each cover is resolved to the model's refreshed copy, so the preview URL read here is the
    // current one.
    const ImportBurstSummary::Resolver resolving = [&model](const ImportMediaItem& item) {
        return model.refreshedItem(item);
    };
    std::vector<ImportMediaItem> covers;
    covers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) covers.push_back(bursts[i].thumbnailCoverItem(resolving));
    return covers;
}

ImportThumbnailCacheReadinessSnapshot UiProbeReadiness::overviewSnapshot(std::int64_t limit) const {
    return snapshot(overviewBurstCoverItems(limit), uiProbeOverviewCoverPixelSize);
}

void UiProbeReadiness::warmUpVisibleBurstPreviews(std::int64_t limit) const {
    ScannerView& scanner = controller_.scanner();
    if (scanner.isScanning()) return;
    const WorkspaceModel& model = controller_.model();
    const ImportBurstSummary::Resolver resolving = [&model](const ImportMediaItem& item) {
        return model.refreshedItem(item);
    };
    const auto& bursts = model.burstSummaries();
    const auto count = std::min<std::size_t>(bursts.size(), static_cast<std::size_t>(std::max<std::int64_t>(0, limit)));
    for (std::size_t i = 0; i < count; ++i) {
        const auto cover = bursts[i].thumbnailCoverItem(resolving);
        // A cover that already has a preview file is left alone; only the covers without one are
        // requested.
        if (cover.previewURL) continue;
        if (scanner.rawPreviewStatus(cover.id) == ImportRawPreviewStatus::failed) {
            // Another photo of the burst stands in for a cover that failed.
            for (const auto& item : bursts[i].thumbnailPreviewRequestItems(resolving))
                scanner.requestPreview(item.id, ImportTaskPriority::userInitiated);
        } else {
            scanner.requestPreview(cover.id, ImportTaskPriority::userInitiated);
        }
    }
}

// The rail items depend on whether the burst's score tools are on. The anchor is the burst's first
// review item when there is one, otherwise no anchor.
std::vector<ImportMediaItem> UiProbeReadiness::openingPhotoRailWindow(const ImportBurstSummary& burst) const {
    ReviewRailWarmup& warmup = controller_.bursts().railWarmup();
    const WorkspaceModel& model = controller_.model();
    const auto items = warmup.geometry().photoRailItems(burst, model.scoreTools().burstScoreToolsEnabled(burst));
    // A burst with no rail items yields an empty window, so its snapshot is all zero counts.
    if (items.empty()) return {};
    const auto first = model.scoreTools().firstReviewItem(burst);
    const auto anchor = warmup.geometry().openingPhotoRailAnchorIndex(
        first ? std::optional<ImportPhotoID>(first->id) : std::nullopt, items);
    return warmup.primaryRailItemWindow(items, anchor, false);
}

int UiProbeReadiness::photoRailPixelSize() const {
    return static_cast<int>(ImportRailGeometry::railThumbnailPixelSize(controller_.bursts().railWarmup().geometry().isEyeWork()));
}

ImportThumbnailCacheReadinessSnapshot UiProbeReadiness::openingPhotoRailSnapshot(const ImportBurstSummary& burst) const {
    return snapshot(openingPhotoRailWindow(burst), photoRailPixelSize());
}

ImportThumbnailCacheReadinessSnapshot UiProbeReadiness::warmUpOpeningPhotoRailWindow(
    const ImportBurstSummary& burst) const {
    // While the scanner is scanning, this returns an empty snapshot and requests nothing.
    if (controller_.scanner().isScanning()) return {};
    const auto window = openingPhotoRailWindow(burst);
    if (window.empty()) return {};
    // The whole burst's photo count is passed along with the window, under the label
    // "selected_burst_photo_rail".
    controller_.bursts().railWarmup().warmUpRailPreviewItems(window, "selected_burst_photo_rail",
                                                    static_cast<std::int64_t>(burst.items.size()), true,
                                                    ImportTaskPriority::userInitiated);
    // Readiness is measured right after the warm-up call returns, through the same window lookup.
    return openingPhotoRailSnapshot(burst);
}

}  // namespace kelvora
