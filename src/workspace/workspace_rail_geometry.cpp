/*
 * Works out Photo Review's rail and grid sizes and the preview warm-up parameters. The free
 * functions in ImportRailGeometry take the thumbnail size and flags as plain values and chain from
 * one another: the clamped size gives the burst card width, which gives its height, which gives
 * the finish marker. WorkspaceRailGeometry reads the thumbnail setting, the eye-check state and
 * whether a burst is open from the model, takes the shown and Best Shots photos from its Sources
 * callbacks, and forwards to those functions. The warm-up task ID is cached in mutable members and
 * rebuilt only when its photos or pixel size change.
 */
#include "workspace/workspace_rail_geometry.h"

#include <QString>
#include <algorithm>
#include <cctype>

#include "engine/core/selvane_settings.h"
#include "engine/review/import_gallery_sorter_orders.h"
#include "engine/review/import_gallery_sorter_scores.h"
#include "engine/review/import_review_badges.h"
#include "workspace/change_keys.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/shortcut_key_title.h"
#include "workspace/workspace_model.h"

namespace kelvora {

namespace ImportRailGeometry {

// Worked sizes: t = 200 gives a card width of 168, a card height of 110.88, a marker of 77.616 and
// a photo cell width of 100. t = 100 is raised to 150, which gives a card width of 126, a height
// of 83.16 and a marker of 74. t = 400 is cut to 340, so the card width becomes 220 and its height
// 145.2.
double clampedThumbnailSize(double thumbnailSize) { return std::clamp(thumbnailSize, 150.0, 340.0); }
double burstRailCardWidth(double t) { return std::clamp(0.84 * clampedThumbnailSize(t), 126.0, 220.0); }
double burstRailCardHeight(double t) { return std::clamp(0.66 * burstRailCardWidth(t), 82.0, 146.0); }
double burstRailFinishMarkerHeight(double t) { return std::max(74.0, 0.7 * burstRailCardHeight(t)); }
double photoRailCellWidth(double t) { return std::clamp(0.5 * clampedThumbnailSize(t), 74.0, 150.0); }

// The eye sheet scales the normal height by 1.75 inside its own range. At t = 200 the normal
// height is 74 and the eye sheet height is 129.5. At t = 150 the normal 55.5 is raised to 58, and
// 1.75 x 58 = 101.5 is raised to 118.
double photoRailCellHeight(double t, bool eyeSheetActive) {
    const double normal = std::clamp(0.37 * clampedThumbnailSize(t), 58.0, 112.0);
    return eyeSheetActive ? std::clamp(1.75 * normal, 118.0, 188.0) : normal;
}

// At t = 200 the burst rail is 168 + 16 = 184 and the photo rail is 100 + 28 + 16 = 144. The rails
// column is 184 + 144 + 1 = 329.
double burstRailWidth(double t) { return burstRailCardWidth(t) + 16; }
double photoRailWidth(double t) { return photoRailCellWidth(t) + 28 + 16; }
double reviewRailsWidth(double t) { return burstRailWidth(t) + photoRailWidth(t) + 1; }

// Turns point sizes into device pixels. For example, t = 200 at scale 2 gives 336 x 221.76.
ImportPixelSize burstRailFocusTargetPixelSize(double t, double scale) {
    return {burstRailCardWidth(t) * scale, burstRailCardHeight(t) * scale};
}

ImportPixelSize photoRailFocusTargetPixelSize(double t, bool eyeSheetActive, double scale) {
    return {photoRailCellWidth(t) * scale, photoRailCellHeight(t, eyeSheetActive) * scale};
}

// The minimum column width equals the clamped thumbnail size, with no maximum and a spacing of 12.
ImportGridColumns gridColumns(double t) { return {clampedThumbnailSize(t), std::nullopt, 12}; }

bool isEyeSheetActive(bool eyeSheetMode, bool isBurstOpen) { return eyeSheetMode && isBurstOpen; }
bool isEyeWork(ImportEyeCheckMode mode, bool eyeSheetActive) {
    return mode != ImportEyeCheckMode::off || eyeSheetActive;
}
// True when any one of the three keys is present, even if its value ended up unchanged.
bool eyeWorkMayHaveChanged(const WorkspaceChanges& changes) {
    return changes.containsAny({CullingField::eyeCheckMode, CullingField::eyeSheetMode, PositionField::openedBurstID});
}

// For example, 5 columns give 8 and 20 columns give 16.
std::int64_t bestShotsThumbnailPreheatLimit(std::int64_t columnCount) {
    return std::clamp<std::int64_t>(columnCount, 8, 16);
}

std::int64_t openedOrGalleryPreheatLimit(bool isBurstOpen, std::int64_t columnCount, bool eyeWork,
                                         std::size_t visibleCount) {
    // Without an open burst, the column and visible counts are ignored.
    if (!isBurstOpen) return eyeWork ? 36 : 96;
    const std::int64_t wanted = std::max<std::int64_t>(4 * columnCount, 24);
    const std::int64_t cap = eyeWork ? 36 : 48;
    // With 5 columns and 30 shown photos, the result is min(48, 24, 30) = 24. With 10 columns and
    // 100 shown it is 40, or 36 for eye work. With no shown photos it is 0.
    return std::min({cap, wanted, static_cast<std::int64_t>(visibleCount)});
}

std::vector<ImportMediaItem> prefix(const std::vector<ImportMediaItem>& items, std::optional<std::int64_t> limit) {
    if (!limit) return items;
    // A negative limit counts as 0 and yields an empty list; a limit of 5 over 3 photos keeps all
    // 3.
    const auto count = std::min<std::size_t>(items.size(), static_cast<std::size_t>(std::max<std::int64_t>(*limit, 0)));
    return {items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Any change to a photo, its order, its preview path or the pixel size changes the ID. For
// example, 360 with one photo gives "360\n<id>|<preview>".
std::string warmupTaskID(std::int64_t maxPixelSize, const std::vector<ImportMediaItem>& items) {
    std::string id = std::to_string(maxPixelSize) + "\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) id += "\n";
        id += items[i].id.native();
        id += "|";
        id += items[i].previewURL ? items[i].previewURL->native() : std::string("missing");
    }
    return id;
}

std::int64_t railPrefetchAnchorIndex(std::int64_t index, bool eyeWork) {
    const std::int64_t step = eyeWork ? 4 : 8;
    // Integer division rounds down to the bucket start: index 13 gives 8, or 12 for eye work.
    // Negative indexes give 0.
    return (std::max<std::int64_t>(index, 0) / step) * step;
}

std::string railPrefetchKey(const std::string& scope, std::int64_t totalCount, std::int64_t anchorIndex,
                            const std::vector<std::string>& signatures, bool eyeWork) {
    const std::int64_t step = eyeWork ? 4 : 8;
    std::string joined;
    for (std::size_t i = 0; i < signatures.size(); ++i) {
        if (i > 0) joined += ";";
        joined += signatures[i];
    }
    // The bucket number uses the same step as railPrefetchAnchorIndex, so every index in one
    // bucket yields the same key. "900" and "360" follow the non-Best-Shots warm-up pixel sizes.
    // For example, scope "rail", 40 photos, anchor 13 and no eye work give "rail|40|1|360|a;b".
    return scope + "|" + std::to_string(totalCount) + "|" + std::to_string(std::max<std::int64_t>(anchorIndex, 0) / step) +
           "|" + (eyeWork ? "900" : "360") + "|" + joined;
}

// Linear scan that takes the first match. A missing ID and an ID not found both give 0, the same
// as the first position.
std::int64_t openingPhotoRailAnchorIndex(const std::optional<ImportPhotoID>& firstReviewItemID,
                                         const std::vector<ImportMediaItem>& items) {
    if (!firstReviewItemID) return 0;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].id == *firstReviewItemID) return static_cast<std::int64_t>(i);
    return 0;
}

// The "Shift+" prefix is added in front of whatever importShortcutKeyTitle returns for the stored
// text.
std::string mainPhotoFocusShortcutTitle(const std::string& stored) { return "Shift+" + importShortcutKeyTitle(stored); }

}  // namespace ImportRailGeometry

