#pragma once
// ImportBurstSummary: one burst (or single photo) as every review list shows
// it: its photos in burst order and best-first (the burst ranking's order,
// then the photos it left out by score), the representative photo, the
// counts, and the top photo's score, suggestion, pick score, lead and winner
// confidence. ImportBurstSummarizer builds them from a photo list and the
// analysis map; ImportAIRankingScorecard condenses them into the workspace's
// counters. All pure values and functions; any thread.
//
// A summary holds its photos as shared entries (ImportSharedItems): built
// over the scanner's list it points at that list's own records, so it costs
// pointers, not copies. Writers that bring in a changed record replace the
// entry; equality compares the photos' values.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/date.h"
#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/core/import_media_item.h"
#include "engine/core/import_shared_items.h"
#include "engine/core/shared_enumerations.h"

namespace kelvora {

// Where a photo's RAW thumbnail stands.
enum class ImportRawPreviewStatus { notRequested, loading, ready, failed };

struct ImportBurstSummary {
    using Resolver = std::function<ImportMediaItem(const ImportMediaItem&)>;

    std::string id;
    std::int64_t index = 0;
    ImportSharedItems items;
    ImportSharedItem representativeItem;
    ImportSharedItems rankedItems;
    std::int64_t analyzedCount = 0;
    std::optional<double> topScore;
    std::optional<ImportAISuggestionStatus> topSuggestion;
    std::optional<double> topPickScore;
    std::optional<double> topWinnerMargin;
    std::optional<double> topWinnerConfidence;
    std::int64_t strongCandidateCount = 0;
    std::int64_t keeperCandidateCount = 0;
    std::int64_t pickedCount = 0;
    std::int64_t rejectedCount = 0;

    bool operator==(const ImportBurstSummary&) const = default;

    // "Burst N" for two or more photos, "Photo N" for one.
    std::string title() const;
    bool hasClearAIBest() const;
    // The first photo with a prepared preview: the representative, else in
    // ranked order, else in burst order; else the representative.
    ImportMediaItem thumbnailCoverItem(const Resolver& resolving) const;
    // At most 6 distinct photos: the representative, the first 6 ranked, the first 6 in burst order.
    std::vector<ImportMediaItem> thumbnailPreviewRequestItems(const Resolver& resolving) const;
    std::vector<ImportMediaItem> thumbnailPreviewRequestItems() const;
    // None when the cover has a preview; the request list after a failure; else the cover.
    std::vector<ImportMediaItem> thumbnailPreviewRequestItems(ImportRawPreviewStatus coverStatus,
                                                              const Resolver& resolving) const;
    // The photos that still need analysis for `modelVersion` at `now`.
    std::vector<ImportMediaItem> pendingAnalysisItems(const ImportAIAnalysesByID& analysesByID,
                                                      const std::string& modelVersion, bool force,
                                                      Date now = Date::now()) const;
    // The first two ranked photos once two are analysed.
    std::vector<ImportMediaItem> topCompareItems() const;
};

namespace ImportBurstSummarizer {

std::vector<ImportBurstSummary> summaries(const std::vector<ImportMediaItem>& items,
                                          const ImportAIAnalysesByID& analysesByID, double maxGap,
                                          bool itemsAreSortedForBurstGrouping);
// The same over shared photos: the summaries hold the entries of `items`. A
// name of its own, so a braced list still picks the vector form.
std::vector<ImportBurstSummary> summariesOfShared(const ImportSharedItems& items,
                                                  const ImportAIAnalysesByID& analysesByID, double maxGap,
                                                  bool itemsAreSortedForBurstGrouping);
std::optional<ImportBurstSummary> summary(std::int64_t index, const std::vector<ImportMediaItem>& items,
                                          const ImportAIAnalysesByID& analysesByID);
// The same, taking the burst's photos over.
std::optional<ImportBurstSummary> summary(std::int64_t index, std::vector<ImportMediaItem>&& items,
                                          const ImportAIAnalysesByID& analysesByID);
// The same over shared photos: the summary holds these entries (its items,
// ranked items and representative), no copies.
std::optional<ImportBurstSummary> summary(std::int64_t index, ImportSharedItems items,
                                          const ImportAIAnalysesByID& analysesByID);

}  // namespace ImportBurstSummarizer

struct ImportAIRankingScorecard {
    std::int64_t totalBursts = 0;
    std::int64_t largeBurstCount = 0;
    std::int64_t largestBurstSize = 0;
    std::int64_t aiCompleteBursts = 0;
    std::int64_t aiPartialBursts = 0;
    std::int64_t aiNotAnalyzedBursts = 0;
    std::int64_t analyzedPhotoCount = 0;
    std::int64_t totalPhotoCount = 0;
    std::int64_t top5SuggestedPhotoCount = 0;
    std::int64_t reviewedBursts = 0;
    std::int64_t top1Hits = 0;
    std::int64_t top3Hits = 0;
    std::int64_t top5Hits = 0;
    std::int64_t reviewedPhotoCount = 0;
    std::int64_t top5ReviewPhotoCount = 0;

    bool operator==(const ImportAIRankingScorecard&) const = default;

    static ImportAIRankingScorecard make(const std::vector<ImportBurstSummary>& summaries);
    // The scorecard of one burst alone; `make` joins these in list order.
    static ImportAIRankingScorecard ofBurst(const ImportBurstSummary& summary);
    // Adds `other`'s counts to these and keeps the larger largestBurstSize.
    void join(const ImportAIRankingScorecard& other);
    // "--" without photos, else "Review N of M first".
    std::string customerReviewLoadTitle() const;
};

}  // namespace kelvora
