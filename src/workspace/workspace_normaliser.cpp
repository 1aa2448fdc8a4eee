#include "workspace/workspace_normaliser.h"

#include <algorithm>
#include <set>
#include <string>

#include "workspace/bursts/burst_navigation.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_controller.h"
#include "workspace/position/review_position.h"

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
const ImportBurstSummary* findOpenedBurst(const std::vector<ImportBurstSummary>& list, const std::string& id,
                                          const BurstsState& state) {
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
    controller_.bursts().setSelectedReviewSessionIDs(kept == valid ? ImportTextSet{} : kept);
}

void WorkspaceNormaliser::syncDateDefaults() {
    const auto options = controller_.model().dateOptions();
    const auto& key = controller_.bursts().state().selectedDateKey;
    const bool known =
        !key.empty() && std::ranges::any_of(options, [&](const CaptureDateOption& o) { return o.key == key; });
    if (!known) controller_.bursts().setSelectedDateKey(options.empty() ? std::string() : options.front().key);
    if (options.empty()) return;
    // Every call returns the range to the full span of capture days.
    Date earliest = options.front().date;
    Date latest = options.front().date;
    for (const auto& option : options) {
        if (option.date < earliest) earliest = option.date;
        if (latest < option.date) latest = option.date;
    }
    controller_.bursts().setDateRange(earliest, latest);
}

// ---------------------------------------------------------------- gallery