// Reads the setting on every call, so every size below follows a settings change without any
// cache.
double WorkspaceRailGeometry::thumbnailSize() const {
    return ImportRailGeometry::clampedThumbnailSize(model_.store().settings().importThumbnailSize);
}
bool WorkspaceRailGeometry::isEyeSheetActive() const {
    return ImportRailGeometry::isEyeSheetActive(model_.culling().state().eyeSheetMode, model_.isBurstOpen());
}
// The eye sheet only counts while a burst is open, through isEyeSheetActive.
bool WorkspaceRailGeometry::isEyeWork() const {
    return ImportRailGeometry::isEyeWork(model_.culling().state().eyeCheckMode, isEyeSheetActive());
}
double WorkspaceRailGeometry::primaryBurstRailCardWidth() const {
    return ImportRailGeometry::burstRailCardWidth(thumbnailSize());
}
double WorkspaceRailGeometry::primaryReviewFinishMarkerHeight() const {
    return ImportRailGeometry::burstRailFinishMarkerHeight(thumbnailSize());
}
double WorkspaceRailGeometry::primaryPhotoRailThumbnailWidth() const {
    return ImportRailGeometry::photoRailCellWidth(thumbnailSize());
}
double WorkspaceRailGeometry::primaryBurstRailCardHeight() const {
    return ImportRailGeometry::burstRailCardHeight(thumbnailSize());
}
double WorkspaceRailGeometry::primaryPhotoRailCellHeight() const {
    return ImportRailGeometry::photoRailCellHeight(thumbnailSize(), isEyeSheetActive());
}
double WorkspaceRailGeometry::primaryBurstRailWidth() const {
    return ImportRailGeometry::burstRailWidth(thumbnailSize());
}
double WorkspaceRailGeometry::primaryPhotoRailWidth() const {
    return ImportRailGeometry::photoRailWidth(thumbnailSize());
}
double WorkspaceRailGeometry::primaryReviewRailsWidth() const {
    return ImportRailGeometry::reviewRailsWidth(thumbnailSize());
}
ImportPixelSize WorkspaceRailGeometry::primaryBurstRailFocusTargetPixelSize() const {
    return ImportRailGeometry::burstRailFocusTargetPixelSize(thumbnailSize(), backingScale_);
}
ImportPixelSize WorkspaceRailGeometry::primaryPhotoRailFocusTargetPixelSize() const {
    return ImportRailGeometry::photoRailFocusTargetPixelSize(thumbnailSize(), isEyeSheetActive(), backingScale_);
}
ImportGridColumns WorkspaceRailGeometry::gridColumns() const { return ImportRailGeometry::gridColumns(thumbnailSize()); }
std::int64_t WorkspaceRailGeometry::gridColumnCount() const {
    // Depends on the grid viewport width held in the bursts state and on the clamped thumbnail
    // size.
    return ImportGridNavigation::columnCount(model_.bursts().state().gridViewportWidth, thumbnailSize());
}

