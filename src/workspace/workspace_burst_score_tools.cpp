// Burst score tools: the gate of every score-based tool of a burst, the
// keeper rules per burst, the shortlist of suggested keepers and its
// complement (the Not prioritized photos), and the photo a burst opens on.

#include <algorithm>
#include <unordered_set>

#include "engine/review/import_auto_keep_planner.h"
#include "engine/review/import_gallery_sorter_orders.h"
#include "engine/review/import_gallery_sorter_scores.h"
#include "workspace/import_signatures.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_model.h"

namespace kelvora {

namespace {

using IDSet = std::unordered_set<std::filesystem::path, ImportPhotoIDHash>;

// Builds a hashed set of the planner's ids for the membership tests below.
IDSet idSet(const std::vector<std::filesystem::path>& ids) { return IDSet(ids.begin(), ids.end()); }

}  // namespace

bool WorkspaceModel::scoreAvailable(const ImportMediaItem& item) const {
    const auto& analyses = scanner_.aiAnalyses();
    const auto found = analyses.find(item.id);
    // A photo with no analysis entry, or a null entry, has no score.
    if (found == analyses.end() || !found->second) return false;
    const auto& analysis = *found->second;
    // Only a complete analysis counts, and it needs a burst pick score or a technical score;
    // either one is enough.
    return analysis.status == ImportAIAnalysisStatus::complete &&
           (analysis.burstPickScore.has_value() || analysis.scores.technicalScore.has_value());
}

bool WorkspaceModel::burstScoreToolsEnabled(const ImportBurstSummary& burst) const {
    if (burst.items.empty()) return false;
    // Every member must be analysed, so a burst of 5 photos with 4 analysed keeps its tools off.
    if (burst.analyzedCount != static_cast<std::int64_t>(burst.items.size())) return false;
    // Once fully analysed, a top score or a top pick score on the summary is enough. Otherwise any
    // single member with a usable score turns the tools on.
    if (burst.topScore || burst.topPickScore) return true;
    return std::ranges::any_of(burst.items, [this](const ImportMediaItem& item) { return scoreAvailable(item); });
}

ImportAutoKeepRules WorkspaceModel::defaultAutoKeepRules() const {
    const auto& settings = store_.settings();
    ImportAutoKeepRules rules;
    rules.mode = ImportAutoKeepMode::automatic;
    // The stored settings are clamped: a minimum score of 120 reads as 100.
    rules.minimumAIScore = std::clamp<std::int64_t>(settings.importAutoKeepMinimumAIScore, 0, 100);
    rules.manualKeeperPercent = std::nullopt;
    rules.minimumKeepersPerBurst = std::clamp<std::int64_t>(settings.importAutoKeepMinimumKeepersPerBurst, 0, 20);
    // A maximum of 0 keepers reads as 1. The default has no manual percentage and leaves photos
    // that are not kept undecided.
    rules.maximumKeepersPerBurst = std::clamp<std::int64_t>(settings.importAutoKeepMaximumKeepersPerBurst, 1, 500);
    rules.notKeptAction = ImportAutoKeepNotKeptAction::leaveUndecided;
    return rules;
}

ImportAutoKeepRules WorkspaceModel::autoKeepRules(const ImportBurstSummary& burst) const {
    const auto& stored = store_.settings().importBurstPreviewRulesByBurstID;
    const auto found = stored.find(burst.id);
    // A burst with no stored rules gets the clamped defaults. Stored rules replace the defaults
    // entirely.
    if (found == stored.end()) return defaultAutoKeepRules();
    ImportAutoKeepRules rules = found->second;
    rules.minimumAIScore = std::clamp<std::int64_t>(rules.minimumAIScore, 0, 100);
    // The manual percentage is clamped only when set, so 0 becomes 1 and 150 becomes 100.
    if (rules.manualKeeperPercent) rules.manualKeeperPercent = std::clamp<std::int64_t>(*rules.manualKeeperPercent, 1, 100);
    // The two counts are clamped independently; a minimum above the maximum stays.
    rules.minimumKeepersPerBurst = std::clamp<std::int64_t>(rules.minimumKeepersPerBurst, 0, 20);
    rules.maximumKeepersPerBurst = std::clamp<std::int64_t>(rules.maximumKeepersPerBurst, 1, 500);
    // The stored action is overridden: these rules always leave photos that are not kept
    // undecided.
    rules.notKeptAction = ImportAutoKeepNotKeptAction::leaveUndecided;
    return rules;
}

std::vector<ImportMediaItem> WorkspaceModel::keeperPreviewItems(const ImportBurstSummary& burst) const {
    // Empty while the tools are off, so nothing is suggested before the burst is fully analysed
    // and scored.
    if (!burstScoreToolsEnabled(burst)) return {};
    const auto& analyses = scanner_.aiAnalyses();
    const auto keep = idSet(ImportAutoKeepPlanner::previewIDs(burst, analyses, autoKeepRules(burst)));
    std::vector<ImportMediaItem> items;
    // The kept photos are gathered in burst order and then sorted by the settings' burst photo
    // order and reversal.
    for (const auto& item : burst.items)
        if (keep.contains(item.id)) items.push_back(item);
    const auto& settings = store_.settings();
    return ImportGallerySorter::sortedBurstPhotoItems(items, settings.importBurstPhotoSortOrder,
                                                      settings.importBurstPhotoSortReversed, analyses);
}

const std::vector<ImportMediaItem>& WorkspaceModel::openedBurstShortlistItems() const {
    // Read from the memoised lists, so repeated calls do not run the planner again.
    return openedBurstLists().shortlist;
}

const std::vector<ImportMediaItem>& WorkspaceModel::openedBurstLeftOutItems() const {
    return openedBurstLists().leftOut;
}

const std::set<std::filesystem::path>& WorkspaceModel::openedBurstLeftOutIDSet() const {
    // Mirrors the left-out list as a set, for lookups by id.
    return openedBurstLists().leftOutIDs;
}

std::vector<std::filesystem::path> WorkspaceModel::openedBurstPendingSuggestedKeepIDs(
    const std::vector<ImportMediaItem>& items) {
    std::vector<std::filesystem::path> ids;
    for (const auto& item : items)
        if (!item.isPicked || item.isRejected) ids.push_back(item.id);
    return ids;
}

std::optional<ImportMediaItem> WorkspaceModel::firstReviewItem(const ImportBurstSummary& burst) const {
    if (burst.items.empty()) return std::nullopt;
    // The plan runs whether or not the score tools are on.
    const auto plan = ImportAutoKeepPlanner::plan(burst, scanner_.aiAnalyses(), autoKeepRules(burst));
    // The plan's pick ids count as keepers here even before they are marked.
    const auto picks = idSet(plan.pickIDs);
    // Ranked order, each photo's current marks (a photo just picked counts).
    const auto& ranked = burst.rankedItems.empty() ? burst.items : burst.rankedItems;
    for (const auto& item : ranked) {
        // Returns the first ranked photo that is already a keeper or is one of the plan's picks,
        // with its current record.
        auto current = refreshedItem(item);
        if (current.isKeeper() || picks.contains(item.id)) return current;
    }
    // With no keeper and no planned pick, the burst opens on its first ranked photo, refreshed.
    return refreshedItem(ranked.front());
}

const WorkspaceModel::OpenedBurstLists& WorkspaceModel::openedBurstLists() const {
    // The opened burst is its snapshot or a member of the whole burst list
    // (the scope, the scanner's photos and analyses, the settings' orders).
    return openedBurstLists_.get(core_,
                                 {BurstsField::openedBurstID, BurstsField::openedBurstSnapshot,
                                  BurstsField::burstPhotoFilter, ScannerField::items, ScannerField::aiAnalyses, ScannerField::isScanning,
                                  BurstsField::selectedReviewSessionIDs, BurstsField::dateFilterMode,
                                  BurstsField::selectedDateKey, BurstsField::rangeStart,
                                  BurstsField::rangeEnd, WorkspaceMemoInput::settings()},
                                 [this] { return makeOpenedBurstLists(); });
}

WorkspaceModel::OpenedBurstLists WorkspaceModel::makeOpenedBurstLists() const {
    OpenedBurstLists lists;
    lists.burst = openedBurst();
    // With no opened burst, every list stays empty and the tools stay off.
    if (!lists.burst) return lists;
    const auto& burst = *lists.burst;
    const auto& analyses = scanner_.aiAnalyses();
    const auto& settings = store_.settings();
    lists.scoreToolsEnabled = burstScoreToolsEnabled(burst);

    if (lists.scoreToolsEnabled) {
        const auto keep = idSet(ImportAutoKeepPlanner::previewIDs(burst, analyses, autoKeepRules(burst)));
        std::vector<ImportMediaItem> shortlist;
        std::vector<ImportMediaItem> leftOut;
        // Each photo lands in exactly one of the two lists, by whether the planner's preview ids
        // hold it. Both lists are then sorted the same way.
        for (const auto& item : burst.items) (keep.contains(item.id) ? shortlist : leftOut).push_back(item);
        lists.shortlist = ImportGallerySorter::sortedBurstPhotoItems(shortlist, settings.importBurstPhotoSortOrder,
                                                                     settings.importBurstPhotoSortReversed, analyses);
        lists.leftOut = ImportGallerySorter::sortedBurstPhotoItems(leftOut, settings.importBurstPhotoSortOrder,
                                                                   settings.importBurstPhotoSortReversed, analyses);
        for (const auto& item : lists.leftOut) lists.leftOutIDs.insert(item.id);
        // The stack key is set only with the tools on. It pairs the burst id with a signature of
        // its items and analyses.
        lists.stackKey = ImportBurstStackComputationKey{.burstID = burst.id,
                                                        .signature = ImportItemListSignature::make(ImportItemsView(burst.items), analyses)};
    }

    // The filmstrip: filtered and in the active order with the score tools;
    // all photos, with the score order read as capture order, without them.
    auto order = settings.importBurstPhotoSortOrder;
    std::vector<ImportMediaItem> strip;
    if (lists.scoreToolsEnabled) {
        std::set<ImportBurstPhotoFilter> filters;
        // At most one burst photo filter is active. With none, an empty filter set is passed.
        if (burstsState_.burstPhotoFilter) filters.insert(*burstsState_.burstPhotoFilter);
        strip = ImportGallerySorter::filteredBurstPhotoItems(burst, filters, analyses);
    } else {
        strip = burst.items.toVector();
        // The reversal setting still applies to the capture order used here.
        if (order == ImportPhotoSortOrder::aiScore) order = ImportPhotoSortOrder::captureDate;
    }
    // Both branches end in the same sort, with the order possibly substituted above.
    lists.filmstrip = ImportGallerySorter::sortedBurstPhotoItems(strip, order, settings.importBurstPhotoSortReversed,
                                                                 analyses);
    return lists;
}

}  // namespace kelvora
