/*
 * Computes where the burst and photo rails warm previews and builds the strings that tell the
 * warm-up tasks whether their work changed. The window functions return half-open ranges or
 * position lists around an anchor that is first clamped into the rail. The task-ID and window-key
 * builders collect one signature per position inside such a window and pass them to
 * railPrefetchKey with the rail length and an anchor that becomes 0 once the window spans the
 * whole rail. The focus-crop helpers build a distance-ordered position list and a key that joins
 * size fields with per-photo signatures. Nothing here keeps state between calls.
 */
#include "workspace/bursts/rail_warmup_keys.h"

#include <algorithm>

#include "engine/analysis/import_ai_part_pair.h"
#include "engine/core/enum_strings.h"
#include "engine/review/import_eye_check_full_crop_renderer.h"
#include "engine/review/import_workspace_list_orders.h"

namespace kelvora::ImportRailGeometry {
namespace {

// Worked example: n = 100, anchor 5, before 10, after 28 clamps nothing and gives [max(-5, 0),
// min(34, 100)) = [0, 34). An anchor of 150 clamps to 99 and gives [89, 100).
ImportRailRange windowAround(std::int64_t n, std::int64_t anchorIndex, std::int64_t before, std::int64_t after) {
    // std::clamp needs lo <= hi, so an empty rail (n = 0, hi = -1) has to return the empty range
    // before the clamp.
    if (n < 1) return {};
    const auto anchor = std::clamp<std::int64_t>(anchorIndex, 0, n - 1);
    return {std::max<std::int64_t>(anchor - before, 0), std::min<std::int64_t>(anchor + after + 1, n)};
}

// Callers use this to send 0 in place of the anchor, so a moving anchor on a rail whose window
// already covers every position leaves the key unchanged.
bool isWhole(ImportRailRange range, std::int64_t n) { return range.lower == 0 && range.upper == n; }

// Takes the same span as windowAround, but as a list of positions reordered around the clamped
// anchor. For count 20, anchor 1, before 3, after 5, the loop collects 0 through 6 before sorting.
std::vector<std::int64_t> orderedWindow(std::int64_t count, std::int64_t anchor, std::int64_t before,
                                        std::int64_t after) {
    if (count < 1) return {};
    const auto clamped = std::clamp<std::int64_t>(anchor, 0, count - 1);
    std::vector<std::int64_t> positions;
    for (auto p = std::max<std::int64_t>(clamped - before, 0); p < std::min<std::int64_t>(clamped + after + 1, count); ++p)
        positions.push_back(p);
    // The list is sorted relative to the clamped anchor, not the raw one, so an out-of-range
    // anchor orders from the rail's last position.
    return ImportWorkspaceListOrders::sortedByDistance(std::move(positions), clamped);
}

}  // namespace

std::int64_t railThumbnailPixelSize(bool eyeWork) { return eyeWork ? 900 : 360; }

ImportRailRange primaryRailPrefetchRange(std::int64_t n, std::int64_t anchorIndex, bool allowsFullRange, bool eyeWork) {
    if (n < 1) return {};
    // The whole-rail case is taken only when the caller allows it; every caller in this code
    // passes false for the task IDs. With eye work, 64 items gives {0, 64} and 65 items falls
    // through to the window.
    if (allowsFullRange && n <= (eyeWork ? 64 : 120)) return {0, n};
    // Example without eye work: n = 200, anchor 50 gives [40, 79).
    return eyeWork ? windowAround(n, anchorIndex, 6, 12) : windowAround(n, anchorIndex, 10, 28);
}

ImportRailRange primaryKeyboardRailPrefetchRange(std::int64_t n, std::int64_t anchorIndex, bool eyeWork) {
    // No n < 1 check is needed here because windowAround already returns the empty range for it.
    return eyeWork ? windowAround(n, anchorIndex, 2, 4) : windowAround(n, anchorIndex, 4, 10);
}

std::size_t photoRailRequestBatchSize(bool eyeWork) { return eyeWork ? 2 : 4; }
std::size_t railWarmupBatchSize(bool eyeWork) { return eyeWork ? 4 : 6; }

std::string burstRailSignature(const ImportBurstSummary& burst, const ImportBurstSummary::Resolver& resolving) {
    // The cover is resolved through the caller's resolver, so the signature changes when a
    // different photo becomes the burst's cover, even if the burst id stays the same.
    return burst.id + "|" + burst.thumbnailCoverItem(resolving).id.native();
}

std::vector<ImportMediaItem> burstRailRequestItems(const ImportBurstSummary& burst, ImportRawPreviewStatus coverStatus,
                                                   const ImportBurstSummary::Resolver& resolving) {
    // The cover goes first so its request is issued before the fallback candidates. The candidates
    // are appended with move iterators instead of being copied.
    std::vector<ImportMediaItem> items{burst.thumbnailCoverItem(resolving)};
    auto more = burst.thumbnailPreviewRequestItems(coverStatus, resolving);
    items.insert(items.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return items;
}

std::int64_t burstRailAnchorPosition(const std::vector<ImportBurstSummary>& bursts,
                                     const std::optional<std::string>& openedBurstID) {
    // An unset or unknown id anchors the rail at its first burst rather than failing.
    if (!openedBurstID) return 0;
    for (std::size_t i = 0; i < bursts.size(); ++i)
        if (bursts[i].id == *openedBurstID) return static_cast<std::int64_t>(i);
    return 0;
}

std::int64_t railPosition(const std::vector<ImportMediaItem>& items, const std::optional<std::filesystem::path>& id) {
    if (!id) return 0;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].id == *id) return static_cast<std::int64_t>(i);
    return 0;
}

