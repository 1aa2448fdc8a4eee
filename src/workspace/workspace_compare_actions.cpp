/*
 * Picks the best-ranked photos of a burst for a side-by-side compare and writes them into the
 * workspace state. topCompareItems is the single gate for every path. topBurstCompareSelection
 * applies it to the opened burst and only returns a selection, while openBurstCompare applies it
 * to any burst and then switches the opened burst, the selections and both slots through the
 * controller's setters.
 */
#include "workspace/workspace_compare_actions.h"

#include <algorithm>

#include "workspace/workspace_controller.h"
#include "workspace/workspace_model.h"

namespace kelvora::WorkspaceCompareActions {

ImportCompareSelection makeCompareSelection(std::vector<ImportMediaItem> items) {
    // Trims rather than refuses: five items keep the first three, and two or fewer pass through
    // unchanged.
    if (items.size() > maximumComparedPhotos) items.resize(maximumComparedPhotos);
    return ImportCompareSelection{std::move(items)};
}

std::optional<std::vector<ImportMediaItem>> topCompareItems(const WorkspaceModel& model,
                                                            const ImportBurstSummary& burst, std::int64_t limit) {
    if (!model.burstScoreToolsEnabled(burst)) return std::nullopt;
    if (limit < static_cast<std::int64_t>(minimumComparedPhotos)) return std::nullopt;
    // A limit of 10 gives n = 3, so the burst needs 3 analysed photos; with only 2 analysed there
    // is no selection even though two would do.
    const auto n = std::min<std::int64_t>(limit, maximumComparedPhotos);
    if (burst.analyzedCount < n) return std::nullopt;
    // The ranked list may be shorter than n: with n = 3 and two ranked photos count is 2 and
    // passes, with one it fails.
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(n), burst.rankedItems.size());
    if (count < minimumComparedPhotos) return std::nullopt;
    return std::vector<ImportMediaItem>(burst.rankedItems.begin(),
                                        burst.rankedItems.begin() + static_cast<std::ptrdiff_t>(count));
}

std::optional<ImportCompareSelection> topBurstCompareSelection(const WorkspaceModel& model, std::int64_t limit) {
    const auto opened = model.openedBurst();
    if (!opened) return std::nullopt;
    auto items = topCompareItems(model, *opened, limit);
    if (!items) return std::nullopt;
    return makeCompareSelection(std::move(*items));
}

void openBurstCompare(WorkspaceController& controller, const ImportBurstSummary& burst, std::int64_t limit) {
    const auto items = topCompareItems(controller.model(), burst, limit);
    if (!items) return;
    const auto& state = controller.state();
    // The return mode is saved only while no burst is open, so going from one opened burst to
    // another keeps the surface from before the first.
    if (!state.openedBurstID)
        controller.set<WorkspaceField::returnSurfaceModeAfterOpenedBurst>(state.reviewSurfaceMode);
    controller.set<WorkspaceField::reviewSurfaceMode>(ImportReviewSurfaceMode::photoReview);

    controller.set<WorkspaceField::openedBurstID>(burst.id);
    controller.set<WorkspaceField::openedBurstSnapshot>(burst);
    controller.set<WorkspaceField::selectedBurstID>(burst.id);
    controller.set<WorkspaceField::selectedBurstIDs>(ImportTextSet{burst.id});
    controller.set<WorkspaceField::burstSelectionAnchorID>(burst.id);

    controller.updateOpenedBurstNavigationContext(burst.id, controller.model().sharedPrimaryReviewBurstSummaries());
    controller.rememberOpenedBurstAnchors(burst);

    // The gate guarantees at least two items, so indexes 0 and 1 exist; a third photo shows up
    // only in the compare selection.
    const auto& first = (*items)[0].id;
    controller.set<WorkspaceField::compareLeftID>(first);
    controller.set<WorkspaceField::compareRightID>((*items)[1].id);

    controller.scanner().setSelectedID(first);
    controller.set<WorkspaceField::selectedPhotoIDs>(ImportPhotoIDSet{first});
    controller.set<WorkspaceField::photoSelectionAnchorID>(first);

    controller.set<WorkspaceField::compareSelection>(makeCompareSelection(*items));
    controller.set<WorkspaceField::importHasFocus>(false);
}

void markForCompare(WorkspaceController& controller, const ImportPhotoID& id, GalleryCompareSlot slot) {
    if (slot == GalleryCompareSlot::left) {
        controller.set<WorkspaceField::compareLeftID>(id);
        // The other slot is tested after this set, so putting the right photo on the left moves it
        // there and leaves the right empty.
        if (controller.state().compareRightID == id) controller.set<WorkspaceField::compareRightID>(std::nullopt);
    } else {
        controller.set<WorkspaceField::compareRightID>(id);
        if (controller.state().compareLeftID == id) controller.set<WorkspaceField::compareLeftID>(std::nullopt);
    }
}

}  // namespace kelvora::WorkspaceCompareActions
