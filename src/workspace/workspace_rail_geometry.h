#pragma once
// Photo Review rail and grid geometry and the grid's preview warm-up. All
// sizes derive from one setting, the thumbnail size t (points), clamped to
// 150...340; the eye-check work (an eye check mode other than `off`, or the
// eye sheet over an open burst) warms up fewer, larger previews.
//
// Pure functions over plain inputs, plus WorkspaceRailGeometry, which reads
// them from the workspace model and takes the lists other parts of the
// workspace derive (shown photos, Best Shots photos) as narrow inputs.
// Main thread only for the class; the functions run anywhere.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "workspace/import_view_values.h"

namespace kelvora {

class WorkspaceChanges;

class WorkspaceModel;

struct ImportPixelSize {
    double width = 0;
    double height = 0;
    bool operator==(const ImportPixelSize&) const = default;
};

// One adaptive grid column description: as many columns of at least
// `minimumWidth` as fit, no maximum width.
struct ImportGridColumns {
    double minimumWidth = 0;
    std::optional<double> maximumWidth;
    double spacing = 12;
    bool operator==(const ImportGridColumns&) const = default;
};

namespace ImportRailGeometry {

double clampedThumbnailSize(double thumbnailSize);
double burstRailCardWidth(double thumbnailSize);
double burstRailCardHeight(double thumbnailSize);
// The burst rail's finish marker: 0.7 x the card height, at least 74.
double burstRailFinishMarkerHeight(double thumbnailSize);
double photoRailCellWidth(double thumbnailSize);
double photoRailCellHeight(double thumbnailSize, bool eyeSheetActive);
// The burst rail's width B and the photo rail's width P in Photo Review's
// rails column; the column is B + 1 + P (the 1 is the divider between them).
double burstRailWidth(double thumbnailSize);
double photoRailWidth(double thumbnailSize);
double reviewRailsWidth(double thumbnailSize);
ImportPixelSize burstRailFocusTargetPixelSize(double thumbnailSize, double backingScale);
ImportPixelSize photoRailFocusTargetPixelSize(double thumbnailSize, bool eyeSheetActive, double backingScale);
ImportGridColumns gridColumns(double thumbnailSize);

bool isEyeSheetActive(bool eyeSheetMode, bool isBurstOpen);
// Eye-check work: an eye check mode other than `off`, or the eye sheet active.
bool isEyeWork(ImportEyeCheckMode mode, bool eyeSheetActive);
// Whether `changes` holds a key that can move the eye work (the eye-check
// mode, the eye sheet, the opened burst).
bool eyeWorkMayHaveChanged(const WorkspaceChanges& changes);

// The Best Shots grid: its column count clamped to 8...16.
std::int64_t bestShotsThumbnailPreheatLimit(std::int64_t columnCount);
// With a burst open: min(36 or 48, max(4 x columns, 24), shown photos);
// otherwise 36 for eye work, else 96 (Best Shots is the caller's case).
std::int64_t openedOrGalleryPreheatLimit(bool isBurstOpen, std::int64_t columnCount, bool eyeWork,
                                         std::size_t visibleCount);
// The first max(limit, 0) photos, all of them without a limit.
std::vector<ImportMediaItem> prefix(const std::vector<ImportMediaItem>& items, std::optional<std::int64_t> limit);
// The decimal pixel size, "\n", then one "<id path>|<preview path or missing>" line per photo.
std::string warmupTaskID(std::int64_t maxPixelSize, const std::vector<ImportMediaItem>& items);

// A rail position rounded down to its prefetch bucket (4 for eye work, else 8).
std::int64_t railPrefetchAnchorIndex(std::int64_t index, bool eyeWork);
// "scope|total|bucket|pixel size|sig1;sig2".
std::string railPrefetchKey(const std::string& scope, std::int64_t totalCount, std::int64_t anchorIndex,
                            const std::vector<std::string>& signatures, bool eyeWork);
// The position of `firstReviewItemID` in `items`; 0 when absent.
std::int64_t openingPhotoRailAnchorIndex(const std::optional<ImportPhotoID>& firstReviewItemID,
                                         const std::vector<ImportMediaItem>& items);
// "Shift+" and the stored key upper-cased: trimmed and lower-cased when that
// is a valid key, else the stored text as it stands.
std::string mainPhotoFocusShortcutTitle(const std::string& storedShortcut);

}  // namespace ImportRailGeometry

// The members of the workspace that read the geometry from its state and settings.
class WorkspaceRailGeometry {
public:
    struct Sources {
        // The photos the current surface shows, in display order.
        std::function<const std::vector<ImportMediaItem>&()> visibleItems;
        // The Best Shots grid's photos in grid order, already refreshed from
        // the scanner, cut to `limit` when one is given (else to the grid's
        // display limit); none while a scan runs.
        std::function<std::vector<ImportMediaItem>(std::optional<std::int64_t> limit)> bestShotPhotos;
    };