std::int64_t WorkspaceRailGeometry::bestShotsThumbnailPreheatLimit() const {
    return ImportRailGeometry::bestShotsThumbnailPreheatLimit(gridColumnCount());
}

std::int64_t WorkspaceRailGeometry::photoThumbnailPreheatLimit() const {
    // Best Shots with no burst open uses its own column-based limit. Otherwise the shown count
    // only matters with a burst open, so 0 is passed when none is.
    if (model_.isBestShotsSurface() && !model_.isBurstOpen()) return bestShotsThumbnailPreheatLimit();
    const std::size_t visible = model_.isBurstOpen() ? sources_.visibleItems().size() : 0;
    return ImportRailGeometry::openedOrGalleryPreheatLimit(model_.isBurstOpen(), gridColumnCount(), isEyeWork(),
                                                           visible);
}

std::vector<ImportMediaItem> WorkspaceRailGeometry::photoPreviewWarmupItems(std::optional<std::int64_t> limit) const {
    if (model_.isBestShotsSurface() && !model_.isBurstOpen()) {
        // While scanning, or with a limit of zero or less, nothing is warmed. Without a limit,
        // bestShotPhotos applies the grid's own display limit.
        if (model_.scanner().isScanning()) return {};
        if (limit && *limit <= 0) return {};
        return sources_.bestShotPhotos(limit);
    }
    return ImportRailGeometry::prefix(sources_.visibleItems(), limit);
}

std::int64_t WorkspaceRailGeometry::photoPreviewWarmupMaxPixelSize() const {
    // Best Shots previews are warmed at 320 px, eye work at 900 and everything else at 360.
    if (model_.isBestShotsSurface() && !model_.isBurstOpen()) return 320;
    return isEyeWork() ? 900 : 360;
}

