#include "workspace/workspace_normaliser.h"

#include <algorithm>
#include <set>
#include <string>

#include "workspace/scanner_view.h"
#include "workspace/workspace_controller.h"

namespace kelvora {
namespace {

const ImportBurstSummary* findBurst(const std::vector<ImportBurstSummary>& list, const std::string& id) {
    for (const auto& burst : list) {
        if (burst.id == id) return &burst;
    }
    return nullptr;
}

// The opened burst in `list`, looked for first where the navigation context
// last found it: a flush that moved no burst costs no pass over the list.
const ImportBurstSummary* findOpenedBurst(const std::vector<ImportBurstSummary>& list, const BurstsState& state) {
    const auto& id = *state.openedBurstID;
    if (const auto hint = state.openedBurstNavigationIndex;
        hint && *hint >= 0 && static_cast<std::size_t>(*hint) < list.size() &&
        list[static_cast<std::size_t>(*hint)].id == id)
        return &list[static_cast<std::size_t>(*hint)];
    return findBurst(list, id);
}

}  // namespace

WorkspaceNormaliser::WorkspaceNormaliser(WorkspaceController& controller, Hooks hooks)
    : controller_(controller), hooks_(std::move(hooks)) {}

// ---------------------------------------------------------------- sessions and days

void WorkspaceNormaliser::normalizeReviewSessionFilter() {
    const auto& selected = controller_.bursts().state().selectedReviewSessionIDs;
    if (selected.empty()) return;
    ImportTextSet valid;
    for (const auto& session : controller_.model().reviewSessionOptions()) valid.insert(session.id);
    ImportTextSet kept;
    std::ranges::set_intersection(selected, valid, std::inserter(kept, kept.end()));
    // A choice of every current session is the same as no choice.
    controller_.bursts().set<BurstsField::selectedReviewSessionIDs>(kept == valid ? ImportTextSet{} : kept);
}

void WorkspaceNormaliser::syncDateDefaults() {
    const auto options = controller_.model().dateOptions();
    const auto& key = controller_.bursts().state().selectedDateKey;
    const bool known =
        !key.empty() && std::ranges::any_of(options, [&](const CaptureDateOption& o) { return o.key == key; });
    if (!known) controller_.bursts().set<BurstsField::selectedDateKey>(options.empty() ? std::string() : options.front().key);
    if (options.empty()) return;
    // Every call returns the range to the full span of capture days.
    Date earliest = options.front().date;
    Date latest = options.front().date;
    for (const auto& option : options) {
        if (option.date < earliest) earliest = option.date;
        if (latest < option.date) latest = option.date;
    }
    controller_.bursts().set<BurstsField::rangeStart>(earliest);
    controller_.bursts().set<BurstsField::rangeEnd>(latest);
}

// ---------------------------------------------------------------- gallery

void WorkspaceNormaliser::normalizeGalleryState() {
    if (controller_.bursts().state().galleryMode == ImportGalleryMode::photos) {
        controller_.bursts().set<BurstsField::galleryMode>(ImportGalleryMode::bursts);
        return;
    }
    if (controller_.bursts().state().filter != ImportFilter::all) {
        controller_.bursts().set<BurstsField::filter>(ImportFilter::all);
        return;
    }
    // Burst ids carry their position, so a scope change renumbers them. Relink
    // the opened burst to the burst now holding its photos before the burst
    // selection check, which would otherwise close it for the old id.
    // The navigation list is the Photo Review list itself (shared), or the
    // frozen order rebuilt from it when a filter hides the opened burst.
    if (controller_.bursts().state().openedBurstID) {
        const auto navigation =
            openedBurstNavigationSummariesForCurrentFilter(controller_.model().sharedPrimaryReviewBurstSummaries());
        if (!findOpenedBurst(*navigation, controller_.bursts().state())) controller_.bursts().navigation().relinkOpenedBurstIfNeeded(navigation);
    }
    normalizeBurstSelection();

    // Only an opened burst needs the navigation list (shared, not copied).
    std::shared_ptr<const std::vector<ImportBurstSummary>> navigation =
        std::make_shared<const std::vector<ImportBurstSummary>>();
    if (controller_.bursts().state().openedBurstID) {
        navigation = openedBurstNavigationSummariesForCurrentFilter(controller_.model().sharedPrimaryReviewBurstSummaries());
        if (!findOpenedBurst(*navigation, controller_.bursts().state()) && !controller_.bursts().navigation().relinkOpenedBurstIfNeeded(navigation)) {
            restoreSurfaceAfterClosingFilteredOpenedBurst();
            controller_.bursts().set<BurstsField::openedBurstID>(std::nullopt);
            closeOpenedBurst();
        }
    }
    if (controller_.bursts().state().openedBurstID) {
        const std::string id = *controller_.bursts().state().openedBurstID;
        if (const auto* burst = findOpenedBurst(*navigation, controller_.bursts().state())) {
            controller_.bursts().set<BurstsField::openedBurstSnapshot>(*burst);
            rememberOpenedBurstAnchors(*burst);
        }
        controller_.bursts().navigation().updateOpenedBurstNavigationContext(id, navigation);
        normalizeSelection();
        return;
    }
    closeOpenedBurst();
    resetOpenedBurstFlags();
    if (controller_.bursts().state().reviewSurfaceMode == ImportReviewSurfaceMode::photoReview && !controller_.bursts().state().showReviewExportScreen) {
        if (hooks_.ensurePrimaryPhotoReviewOpenedIfNeeded)
            hooks_.ensurePrimaryPhotoReviewOpenedIfNeeded(true, controller_.scanner().isScanning());
        return;
    }
    normalizeSelection();
}

void WorkspaceNormaliser::normalizeCompareSelection() {
    const auto gone = [&](const std::optional<ImportPhotoID>& id) {
        return id && !controller_.scanner().index(id).has_value();
    };
    if (gone(controller_.culling().state().compareLeftID)) controller_.culling().set<CullingField::compareLeftID>(std::nullopt);
    if (gone(controller_.culling().state().compareRightID)) controller_.culling().set<CullingField::compareRightID>(std::nullopt);
}

void WorkspaceNormaliser::normalizeBestShotsScanCompletionState() {
    if (controller_.bursts().state().galleryMode == ImportGalleryMode::photos)
        controller_.bursts().set<BurstsField::galleryMode>(ImportGalleryMode::bursts);
    if (controller_.bursts().state().filter != ImportFilter::all) controller_.bursts().set<BurstsField::filter>(ImportFilter::all);
    controller_.bursts().set<BurstsField::showReviewExportScreen>(false);
    closeOpenedBurst();
    resetOpenedBurstFlags();
    normalizeCompareSelection();
}

void WorkspaceNormaliser::normalizeSelection() {
    auto& scanner = controller_.scanner();
    const auto visible = visibleItems();
    if (visible.empty()) {
        scanner.setSelectedID(std::nullopt);
        controller_.culling().set<CullingField::selectedPhotoIDs>({});
        controller_.culling().set<CullingField::photoSelectionAnchorID>(std::nullopt);
        return;
    }
    ImportPhotoIDSet visibleIDs;
    for (const auto& item : visible) visibleIDs.insert(item.id);
    controller_.culling().update<CullingField::selectedPhotoIDs>([&](ImportPhotoIDSet& ids) {
        std::erase_if(ids, [&](const ImportPhotoID& id) { return !visibleIDs.contains(id); });
    });
    const auto& anchor = controller_.culling().state().photoSelectionAnchorID;
    if (anchor && !visibleIDs.contains(*anchor)) controller_.culling().set<CullingField::photoSelectionAnchorID>(std::nullopt);

    if (const auto selected = scanner.selectedID(); selected && visibleIDs.contains(*selected)) {
        if (controller_.culling().state().selectedPhotoIDs.empty())
            controller_.culling().set<CullingField::selectedPhotoIDs>(ImportPhotoIDSet{*selected});
        if (!controller_.culling().state().photoSelectionAnchorID)
            controller_.culling().set<CullingField::photoSelectionAnchorID>(*selected);
        return;
    }
    const auto ordered = selectedPhotoIDsInVisibleOrder(visible);
    const ImportPhotoID next = ordered.empty() ? visible.front().id : ordered.front();
    scanner.setSelectedID(next);
    if (controller_.culling().state().selectedPhotoIDs.empty())
        controller_.culling().set<CullingField::selectedPhotoIDs>(ImportPhotoIDSet{next});
    controller_.culling().set<CullingField::photoSelectionAnchorID>(next);
}

// ---------------------------------------------------------------- bursts

void WorkspaceNormaliser::normalizeBurstSelection() {
    const auto reset = [&] {
        controller_.bursts().set<BurstsField::selectedBurstID>(std::nullopt);
        controller_.bursts().set<BurstsField::selectedBurstIDs>({});
        controller_.bursts().set<BurstsField::burstSelectionAnchorID>(std::nullopt);
        controller_.bursts().set<BurstsField::openedBurstID>(std::nullopt);
        closeOpenedBurst();
        resetOpenedBurstFlags();
    };
    if (controller_.bursts().state().galleryMode == ImportGalleryMode::photos) return reset();
    // Stays valid: nothing below changes an input of the overview's bursts.
    // Shared: the opened burst's navigation list may keep it.
    const auto shared = controller_.model().sharedBurstSummaries();
    static const std::vector<ImportBurstSummary> none;
    const auto& summaries = shared ? *shared : none;
    if (summaries.empty()) {
        restoreSurfaceAfterClosingFilteredOpenedBurst();
        return reset();
    }
    // One pass over the bursts answers every question below: whether the
    // anchor, the opened and the active burst are listed, which selected
    // bursts are, and the first of them in list order. The selected ids are
    // compared directly while they are few, instead of a set lookup per burst.
    const auto& selected = controller_.bursts().state().selectedBurstIDs;
    const auto* anchorID = controller_.bursts().state().burstSelectionAnchorID ? &*controller_.bursts().state().burstSelectionAnchorID : nullptr;
    const auto* openedID = controller_.bursts().state().openedBurstID ? &*controller_.bursts().state().openedBurstID : nullptr;
    const auto* activeID = controller_.bursts().state().selectedBurstID ? &*controller_.bursts().state().selectedBurstID : nullptr;
    bool anchorListed = false;
    bool openedListed = false;
    bool activeListed = false;
    const ImportBurstSummary* firstSelected = nullptr;
    ImportTextSet listed;
    constexpr std::size_t fewSelected = 8;
    for (const auto& burst : summaries) {
        const auto& id = burst.id;
        if (anchorID && !anchorListed && id == *anchorID) anchorListed = true;
        if (openedID && !openedListed && id == *openedID) openedListed = true;
        if (activeID && !activeListed && id == *activeID) activeListed = true;
        if (selected.empty() || listed.size() == selected.size()) continue;
        const bool chosen = selected.size() <= fewSelected
                                ? std::ranges::any_of(selected, [&](const std::string& s) { return s == id; })
                                : selected.contains(id);
        if (!chosen) continue;
        listed.insert(id);
        if (!firstSelected) firstSelected = &burst;
    }
    if (!selected.empty() && listed.size() != selected.size())
        controller_.bursts().set<BurstsField::selectedBurstIDs>(std::move(listed));
    if (anchorID && !anchorListed) controller_.bursts().set<BurstsField::burstSelectionAnchorID>(std::nullopt);

    if (controller_.bursts().state().openedBurstID) {
        const std::string opened = *controller_.bursts().state().openedBurstID;
        if (openedListed) {
            controller_.bursts().set<BurstsField::selectedBurstID>(opened);
            controller_.bursts().set<BurstsField::selectedBurstIDs>(ImportTextSet{opened});
            controller_.bursts().set<BurstsField::burstSelectionAnchorID>(opened);
            controller_.bursts().navigation().updateOpenedBurstNavigationContext(opened, shared);
            return;
        }
        restoreSurfaceAfterClosingFilteredOpenedBurst();
        controller_.bursts().set<BurstsField::openedBurstID>(std::nullopt);
        closeOpenedBurst();
        controller_.scanner().setSelectedID(std::nullopt);
        controller_.culling().set<CullingField::selectedPhotoIDs>({});
        controller_.culling().set<CullingField::photoSelectionAnchorID>(std::nullopt);
    }
    if (controller_.bursts().state().selectedBurstID && activeListed) {
        const std::string active = *controller_.bursts().state().selectedBurstID;
        if (controller_.bursts().state().selectedBurstIDs.empty()) controller_.bursts().set<BurstsField::selectedBurstIDs>(ImportTextSet{active});
        if (!controller_.bursts().state().burstSelectionAnchorID) controller_.bursts().set<BurstsField::burstSelectionAnchorID>(active);
        return;
    }
    // The first burst of the list among the selected ones (the selection
    // only lost unlisted ids above).
    if (firstSelected) {
        const std::string id = firstSelected->id;
        controller_.bursts().set<BurstsField::selectedBurstID>(id);
        if (!controller_.bursts().state().burstSelectionAnchorID) controller_.bursts().set<BurstsField::burstSelectionAnchorID>(id);
        return;
    }
    const std::string first = summaries.front().id;
    controller_.bursts().set<BurstsField::selectedBurstID>(first);
    controller_.bursts().set<BurstsField::selectedBurstIDs>(ImportTextSet{first});
    controller_.bursts().set<BurstsField::burstSelectionAnchorID>(first);
}

void WorkspaceNormaliser::restoreSurfaceAfterClosingFilteredOpenedBurst() {
    if (controller_.bursts().state().openedBurstID)
        controller_.bursts().set<BurstsField::reviewSurfaceMode>(controller_.bursts().state().returnSurfaceModeAfterOpenedBurst);
}

std::shared_ptr<const std::vector<ImportBurstSummary>> WorkspaceNormaliser::openedBurstNavigationSummariesForCurrentFilter(
    const std::shared_ptr<const std::vector<ImportBurstSummary>>& visible) const {
    static const std::vector<ImportBurstSummary> none;
    const auto& visibleSummaries = visible ? *visible : none;
    const auto shared = visible ? visible : std::make_shared<const std::vector<ImportBurstSummary>>();
    if (!controller_.bursts().state().openedBurstID || findOpenedBurst(visibleSummaries, controller_.bursts().state())) return shared;
    const auto& all = controller_.model().allBurstSummaries();
    if (!findBurst(all, *controller_.bursts().state().openedBurstID)) return shared;
    // The frozen order, rebuilt from the current bursts by id.
    std::vector<ImportBurstSummary> frozen;
    for (const auto& id : controller_.bursts().state().openedBurstNavigationIDs) {
        if (const auto* burst = findBurst(all, id)) frozen.push_back(*burst);
    }
    if (!findBurst(frozen, *controller_.bursts().state().openedBurstID)) frozen.push_back(*findBurst(all, *controller_.bursts().state().openedBurstID));
    return std::make_shared<const std::vector<ImportBurstSummary>>(std::move(frozen));
}

// The opened burst's relink, anchors and navigation context are the burst
// navigation's.
bool WorkspaceNormaliser::relinkOpenedBurstIfNeeded(const std::vector<ImportBurstSummary>& summaries) {
    return controller_.bursts().navigation().relinkOpenedBurstIfNeeded(summaries);
}

void WorkspaceNormaliser::rememberOpenedBurstAnchors(const ImportBurstSummary& burst) {
    controller_.bursts().navigation().rememberOpenedBurstAnchors(burst);
}

void WorkspaceNormaliser::updateOpenedBurstNavigationContext(const std::string& openedID,
                                                             const std::vector<ImportBurstSummary>& summaries) {
    controller_.bursts().navigation().updateOpenedBurstNavigationContext(openedID, summaries);
}

void WorkspaceNormaliser::clearOpenedBurstNavigationContext() { controller_.bursts().navigation().clearOpenedBurstNavigationContext(); }

std::vector<ImportMediaItem> WorkspaceNormaliser::visibleItems() const {
    if (hooks_.visibleItems) return hooks_.visibleItems();
    const auto& model = controller_.model();
    if (controller_.bursts().state().openedBurstID) {
        std::vector<ImportMediaItem> items;
        if (const auto burst = model.openedBurst()) {
            for (const auto& item : burst->items) items.push_back(model.refreshedItem(item));
        }
        return items;
    }
    return model.filteredItems();
}

std::vector<ImportPhotoID> WorkspaceNormaliser::selectedPhotoIDsInVisibleOrder(
    const std::vector<ImportMediaItem>& visible) const {
    // The active photo selection: the multi-selection, else the scanner's photo.
    ImportPhotoIDSet active = controller_.culling().state().selectedPhotoIDs;
    if (active.empty() && controller_.scanner().selectedID()) active.insert(*controller_.scanner().selectedID());
    std::vector<ImportPhotoID> ordered;
    for (const auto& item : visible) {
        if (active.contains(item.id)) ordered.push_back(item.id);
    }
    return ordered;
}

// ---------------------------------------------------------------- private

void WorkspaceNormaliser::closeOpenedBurst() {
    controller_.bursts().set<BurstsField::openedBurstSnapshot>(std::nullopt);
    clearOpenedBurstNavigationContext();
    controller_.bursts().set<BurstsField::openedBurstAnchorItemIDs>({});
}

void WorkspaceNormaliser::resetOpenedBurstFlags() {
    controller_.culling().set<CullingField::eyeSheetMode>(false);
    controller_.bursts().set<BurstsField::showOpenedBurstLeftOut>(true);
    controller_.bursts().set<BurstsField::showOpenedBurstScoreLockedAll>(false);
}

}  // namespace kelvora
