#pragma once
// The overview's toolbar metrics kept burst by burst, so that a few photos'
// new analyses or marks are counted again only in the bursts that hold
// them: each burst's share of the counts (its pending photos, whether it
// still needs review, its burst-type verdict, its scorecard) is kept, the
// keepers of the whole source row by row, and the metrics are joined from
// those shares (no photo is read for that). Equal to
// `ImportOverview::makeMetrics` over the same inputs.
//
// The tally describes one list of bursts in one order: the caller passes
// the same list again (patched in place or rebuilt with the same bursts at
// the same places) with the item rows written and the rows whose analysis
// changed since, and counts afresh otherwise. Main thread; not thread-safe.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/date.h"
#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/review/import_burst_type_classifier.h"
#include "workspace/bursts/overview.h"
#include "workspace/import_items_view.h"
#include "workspace/import_view_caches.h"

namespace kelvora {

class ImportOverviewMetricsTally {
public:
    // What the metrics are counted from; the references are read during the call only.
    struct Inputs {
        std::int64_t totalPhotoCount = 0;                   // the scope's photo count
        const std::vector<ImportBurstSummary>& bursts;      // the overview's bursts, in order
        ImportItemsView items;                              // the whole source, scanner rows
        const ImportAIAnalysesByID& analysesByID;
        const std::string& modelVersion;
        const ImportOverview::ReviewStateLookup& reviewStateOf;
        Date now;
    };
    // The scanner row of a photo, if it has one.
    using RowOf = std::function<std::optional<std::size_t>(const std::filesystem::path&)>;

    // Counts every burst and photo of `in`; `rowOf` places each burst's photos.
    void rebuild(const Inputs& in, const RowOf& rowOf);
    // Whether the tally was counted over these very bursts at these places
    // (their count and grouping indexes) and over as many source rows.
    bool describes(const std::vector<ImportBurstSummary>& bursts, ImportItemsView items) const;
    // Counts again the keepers of `markedRows` and every burst holding a
    // row of `markedRows` or `analysedRows` (scanner rows, repeats allowed).
    // Only when `describes(in.bursts, in.items)`.
    void update(const Inputs& in, std::span<const int> markedRows, std::span<const int> analysedRows);
    // Reads every burst's review state again (the review states changed);
    // its pending photos are kept.
    void recountReviewStates(const Inputs& in);

    // The metrics joined from the shares.
    ImportOverviewToolbarMetrics metrics() const;

    bool isMade() const { return made_; }
    // How many times every burst was counted afresh.
    std::uint64_t rebuildCount() const { return rebuilds_; }

private:
    struct BurstShare {
        std::int64_t groupingIndex = 0;
        std::int64_t size = 0;
        std::int64_t pending = 0;
        bool needsReview = false;
        ImportBurstTypeClassifier::BurstVerdict verdict;
        ImportAIRankingScorecard card;
    };
    static BurstShare shareOf(const ImportBurstSummary& burst, const Inputs& in);

    bool made_ = false;
    std::uint64_t rebuilds_ = 0;
    std::int64_t totalPhotoCount_ = 0;
    std::vector<BurstShare> shares_;
    std::vector<ImportBurstTypeClassifier::BurstVerdict> verdicts_;  // shares_' verdicts, in order
    // Each scanner row's burst position (-1: no burst of the list) and keeper flag.
    std::vector<std::int32_t> burstOfRow_;
    std::vector<std::uint8_t> keeperOfRow_;
    std::int64_t keeperCount_ = 0;
};

}  // namespace kelvora
