/*
 * Works out whether a burst's score-based tools apply, which keeper rules the burst uses, which
 * photos those rules suggest keeping, and which photo the burst opens on. Each call reads the
 * scanner's analyses and the store's settings again, so results follow the latest scan and
 * settings. The rules come from the burst's stored draft or from the settings' defaults, clamped
 * into fixed ranges, and then go to ImportAutoKeepPlanner for either the preview ids or a full
 * plan. keeperPreviewItems chains the gate, the suggested ids and the gallery sorter, and
 * firstReviewItem reads each photo's marks from the model.
 */
#include "workspace/bursts/burst_score_tools.h"

#include <algorithm>

#include "engine/core/import_ai_analysis.h"
#include "engine/review/import_auto_keep_planner.h"
#include "engine/review/import_gallery_sorter_orders.h"
#include "engine/review/import_gallery_sorter_scores.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_model.h"

namespace kelvora {

BurstScoreTools::BurstScoreTools(const WorkspaceCore& core, const WorkspaceModel& model)
    : core_(core), model_(model) {}

// An item has no score when it has no analysis entry or the entry is null. An incomplete analysis
// also counts as no score, even if it already holds a value.
bool BurstScoreTools::scoreAvailable(const ImportMediaItem& item) const {
    const auto& analyses = core_.scanner().aiAnalyses();
    const auto found = analyses.find(item.id);
    if (found == analyses.end() || !found->second) return false;
    const auto& analysis = *found->second;
    return analysis.status == ImportAIAnalysisStatus::complete &&
           (analysis.burstPickScore.has_value() || analysis.scores.technicalScore.has_value());
}

// An empty burst is never enabled. Every photo must be analysed first: with 8 items and 7 analysed
// the gate is closed, even if a top score exists. After that, a top score or top pick score on the
// summary is enough; otherwise a single photo with a usable score opens the gate.
bool BurstScoreTools::burstScoreToolsEnabled(const ImportBurstSummary& burst) const {
    if (burst.items.empty()) return false;
    if (burst.analyzedCount != static_cast<std::int64_t>(burst.items.size())) return false;
    if (burst.topScore || burst.topPickScore) return true;
    return std::ranges::any_of(burst.items, [this](const ImportMediaItem& item) { return scoreAvailable(item); });
}

// The defaults always use automatic mode with no manual percentage. Stored settings are clamped on
// the way in: a minimum AI score of 130 becomes 100, a minimum of 25 keepers becomes 20, and a
// maximum of 0 keepers becomes 1.
ImportAutoKeepRules BurstScoreTools::defaultAutoKeepRules() const {
    const auto& settings = core_.store().settings();
    ImportAutoKeepRules rules;
    rules.mode = ImportAutoKeepMode::automatic;
    rules.minimumAIScore = std::clamp<std::int64_t>(settings.importAutoKeepMinimumAIScore, 0, 100);
    rules.manualKeeperPercent = std::nullopt;
    rules.minimumKeepersPerBurst = std::clamp<std::int64_t>(settings.importAutoKeepMinimumKeepersPerBurst, 0, 20);
    rules.maximumKeepersPerBurst = std::clamp<std::int64_t>(settings.importAutoKeepMaximumKeepersPerBurst, 1, 500);
    rules.notKeptAction = ImportAutoKeepNotKeptAction::leaveUndecided;
    return rules;
}

// A draft stored under the burst's id replaces the defaults. Its values are forced into the same
// ranges as the defaults, so a corrupt or old draft cannot reach the planner out of range.
ImportAutoKeepRules BurstScoreTools::autoKeepRules(const ImportBurstSummary& burst) const {
    const auto& stored = core_.store().settings().importBurstPreviewRulesByBurstID;
    const auto found = stored.find(burst.id);
    if (found == stored.end()) return defaultAutoKeepRules();
    ImportAutoKeepRules rules = found->second;
    rules.minimumAIScore = std::clamp<std::int64_t>(rules.minimumAIScore, 0, 100);
    // The manual percentage is only clamped when it is set, and into 1–100, so a stored 0 becomes
    // 1 rather than turning the option off.
    if (rules.manualKeeperPercent) rules.manualKeeperPercent = std::clamp<std::int64_t>(*rules.manualKeeperPercent, 1, 100);
    // The two counts are clamped independently; a minimum above the maximum stays.
    rules.minimumKeepersPerBurst = std::clamp<std::int64_t>(rules.minimumKeepersPerBurst, 0, 20);
    rules.maximumKeepersPerBurst = std::clamp<std::int64_t>(rules.maximumKeepersPerBurst, 1, 500);
    // Whatever the draft says, photos that are not kept are left undecided here.
    rules.notKeptAction = ImportAutoKeepNotKeptAction::leaveUndecided;
    return rules;
}

// The planner's ids are copied into a hash set so callers can test membership quickly.
BurstScoreTools::PhotoIDs BurstScoreTools::suggestedKeepIDs(const ImportBurstSummary& burst) const {
    const auto ids = ImportAutoKeepPlanner::previewIDs(burst, core_.scanner().aiAnalyses(), autoKeepRules(burst));
    return PhotoIDs(ids.begin(), ids.end());
}

// When the gate is closed the result is empty, even if the rules would suggest keepers.
std::vector<ImportMediaItem> BurstScoreTools::keeperPreviewItems(const ImportBurstSummary& burst) const {
    if (!burstScoreToolsEnabled(burst)) return {};
    const auto& analyses = core_.scanner().aiAnalyses();
    const auto keep = suggestedKeepIDs(burst);
    std::vector<ImportMediaItem> items;
    // The filter keeps the burst's own order; the sorter then applies the photo sort order and
    // reversed flag from the settings.
    for (const auto& item : burst.items)
        if (keep.contains(item.id)) items.push_back(item);
    const auto& settings = core_.store().settings();
    return ImportGallerySorter::sortedBurstPhotoItems(items, settings.importBurstPhotoSortOrder,
                                                      settings.importBurstPhotoSortReversed, analyses);
}

// A photo counts as pending when it is not picked, or when it is rejected. A photo that is both
// picked and rejected is therefore pending.
std::vector<std::filesystem::path> BurstScoreTools::openedBurstPendingSuggestedKeepIDs(
    const std::vector<ImportMediaItem>& items) {
    std::vector<std::filesystem::path> ids;
    for (const auto& item : items)
        if (!item.isPicked || item.isRejected) ids.push_back(item.id);
    return ids;
}

std::optional<ImportMediaItem> BurstScoreTools::firstReviewItem(const ImportBurstSummary& burst) const {
    // An empty burst returns nothing. This check also guarantees that `ranked.front()` below has
    // an element.
    if (burst.items.empty()) return std::nullopt;
    // The plan runs whether or not the score tools are on.
    const auto plan = ImportAutoKeepPlanner::plan(burst, core_.scanner().aiAnalyses(), autoKeepRules(burst));
    const PhotoIDs picks(plan.pickIDs.begin(), plan.pickIDs.end());
    // Ranked order, each photo's current marks (a photo just picked counts).
    const auto& ranked = burst.rankedItems.empty() ? burst.items : burst.rankedItems;
    for (const auto& item : ranked) {
        auto current = model_.refreshedItem(item);
        // The keeper test uses the refreshed marks, while the plan test matches by id, so either a
        // current keeper or a planned pick stops the search.
        if (current.isKeeper() || picks.contains(item.id)) return current;
    }
    // When no photo qualifies, the burst opens on its first ranked photo, or on its first item
    // when there is no ranking, with that photo's refreshed marks.
    return model_.refreshedItem(ranked.front());
}

}  // namespace kelvora
