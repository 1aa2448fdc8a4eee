#include "workspace/culling/compare_marks.h"

#include <algorithm>

#include "workspace/workspace_controller.h"
#include "workspace/compare/compare_session.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/culling/photo_selection.h"
#include "workspace/workspace_model.h"

namespace kelvora {

ImportCompareSelection CompareMarks::makeCompareSelection(std::vector<ImportMediaItem> items) {
    if (items.size() > maximumComparedPhotos) items.resize(maximumComparedPhotos);
    return ImportCompareSelection{std::move(items)};
}

std::optional<std::vector<ImportMediaItem>> CompareMarks::topCompareItems(const ImportBurstSummary& burst,
                                                                          std::int64_t limit) const {
    if (!controller_.model().burstScoreToolsEnabled(burst)) return std::nullopt;
    if (limit < static_cast<std::int64_t>(minimumComparedPhotos)) return std::nullopt;
    const auto n = std::min<std::int64_t>(limit, maximumComparedPhotos);
    if (burst.analyzedCount < n) return std::nullopt;
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(n), burst.rankedItems.size());
    if (count < minimumComparedPhotos) return std::nullopt;
    return std::vector<ImportMediaItem>(burst.rankedItems.begin(),
                                        burst.rankedItems.begin() + static_cast<std::ptrdiff_t>(count));
}

std::optional<ImportCompareSelection> CompareMarks::topBurstCompareSelection(std::int64_t limit) const {
    const auto opened = controller_.model().openedBurst();
    if (!opened) return std::nullopt;
    auto items = topCompareItems(*opened, limit);
    if (!items) return std::nullopt;
    return makeCompareSelection(std::move(*items));
}

void CompareMarks::openTopBurstCompare(std::int64_t limit) {
    auto selection = topBurstCompareSelection(limit);
    if (!selection) return;
    auto& culling = controller_.culling();
    const ImportPhotoID first = selection->items[0].id;
    culling.set<CullingField::compareLeftID>(first);
    culling.set<CullingField::compareRightID>(selection->items[1].id);
    controller_.scanner().setSelectedID(first);
    culling.set<CullingField::selectedPhotoIDs>(ImportPhotoIDSet{first});
    culling.set<CullingField::photoSelectionAnchorID>(first);
    culling.set<CullingField::compareSelection>(std::move(*selection));
    culling.set<CullingField::importHasFocus>(false);
}

void CompareMarks::openBurstCompare(const ImportBurstSummary& burst, std::int64_t limit) {
    auto& controller = controller_;
    const auto items = topCompareItems(burst, limit);
    if (!items) return;
    if (!controller.bursts().state().openedBurstID)
        controller.bursts().set<BurstsField::returnSurfaceModeAfterOpenedBurst>(controller.bursts().state().reviewSurfaceMode);
    controller.bursts().set<BurstsField::reviewSurfaceMode>(ImportReviewSurfaceMode::photoReview);

    controller.bursts().set<BurstsField::openedBurstID>(burst.id);
    controller.bursts().set<BurstsField::openedBurstSnapshot>(burst);
    controller.bursts().set<BurstsField::selectedBurstID>(burst.id);
    controller.bursts().set<BurstsField::selectedBurstIDs>(ImportTextSet{burst.id});
    controller.bursts().set<BurstsField::burstSelectionAnchorID>(burst.id);

    controller.updateOpenedBurstNavigationContext(burst.id, controller.model().sharedPrimaryReviewBurstSummaries());
    controller.rememberOpenedBurstAnchors(burst);

    const auto& first = (*items)[0].id;
    controller.culling().set<CullingField::compareLeftID>(first);
    controller.culling().set<CullingField::compareRightID>((*items)[1].id);

    controller.scanner().setSelectedID(first);
    controller.culling().set<CullingField::selectedPhotoIDs>(ImportPhotoIDSet{first});
    controller.culling().set<CullingField::photoSelectionAnchorID>(first);

    controller.culling().set<CullingField::compareSelection>(makeCompareSelection(*items));
    controller.culling().set<CullingField::importHasFocus>(false);
}

