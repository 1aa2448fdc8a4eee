/*
 * Derives the two per-photo scores the gallery ranks by and builds burst-based lists from them.
 * Each photo's analysis is found by id. burstPhotoScore measures a photo's standing within its
 * burst from a complete analysis; globalScore gives a pick or technical score from any analysis.
 * Burst-score order (higher sort key first, capture-then-filename ties) drives a burst's ordered
 * photos, its best shots and its photo filters. bestShotCandidates gathers every burst's best
 * shots and re-sorts them by global score or by burst. ScoredPhoto points into a burst's
 * rankedItems only within one call; each result copies the photos out.
 */
#include "engine/review/import_gallery_sorter_scores.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <unordered_set>

#include "base/count_text.h"
#include "base/name_order.h"
#include "base/number_format.h"
#include "base/score_order.h"
#include "base/stable_merge_sort.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/review/import_gallery_sorter_orders.h"

namespace kelvora::ImportGallerySorter {
namespace {

const ImportAIAnalysis* analysisFor(const ImportMediaItem& item, const ImportAIAnalysesByID& analysesByID) {
    const auto found = analysesByID.find(item.id);
    // Null when the id has no entry; callers treat that as no analysis.
    return found == analysesByID.end() ? nullptr : found->second.get();
}

}  // namespace

std::optional<double> burstPhotoScore(const ImportMediaItem& item, const ImportAIAnalysesByID& analysesByID) {
    const auto* analysis = analysisFor(item, analysesByID);
    // Only a complete analysis counts here, unlike globalScore, which accepts any status.
    if (!analysis || analysis->status != ImportAIAnalysisStatus::complete) return std::nullopt;
    // Fallback chain: the burst-relative score, then a score derived from the technical rank, then
    // the technical score, then the raw burst pick score.
    if (analysis->burstRelativeScore) return analysis->burstRelativeScore;
    if (analysis->technicalRankInBurst && analysis->burstSize && *analysis->burstSize >= 2) {
        const std::int64_t n = *analysis->burstSize;
        const std::int64_t r = std::clamp<std::int64_t>(*analysis->technicalRankInBurst, 1, n);
        // Rank 1 maps to 100 and the last rank to 0: in a burst of 5, rank 3 gives (5 - 3) * 100 /
        // 4 = 50. Ranks outside 1 to n are clamped. The size of at least 2 keeps n - 1 from being
        // zero.
        return static_cast<double>(n - r) * 100.0 / static_cast<double>(n - 1);
    }
    if (analysis->scores.technicalScore) return analysis->scores.technicalScore;
    return analysis->burstPickScore;
}

std::optional<double> globalScore(const ImportMediaItem& item, const ImportAIAnalysesByID& analysesByID) {
    const auto* analysis = analysisFor(item, analysesByID);
    if (!analysis) return std::nullopt;
    // A pick score wins only when it rounds to a positive whole number. 0.3 rounds to 0 and falls
    // through to the technical score; without a technical score, the raw 0.3 is still returned
    // below.
    if (analysis->burstPickScore && roundHalfAwayFromZero(*analysis->burstPickScore) > 0) {
        return analysis->burstPickScore;
    }
    if (analysis->scores.technicalScore) return analysis->scores.technicalScore;
    return analysis->burstPickScore;
}

}  // namespace kelvora::ImportGallerySorter

