/*
 * Plans keepers for one burst. It walks the ranked items once, records the hand-marked keepers and
 * the non-keepers without a usable score, and collects the scored items in ranking order. In
 * automatic mode the first ranked scored item sets a band of near-equal picks. Otherwise a keeper
 * percentage, or a minimum AI score, picks up to the rules' maximum, then tops up to the minimum.
 * previewIDs reruns plan and keeps the ranked items that are picked or already keepers.
 */
#include "engine/review/import_auto_keep_planner.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/number_format.h"
#include "engine/core/import_ai_analysis.h"

namespace kelvora::ImportAutoKeepPlanner {
namespace {

// Automatic mode suggests nothing unless the first scored item reaches 80, and it suggests at most
// 5 items.
constexpr double kAutoMinimumScore = 80;
constexpr std::size_t kAutoMaximumPicks = 5;

// Points into the burst and the analyses map, so these pointers are valid only while plan runs.
struct Scored {
    const ImportMediaItem* item;
    const ImportAIAnalysis* analysis;
    double score;
};

const ImportAIAnalysis* analysisFor(const ImportMediaItem& item, const ImportAIAnalysesByID& analysesByID) {
    const auto found = analysesByID.find(item.id);
    return found == analysesByID.end() ? nullptr : found->second.get();
}

// The clamped score of a usable analysis, regardless of the photo's marks.
std::optional<double> usableScore(const ImportAIAnalysis* analysis) {
    if (!analysis || analysis->status != ImportAIAnalysisStatus::complete || analysis->hasUnsafeFallback()) {
        return std::nullopt;
    }
    // The burst pick score wins over the technical score whenever it is present.
    std::optional<double> score = analysis->burstPickScore ? analysis->burstPickScore : analysis->scores.technicalScore;
    // A NaN score is no score: it can neither pass a threshold nor be ordered.
    if (!score || std::isnan(*score)) return std::nullopt;
    return std::clamp(*score, 0.0, 100.0);
}

std::vector<const Scored*> autoSuggestedCandidates(const std::vector<Scored>& scored) {
    std::vector<const Scored*> picks;
    if (scored.empty()) return picks;
    const Scored& top = scored.front();
    if (top.score < kAutoMinimumScore) return picks;
    // An AI top candidate at the head is suggested alone, without a band.
    if (top.analysis->isTopCandidate) return {&top};
    // For example, a top score of 90 gives band 3. The walk runs in ranking order and stops at the
    // first item outside the band or below 80, so a later qualifying item is not reached.
    const double band = top.score >= 92 ? 4 : top.score >= 86 ? 3 : 2;
    for (const auto& candidate : scored) {
        if (candidate.score < kAutoMinimumScore || top.score - candidate.score > band) break;
        picks.push_back(&candidate);
        if (picks.size() == kAutoMaximumPicks) break;
    }
    return picks;
}

}  // namespace

std::optional<double> autoKeepScore(const ImportMediaItem& item, const ImportAIAnalysis* analysis) {
    if (item.isKeeper()) return std::nullopt;
    return usableScore(analysis);
}

std::int64_t targetCount(std::int64_t keeperPercent, std::int64_t burstSize) {
    if (burstSize < 1) return 0;
    // For example, 7 photos at 30% give ceil(2.1) = 3. A percentage of 0 counts as 1, which still
    // gives 1.
    const auto percent = std::clamp<std::int64_t>(keeperPercent, 1, 100);
    const auto wanted =
        static_cast<std::int64_t>(std::ceil(static_cast<double>(burstSize) * static_cast<double>(percent) / 100.0));
    return std::clamp<std::int64_t>(wanted, 1, burstSize);
}

ImportAutoKeepPlan plan(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID,
                        const ImportAutoKeepRules& rules) {
    ImportAutoKeepPlan result;
    result.burstID = burst.id;
    result.rules = rules;

    std::vector<Scored> scored;
    std::int64_t keeperCount = 0;
    for (const auto& item : burst.rankedItems) {
        const auto* analysis = analysisFor(item, analysesByID);
        if (item.isKeeper()) {
            result.preservedManualIDs.push_back(item.id);
            ++keeperCount;
        }
        if (const auto score = usableScore(analysis)) {
            scored.push_back({&item, analysis, *score});
        } else if (!item.isKeeper()) {
            result.missingAnalysisIDs.push_back(item.id);
        }
    }

    std::vector<const ImportMediaItem*> picks;
    std::unordered_set<const ImportMediaItem*> chosen;
    auto choose = [&](const ImportMediaItem* item) {
        // The set drops duplicates, so each item appears in picks at most once.
        if (chosen.insert(item).second) picks.push_back(item);
    };

    if (rules.mode == ImportAutoKeepMode::automatic) {
        for (const auto* candidate : autoSuggestedCandidates(scored)) choose(candidate->item);
    } else {
        // For example, a maximum of 3 with 1 keeper leaves room for 2. The value never goes below
        // 0.
        const std::int64_t remainingMaximum = std::max<std::int64_t>(0, rules.maximumKeepersPerBurst - keeperCount);
        const std::int64_t remainingMinimum = rules.minimumKeepersPerBurst - keeperCount;
        // A minimum already met by keepers needs nothing more, and the need never exceeds the room
        // left.
        const std::int64_t minimumNeeded = remainingMinimum < 0 ? 0 : std::min(remainingMinimum, remainingMaximum);
        auto count = [&] { return static_cast<std::int64_t>(picks.size()); };

        if (rules.manualKeeperPercent) {
            // For example, 10 photos at 30% want 3. With 1 keeper that leaves 2, which is then
            // kept within minimumNeeded and remainingMaximum.
            std::int64_t wanted =
                targetCount(*rules.manualKeeperPercent, static_cast<std::int64_t>(burst.rankedItems.size())) -
                keeperCount;
            wanted = std::min(std::max(wanted, minimumNeeded), remainingMaximum);
            for (const auto& s : scored) {
                if (count() >= wanted) break;
                if (!s.item->isKeeper()) choose(s.item);
            }
        } else {
            for (const auto& s : scored) {
                if (count() >= remainingMaximum) break;
                if (!s.item->isKeeper() &&
                    roundHalfAwayFromZero(s.score) >= static_cast<double>(rules.minimumAIScore)) {
                    choose(s.item);
                }
            }
            // Tops up, in ranking order, when too few items passed the score threshold to reach
            // the minimum.
            for (const auto& s : scored) {
                if (count() >= minimumNeeded) break;
                if (!s.item->isKeeper()) choose(s.item);
            }
        }
    }

    for (const auto* item : picks) {
        // The automatic candidates are not screened for keepers, so this filter keeps current
        // keepers out of pickIDs.
        if (!item->isKeeper()) result.pickIDs.push_back(item->id);
    }
    return result;
}

std::vector<std::filesystem::path> previewIDs(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID,
                                              const ImportAutoKeepRules& rules) {
    const auto keeperPlan = plan(burst, analysesByID, rules);
    std::unordered_set<std::filesystem::path, ImportPhotoIDHash> shown(keeperPlan.pickIDs.begin(),
                                                                      keeperPlan.pickIDs.end());
    shown.insert(keeperPlan.preservedManualIDs.begin(), keeperPlan.preservedManualIDs.end());
    std::vector<std::filesystem::path> ids;
    // The result follows ranking order, not the order in which items were picked.
    for (const auto& item : burst.rankedItems) {
        if (shown.contains(item.id)) ids.push_back(item.id);
    }
    return ids;
}

}  // namespace kelvora::ImportAutoKeepPlanner