void WorkspaceNormaliser::normalizeGalleryState() {
    if (controller_.bursts().state().galleryMode == ImportGalleryMode::photos) {
        controller_.bursts().setGalleryMode(ImportGalleryMode::bursts);
        return;
    }
    if (controller_.bursts().state().filter != ImportFilter::all) {
        controller_.bursts().setFilter(ImportFilter::all);
        return;
    }
    // Burst ids carry their position, so a scope change renumbers them. Relink
    // the opened burst to the burst now holding its photos before the burst
    // selection check, which would otherwise close it for the old id.
    // The navigation list is the Photo Review list itself (shared), or the
    // frozen order rebuilt from it when a filter hides the opened burst.
    if (controller_.position().state().openedBurstID) {
        const auto navigation =
            openedBurstNavigationSummariesForCurrentFilter(controller_.model().sharedPrimaryReviewBurstSummaries());
        if (!findOpenedBurst(*navigation, *controller_.position().state().openedBurstID, controller_.bursts().state())) controller_.bursts().navigation().relinkOpenedBurstIfNeeded(navigation);
    }
    normalizeBurstSelection();

    // Only an opened burst needs the navigation list (shared, not copied).
    std::shared_ptr<const std::vector<ImportBurstSummary>> navigation =
        std::make_shared<const std::vector<ImportBurstSummary>>();
    if (controller_.position().state().openedBurstID) {
        navigation = openedBurstNavigationSummariesForCurrentFilter(controller_.model().sharedPrimaryReviewBurstSummaries());
        if (!findOpenedBurst(*navigation, *controller_.position().state().openedBurstID, controller_.bursts().state()) && !controller_.bursts().navigation().relinkOpenedBurstIfNeeded(navigation)) {
            restoreSurfaceAfterClosingFilteredOpenedBurst();
            closeOpenedBurst();
        }
    }
    if (controller_.position().state().openedBurstID) {
        const std::string id = *controller_.position().state().openedBurstID;
        if (const auto* burst = findOpenedBurst(*navigation, *controller_.position().state().openedBurstID, controller_.bursts().state())) {
            controller_.position().refreshOpenedBurstSnapshot(*burst);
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
    controller_.culling().forgetGoneComparePhotos(gone);
}

void WorkspaceNormaliser::normalizeBestShotsScanCompletionState() {
    if (controller_.bursts().state().galleryMode == ImportGalleryMode::photos)
        controller_.bursts().setGalleryMode(ImportGalleryMode::bursts);
    if (controller_.bursts().state().filter != ImportFilter::all) controller_.bursts().setFilter(ImportFilter::all);
    controller_.bursts().setShowsReviewExport(false);
    closeOpenedBurst();
    resetOpenedBurstFlags();
    normalizeCompareSelection();
}

void WorkspaceNormaliser::normalizeSelection() {
    // Without a hook or an opened burst the list is the filtered photos,
    // read in place: copying the whole shoot each time analyses land costs
    // the main thread tens of milliseconds at 20,000 photos.
    // When the current photo stays listed, only which of the few selected
    // ids the list holds matters: asked of the model without building or
    // sorting the list (a whole-shoot copy and sort at 20,000 photos).
    if (!hooks_.visibleItems && !controller_.position().state().openedBurstID) {
        const auto& model = controller_.model();
        if (controller_.position().keepPhotoSelectionAroundListedCurrent(
                [&model](const ImportPhotoIDSet& ids) { return model.filteredItemsAmong(ids); }))
            return;
        controller_.position().keepPhotoSelectionWithin(model.filteredItems());
        return;
    }
    controller_.position().keepPhotoSelectionWithin(visibleItems());
}

// ---------------------------------------------------------------- bursts

void WorkspaceNormaliser::normalizeBurstSelection() {
    auto& position = controller_.position();
    const auto reset = [&] {
        position.resetBurstSelection();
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
    const bool openedListed = position.keepBurstSelectionWithin(summaries, [&] {
        restoreSurfaceAfterClosingFilteredOpenedBurst();
        closeOpenedBurst();
    });
    if (openedListed)
        controller_.bursts().navigation().updateOpenedBurstNavigationContext(*position.state().openedBurstID, shared);
}

void WorkspaceNormaliser::restoreSurfaceAfterClosingFilteredOpenedBurst() {
    if (controller_.position().state().openedBurstID)
        controller_.bursts().setReviewSurfaceMode(controller_.bursts().state().returnSurfaceModeAfterOpenedBurst);
}

std::shared_ptr<const std::vector<ImportBurstSummary>> WorkspaceNormaliser::openedBurstNavigationSummariesForCurrentFilter(
    const std::shared_ptr<const std::vector<ImportBurstSummary>>& visible) const {
    static const std::vector<ImportBurstSummary> none;
    const auto& visibleSummaries = visible ? *visible : none;
    const auto shared = visible ? visible : std::make_shared<const std::vector<ImportBurstSummary>>();
    if (!controller_.position().state().openedBurstID || findOpenedBurst(visibleSummaries, *controller_.position().state().openedBurstID, controller_.bursts().state())) return shared;
    const auto& all = controller_.model().allBurstSummaries();
    if (!findBurst(all, *controller_.position().state().openedBurstID)) return shared;
    // The frozen order, rebuilt from the current bursts by id.
    std::vector<ImportBurstSummary> frozen;
    for (const auto& id : controller_.bursts().state().openedBurstNavigationIDs) {
        if (const auto* burst = findBurst(all, id)) frozen.push_back(*burst);
    }
    if (!findBurst(frozen, *controller_.position().state().openedBurstID)) frozen.push_back(*findBurst(all, *controller_.position().state().openedBurstID));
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
    if (controller_.position().state().openedBurstID) {
        std::vector<ImportMediaItem> items;
        if (const auto burst = model.openedBurst()) {
            for (const auto& item : burst->items) items.push_back(model.refreshedItem(item));
        }
        return items;
    }
    return model.filteredItems();
}

// ---------------------------------------------------------------- private

void WorkspaceNormaliser::closeOpenedBurst() {
    controller_.position().closeOpenedBurst();
    clearOpenedBurstNavigationContext();
    controller_.bursts().forgetOpenedBurstAnchors();
}

void WorkspaceNormaliser::resetOpenedBurstFlags() {
    controller_.culling().setEyeSheetMode(false);
    controller_.bursts().setShowsOpenedBurstLeftOut(true);
    controller_.bursts().setShowsOpenedBurstScoreLockedAll(false);
}

}  // namespace kelvora
