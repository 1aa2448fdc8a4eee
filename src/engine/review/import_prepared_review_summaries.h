#pragma once
// The review list's burst summaries as a scan prepares them: the photos in
// scan order split into bursts at a 2.0 s gap (order kept), one summary per
// burst, then the gallery's capture-date order of bursts, not reversed. Pure.

#include <memory>
#include <span>
#include <vector>

#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"

namespace kelvora::ImportScannerStatics {

std::vector<ImportBurstSummary> preparedReviewBurstSummaries(const std::vector<ImportMediaItem>& items,
                                                             const ImportAIAnalysesByID& analysesByID);

// The same over shared photos (a scan's list entries, none null): the
// summaries hold these entries, no photo is copied. A name
// of its own, so a braced list still picks the vector form.
std::vector<ImportBurstSummary> preparedReviewBurstSummariesOfShared(std::span<const std::shared_ptr<const ImportMediaItem>> items,
                                                             const ImportAIAnalysesByID& analysesByID);

}  // namespace kelvora::ImportScannerStatics
