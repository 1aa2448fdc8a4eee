#pragma once
// The values the secondary review context is kept in step with: the current
// photo, the inspected burst and a snapshot of its lists, the compare set, a
// window of photos around the current one and a one-line source title.
// Every value is a copy; photos taken from a stored summary or selection are
// replaced by the scanner's current record where the rules say so, so their
// marks are current.
//
// The lists the opened burst derives (shortlist, left-out, filmstrip, moment
// stacks) and the selection reads come in as narrow inputs (Sources).
// Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_auto_keep_rules.h"
#include "engine/core/import_media_item.h"
#include "engine/review/import_burst_stacker.h"
#include "workspace/import_items_view.h"
#include "workspace/import_view_values.h"

namespace kelvora {

class WorkspaceModel;

struct ImportSecondaryBurstReviewSnapshot {
    std::string burstID;
    std::string title;
    std::int64_t photoCount = 0;
    bool scoreToolsEnabled = false;
    std::vector<ImportMediaItem> primaryItemSnapshots;
    std::vector<ImportMediaItem> shortlistItemSnapshots;
    std::vector<ImportMediaItem> leftOutItemSnapshots;
    std::int64_t leftOutTotalCount = 0;
    bool leftOutIsVisible = false;

    bool operator==(const ImportSecondaryBurstReviewSnapshot&) const = default;
};

class WorkspaceSecondarySnapshots {
public:
    // The opened burst's lists as the main window holds them.
    struct OpenedBurstLists {
        std::vector<ImportMediaItem> compactedShortlist;
        std::vector<ImportMediaItem> compactedLeftOut;
        std::vector<ImportMediaItem> filmstripDisplayItems;
        std::vector<ImportBurstStack> displayStacks;
    };
    struct Sources {
        std::function<std::optional<ImportMediaItem>()> selectedItem;
        std::function<const std::vector<ImportMediaItem>&()> visibleItems;
        std::function<std::vector<ImportPhotoID>()> selectedPhotoIDsInVisibleOrder;
        std::function<std::optional<ImportCompareSelection>()> comparePair;
        std::function<std::optional<ImportMediaItem>(const ImportBurstSummary&)> firstReviewItem;
        std::function<bool(const ImportBurstSummary&)> scoreToolsEnabled;
        std::function<ImportAutoKeepRules(const ImportBurstSummary&)> autoKeepRules;
        std::function<std::vector<ImportMediaItem>(const ImportBurstSummary&)> keeperPreviewItems;
        std::function<OpenedBurstLists()> openedBurstLists;
    };

    // The number of photos a window holds, and the current photo's place in it.
    static constexpr std::size_t windowSize = 36;
    static constexpr std::size_t windowLead = 18;

    WorkspaceSecondarySnapshots(const WorkspaceModel& model, Sources sources)
        : model_(model), sources_(std::move(sources)) {}

    std::optional<ImportMediaItem> secondaryReviewSelectedItem() const;
    std::optional<ImportBurstSummary> secondaryReviewInspectedBurst() const;
    std::set<ImportPhotoID> secondaryBurstHiddenStackMemberIDs(const ImportBurstSummary& burst) const;
    ImportSecondaryBurstReviewSnapshot makeSecondaryBurstReviewSnapshot(const ImportBurstSummary& burst) const;
    std::vector<ImportMediaItem> secondaryReviewCompareItems() const;
    std::vector<ImportMediaItem> secondaryReviewWindowedItems(ImportItemsView items) const;
    std::string secondaryReviewSourceTitle() const;

private:
    bool isOpened(const ImportBurstSummary& burst) const;

    const WorkspaceModel& model_;
    Sources sources_;
};

}  // namespace kelvora
