/*
 * Builds the Best Shots candidate list with a memo kept per limit. build walks the bursts and
 * reuses each remembered burst that unchanged confirms; any other burst goes to choose. If no
 * burst and no position changed, the list stored for the sort order is handed back. Otherwise each
 * burst's candidates are joined in list order and sorted once, and the result is stored. Each
 * limit's memo holds shots by burst id, the id order and one shared list per sort order. Two
 * counters record how many fresh choices and fresh sorts were made.
 */
#include "workspace/best_shots/best_shot_candidate_builder.h"

#include <utility>

#include "engine/review/import_gallery_sorter_scores.h"

namespace kelvora {
namespace {

// Returns a reference into the map, or to a function-static empty pointer when the photo has no
// analysis, so the reference stays valid and nothing is copied.
const std::shared_ptr<const ImportAIAnalysis>& analysisOf(const ImportMediaItem& item,
                                                          const ImportAIAnalysesByID& analysesByID) {
    static const std::shared_ptr<const ImportAIAnalysis> none;
    const auto found = analysesByID.find(item.id);
    return found == analysesByID.end() ? none : found->second;
}

// Equal and present-or-absent alike; a NaN never counts as unchanged.
bool sameScore(const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || *a == *b;
}

}  // namespace

bool BestShotCandidateBuilder::unchanged(const ImportBurstSummary& burst, BurstShots& shots,
                                         const ImportAIAnalysesByID& analysesByID) {
    // A changed burst index or photo count always forces a fresh choice.
    if (burst.index != shots.index || burst.items.size() != shots.photoCount) return false;
    // Same entries compare by pointer; a replaced entry by its value.
    if (!(burst.rankedItems == shots.ranked)) return false;
    for (std::size_t i = 0; i < burst.rankedItems.size(); ++i) {
        const auto& item = burst.rankedItems[i];
        const auto& analysis = analysisOf(item, analysesByID);
        auto& photo = shots.photos[i];
        // Same pointer, both empty included, means nothing changed for this photo.
        if (analysis == photo.analysis) continue;
        // A new analysis that moves neither score leaves the shots as they were.
        if (!sameScore(ImportGallerySorter::burstPhotoScore(item, analysesByID), photo.burstScore) ||
            !sameScore(ImportGallerySorter::globalScore(item, analysesByID), photo.globalScore))
            return false;
        // Stores the new analysis pointer, so the next build can compare it by pointer.
        photo.analysis = analysis;
    }
    return true;
}

BestShotCandidateBuilder::BurstShots BestShotCandidateBuilder::choose(const ImportBurstSummary& burst,
                                                                      ImportBestShotsLimit limit,
                                                                      const ImportAIAnalysesByID& analysesByID) {
    BurstShots shots;
    shots.index = burst.index;
    shots.photoCount = burst.items.size();
    shots.ranked = burst.rankedItems;
    shots.photos.reserve(burst.rankedItems.size());
    // photos is filled in the same order as ranked, so unchanged can pair them by index.
    for (const auto& item : burst.rankedItems)
        shots.photos.push_back({analysisOf(item, analysesByID), ImportGallerySorter::burstPhotoScore(item, analysesByID),
                                ImportGallerySorter::globalScore(item, analysesByID)});
    shots.candidates = ImportGallerySorter::bestShotCandidatesOfBurst(burst, limit, analysesByID);
    return shots;
}

BestShotCandidateBuilder::SharedCandidates BestShotCandidateBuilder::build(const std::vector<ImportBurstSummary>& bursts,
                                                                           ImportBestShotsLimit limit,
                                                                           ImportBestShotsSortOrder sortOrder,
                                                                           const ImportAIAnalysesByID& analysesByID) {
    // The memo for a limit is created empty on first use; its empty order then differs from any
    // list that is not empty.
    auto& memo = memo_[limit];
    bool sameList = bursts.size() == memo.burstOrder.size();
    std::unordered_map<std::string, BurstShots> kept;
    kept.reserve(bursts.size());
    std::vector<std::string> order;
    order.reserve(bursts.size());
    for (std::size_t b = 0; b < bursts.size(); ++b) {
        const auto& burst = bursts[b];
        // A repeated id throws away this limit's whole memo and returns a list sorted without it,
        // not kept.
        if (kept.contains(burst.id)) {
            // Burst ids are unique in every list the workspace makes; a
            // list that repeats one is built whole and nothing is remembered.
            memo_.erase(limit);
            ++listsSorted_;
            return std::make_shared<const Candidates>(
                ImportGallerySorter::bestShotCandidates(bursts, limit, sortOrder, false, analysesByID));
        }
        // sameList survives only if every id sits at its old position and every burst is reused.
        if (sameList && memo.burstOrder[b] != burst.id) sameList = false;
        auto found = memo.bursts.find(burst.id);
        if (found != memo.bursts.end() && unchanged(burst, found->second, analysesByID)) {
            // Moves the shots out of the old memo, which is replaced after the loop; bursts
            // missing from this list are dropped with it.
            kept.emplace(burst.id, std::move(found->second));
        } else {
            sameList = false;
            ++burstsChosen_;
            kept.emplace(burst.id, choose(burst, limit, analysesByID));
        }
        order.push_back(burst.id);
    }
    memo.bursts = std::move(kept);
    memo.burstOrder = std::move(order);
    // Any change drops the stored lists for every sort order, not just this one.
    if (!sameList) memo.lists.clear();
    if (const auto found = memo.lists.find(sortOrder); found != memo.lists.end()) return found->second;

    Candidates candidates;
    for (const auto& burst : bursts) {
        // at() finds every id, since each burst was just stored under its id.
        const auto& shots = memo.bursts.at(burst.id).candidates;
        candidates.insert(candidates.end(), shots.begin(), shots.end());
    }
    ++listsSorted_;
    // Shared and const, so lists already handed out stay valid when the memo later clears them.
    auto list = std::make_shared<const Candidates>(
        ImportGallerySorter::sortedBestShotCandidates(std::move(candidates), sortOrder));
    memo.lists[sortOrder] = list;
    return list;
}

}  // namespace kelvora
