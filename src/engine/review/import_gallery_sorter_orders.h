#pragma once
// The gallery's list orders: photos in the four photo orders, a burst's
// photos (where the AI order ranks by standing within the burst) and bursts in
// the six burst orders. Every sort is stable; reversal turns the whole sorted
// list around. Keys are computed once per element. Pure functions; any thread.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "engine/core/shared_enumerations.h"

namespace kelvora {

// The sort menu's text of a photo order ("Capture Time", "Filename", "Star Rating", "QV Score").
std::string_view displayTitle(ImportPhotoSortOrder order);

namespace ImportGallerySorter {

// Capture order: dated photos first, earlier first; then file-name order of the file names.
bool compareCaptureThenFilename(const ImportMediaItem& a, const ImportMediaItem& b);

std::vector<ImportMediaItem> sortedItems(const std::vector<ImportMediaItem>& items, ImportPhotoSortOrder order,
                                         bool isReversed, const ImportAIAnalysesByID& analysesByID);
// The same over photos held elsewhere (each pointer names one photo).
std::vector<ImportMediaItem> sortedItemsOf(std::span<const ImportMediaItem* const> items, ImportPhotoSortOrder order,
                                           bool isReversed, const ImportAIAnalysesByID& analysesByID);
std::vector<ImportMediaItem> sortedBurstPhotoItems(const std::vector<ImportMediaItem>& items,
                                                   ImportPhotoSortOrder order, bool isReversed,
                                                   const ImportAIAnalysesByID& analysesByID);
// The same over a burst summary's shared photos (a name of its own, so a braced list still picks the vector form).
std::vector<ImportMediaItem> sortedBurstPhotoItemsOfShared(const ImportSharedItems& items, ImportPhotoSortOrder order,
                                                           bool isReversed, const ImportAIAnalysesByID& analysesByID);
std::vector<ImportBurstSummary> sortedBursts(const std::vector<ImportBurstSummary>& bursts, ImportBurstSortOrder order,
                                             bool isReversed, const ImportAIAnalysesByID& analysesByID);
// The positions in `bursts` of the sorted list `sortedBursts` gives (so a
// caller can reorder its own list without copying the bursts).
std::vector<std::uint32_t> sortedBurstOrder(const std::vector<ImportBurstSummary>& bursts, ImportBurstSortOrder order,
                                            bool isReversed, const ImportAIAnalysesByID& analysesByID);

}  // namespace ImportGallerySorter

}  // namespace kelvora
