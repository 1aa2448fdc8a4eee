#pragma once
// BestShotCandidateBuilder: builds the Best Shots candidate list burst by
// burst, remembering what each burst's shots were chosen from. A burst
// whose photo records (the same entries, or equal ones), ranked order and
// photo scores (burst and global) are as at the last build for the same
// limit keeps its candidates instead of choosing and copying them again;
// when no burst of the list changed, the last list for that limit and
// order is handed back as it is (the same shared list). The result always
// equals ImportGallerySorter::bestShotCandidates over the same input with
// isReversed false.
//
// Analyses land one photo at a time while a run goes on, and most of them
// move no burst's shots or scores (a photo turning "processing"); the list
// is then not rebuilt at all, and otherwise only the bursts that moved are
// chosen again before the one stable sort.
//
// Main thread only (it is the candidate cache's builder). Holds the ranked
// photo entries and the analyses of the last build, no more.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "engine/core/shared_enumerations.h"

namespace kelvora {

class BestShotCandidateBuilder {
public:
    using Candidates = std::vector<ImportBestShotCandidate>;
    using SharedCandidates = std::shared_ptr<const Candidates>;

    SharedCandidates build(const std::vector<ImportBurstSummary>& bursts, ImportBestShotsLimit limit,
                           ImportBestShotsSortOrder sortOrder, const ImportAIAnalysesByID& analysesByID);

    // Bursts whose shots were chosen afresh, and lists sorted afresh, since creation.
    std::uint64_t burstsChosen() const { return burstsChosen_; }
    std::uint64_t listsSorted() const { return listsSorted_; }

private:
    // What one photo's part in its burst's shots was computed from.
    struct PhotoInputs {
        std::shared_ptr<const ImportAIAnalysis> analysis;
        std::optional<double> burstScore;
        std::optional<double> globalScore;
    };
    struct BurstShots {
        std::int64_t index = 0;
        std::size_t photoCount = 0;
        ImportSharedItems ranked;
        std::vector<PhotoInputs> photos;
        Candidates candidates;
    };
    struct LimitMemo {
        std::unordered_map<std::string, BurstShots> bursts;
        std::vector<std::string> burstOrder;  // the burst ids of the last build, in list order
        std::map<ImportBestShotsSortOrder, SharedCandidates> lists;
    };

    // True when `burst` still gives the shots remembered in `shots`
    // (refreshing the remembered analyses that changed without moving a score).
    static bool unchanged(const ImportBurstSummary& burst, BurstShots& shots, const ImportAIAnalysesByID& analysesByID);
    static BurstShots choose(const ImportBurstSummary& burst, ImportBestShotsLimit limit,
                             const ImportAIAnalysesByID& analysesByID);

    std::map<ImportBestShotsLimit, LimitMemo> memo_;
    std::uint64_t burstsChosen_ = 0;
    std::uint64_t listsSorted_ = 0;
};

}  // namespace kelvora