    WorkspaceRailGeometry(const WorkspaceModel& model, Sources sources) : model_(model), sources_(std::move(sources)) {}

    // Set from the window's devicePixelRatioF(); 2 until then.
    void setBackingScale(double scale) { backingScale_ = scale; }
    double backingScale() const { return backingScale_; }

    double thumbnailSize() const;
    bool isEyeSheetActive() const;
    bool isEyeWork() const;
    double primaryBurstRailCardWidth() const;
    double primaryBurstRailCardHeight() const;
    double primaryReviewFinishMarkerHeight() const;
    // The photo rail's thumbnail width (the cell adds its 28-point number strip).
    double primaryPhotoRailThumbnailWidth() const;
    double primaryPhotoRailCellHeight() const;
    double primaryBurstRailWidth() const;
    double primaryPhotoRailWidth() const;
    double primaryReviewRailsWidth() const;
    ImportPixelSize primaryBurstRailFocusTargetPixelSize() const;
    ImportPixelSize primaryPhotoRailFocusTargetPixelSize() const;
    ImportGridColumns gridColumns() const;
    std::int64_t gridColumnCount() const;

    std::int64_t photoThumbnailPreheatLimit() const;
    std::int64_t bestShotsThumbnailPreheatLimit() const;
    std::vector<ImportMediaItem> photoPreviewWarmupItems(std::optional<std::int64_t> limit) const;
    std::int64_t photoPreviewWarmupMaxPixelSize() const;
    // Kept while the warm-up photos (ids and previews) and the pixel size stay the same.
    const std::string& photoPreviewWarmupTaskID() const;
    std::uint64_t warmupTaskIDBuildCount() const { return taskIDBuilds_; }

    std::int64_t railPrefetchAnchorIndex(std::int64_t index) const;
    std::string railPrefetchKey(const std::string& scope, std::int64_t totalCount, std::int64_t anchorIndex,
                                const std::vector<std::string>& signatures) const;
    std::int64_t openingPhotoRailAnchorIndex(const std::optional<ImportPhotoID>& firstReviewItemID,
                                             const std::vector<ImportMediaItem>& items) const {
        return ImportRailGeometry::openingPhotoRailAnchorIndex(firstReviewItemID, items);
    }
    // The photo rail of a burst: filtered by the burst photo filter (score
    // tools on) or all photos, sorted by the active order (score becomes
    // capture order without score tools), then refreshed from the scanner.
    std::vector<ImportMediaItem> photoRailItems(const ImportBurstSummary& burst, bool scoreToolsEnabled) const;

    // The opened burst's photo count when one resolves, else the scanner's.
    std::int64_t photoSelectionVisibleCountForLog() const;
    std::int64_t openedBurstVisibleCountForLog(const ImportBurstSummary& burst, bool openedScoreToolsEnabled,
                                               bool momentCompactionInProgress) const;
    std::string mainPhotoFocusShortcutTitle() const;

private:
    const WorkspaceModel& model_;
    Sources sources_;
    double backingScale_ = 2;
    mutable std::optional<std::vector<std::pair<ImportPhotoID, std::optional<std::filesystem::path>>>> taskKey_;
    mutable std::int64_t taskPixelSize_ = -1;
    mutable std::string taskID_;
    mutable std::uint64_t taskIDBuilds_ = 0;
};

}  // namespace kelvora