std::string primaryBurstRailPrefetchTaskID(const std::vector<ImportBurstSummary>& bursts, std::int64_t anchorPosition,
                                           const ImportBurstSummary::Resolver& resolving, bool eyeWork) {
    const auto n = static_cast<std::int64_t>(bursts.size());
    // An empty list gets a fixed identity, so emptiness is compared as a plain string and
    // railPrefetchKey never sees zero positions.
    if (n == 0) return "primary_burst_rail|empty";
    const auto a = railPrefetchAnchorIndex(anchorPosition, eyeWork);
    // allowsFullRange is false, so even a short list is keyed by its window around the anchor
    // bucket.
    const auto window = primaryRailPrefetchRange(n, a, false, eyeWork);
    std::vector<std::string> signatures;
    signatures.reserve(static_cast<std::size_t>(window.size()));
    for (auto i = window.lower; i < window.upper; ++i)
        signatures.push_back(burstRailSignature(bursts[static_cast<std::size_t>(i)], resolving));
    // The anchor bucket is replaced by 0 when the window already covers every burst.
    return railPrefetchKey("primary_burst_rail_task", n, isWhole(window, n) ? 0 : a, signatures, eyeWork);
}

std::string primaryBurstRailWindowKey(std::int64_t burstCount, ImportRailRange window, std::int64_t anchorIndex,
                                      const std::vector<std::string>& signatures, bool eyeWork) {
    if (burstCount == 0) return "primary_burst_rail|empty";
    return railPrefetchKey("primary_burst_rail", burstCount, isWhole(window, burstCount) ? 0 : anchorIndex, signatures,
                           eyeWork);
}

std::string primaryPhotoRailPrefetchTaskID(const std::vector<ImportMediaItem>& items, std::int64_t currentPosition,
                                           bool eyeWork) {
    const auto n = static_cast<std::int64_t>(items.size());
    if (n == 0) return "primary_photo_rail|empty";
    const auto a = railPrefetchAnchorIndex(currentPosition, eyeWork);
    const auto window = primaryRailPrefetchRange(n, a, false, eyeWork);
    std::vector<std::string> signatures;
    signatures.reserve(static_cast<std::size_t>(window.size()));
    // Only photo ids go into the task ID. A preview file arriving later does not change it,
    // whereas primaryPhotoRailWindowKey below does include the preview path.
    for (auto i = window.lower; i < window.upper; ++i) signatures.push_back(items[static_cast<std::size_t>(i)].id.native());
    return railPrefetchKey("primary_photo_rail_task", n, isWhole(window, n) ? 0 : a, signatures, eyeWork);
}

