/*
 * Keeps the toolbar metrics as one share per burst plus one keeper flag per scanner row, so
 * marking or analysing a few photos recounts only their bursts. rebuild counts everything and,
 * given a RowOf, maps each row to its burst's position. describes tells the caller whether that
 * map still fits the bursts and rows at hand; if so, update patches keepers and recomputes the
 * touched shares. recountReviewStates refreshes only needsReview. metrics() sums the shares
 * without reading any photo.
 */
#include "workspace/bursts/overview_metrics_tally.h"

#include <algorithm>

namespace kelvora {

ImportOverviewMetricsTally::BurstShare ImportOverviewMetricsTally::shareOf(const ImportBurstSummary& burst,
                                                                           const Inputs& in) {
    BurstShare share;
    share.groupingIndex = burst.index;
    share.size = static_cast<std::int64_t>(burst.items.size());
    share.pending = ImportOverview::pendingCount(burst, in.analysesByID, in.modelVersion, in.now);
    // A burst not reviewed needs review whatever its analyses; a reviewed
    // one only while some photo still waits for analysis.
    share.needsReview = share.pending > 0 || in.reviewStateOf(burst) != ImportBurstReviewState::reviewed;
    share.verdict = ImportBurstTypeClassifier::verdict(burst, in.analysesByID, in.modelVersion);
    share.card = ImportAIRankingScorecard::ofBurst(burst);
    return share;
}

void ImportOverviewMetricsTally::rebuild(const Inputs& in, const RowOf& rowOf) {
    // Counts full recounts only; update and recountReviewStates leave it alone.
    ++rebuilds_;
    made_ = true;
    totalPhotoCount_ = in.totalPhotoCount;
    shares_.clear();
    shares_.reserve(in.bursts.size());
    verdicts_.clear();
    verdicts_.reserve(in.bursts.size());
    for (const auto& burst : in.bursts) {
        shares_.push_back(shareOf(burst, in));
        verdicts_.push_back(shares_.back().verdict);
    }
    // One flag per source row. keeperCount_ is their sum, which update keeps in step by adding
    // differences.
    keeperOfRow_.assign(in.items.size(), 0);
    keeperCount_ = 0;
    for (std::size_t row = 0; row < in.items.size(); ++row) {
        if (!in.items[row].isKeeper()) continue;
        keeperOfRow_[row] = 1;
        ++keeperCount_;
    }
    burstOfRow_.clear();
    if (!rowOf) return;  // counted once, never updated
    // A value of -1 marks a row whose photo is in no listed burst. Rows that rowOf places out of
    // range are skipped, and a photo listed in two bursts keeps the later position.
    burstOfRow_.assign(in.items.size(), -1);
    for (std::size_t position = 0; position < in.bursts.size(); ++position)
        for (const auto& item : in.bursts[position].items)
            if (const auto row = rowOf(item.id); row && *row < burstOfRow_.size())
                burstOfRow_[*row] = static_cast<std::int32_t>(position);
}

bool ImportOverviewMetricsTally::describes(const std::vector<ImportBurstSummary>& bursts, ImportItemsView items) const {
    // After a rebuild without a RowOf, burstOfRow_ is empty. describes then fails for any
    // non-empty item view, so the caller rebuilds.
    if (!made_ || burstOfRow_.size() != items.size() || keeperOfRow_.size() != items.size() ||
        shares_.size() != bursts.size())
        return false;
    for (std::size_t position = 0; position < bursts.size(); ++position)
        if (shares_[position].groupingIndex != bursts[position].index) return false;
    return true;
}

void ImportOverviewMetricsTally::update(const Inputs& in, std::span<const int> markedRows,
                                        std::span<const int> analysedRows) {
    totalPhotoCount_ = in.totalPhotoCount;
    std::vector<std::size_t> touched;
    const auto touch = [&](int row) {
        // A row outside the map returns false, so a marked row is neither read nor counted.
        if (row < 0 || static_cast<std::size_t>(row) >= burstOfRow_.size()) return false;
        if (const auto position = burstOfRow_[static_cast<std::size_t>(row)]; position >= 0)
            touched.push_back(static_cast<std::size_t>(position));
        return true;
    };
    for (const int row : markedRows) {
        if (!touch(row)) continue;
        const std::uint8_t keeper = in.items[static_cast<std::size_t>(row)].isKeeper() ? 1 : 0;
        auto& held = keeperOfRow_[static_cast<std::size_t>(row)];
        // For example, a row held as keeper (1) and now unmarked (0) lowers the count by one. An
        // unchanged row adds 0, so repeated rows do no harm.
        keeperCount_ += static_cast<std::int64_t>(keeper) - static_cast<std::int64_t>(held);
        held = keeper;
    }
    // An analysed row only marks its burst for recounting; its keeper flag is left as it is.
    for (const int row : analysedRows) touch(row);
    std::ranges::sort(touched);
    // Sorting and removing duplicates make a burst touched by several rows be recounted once.
    touched.erase(std::ranges::unique(touched).begin(), touched.end());
    for (const std::size_t position : touched) {
        // shareOf reads in.bursts at the stored position, so in.bursts must be the list the tally
        // describes.
        shares_[position] = shareOf(in.bursts[position], in);
        verdicts_[position] = shares_[position].verdict;
    }
}

// Pending counts stay as they were; only the review flag is read again.
void ImportOverviewMetricsTally::recountReviewStates(const Inputs& in) {
    for (std::size_t position = 0; position < shares_.size(); ++position) {
        auto& share = shares_[position];
        share.needsReview =
            share.pending > 0 || in.reviewStateOf(in.bursts[position]) != ImportBurstReviewState::reviewed;
    }
}

ImportOverviewToolbarMetrics ImportOverviewMetricsTally::metrics() const {
    ImportOverviewToolbarMetrics metrics;
    metrics.totalPhotoCount = totalPhotoCount_;
    for (const auto& share : shares_) {
        // Only bursts of two or more photos count as real bursts, while the largest size is taken
        // over every share.
        if (share.size >= 2) ++metrics.realBurstCount;
        metrics.pendingAIPhotoCount += share.pending;
        if (share.needsReview) {
            ++metrics.pendingReviewBurstCount;
            ++metrics.filterCounts.pending;
        } else {
            ++metrics.filterCounts.reviewed;
        }
        metrics.largestBurstSize = std::max(metrics.largestBurstSize, share.size);
        metrics.rankingScorecard.join(share.card);
    }
    metrics.keeperCount = keeperCount_;
    // verdicts_ parallels shares_, so the type counts need no pass over the photos.
    metrics.burstTypeCounts = ImportBurstTypeClassifier::countsOfVerdicts(verdicts_);
    return metrics;
}

}  // namespace kelvora
