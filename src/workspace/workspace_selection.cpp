// The photos the current surface shows, the analysis targets of the
// surface, the current photo and selection, and the A/B compare pair.

#include <algorithm>

#include "engine/review/import_gallery_sorter_orders.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_model.h"

namespace kelvora {

const std::vector<ImportMediaItem>& WorkspaceModel::visibleItems() const {
    const bool bestShots = isBestShotsSurface();
    if (!bestShots && !openedBurstLists().burst) return filteredItems();
    // One memo over the inputs of both the Best Shots grid and the opened
    // burst's filmstrip; the selection is not among them.
    return visibleItems_.get(
        *this,
        {WorkspaceField::galleryMode, WorkspaceField::reviewSurfaceMode, WorkspaceField::openedBurstID,
         WorkspaceField::isDeferringBestShotsOpenedBurstTeardown, WorkspaceField::openedBurstSnapshot,
         WorkspaceField::burstPhotoFilter, WorkspaceField::burstTypeFilters, WorkspaceField::bestShotsLimit,
         WorkspaceField::bestShotsSortOrder, WorkspaceField::bestShotsVisibleCandidateLimit,
         WorkspaceField::gridViewportWidth, WorkspaceField::selectedReviewSessionIDs, WorkspaceField::dateFilterMode,
         WorkspaceField::selectedDateKey, WorkspaceField::rangeStart, WorkspaceField::rangeEnd, ScannerField::items,
         ScannerField::aiAnalyses, ScannerField::isScanning, WorkspaceMemoInput::settings(),
         WorkspaceMemoInput::modelVersion()},
        [this, bestShots] {
            std::vector<ImportMediaItem> items;
            if (bestShots) {
                if (scanner_.isScanning()) return items;
                const auto& candidates = makeBestShotCandidates();
                const auto shown = static_cast<std::size_t>(
                    bestShotsDisplayLimit(static_cast<std::int64_t>(candidates.size())));
                items.reserve(shown);
                for (std::size_t i = 0; i < shown; ++i) items.push_back(refreshedItem(candidates[i].item));
                return items;
            }
            const auto& strip = openedBurstFilmstripItems();
            items.reserve(strip.size());
            for (const auto& item : strip) items.push_back(refreshedItem(item));
            return items;
        });
}

std::vector<ImportMediaItem> WorkspaceModel::aiAnalysisTargetItems() const {
    const auto& analyses = scanner_.aiAnalyses();
    if (const auto burst = openedBurst())
        return burst->pendingAnalysisItems(analyses, currentModelVersion(), false, now());
    if (state_.galleryMode == ImportGalleryMode::bursts && isBestShotsSurface()) {
        const auto version = currentModelVersion();
        const auto at = now();
        std::vector<ImportMediaItem> items;
        for (const auto& burst : primaryReviewBurstSummaries()) {
            auto pending = burst.pendingAnalysisItems(analyses, version, false, at);
            items.insert(items.end(), std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
        }
        return items;
    }
    if (state_.filter == ImportFilter::aiTop || state_.filter == ImportFilter::aiCandidates) {
        const auto& settings = store_.settings();
        return ImportGallerySorter::sortedItemsOf(dateMatchedItems().refs(), settings.importPhotoSortOrder,
                                                settings.importPhotoSortReversed, analyses);
    }
    return visibleItems();
}

bool WorkspaceModel::scoreSortAvailableInCurrentContext() const {
    const auto& lists = openedBurstLists();
    if (lists.burst) return lists.scoreToolsEnabled;
    return std::ranges::any_of(visibleItems(), [this](const ImportMediaItem& item) { return scoreAvailable(item); });
}

std::set<std::filesystem::path> WorkspaceModel::activePhotoSelectionIDs() const {
    const auto& focused = caches_.bestShotsFocusState.selectedItemID();
    if (isBestShotsSurface() && focused) return {*focused};
    if (!state_.selectedPhotoIDs.empty()) return state_.selectedPhotoIDs;
    if (const auto& selected = scanner_.selectedID()) return {*selected};
    return {};
}

std::vector<std::filesystem::path> WorkspaceModel::selectedPhotoIDsInVisibleOrder() const {
    const auto selection = activePhotoSelectionIDs();
    std::vector<std::filesystem::path> ids;
    if (selection.empty()) return ids;
    for (const auto& item : visibleItems())
        if (selection.contains(item.id)) ids.push_back(item.id);
    return ids;
}

std::optional<ImportMediaItem> WorkspaceModel::itemForCompare(const std::filesystem::path& id) const {
    const auto position = scanner_.index(id);
    if (!position || *position >= scanner_.list().size()) return std::nullopt;
    return scanner_.list()[*position];
}

std::optional<ImportMediaItem> WorkspaceModel::selectedItem() const {
    const auto& focused = caches_.bestShotsFocusState.selectedItemID();
    if (isBestShotsSurface() && focused)
        if (auto item = itemForCompare(*focused)) return item;
    const auto& selected = scanner_.selectedID();
    if (selected)
        if (auto item = itemForCompare(*selected)) return item;
    const auto& visible = visibleItems();
    if (!selected) {
        if (visible.empty()) return std::nullopt;
        return visible.front();
    }
    const auto found = std::ranges::find(visible, *selected, &ImportMediaItem::id);
    if (found == visible.end()) return std::nullopt;
    return *found;
}

std::optional<std::filesystem::path> WorkspaceModel::selectedItemIDForCompare() const {
    const auto& focused = caches_.bestShotsFocusState.selectedItemID();
    if (isBestShotsSurface() && focused) return focused;
    if (const auto& selected = scanner_.selectedID()) return selected;
    const auto& ids = state_.selectedPhotoIDs;
    if (ids.empty()) return std::nullopt;
    // The set has no order of its own: the member shown first, else the
    // smallest id by bytes, so the answer is stable.
    for (const auto& item : visibleItems())
        if (ids.contains(item.id)) return item.id;
    return *std::ranges::min_element(ids, [](const auto& a, const auto& b) { return a.native() < b.native(); });
}

namespace {

bool differ(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
    return a && b && *a != *b;
}

}  // namespace

bool WorkspaceModel::canOpenComparePair() const {
    const auto& left = state_.compareLeftID;
    const auto& right = state_.compareRightID;
    if (differ(left, right) && itemForCompare(*left) && itemForCompare(*right)) return true;
    return scanner_.list().size() >= 2;
}

std::optional<ImportCompareSelection> WorkspaceModel::comparePair() const {
    const auto& left = state_.compareLeftID;
    const auto& right = state_.compareRightID;
    if (differ(left, right)) {
        auto a = itemForCompare(*left);
        auto b = itemForCompare(*right);
        if (a && b) return ImportCompareSelection{{std::move(*a), std::move(*b)}};
    }
    const auto& visible = visibleItems();
    if (visible.size() < 2) return std::nullopt;
    auto current = selectedItem();
    if (!current) current = visible.front();
    const auto found = std::ranges::find(visible, current->id, &ImportMediaItem::id);
    const std::size_t position = found == visible.end() ? 0 : static_cast<std::size_t>(found - visible.begin());
    const std::size_t neighbour = position + 1 < visible.size() ? position + 1 : (position > 0 ? position - 1 : 0);
    if (visible[neighbour].id == current->id) return std::nullopt;
    return ImportCompareSelection{{std::move(*current), visible[neighbour]}};
}

std::optional<std::string> WorkspaceModel::compareStatusText() const {
    const auto name = [this](const std::optional<std::filesystem::path>& id) -> std::optional<std::string> {
        if (!id) return std::nullopt;
        const auto item = itemForCompare(*id);
        if (!item) return std::nullopt;
        return item->url.filename().string();
    };
    const auto a = name(state_.compareLeftID);
    const auto b = name(state_.compareRightID);
    if (!a && !b) return std::nullopt;
    if (a && !b) return "A " + *a;
    if (!a) return "B " + *b;
    return "A " + *a + "  B " + *b;
}

}  // namespace kelvora
