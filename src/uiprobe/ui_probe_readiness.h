#pragma once
// The UI probe's readiness measures: how many photos of a list have a
// preview file and a decoded image in the memory image cache at the size
// the surface draws (never loading or decoding anything), where the RAW
// previews of the grid's warm-up photos stand, and the warm-ups the driver
// starts: the overview's burst covers and the photo rail a burst shows
// when it opens.
//
// Main thread only; the workspace outlives the calls.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "workspace/probe/probe_records.h"

namespace kelvora {

class WorkspaceController;

// At most this many unready photos are named in a snapshot.
inline constexpr std::size_t uiProbeMissingSampleLimit = 20;
// The overview's burst covers are measured at this size.
inline constexpr int uiProbeOverviewCoverPixelSize = 520;

// An image of the preview file at (at least) the size, from memory only.
using UiProbeCacheLookup = std::function<bool(const std::filesystem::path& previewURL, int maxPixelSize)>;
// The shared memory image cache's answer (a hit counts as a use there).
bool uiProbeSharedCacheHolds(const std::filesystem::path& previewURL, int maxPixelSize);

// The readiness of `items` at `maxPixelSize`, in photo order; samples are
// file names, with ":no-preview-url" for a photo without a preview file.
ImportThumbnailCacheReadinessSnapshot thumbnailCacheReadinessSnapshot(const std::vector<ImportMediaItem>& items,
                                                                      int maxPixelSize,
                                                                      const UiProbeCacheLookup& lookup);

class UiProbeReadiness {
public:
    explicit UiProbeReadiness(WorkspaceController& controller, UiProbeCacheLookup lookup = uiProbeSharedCacheHolds);

    ImportThumbnailCacheReadinessSnapshot snapshot(const std::vector<ImportMediaItem>& items, int maxPixelSize) const {
        return thumbnailCacheReadinessSnapshot(items, maxPixelSize, lookup_);
    }
    // The grid's warm-up photos (`limit`, all without one) at the warm-up size.
    ImportThumbnailCacheReadinessSnapshot gridSnapshot(std::optional<std::int64_t> limit) const;
    // The RAW preview statuses of the same photos.
    ImportRawPreviewStatusSnapshot rawPreviewStatusCounts(std::optional<std::int64_t> limit) const;

    // The covers of the first `limit` overview bursts, current copies.
    std::vector<ImportMediaItem> overviewBurstCoverItems(std::int64_t limit) const;
    ImportThumbnailCacheReadinessSnapshot overviewSnapshot(std::int64_t limit) const;
    // Asks for the missing cover previews of the first `limit` overview
    // bursts (a failed cover: the burst's stand-ins); nothing while scanning.
    void warmUpVisibleBurstPreviews(std::int64_t limit) const;

    // The photo-rail window `burst` shows when it opens, and its pixel size.
    std::vector<ImportMediaItem> openingPhotoRailWindow(const ImportBurstSummary& burst) const;
    int photoRailPixelSize() const;
    ImportThumbnailCacheReadinessSnapshot openingPhotoRailSnapshot(const ImportBurstSummary& burst) const;
    // Requests the window's missing previews and decodes its preview files
    // (one "thumbnail_warmup" line); the window's readiness. Empty while scanning.
    ImportThumbnailCacheReadinessSnapshot warmUpOpeningPhotoRailWindow(const ImportBurstSummary& burst) const;

private:
    WorkspaceController& controller_;
    UiProbeCacheLookup lookup_;
};

}  // namespace kelvora
