#pragma once
// The Review & Export smoke test's AI hydration and keeper choice. The
// hydration analyses a sample of the scanned photos one at a time with the
// one per-photo analysis step the analysis runs use (identity, reuse of a
// current stored analysis, fresh analysis, binding check, save), in its own
// analysis store on the probe environment's database. The keeper choice
// takes the best-scored analysed photos, or the first scanned photos when
// none was scored.
//
// Blocking; runs on the calling thread (a worker, never the main one).

#include <cstdint>
#include <expected>
#include <functional>
#include <set>
#include <string_view>
#include <vector>

#include "cli/import_ai_probe.h"
#include "cli/review_export_smoke/import_review_export_smoke_report.h"
#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/core/import_media_item.h"

namespace kelvora::ImportReviewExportSmoke {

using Progress = std::function<void(std::string_view)>;

// Skip min(max(offset, 0), n) photos in scan order, then take at most
// max(aiLimit, 0) of the rest.
std::vector<ImportMediaItem> sample(const std::vector<ImportMediaItem>& items, std::int64_t offset,
                                    std::int64_t aiLimit);

// The analyses of the sampled photos by photo id. With a pack: "ai cached
// i/n NAME" for a reused analysis, "ai analyzed i/n NAME STATUS" for a fresh
// one; fresh analyses of verified photos are saved (also with `forceAI`,
// which only turns the reuse off). A photo verified before its analysis and
// no longer after it ends the hydration with `identityChanged` (earlier
// saves stay). Without a pack no progress line, no identity or store work:
// each photo gets an analysis with a pack the services find by then, else
// the unavailable-pack record. An empty sample returns at once.
std::expected<ImportAIAnalysesByID, ImportReviewExportSmokeError> smokeAnalyses(
    const std::vector<ImportMediaItem>& items, std::int64_t offset, std::int64_t aiLimit, bool forceAI,
    const Progress& progress, const ImportAIProbe::RunServices& services);

// The first max(1, count) photos of the pool: analysed photos with a pick
// score (else a technical score), higher first, ties by capture date then
// name, then scan order; every scanned photo in scan order when none has a
// score. Photo ids (URLs).
std::set<std::filesystem::path> selectedKeeperIDs(const std::vector<ImportMediaItem>& items,
                                                  const ImportAIAnalysesByID& analysesByID, std::int64_t count);

}  // namespace kelvora::ImportReviewExportSmoke
