/*
 * Builds a summary for each burst from its photos and the analysis map. It orders the photos
 * best-first with per-photo RankKeys and `summaryOrderBefore`. It then counts picks, rejects,
 * completed analyses and suggestions, and derives the top photo's suggestion, pick score, lead and
 * winner confidence. The thumbnail helpers pass each chosen photo through a resolver from the
 * caller. `pendingAnalysisItems` decides from model version, status and expiry which photos need
 * analysing again. Scorecards are made one burst at a time and added together with `join`.
 */
#include "engine/analysis/import_burst_summary.h"

#include <algorithm>
#include <set>

#include "base/name_order.h"
#include "base/stable_merge_sort.h"
#include "engine/analysis/import_ai_analyzer.h"
#include "engine/analysis/import_ai_ranker.h"
#include "engine/analysis/import_capture_order.h"

namespace kelvora {

namespace {

double clamp(double value, double low, double high) { return std::min(std::max(value, low), high); }

// Returns null when the photo has no analysis; callers then treat it as unranked, unscored and not
// analysed.
const ImportAIAnalysis* analysisOf(const ImportMediaItem& item, const ImportAIAnalysesByID& analysesByID) {
    auto found = analysesByID.find(item.id);
    return found == analysesByID.end() ? nullptr : found->second.get();
}

// What the summary order compares, taken once per photo.
struct RankKey {
    // The burst ranking's place of the photo, when it ranked it.
    std::optional<std::int64_t> rank;
    std::optional<double> score;
    ImportCaptureOrderKey capture;
};

// The ranking's order first: it compares the frames of a burst on the
// evidence they share, which their scores alone do not (a photo whose eye
// was not found may be the sharper one), so the summary's first photo is the
// ranking's first. Photos the ranking left out follow, by score.
bool summaryOrderBefore(const RankKey& a, const RankKey& b) {
    if (a.rank && b.rank && *a.rank != *b.rank) return *a.rank < *b.rank;
    if (a.rank.has_value() != b.rank.has_value()) return a.rank.has_value();
    // Between unranked photos, scores 71 and 64 put 71 first; two at 71 fall back to capture
    // order. Scored photos come before unscored ones.
    if (a.score && b.score) {
        if (*a.score != *b.score) return *a.score > *b.score;
        return captureOrderBefore(a.capture, b.capture);
    }
    if (a.score.has_value() != b.score.has_value()) return a.score.has_value();
    return captureOrderBefore(a.capture, b.capture);
}

// The two upper bands are only for eligible analyses. An ineligible photo scoring 90 gets
// lowConfidence. An eligible one gets keeperCandidate at 60 and strongCandidate at 78. Any photo
// below 35 is notSuggested.
ImportAISuggestionStatus topSuggestionFor(const ImportAIAnalysis& analysis, double x) {
    const bool eligible = analysis.status == ImportAIAnalysisStatus::complete && !analysis.hasUnsafeFallback() &&
                          !ImportAIAnalyzer::isLikelyNonBird(analysis.birdClassification) &&
                          ImportAIAnalyzer::isReliableAIBest(analysis.scores);
    if (eligible) {
        if (x >= 78) return ImportAISuggestionStatus::strongCandidate;
        if (x >= 58) return ImportAISuggestionStatus::keeperCandidate;
    }
    return x >= 35 ? ImportAISuggestionStatus::lowConfidence : ImportAISuggestionStatus::notSuggested;
}

// The resolver used by the argument-free `thumbnailPreviewRequestItems`: each photo is returned
// unchanged.
ImportMediaItem identity(const ImportMediaItem& item) { return item; }

}  // namespace

std::string ImportBurstSummary::title() const {
    // `index` counts from 0, so index 0 gives "Burst 1" or "Photo 1".
    return (items.size() >= 2 ? "Burst " : "Photo ") + std::to_string(index + 1);
}

bool ImportBurstSummary::hasClearAIBest() const {
    // An absent winner confidence or pick score does not block this, but an absent top score does.
    // Every photo must have a complete analysis.
    return items.size() > 1 && analyzedCount == static_cast<std::int64_t>(items.size()) && topScore &&
           *topScore >= 58 && (!topWinnerConfidence || *topWinnerConfidence >= 45) &&
           (!topPickScore || *topPickScore >= 45) &&
           (topSuggestion == ImportAISuggestionStatus::keeperCandidate ||
            topSuggestion == ImportAISuggestionStatus::strongCandidate);
}

ImportMediaItem ImportBurstSummary::thumbnailCoverItem(const Resolver& resolving) const {
    // The preview test looks at the resolved record, not the stored entry.
    ImportMediaItem representative = resolving(representativeItem);
    if (representative.previewURL) return representative;
    for (const auto* list : {&rankedItems, &items})
        for (const ImportMediaItem& item : *list)
            if (auto resolved = resolving(item); resolved.previewURL) return resolved;
    return representative;
}

std::vector<ImportMediaItem> ImportBurstSummary::thumbnailPreviewRequestItems(const Resolver& resolving) const {
    std::vector<ImportMediaItem> requests;
    // Duplicates are judged by the stored id, so the representative, which is also in both lists,
    // is requested only once.
    std::set<std::filesystem::path> seen;
    auto add = [&](const ImportMediaItem& item) {
        if (seen.insert(item.id).second) requests.push_back(resolving(item));
    };
    add(representativeItem);
    for (std::size_t i = 0; i < std::min<std::size_t>(6, rankedItems.size()); ++i) add(rankedItems[i]);
    for (std::size_t i = 0; i < std::min<std::size_t>(6, items.size()); ++i) add(items[i]);
    // Up to 13 photos can be added; keeping the first six favours the representative, then the
    // best-ranked photos.
    if (requests.size() > 6) requests.resize(6);
    return requests;
}

std::vector<ImportMediaItem> ImportBurstSummary::thumbnailPreviewRequestItems() const {
    return thumbnailPreviewRequestItems(identity);
}

std::vector<ImportMediaItem> ImportBurstSummary::thumbnailPreviewRequestItems(ImportRawPreviewStatus coverStatus,
                                                                              const Resolver& resolving) const {
    ImportMediaItem cover = thumbnailCoverItem(resolving);
    if (cover.previewURL) return {};
    // Only a failed cover widens the request to other photos. For any other status the cover alone
    // is requested.
    if (coverStatus == ImportRawPreviewStatus::failed) return thumbnailPreviewRequestItems(resolving);
    return {cover};
}

std::vector<ImportMediaItem> ImportBurstSummary::pendingAnalysisItems(const ImportAIAnalysesByID& analysesByID,
                                                                      const std::string& modelVersion, bool force,
                                                                      Date now) const {
    std::vector<ImportMediaItem> pending;
    for (const auto& item : items) {
        const ImportAIAnalysis* analysis = analysisOf(item, analysesByID);
        // Being forced, having no analysis, or an analysis from another model version always makes
        // a photo pending; otherwise its status decides.
        bool keep = force || !analysis || analysis->modelVersion != modelVersion;
        if (!keep) {
            switch (analysis->status) {
                case ImportAIAnalysisStatus::complete:
                case ImportAIAnalysisStatus::permanentFailure:
                case ImportAIAnalysisStatus::skippedByPolicy: keep = false; break;
                case ImportAIAnalysisStatus::pending:
                case ImportAIAnalysisStatus::processing: keep = true; break;
                case ImportAIAnalysisStatus::degraded:
                case ImportAIAnalysisStatus::retryableFailure:
                    // A degraded or retryable result waits until `expiresAt`. With expiresAt 1000,
                    // a `now` of 999 keeps it out and 1000 brings it back. With no expiry it is
                    // pending at once.
                    keep = !(analysis->expiresAt && now.secondsSinceReferenceDate <
                                                       analysis->expiresAt->secondsSinceReferenceDate);
                    break;
            }
        }
        if (keep) pending.push_back(item);
    }
    return pending;
}

std::vector<ImportMediaItem> ImportBurstSummary::topCompareItems() const {
    // A one-photo burst, or one with fewer than two completed analyses, has nothing to compare.
    if (analyzedCount < 2 || rankedItems.size() < 2) return {};
    return {rankedItems[0], rankedItems[1]};
}

namespace ImportBurstSummarizer {

std::optional<ImportBurstSummary> summary(std::int64_t index, const std::vector<ImportMediaItem>& items,
                                          const ImportAIAnalysesByID& analysesByID) {
    return summary(index, ImportSharedItems(items), analysesByID);
}

std::optional<ImportBurstSummary> summary(std::int64_t index, std::vector<ImportMediaItem>&& items,
                                          const ImportAIAnalysesByID& analysesByID) {
    return summary(index, ImportSharedItems(std::move(items)), analysesByID);
}

std::optional<ImportBurstSummary> summary(std::int64_t index, ImportSharedItems burstItems,
                                          const ImportAIAnalysesByID& analysesByID) {
    // An empty burst gives no summary; `summariesOfShared` then skips that group's index.
    if (burstItems.empty()) return std::nullopt;
    ImportBurstSummary s;
    s.index = index;
    s.items = std::move(burstItems);
    const auto& items = s.items;
    // The id joins the one-based number to the first photo's `cacheRevisionKey`. A new grouping
    // position or a changed first record therefore gives a new id.
    s.id = "burst-" + std::to_string(index + 1) + "-" + items.front().cacheRevisionKey;

    // Keys are taken once per photo, so the sort does no map lookups.
    std::vector<RankKey> keys;
    keys.reserve(items.size());
    for (const auto& item : items) {
        const ImportAIAnalysis* analysis = analysisOf(item, analysesByID);
        keys.push_back(RankKey{analysis ? analysis->technicalRankInBurst : std::nullopt,
                               analysis ? analysis->scores.technicalScore : std::nullopt, ImportCaptureOrderKey(item)});
    }
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorting positions rather than photos keeps `keys[i]` paired with entry i; the ranked list
    // then takes the entries in the sorted order.
    stableMergeSort(order, [&](std::size_t later, std::size_t earlier) {
        return summaryOrderBefore(keys[later], keys[earlier]);
    });
    s.rankedItems.reserve(order.size());
    for (std::size_t i : order) s.rankedItems.push_back(items.entry(i));
    // `items` is non-empty here, so the first ranked entry exists and becomes the representative.
    s.representativeItem = s.rankedItems.entry(0);

    for (const auto& item : items) {
        if (item.isPicked) ++s.pickedCount;
        if (item.isRejected) ++s.rejectedCount;
        const ImportAIAnalysis* analysis = analysisOf(item, analysesByID);
        if (!analysis) continue;
        // Only complete analyses count as analysed; the suggestion counts take any status.
        if (analysis->status == ImportAIAnalysisStatus::complete) ++s.analyzedCount;
        if (analysis->suggestion == ImportAISuggestionStatus::strongCandidate) ++s.strongCandidateCount;
        if (analysis->suggestion == ImportAISuggestionStatus::keeperCandidate) ++s.keeperCandidateCount;
    }

    const ImportAIAnalysis* top = analysisOf(s.representativeItem, analysesByID);
    s.topScore = top ? top->scores.technicalScore : std::nullopt;
    // With a score, the suggestion is worked out again from it; without one, the stored suggestion
    // stands. A representative with no analysis leaves both empty.
    if (top) s.topSuggestion = s.topScore ? topSuggestionFor(*top, *s.topScore) : top->suggestion;

    std::vector<double> others;
    // `others.front()` is the first scored photo after the top in ranked order. Because ranking
    // comes before score, it need not be the highest remaining score.
    for (std::size_t i = 1; i < order.size(); ++i)
        if (keys[order[i]].score) others.push_back(*keys[order[i]].score);
    const auto size = static_cast<std::int64_t>(items.size());
    if (s.topScore && size >= 2 && !others.empty()) {
        const double l = *s.topScore;
        // A smoothstep weight. A score of 65 gives t = 0.5, weight 0.25 × 2 = 0.5 and a pick score
        // of 32.5. A score of 80 or more keeps its full value, and 50 or less gives 0.
        const double t = clamp((l - 50) / 30, 0, 1);
        s.topPickScore = clamp(l * t * t * (3 - 2 * t), 0, 100);
        // The lead is floored at 0, because a ranked-lower photo can outscore the top: a top of 70
        // against a next of 74 gives 0.
        s.topWinnerMargin = std::max(l - others.front(), 0.0);
    }
    // Computed even for a single photo or with no scored rival, passing no runner-up.
    if (s.topScore)
        s.topWinnerConfidence = ImportAIRanker::burstWinnerConfidence(
            *s.topScore, others.empty() ? std::nullopt : std::optional<double>(others.front()), size);
    return s;
}

std::vector<ImportBurstSummary> summaries(const std::vector<ImportMediaItem>& items,
                                          const ImportAIAnalysesByID& analysesByID, double maxGap,
                                          bool itemsAreSortedForBurstGrouping) {
    return summariesOfShared(ImportSharedItems(items), analysesByID, maxGap, itemsAreSortedForBurstGrouping);
}

std::vector<ImportBurstSummary> summariesOfShared(const ImportSharedItems& items,
                                                  const ImportAIAnalysesByID& analysesByID, double maxGap,
                                                  bool itemsAreSortedForBurstGrouping) {
    auto bursts = itemsAreSortedForBurstGrouping ? ImportAIRanker::burstGroupsPreservingOrderOfShared(items, maxGap)
                                                 : ImportAIRanker::burstGroupsOfShared(items, maxGap);
    std::vector<ImportBurstSummary> result;
    result.reserve(bursts.size());
    // Each group's entries move into its summary.
    for (std::size_t i = 0; i < bursts.size(); ++i)
        if (auto s = summary(static_cast<std::int64_t>(i), std::move(bursts[i]), analysesByID))
            result.push_back(std::move(*s));
    return result;
}

}  // namespace ImportBurstSummarizer

ImportAIRankingScorecard ImportAIRankingScorecard::make(const std::vector<ImportBurstSummary>& summaries) {
    ImportAIRankingScorecard card;
    // An empty list gives an all-zero scorecard.
    for (const auto& s : summaries) card.join(ofBurst(s));
    return card;
}

ImportAIRankingScorecard ImportAIRankingScorecard::ofBurst(const ImportBurstSummary& s) {
    ImportAIRankingScorecard card;
    card.totalBursts = 1;
    const auto count = static_cast<std::int64_t>(s.items.size());
    if (count >= 6) ++card.largeBurstCount;
    card.largestBurstSize = count;
    // Each non-empty burst falls into exactly one of complete, partial and not analysed.
    if (count >= 1 && s.analyzedCount == count) ++card.aiCompleteBursts;
    if (s.analyzedCount > 0 && s.analyzedCount < count) ++card.aiPartialBursts;
    if (s.analyzedCount == 0) ++card.aiNotAnalyzedBursts;
    card.analyzedPhotoCount = s.analyzedCount;
    card.totalPhotoCount = count;
    // Up to five photos are suggested per burst with any completed analysis. A burst of 8 with 3
    // analysed adds 5; a burst of 3 adds 3.
    if (s.analyzedCount > 0) card.top5SuggestedPhotoCount = std::min<std::int64_t>(count, 5);

    // A decided burst: fully analysed, with at least one kept photo.
    std::set<std::filesystem::path> kept;
    for (const auto& item : s.items)
        if (item.isKeeper()) kept.insert(item.id);
    // Review counters and hits are left at zero unless the burst is fully analysed and has at
    // least one keeper.
    if (s.analyzedCount != count || kept.empty()) return card;
    card.reviewedBursts = 1;
    card.reviewedPhotoCount = count;
    card.top5ReviewPhotoCount = std::min<std::int64_t>(count, 5);
    // Checks the first `first` ranked photos, clipped to the list. Each hit is 0 or 1, so joined
    // totals count bursts. A keeper ranked second scores top3 and top5 but not top1.
    auto containsKept = [&](std::size_t first) {
        for (std::size_t i = 0; i < std::min(first, s.rankedItems.size()); ++i)
            if (kept.contains(s.rankedItems[i].id)) return true;
        return false;
    };
    if (containsKept(1)) card.top1Hits = 1;
    if (containsKept(3)) card.top3Hits = 1;
    if (containsKept(5)) card.top5Hits = 1;
    return card;
}

void ImportAIRankingScorecard::join(const ImportAIRankingScorecard& other) {
    totalBursts += other.totalBursts;
    largeBurstCount += other.largeBurstCount;
    // Every other counter is summed; this one keeps the larger of the two.
    largestBurstSize = std::max(largestBurstSize, other.largestBurstSize);
    aiCompleteBursts += other.aiCompleteBursts;
    aiPartialBursts += other.aiPartialBursts;
    aiNotAnalyzedBursts += other.aiNotAnalyzedBursts;
    analyzedPhotoCount += other.analyzedPhotoCount;
    totalPhotoCount += other.totalPhotoCount;
    top5SuggestedPhotoCount += other.top5SuggestedPhotoCount;
    reviewedBursts += other.reviewedBursts;
    top1Hits += other.top1Hits;
    top3Hits += other.top3Hits;
    top5Hits += other.top5Hits;
    reviewedPhotoCount += other.reviewedPhotoCount;
    top5ReviewPhotoCount += other.top5ReviewPhotoCount;
}

std::string ImportAIRankingScorecard::customerReviewLoadTitle() const {
    if (totalPhotoCount < 1) return "--";
    // For example 5 suggested of 12 photos gives "Review 5 of 12 first".
    return "Review " + std::to_string(top5SuggestedPhotoCount) + " of " + std::to_string(totalPhotoCount) + " first";
}

}  // namespace kelvora