const std::string& WorkspaceRailGeometry::photoPreviewWarmupTaskID() const {
    // The photo list is recomputed on every call; only the string build is skipped when the key
    // and pixel size match the cached ones.
    const auto items = photoPreviewWarmupItems(photoThumbnailPreheatLimit());
    const auto pixelSize = photoPreviewWarmupMaxPixelSize();
    std::vector<std::pair<ImportPhotoID, std::optional<std::filesystem::path>>> key;
    key.reserve(items.size());
    for (const auto& item : items) key.emplace_back(item.id, item.previewURL);
    // The first call always builds, because taskKey_ starts empty. taskIDBuilds_ counts each
    // rebuild, which lets callers see how often the cache misses.
    if (!taskKey_ || *taskKey_ != key || taskPixelSize_ != pixelSize) {
        taskID_ = ImportRailGeometry::warmupTaskID(pixelSize, items);
        taskKey_ = std::move(key);
        taskPixelSize_ = pixelSize;
        ++taskIDBuilds_;
    }
    // The returned reference points to the cached member and stays the same string until a later
    // call rebuilds it.
    return taskID_;
}

std::int64_t WorkspaceRailGeometry::railPrefetchAnchorIndex(std::int64_t index) const {
    return ImportRailGeometry::railPrefetchAnchorIndex(index, isEyeWork());
}

std::string WorkspaceRailGeometry::railPrefetchKey(const std::string& scope, std::int64_t totalCount,
                                                   std::int64_t anchorIndex,
                                                   const std::vector<std::string>& signatures) const {
    return ImportRailGeometry::railPrefetchKey(scope, totalCount, anchorIndex, signatures, isEyeWork());
}

std::vector<ImportMediaItem> WorkspaceRailGeometry::photoRailItems(const ImportBurstSummary& burst,
                                                                   bool scoreToolsEnabled) const {
    auto order = model_.activePhotoSortOrder();
    std::vector<ImportMediaItem> items;
    const auto& analyses = model_.scanner().aiAnalyses();
    if (scoreToolsEnabled) {
        std::set<ImportBurstPhotoFilter> filters;
        // The filter set holds the burst's one photo filter, or nothing when no filter is set.
        if (model_.bursts().state().burstPhotoFilter) filters.insert(*model_.bursts().state().burstPhotoFilter);
        items = ImportGallerySorter::filteredBurstPhotoItems(burst, filters, analyses);
    } else {
        items = burst.items.toVector();
        // Without score tools, an AI score order falls back to capture date and every photo in the
        // burst is kept.
        if (order == ImportPhotoSortOrder::aiScore) order = ImportPhotoSortOrder::captureDate;
    }
    items = ImportGallerySorter::sortedBurstPhotoItems(items, order, model_.activeSortReversed(), analyses);
    // Each photo is replaced by the model's refreshed copy after sorting, so the order comes from
    // the burst's own data.
    for (auto& item : items) item = model_.refreshedItem(item);
    return items;
}

std::int64_t WorkspaceRailGeometry::photoSelectionVisibleCountForLog() const {
    // Uses the opened burst's photo count when one resolves, otherwise the scanner's full list.
    if (const auto opened = model_.openedBurst()) return static_cast<std::int64_t>(opened->items.size());
    return static_cast<std::int64_t>(model_.scanner().list().size());
}

std::int64_t WorkspaceRailGeometry::openedBurstVisibleCountForLog(const ImportBurstSummary& burst,
                                                                  bool openedScoreToolsEnabled,
                                                                  bool momentCompactionInProgress) const {
    // Only with an opened burst, score tools on and moment compaction running does the count
    // become the burst size capped at 48; a burst of 120 logs 48. In every other case it logs the
    // shown photos.
    if (model_.openedBurst() && openedScoreToolsEnabled && momentCompactionInProgress)
        return std::min<std::int64_t>(static_cast<std::int64_t>(burst.items.size()), 48);
    return static_cast<std::int64_t>(sources_.visibleItems().size());
}

std::string WorkspaceRailGeometry::mainPhotoFocusShortcutTitle() const {
    return ImportRailGeometry::mainPhotoFocusShortcutTitle(model_.store().settings().importShortcutFocus);
}

}  // namespace kelvora
