#pragma once
// Scores and selections within bursts: the burst photo score (a photo's
// standing within its own burst, from a complete analysis), the global score
// (pick score, else technical score, whatever the analysis status), the
// burst-score order, the best shots of bursts with their two list orders,
// and the photo filters inside a burst. Pure functions; any thread.

#include <optional>
#include <set>
#include <vector>

#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "engine/core/shared_enumerations.h"

namespace kelvora::ImportGallerySorter {

std::optional<double> burstPhotoScore(const ImportMediaItem& item, const ImportAIAnalysesByID& analysesByID);
// None without an analysis or without either score.
std::optional<double> globalScore(const ImportMediaItem& item, const ImportAIAnalysesByID& analysesByID);

// The burst's ranked photos in burst-score order (higher score first, then
// capture order); unchanged when no photo has a score.
std::vector<ImportMediaItem> burstScoreOrderedItems(const ImportBurstSummary& burst,
                                                    const ImportAIAnalysesByID& analysesByID);
// The first photos of one burst's burst-score order under `limit`, as
// candidates in that order (ranked 1, 2, ...), not yet sorted.
std::vector<ImportBestShotCandidate> bestShotCandidatesOfBurst(const ImportBurstSummary& burst,
                                                               ImportBestShotsLimit limit,
                                                               const ImportAIAnalysesByID& analysesByID);
// Candidates of bursts, concatenated in burst order, in the stable order
// `sortOrder` selects (never reversed).
std::vector<ImportBestShotCandidate> sortedBestShotCandidates(std::vector<ImportBestShotCandidate> candidates,
                                                              ImportBestShotsSortOrder sortOrder);
// The first photos of each burst's burst-score order under `limit`, as
// candidates across all bursts. `isReversed` reverses the sorted list.
std::vector<ImportBestShotCandidate> bestShotCandidates(const std::vector<ImportBurstSummary>& bursts,
                                                        ImportBestShotsLimit limit, ImportBestShotsSortOrder sortOrder,
                                                        bool isReversed, const ImportAIAnalysesByID& analysesByID);
// The ranked photos any of the filters selects, in ranked order; all of them without filters.
std::vector<ImportMediaItem> filteredBurstPhotoItems(const ImportBurstSummary& burst,
                                                     const std::set<ImportBurstPhotoFilter>& filters,
                                                     const ImportAIAnalysesByID& analysesByID);

}  // namespace kelvora::ImportGallerySorter