std::string primaryPhotoRailWindowKey(std::int64_t railCount, ImportRailRange window, std::int64_t anchorIndex,
                                      const std::vector<ImportMediaItem>& windowItems, bool eyeWork) {
    std::vector<std::string> signatures;
    signatures.reserve(windowItems.size());
    for (const auto& item : windowItems)
        signatures.push_back(item.id.native() + "|" + (item.previewURL ? item.previewURL->native() : "missing"));
    return railPrefetchKey("primary_photo_rail", railCount, isWhole(window, railCount) ? 0 : anchorIndex, signatures,
                           eyeWork);
}

std::string primaryNeighborPhotoRailPrefetchKey(const std::vector<ImportNeighbourRail>& neighbours, bool eyeWork) {
    std::string parts;
    for (std::size_t i = 0; i < neighbours.size(); ++i) {
        // Neighbours are separated by ";" and window ids by ",", so the same ids split differently
        // across neighbours give different keys.
        if (i > 0) parts += ";";
        parts += neighbours[i].burstID + "|" + std::to_string(neighbours[i].railCount) + "|";
        for (std::size_t j = 0; j < neighbours[i].windowIDs.size(); ++j) {
            if (j > 0) parts += ",";
            parts += neighbours[i].windowIDs[j].native();
        }
    }
    // Putting the pixel size in the key makes a switch to or from eye work change the key, even
    // with the same neighbours.
    return "neighbor_photo_rail_task|" + std::to_string(railThumbnailPixelSize(eyeWork)) + "|" + parts;
}

std::string primaryNeighborPhotoRailPrefetchTaskID(bool burstOpen, const std::vector<ImportNeighbourRail>& neighbours,
                                                   bool eyeWork) {
    if (!burstOpen) return "neighbor_photo_rail|empty";
    return "neighbor_photo_rail_task|" + primaryNeighborPhotoRailPrefetchKey(neighbours, eyeWork);
}

std::string railFocusCropPrefetchSignature(const ImportMediaItem& item, const ImportAIAnalysis* analysis) {
    // "pending" is replaced once an analysis exists, so the signature changes when the analysis
    // arrives.
    if (!analysis) return item.id.native() + "|pending";
    // Only the first review pair's id is used. Extra pairs after the first do not change the
    // signature.
    const auto pairs = reviewPairs(*analysis);
    return item.id.native() + "#" + std::string(toString(analysis->status)) + "#" + analysis->modelVersion + "#" +
           (pairs.empty() ? std::string("no-pair") : pairs.front().id);
}

std::string focusCropSizeField(ImportPixelSize size) {
    const auto normalized = ImportEyeCheckFullCropRenderer::normalizedTargetSize({size.width, size.height});
    // "0x0" stands in for a size the renderer does not normalize, keeping the field present in the
    // key.
    if (!normalized) return "0x0";
    return std::to_string(static_cast<std::int64_t>(normalized->width)) + "x" +
           std::to_string(static_cast<std::int64_t>(normalized->height));
}

std::string primaryRailFocusCropPrefetchTaskID(bool isScanning, std::int64_t analysesRevision,
                                               ImportPixelSize burstRailSize,
                                               const std::vector<std::string>& burstSignatures,
                                               ImportPixelSize photoRailSize,
                                               const std::vector<std::string>& photoSignatures) {
    // Signatures are joined with ","; the fields of the task ID itself are separated by "|".
    const auto joined = [](const std::vector<std::string>& parts) {
        std::string out;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) out += ",";
            out += parts[i];
        }
        return out;
    };
    return std::string("primary_rail_focus_crop|") + (isScanning ? "true" : "false") + "|" +
           std::to_string(analysesRevision) + "|" + focusCropSizeField(burstRailSize) + "|" + joined(burstSignatures) +
           "|" + focusCropSizeField(photoRailSize) + "|" + joined(photoSignatures);
}

std::vector<std::int64_t> focusCropBurstWindowOrder(std::int64_t count, std::int64_t anchor) {
    // The focus-crop identity in review_rail_warmup.cpp builds burst signatures over the same span
    // (clamped anchor − 3 to + 5). Changing one span without the other lets the key drift from the
    // work it describes.
    return orderedWindow(count, anchor, 3, 5);
}

std::vector<std::int64_t> focusCropPhotoWindowOrder(std::int64_t count, std::int64_t anchor) {
    // This must match the photo span of the focus-crop identity in review_rail_warmup.cpp (anchor
    // − 2 to + 10).
    return orderedWindow(count, anchor, 2, 10);
}

}  // namespace kelvora::ImportRailGeometry
