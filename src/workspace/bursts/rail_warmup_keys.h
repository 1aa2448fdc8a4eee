#pragma once
// The rails' warm-up windows and keys: which rail positions are warmed
// around the current one, what each burst of the burst rail asks for, and
// the identities that tell the warm-up tasks when their work has changed.
// Pure functions over plain inputs (the rail geometry's own namespace);
// any thread. Eye work (an eye check mode, or the eye sheet over an open
// burst) warms fewer, larger previews: anchors step by 4 instead of 8,
// windows shrink and the pixel size is 900 instead of 360.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_media_item.h"
#include "workspace/workspace_rail_geometry.h"

namespace kelvora {

// A half-open range of rail positions.
struct ImportRailRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    std::int64_t size() const { return upper - lower; }
    bool empty() const { return upper <= lower; }
    bool operator==(const ImportRailRange&) const = default;
};

// One neighbouring burst's rail as its warm-up key sees it.
struct ImportNeighbourRail {
    std::string burstID;
    std::int64_t railCount = 0;
    // The ids of the photos of its keyboard window, in rail order.
    std::vector<std::filesystem::path> windowIDs;
};

namespace ImportRailGeometry {

// 900 for eye work, else 360.
std::int64_t railThumbnailPixelSize(bool eyeWork);
// The warm-up window of a rail of `itemCount` around `anchorIndex`: empty for
// no items; the whole rail when `allowsFullRange` and the rail holds at most
// 120 (eye work 64); else anchor - 10 ... anchor + 28 (eye work - 6 ... + 12),
// both ends inclusive, with the anchor clamped into the rail.
ImportRailRange primaryRailPrefetchRange(std::int64_t itemCount, std::int64_t anchorIndex, bool allowsFullRange,
                                         bool eyeWork);
// The smaller window of a neighbouring burst's rail: anchor - 4 ... + 10
// (eye work - 2 ... + 4), never the whole rail.
ImportRailRange primaryKeyboardRailPrefetchRange(std::int64_t itemCount, std::int64_t anchorIndex, bool eyeWork);
// Preview-request batch of the photo rail (eye work 2, else 4), image
// warm-up batch of both rails (eye work 4, else 6).
std::size_t photoRailRequestBatchSize(bool eyeWork);
std::size_t railWarmupBatchSize(bool eyeWork);

// A burst of the burst rail: "<id>|<cover photo path>".
std::string burstRailSignature(const ImportBurstSummary& burst, const ImportBurstSummary::Resolver& resolving);
// The photos a burst-rail card asks previews for: its cover, then the
// fallback candidates for the cover's RAW preview status.
std::vector<ImportMediaItem> burstRailRequestItems(const ImportBurstSummary& burst, ImportRawPreviewStatus coverStatus,
                                                   const ImportBurstSummary::Resolver& resolving);
// The position of the burst `openedBurstID` in `bursts`, 0 when absent.
std::int64_t burstRailAnchorPosition(const std::vector<ImportBurstSummary>& bursts,
                                     const std::optional<std::string>& openedBurstID);
// The position of the first photo with id `id`, 0 when absent.
std::int64_t railPosition(const std::vector<ImportMediaItem>& items, const std::optional<std::filesystem::path>& id);

// The burst rail's task identity: "primary_burst_rail|empty" for no bursts,
// else the prefetch key "primary_burst_rail_task" over the window around the
// anchor bucket of `anchorPosition` (bucket 0 when the window is the whole list).
std::string primaryBurstRailPrefetchTaskID(const std::vector<ImportBurstSummary>& bursts, std::int64_t anchorPosition,
                                           const ImportBurstSummary::Resolver& resolving, bool eyeWork);
// The burst rail's window key ("primary_burst_rail") over `signatures`, the
// signatures of the window's bursts (empty list: "primary_burst_rail|empty").
std::string primaryBurstRailWindowKey(std::int64_t burstCount, ImportRailRange window, std::int64_t anchorIndex,
                                      const std::vector<std::string>& signatures, bool eyeWork);
// The photo rail's task identity: "primary_photo_rail|empty" for no photos,
// else "primary_photo_rail_task" over the ids of the window around the
// anchor bucket of `currentPosition`.
std::string primaryPhotoRailPrefetchTaskID(const std::vector<ImportMediaItem>& items, std::int64_t currentPosition,
                                           bool eyeWork);
// The photo rail's window key ("primary_photo_rail"): the window's photos
// (current copies) as "<id path>|<preview path or missing>".
std::string primaryPhotoRailWindowKey(std::int64_t railCount, ImportRailRange window, std::int64_t anchorIndex,
                                      const std::vector<ImportMediaItem>& windowItems, bool eyeWork);
// "neighbor_photo_rail_task|<pixel size>|<id>|<count>|<path>,<path>;..."
std::string primaryNeighborPhotoRailPrefetchKey(const std::vector<ImportNeighbourRail>& neighbours, bool eyeWork);
// The neighbour task's identity: "neighbor_photo_rail|empty" without an
// opened burst, else "neighbor_photo_rail_task|" and the key above.
std::string primaryNeighborPhotoRailPrefetchTaskID(bool burstOpen, const std::vector<ImportNeighbourRail>& neighbours,
                                                   bool eyeWork);

// A photo's part of the focus-crop key: "<path>|pending" without an
// analysis, else "<path>#<status>#<model version>#<first review pair id or no-pair>".
std::string railFocusCropPrefetchSignature(const ImportMediaItem& item, const ImportAIAnalysis* analysis);
// "WxH" of a focus-crop target size, rounded and clamped as the crop renderer does.
std::string focusCropSizeField(ImportPixelSize size);
// "primary_rail_focus_crop|<scanning>|<revision>|<burst size>|<burst sigs>|<photo size>|<photo sigs>".
std::string primaryRailFocusCropPrefetchTaskID(bool isScanning, std::int64_t analysesRevision,
                                               ImportPixelSize burstRailSize,
                                               const std::vector<std::string>& burstSignatures,
                                               ImportPixelSize photoRailSize,
                                               const std::vector<std::string>& photoSignatures);
// The focus-crop preheat windows, nearest to the anchor first (of two at the
// same distance the later first): bursts 3 before to 5 after the clamped
// anchor, photos 2 before to 10 after.
std::vector<std::int64_t> focusCropBurstWindowOrder(std::int64_t count, std::int64_t anchor);
std::vector<std::int64_t> focusCropPhotoWindowOrder(std::int64_t count, std::int64_t anchor);

}  // namespace ImportRailGeometry

}  // namespace kelvora