namespace kelvora::ImportGallerySorter {
namespace {

// Burst-score order over precomputed scores (NaN and none as -infinity).
struct ScoredPhoto {
    const ImportMediaItem* item;
    std::optional<double> score;
    // key is the sort value of score, computed once so comparisons do not redo it.
    double key;
};

bool burstScoreBefore(const ScoredPhoto& a, const ScoredPhoto& b) {
    // Higher key first; equal keys fall back to capture-then-filename order.
    if (a.key != b.key) return a.key > b.key;
    return compareCaptureThenFilename(*a.item, *b.item);
}

std::vector<ScoredPhoto> scoredPhotos(const ImportSharedItems& items,
                                      const ImportAIAnalysesByID& analysesByID, bool& hasScores) {
    std::vector<ScoredPhoto> scored;
    scored.reserve(items.size());
    hasScores = false;
    for (const auto& item : items) {
        const auto score = burstPhotoScore(item, analysesByID);
        // Becomes true once any photo has a score, even if the others have none.
        hasScores = hasScores || score.has_value();
        scored.push_back({&item, score, scoreSortValue(score)});
    }
    return scored;
}

std::vector<ScoredPhoto> burstScoreOrder(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID) {
    bool hasScores = false;
    auto scored = scoredPhotos(burst.rankedItems, analysesByID, hasScores);
    // With no score at all the sort is skipped, so the burst's ranked order stands instead of
    // capture order.
    if (hasScores) stableMergeSort(scored, burstScoreBefore);
    return scored;
}

// The first `count` photos of the burst-score order by bounded insertion, so a
// few best shots never sort a whole burst.
std::vector<ScoredPhoto> topBurstScoreItemsForBestShots(const ImportSharedItems& items, std::int64_t count,
                                                        const ImportAIAnalysesByID& analysesByID, bool& hasScores) {
    hasScores = false;
    std::vector<ScoredPhoto> top;
    if (count < 1) return top;
    const auto limit = static_cast<std::size_t>(count);
    top.reserve(limit + 1);
    for (const auto& item : items) {
        const auto score = burstPhotoScore(item, analysesByID);
        hasScores = hasScores || score.has_value();
        const ScoredPhoto photo{&item, score, scoreSortValue(score)};
        std::size_t position = 0;
        while (position < top.size() && !burstScoreBefore(photo, top[position])) ++position;
        // A photo that would land at or past the limit is dropped without touching the list.
        if (position >= limit) continue;
        top.insert(top.begin() + static_cast<std::ptrdiff_t>(position), photo);
        // Example with a limit of 3: top holds keys 90, 80, 70. A photo keyed 85 lands at position
        // 1, giving 90, 85, 80, 70, and the 70 is popped. A tied photo goes after the photos it
        // ties with, unless it is earlier by capture then file name.
        if (top.size() > limit) top.pop_back();
    }
    return top;
}

std::int64_t wantedCount(ImportBestShotsLimit limit, std::int64_t n) {
    switch (limit) {
        case ImportBestShotsLimit::top1: return 1;
        case ImportBestShotsLimit::top3: return 3;
        case ImportBestShotsLimit::top5: return 5;
        case ImportBestShotsLimit::top5Percent: return percentCount(5, n);
        case ImportBestShotsLimit::top10Percent: return percentCount(10, n);
    }
    // A value outside the enumerators wants 0, which gives an empty best-shot list.
    return 0;
}

std::vector<ScoredPhoto> bestShotItems(const ImportBurstSummary& burst, ImportBestShotsLimit limit,
                                       const ImportAIAnalysesByID& analysesByID) {
    const auto n = static_cast<std::int64_t>(burst.rankedItems.size());
    const std::int64_t wanted = wantedCount(limit, n);
    const std::int64_t m = std::min(n, wanted);
    // An empty burst, or a wanted count of 0 or less, gives no best shots.
    if (m <= 0) return {};
    // When the limit covers the whole burst, the full sort is used, which keeps ranked order if
    // nothing is scored.
    if (wanted >= n) return burstScoreOrder(burst, analysesByID);
    // Without any score the insertion keeps input order: the first m ranked photos.
    bool hasScores = false;
    return topBurstScoreItemsForBestShots(burst.rankedItems, m, analysesByID, hasScores);
}

// Swapping the arguments of compareScores reverses its order, so the higher score compares as
// less.
std::weak_ordering compareHigher(std::optional<double> a, std::optional<double> b) { return compareScores(b, a); }

bool sortBestShotCandidatesByBurstScore(const ImportBestShotCandidate& a, const ImportBestShotCandidate& b) {
    if (const auto c = compareHigher(a.burstScore, b.burstScore); c != 0) return c < 0;
    // Ties on burst score go to the better (smaller) rank in the burst, then to capture order.
    if (a.rankInBurst != b.rankInBurst) return a.rankInBurst < b.rankInBurst;
    return compareCaptureThenFilename(a.item, b.item);
}

}  // namespace

std::vector<ImportMediaItem> burstScoreOrderedItems(const ImportBurstSummary& burst,
                                                    const ImportAIAnalysesByID& analysesByID) {
    std::vector<ImportMediaItem> items;
    for (const auto& photo : burstScoreOrder(burst, analysesByID)) items.push_back(*photo.item);
    return items;
}

std::vector<ImportBestShotCandidate> bestShotCandidatesOfBurst(const ImportBurstSummary& burst,
                                                               ImportBestShotsLimit limit,
                                                               const ImportAIAnalysesByID& analysesByID) {
    std::vector<ImportBestShotCandidate> candidates;
    const auto shots = bestShotItems(burst, limit, analysesByID);
    candidates.reserve(shots.size());
    for (std::size_t i = 0; i < shots.size(); ++i) {
        candidates.push_back({.burstID = burst.id,
                              .burstTitle = burst.title(),
                              .burstIndex = burst.index,
                              .burstPhotoCount = static_cast<std::int64_t>(burst.items.size()),
                              .item = *shots[i].item,
                              .rankInBurst = static_cast<std::int64_t>(i) + 1,
                              .burstScore = shots[i].score,
                              .globalScore = globalScore(*shots[i].item, analysesByID)});
    }
    return candidates;
}

std::vector<ImportBestShotCandidate> sortedBestShotCandidates(std::vector<ImportBestShotCandidate> candidates,
                                                              ImportBestShotsSortOrder sortOrder) {
    std::vector<double> globalKeys;
    globalKeys.reserve(candidates.size());
    // The global sort keys are computed once per candidate rather than per comparison.
    for (const auto& candidate : candidates) globalKeys.push_back(scoreSortValue(candidate.globalScore));
    std::vector<std::uint32_t> order(candidates.size());
    std::iota(order.begin(), order.end(), 0U);
    if (sortOrder == ImportBestShotsSortOrder::score) {
        stableMergeSort(order, [&](std::uint32_t x, std::uint32_t y) {
            const auto &a = candidates[x], &b = candidates[y];
            // Score order: higher global key first, then lower burst index, then the within-burst
            // order.
            if (globalKeys[x] != globalKeys[y]) return globalKeys[x] > globalKeys[y];
            if (a.burstIndex != b.burstIndex) return a.burstIndex < b.burstIndex;
            return sortBestShotCandidatesByBurstScore(a, b);
        });
    } else {
        stableMergeSort(order, [&](std::uint32_t x, std::uint32_t y) {
            const auto &a = candidates[x], &b = candidates[y];
            if (a.burstIndex != b.burstIndex) return a.burstIndex < b.burstIndex;
            // Burst order: lower burst index first. Bursts with the same index are told apart by
            // id in name order, and each burst's candidates then follow the within-burst order.
            if (a.burstID != b.burstID) return nameLess(a.burstID, b.burstID);
            return sortBestShotCandidatesByBurstScore(a, b);
        });
    }
    std::vector<ImportBestShotCandidate> sorted;
    sorted.reserve(candidates.size());
    // candidates is owned here by value, so each entry is moved out once.
    for (const auto i : order) sorted.push_back(std::move(candidates[i]));
    return sorted;
}

std::vector<ImportBestShotCandidate> bestShotCandidates(const std::vector<ImportBurstSummary>& bursts,
                                                        ImportBestShotsLimit limit, ImportBestShotsSortOrder sortOrder,
                                                        bool isReversed, const ImportAIAnalysesByID& analysesByID) {
    std::vector<ImportBestShotCandidate> candidates;
    for (const auto& burst : bursts) {
        auto shots = bestShotCandidatesOfBurst(burst, limit, analysesByID);
        candidates.insert(candidates.end(), std::make_move_iterator(shots.begin()), std::make_move_iterator(shots.end()));
    }
    auto sorted = sortedBestShotCandidates(std::move(candidates), sortOrder);
    if (isReversed) std::reverse(sorted.begin(), sorted.end());
    return sorted;
}

std::vector<ImportMediaItem> filteredBurstPhotoItems(const ImportBurstSummary& burst,
                                                     const std::set<ImportBurstPhotoFilter>& filters,
                                                     const ImportAIAnalysesByID& analysesByID) {
    // No filters means no filtering: every ranked photo, in ranked order.
    if (filters.empty()) return burst.rankedItems.toVector();
    if (burst.rankedItems.empty()) return {};
    const auto n = static_cast<std::int64_t>(burst.rankedItems.size());
    const auto ordered = burstScoreOrder(burst, analysesByID);

    // The average of the finite burst photo scores, in ranked order.
    double sum = 0;
    std::int64_t count = 0;
    for (const auto& item : burst.rankedItems) {
        const auto score = burstPhotoScore(item, analysesByID);
        if (score && std::isfinite(*score)) {
            sum += *score;
            ++count;
        }
    }
    const bool hasAverage = count > 0;
    // Example: scores 80 and 60 plus one unscored photo give an average of 70. The 80 is above,
    // the 60 below, and the unscored photo is neither.
    const double average = hasAverage ? sum / static_cast<double>(count) : 0;

    std::unordered_set<const ImportMediaItem*> selected;
    // takeFirst caps k at the burst size, so top 5 of a 3-photo burst takes all 3.
    auto takeFirst = [&](std::int64_t k) {
        for (std::int64_t i = 0; i < std::min(k, n); ++i) selected.insert(ordered[static_cast<std::size_t>(i)].item);
    };
    // Filters combine as a union: a photo picked by any filter is kept once, since the set ignores
    // repeats.
    for (const auto filter : filters) {
        switch (filter) {
            case ImportBurstPhotoFilter::top1: takeFirst(1); break;
            case ImportBurstPhotoFilter::top3: takeFirst(3); break;
            case ImportBurstPhotoFilter::top5: takeFirst(5); break;
            case ImportBurstPhotoFilter::top5Percent: takeFirst(percentCount(5, n)); break;
            case ImportBurstPhotoFilter::top10Percent: takeFirst(percentCount(10, n)); break;
            case ImportBurstPhotoFilter::worstPhotos:
                // Worst photos are the last percentCount(25, n) of the burst-score order, with the
                // start index kept at 0 or more.
                for (std::int64_t i = std::max<std::int64_t>(0, n - percentCount(25, n)); i < n; ++i) {
                    selected.insert(ordered[static_cast<std::size_t>(i)].item);
                }
                break;
            case ImportBurstPhotoFilter::aboveAverage:
            case ImportBurstPhotoFilter::belowAverage:
                // Without any finite score, neither average filter picks anything.
                if (!hasAverage) break;
                for (const auto& photo : ordered) {
                    if (!photo.score) continue;
                    // A score equal to the average is neither above nor below.
                    const bool above = *photo.score > average;
                    const bool below = *photo.score < average;
                    if (filter == ImportBurstPhotoFilter::aboveAverage ? above : below) selected.insert(photo.item);
                }
                break;
        }
    }
    std::vector<ImportMediaItem> result;
    for (const auto& item : burst.rankedItems) {
        // The result keeps ranked order, not score order. Matching by address works because
        // ordered points into rankedItems itself.
        if (selected.contains(&item)) result.push_back(item);
    }
    return result;
}

}  // namespace kelvora::ImportGallerySorter
