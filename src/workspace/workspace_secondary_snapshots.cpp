/*
 * Builds the data the secondary review window shows from the workspace model and sources_. This
 * covers the current item, the inspected burst, the compare items, a window of items around the
 * current one, the source title, and per-burst snapshots. A snapshot sorts the burst's photos by
 * the settings and hides every non-representative stack member. With score tools on, it also
 * splits the photos into an auto-keep shortlist and left-out photos. The opened burst reuses the
 * lists sources_ already holds for it; any other burst has them computed here.
 */
#include "workspace/workspace_secondary_snapshots.h"

#include <algorithm>
#include <unordered_set>

#include "engine/review/import_auto_keep_planner.h"
#include "engine/review/import_gallery_sorter_orders.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_model.h"
#include "workspace/position/review_position.h"

namespace kelvora {

namespace {

std::vector<ImportMediaItem> firstN(ImportItemsView items, std::size_t n) {
    // n is clamped to the item count, so a larger n copies everything.
    return {items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min(n, items.size()))};
}

}  // namespace

bool WorkspaceSecondarySnapshots::isOpened(const ImportBurstSummary& burst) const {
    // False whenever no burst is opened.
    return model_.position().state().openedBurstID && *model_.position().state().openedBurstID == burst.id;
}

std::optional<ImportMediaItem> WorkspaceSecondarySnapshots::secondaryReviewSelectedItem() const {
    // Tried in order: the selection first, then without an opened burst the first visible item,
    // else the opened burst's first review item, else its first ranked photo.
    if (auto selected = sources_.selectedItem()) return selected;
    const auto opened = model_.openedBurst();
    if (!opened) {
        const auto& visible = sources_.visibleItems();
        if (visible.empty()) return std::nullopt;
        return visible.front();
    }
    if (auto first = sources_.firstReviewItem(*opened)) return first;
    if (opened->rankedItems.empty()) return std::nullopt;
    return opened->rankedItems.front();
}

std::optional<ImportBurstSummary> WorkspaceSecondarySnapshots::secondaryReviewInspectedBurst() const {
    if (auto opened = model_.openedBurst()) return opened;
    const auto selected = sources_.selectedItem();
    if (!selected) return std::nullopt;
    // A linear search in allBurstSummaries order; the first burst holding the selected photo wins.
    for (const auto& burst : model_.allBurstSummaries()) {
        if (std::ranges::any_of(burst.items, [&](const ImportMediaItem& i) { return i.id == selected->id; }))
            return burst;
    }
    return std::nullopt;
}

std::set<ImportPhotoID> WorkspaceSecondarySnapshots::secondaryBurstHiddenStackMemberIDs(
    const ImportBurstSummary& burst) const {
    std::vector<ImportBurstStack> stacks;
    // The opened burst uses its display stacks as given. Any other burst is regrouped here, and
    // its single-photo stacks are dropped.
    if (isOpened(burst)) {
        stacks = sources_.openedBurstLists().displayStacks;
    } else {
        stacks = ImportBurstStacker::stacksOfShared(burst.items, model_.scanner().aiAnalyses());
        std::erase_if(stacks, [](const ImportBurstStack& s) { return s.items.size() < 2; });
    }
    std::set<ImportPhotoID> hidden;
    for (const auto& stack : stacks)
        for (const auto& member : stack.items)
            if (member.id != stack.representativeItem.id) hidden.insert(member.id);
    return hidden;
}