void CompareMarks::closeCompare() { controller_.culling().set<CullingField::compareSelection>(std::nullopt); }

void CompareMarks::noteKeeperReviewed() { controller_.sessions().set<SessionsField::didReviewBurstInSession>(true); }

CompareInputs CompareMarks::compareInputs(const ImportCompareSelection& selection) const {
    CompareInputs inputs;
    inputs.selection = selection;
    inputs.settings = controller_.store().settings();
    WorkspaceController& controller = controller_;
    const auto reviewed = [&controller](const std::filesystem::path&) {
        controller.culling().compare().noteKeeperReviewed();
    };
    inputs.onKeeperMarked = reviewed;
    inputs.onKeeperCleared = reviewed;
    inputs.onClose = [&controller] { controller.culling().compare().closeCompare(); };
    return inputs;
}

std::optional<GalleryCompareSlot> CompareMarks::compareSlot(const ImportPhotoID& id) const {
    const auto& state = controller_.culling().state();
    if (state.compareLeftID == id) return GalleryCompareSlot::left;
    if (state.compareRightID == id) return GalleryCompareSlot::right;
    return std::nullopt;
}

void CompareMarks::markForCompare(const ImportPhotoID& id, GalleryCompareSlot slot) {
    auto& controller = controller_;
    if (slot == GalleryCompareSlot::left) {
        controller.culling().set<CullingField::compareLeftID>(id);
        if (controller.culling().state().compareRightID == id) controller.culling().set<CullingField::compareRightID>(std::nullopt);
    } else {
        controller.culling().set<CullingField::compareRightID>(id);
        if (controller.culling().state().compareLeftID == id) controller.culling().set<CullingField::compareLeftID>(std::nullopt);
    }
}

// ---------------------------------------------------------------- what the menus read

namespace {

bool differ(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
    return a && b && *a != *b;
}

}  // namespace

bool CompareMarks::canOpenComparePair() const {
    const auto& left = controller_.culling().state().compareLeftID;
    const auto& right = controller_.culling().state().compareRightID;
    if (differ(left, right) && controller_.culling().photoSelection().itemForCompare(*left) && controller_.culling().photoSelection().itemForCompare(*right)) return true;
    return controller_.scanner().list().size() >= 2;
}

std::optional<ImportCompareSelection> CompareMarks::comparePair() const {
    const auto& left = controller_.culling().state().compareLeftID;
    const auto& right = controller_.culling().state().compareRightID;
    if (differ(left, right)) {
        auto a = controller_.culling().photoSelection().itemForCompare(*left);
        auto b = controller_.culling().photoSelection().itemForCompare(*right);
        if (a && b) return ImportCompareSelection{{std::move(*a), std::move(*b)}};
    }
    const auto& visible = controller_.model().visibleItems();
    if (visible.size() < 2) return std::nullopt;
    auto current = controller_.culling().photoSelection().selectedItem();
    if (!current) current = visible.front();
    const auto found = std::ranges::find(visible, current->id, &ImportMediaItem::id);
    const std::size_t position = found == visible.end() ? 0 : static_cast<std::size_t>(found - visible.begin());
    const std::size_t neighbour = position + 1 < visible.size() ? position + 1 : (position > 0 ? position - 1 : 0);
    if (visible[neighbour].id == current->id) return std::nullopt;
    return ImportCompareSelection{{std::move(*current), visible[neighbour]}};
}

std::optional<std::string> CompareMarks::compareStatusText() const {
    const auto name = [this](const std::optional<std::filesystem::path>& id) -> std::optional<std::string> {
        if (!id) return std::nullopt;
        const auto item = controller_.culling().photoSelection().itemForCompare(*id);
        if (!item) return std::nullopt;
        return item->url.filename().string();
    };
    const auto a = name(controller_.culling().state().compareLeftID);
    const auto b = name(controller_.culling().state().compareRightID);
    if (!a && !b) return std::nullopt;
    if (a && !b) return "A " + *a;
    if (!a) return "B " + *b;
    return "A " + *a + "  B " + *b;
}

}  // namespace kelvora