ImportSecondaryBurstReviewSnapshot WorkspaceSecondarySnapshots::makeSecondaryBurstReviewSnapshot(
    const ImportBurstSummary& burst) const {
    ImportSecondaryBurstReviewSnapshot snapshot;
    snapshot.burstID = burst.id;
    snapshot.title = burst.title();
    snapshot.photoCount = static_cast<std::int64_t>(burst.items.size());
    snapshot.scoreToolsEnabled = sources_.scoreToolsEnabled(burst);
    const auto hidden = secondaryBurstHiddenStackMemberIDs(burst);

    const auto& settings = model_.store().settings();
    const auto& analyses = model_.scanner().aiAnalyses();
    auto order = settings.importBurstPhotoSortOrder;
    // Without score tools, an AI-score order falls back to capture date.
    if (!snapshot.scoreToolsEnabled && order == ImportPhotoSortOrder::aiScore) order = ImportPhotoSortOrder::captureDate;
    const bool reversed = settings.importBurstPhotoSortReversed;
    const auto sorted = [&](const std::vector<ImportMediaItem>& items) {
        return ImportGallerySorter::sortedBurstPhotoItems(items, order, reversed, analyses);
    };
    // Drops hidden stack members and swaps each kept photo for the model's refreshed record.
    const auto prepared = [&](const std::vector<ImportMediaItem>& items) {
        std::vector<ImportMediaItem> result;
        result.reserve(items.size());
        for (const auto& item : items)
            if (!hidden.contains(item.id)) result.push_back(model_.refreshedItem(item));
        return result;
    };
    const auto sortedBurst =
        ImportGallerySorter::sortedBurstPhotoItemsOfShared(burst.rankedItems, order, reversed, analyses);

    // Without score tools, only the primary list is filled; shortlist, left-out and
    // leftOutTotalCount keep their defaults.
    if (!snapshot.scoreToolsEnabled) {
        snapshot.primaryItemSnapshots = prepared(sortedBurst);
        return snapshot;
    }

    // Left-out means every ranked photo not in the auto-keep preview for this burst's rules.
    const auto keeperIDs = ImportAutoKeepPlanner::previewIDs(burst, analyses, sources_.autoKeepRules(burst));
    const std::set<ImportPhotoID> keepers(keeperIDs.begin(), keeperIDs.end());
    std::vector<ImportMediaItem> leftOut;
    for (const auto& item : burst.rankedItems)
        if (!keepers.contains(item.id)) leftOut.push_back(item);
    leftOut = sorted(leftOut);
    // Counted before hidden members are removed, so it can exceed the left-out list shown for a
    // burst that is not opened.
    snapshot.leftOutTotalCount = static_cast<std::int64_t>(leftOut.size());

    if (isOpened(burst)) {
        auto lists = sources_.openedBurstLists();
        snapshot.shortlistItemSnapshots = std::move(lists.compactedShortlist);
        snapshot.leftOutItemSnapshots = std::move(lists.compactedLeftOut);
        // The primary list is the shortlist when it has photos, else the opened filmstrip's
        // display items.
        snapshot.primaryItemSnapshots = snapshot.shortlistItemSnapshots.empty() ? std::move(lists.filmstripDisplayItems)
                                                                                : snapshot.shortlistItemSnapshots;
    } else {
        snapshot.shortlistItemSnapshots = prepared(sources_.keeperPreviewItems(burst));
        snapshot.leftOutItemSnapshots = prepared(leftOut);
        snapshot.primaryItemSnapshots =
            snapshot.shortlistItemSnapshots.empty() ? prepared(sortedBurst) : snapshot.shortlistItemSnapshots;
    }

    const auto& overrides = model_.state().secondaryOpenedBurstLeftOutVisibilityOverrides;
    // A per-burst override wins. Otherwise the opened burst follows the bursts slice's flag, and
    // other bursts show left-out photos only up to 80 photos: 80 shows them, 81 hides them.
    if (const auto found = overrides.find(burst.id); found != overrides.end()) {
        snapshot.leftOutIsVisible = found->second;
    } else if (isOpened(burst)) {
        snapshot.leftOutIsVisible = model_.bursts().state().showOpenedBurstLeftOut;
    } else {
        snapshot.leftOutIsVisible = burst.items.size() <= 80;
    }
    return snapshot;
}

std::vector<ImportMediaItem> WorkspaceSecondarySnapshots::secondaryReviewCompareItems() const {
    if (const auto& selection = model_.culling().state().compareSelection) {
        std::vector<ImportMediaItem> items;
        // An active compare selection wins and is returned with refreshed records.
        for (const auto& item : selection->items) items.push_back(model_.refreshedItem(item));
        return items;
    }
    // With an opened burst, the first three ranked photos are returned as stored, not refreshed.
    if (const auto opened = model_.openedBurst()) return firstN(opened->rankedItems, 3);
    const auto selectedIDs = sources_.selectedPhotoIDsInVisibleOrder();
    // With two or more selected photos, the first three selected ids are kept and returned in
    // visible order.
    if (selectedIDs.size() >= 2) {
        const std::set<ImportPhotoID> firstThree(selectedIDs.begin(),
                                                 selectedIDs.begin() + std::min<std::ptrdiff_t>(3, std::ssize(selectedIDs)));
        std::vector<ImportMediaItem> items;
        for (const auto& item : sources_.visibleItems())
            if (firstThree.contains(item.id)) items.push_back(item);
        return items;
    }
    // Otherwise the compare pair is used if there is one, else nothing.
    if (auto pair = sources_.comparePair()) return pair->items;
    return {};
}

std::vector<ImportMediaItem> WorkspaceSecondarySnapshots::secondaryReviewWindowedItems(ImportItemsView items) const {
    // Lists no longer than windowSize are returned whole.
    if (items.size() <= windowSize) return items.toVector();
    const auto current = secondaryReviewSelectedItem();
    std::optional<std::size_t> position;
    if (current) {
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].id == current->id) {
                position = i;
                break;
            }
    }
    // With no current item, or one not in the list, the window is the first windowSize items.
    if (!position) return firstN(items, windowSize);
    // The start is clamped so the window never runs past the end; size exceeds windowSize here.
    // For 100 items with windowSize 20 and windowLead 5, position 50 gives start 45, position 3
    // gives 0, and position 98 gives 80.
    const std::size_t start = std::min(items.size() - windowSize, *position >= windowLead ? *position - windowLead : 0);
    return {items.begin() + static_cast<std::ptrdiff_t>(start),
            items.begin() + static_cast<std::ptrdiff_t>(start + windowSize)};
}

std::string WorkspaceSecondarySnapshots::secondaryReviewSourceTitle() const {
    // For example "<title> - 12 photos" for an opened burst, "No source" for an empty scan, else
    // "40 visible / 120 scanned".
    if (const auto opened = model_.openedBurst())
        return opened->title() + " - " + std::to_string(opened->items.size()) + " photos";
    if (model_.scanner().list().empty()) return "No source";
    return std::to_string(sources_.visibleItems().size()) + " visible / " +
           std::to_string(model_.scanner().list().size()) + " scanned";
}

}  // namespace kelvora
