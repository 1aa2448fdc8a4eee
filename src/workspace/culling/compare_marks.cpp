/*
 * Keeps the culling slice's A/B compare marks and compare sessions. Burst openings take a burst's
 * top ranked items, trim them to the maximum, and store them as the compare selection. Gallery
 * marks fill the left and right slots, and the menu queries read those slots. Each opening writes
 * both slot IDs, selects the first photo alone, stores the selection and drops keyboard focus,
 * always through writesTo(culling). compareInputs points the session's callbacks back at the
 * slice's own compare marks.
 */
#include "workspace/position/review_position.h"
#include "workspace/culling/compare_marks.h"

#include <algorithm>

#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/culling/culling_writes.h"
#include "workspace/scanner_view.h"
#include "workspace/compare/compare_session.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/position/photo_selection.h"
#include "workspace/workspace_model.h"

namespace kelvora {

ImportCompareSelection CompareMarks::makeCompareSelection(std::vector<ImportMediaItem> items) {
    // Only the upper bound is enforced here; callers have already checked the minimum.
    if (items.size() > maximumComparedPhotos) items.resize(maximumComparedPhotos);
    return ImportCompareSelection{std::move(items)};
}

std::optional<std::vector<ImportMediaItem>> CompareMarks::topCompareItems(const ImportBurstSummary& burst,
                                                                          std::int64_t limit) const {
    // The burst is refused when its score tools are off or when the limit is below the minimum. n
    // is the limit capped at the maximum, and the burst must have analysed at least n photos. Then
    // up to n ranked items are taken, and their count must still reach the minimum.
    if (!culling_.model().scoreTools().burstScoreToolsEnabled(burst)) return std::nullopt;
    if (limit < static_cast<std::int64_t>(minimumComparedPhotos)) return std::nullopt;
    const auto n = std::min<std::int64_t>(limit, maximumComparedPhotos);
    if (burst.analyzedCount < n) return std::nullopt;
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(n), burst.rankedItems.size());
    if (count < minimumComparedPhotos) return std::nullopt;
    return std::vector<ImportMediaItem>(burst.rankedItems.begin(),
                                        burst.rankedItems.begin() + static_cast<std::ptrdiff_t>(count));
}

std::optional<ImportCompareSelection> CompareMarks::topBurstCompareSelection(std::int64_t limit) const {
    // Without an opened burst there is nothing to compare.
    const auto opened = culling_.model().openedBurst();
    if (!opened) return std::nullopt;
    auto items = topCompareItems(*opened, limit);
    if (!items) return std::nullopt;
    return makeCompareSelection(std::move(*items));
}

void CompareMarks::openTopBurstCompare(std::int64_t limit) {
    auto selection = topBurstCompareSelection(limit);
    if (!selection) return;
    auto& culling = culling_;
    // The first two IDs are read before the selection is moved into the state.
    const ImportPhotoID first = selection->items[0].id;
    writesTo(culling).set<CullingField::compareLeftID>(first);
    writesTo(culling).set<CullingField::compareRightID>(selection->items[1].id);
    culling.position().selectPhotoAlone(first);
    writesTo(culling).set<CullingField::compareSelection>(std::move(*selection));
    culling.position().setKeyboardFocus(false);
}

void CompareMarks::openBurstCompare(const ImportBurstSummary& burst, std::int64_t limit) {
    CullingSlice& culling = culling_;
    const auto items = topCompareItems(burst, limit);
    if (!items) return;
    // The return surface is remembered before the mode switch, while the earlier surface is still
    // current.
    culling.bursts().rememberSurfaceToReturnTo();
    culling.bursts().setReviewSurfaceMode(ImportReviewSurfaceMode::photoReview);

    // Position and burst navigation adopt the burst before the marks and the selection are
    // written.
    culling.position().adoptOpenedBurst(burst);

    culling.burstNavigation().adoptOpenedBurst(burst);

    const auto& first = (*items)[0].id;
    writesTo(culling).set<CullingField::compareLeftID>(first);
    writesTo(culling).set<CullingField::compareRightID>((*items)[1].id);

    culling.position().selectPhotoAlone(first);

    // The selection is built from a copy, because items is const.
    writesTo(culling).set<CullingField::compareSelection>(makeCompareSelection(*items));
    culling.position().setKeyboardFocus(false);
}

// Only the session ends; the left and right marks stay for a later compare.
void CompareMarks::closeCompare() { writesTo(culling_).set<CullingField::compareSelection>(std::nullopt); }

void CompareMarks::noteKeeperReviewed() { culling_.noteBurstReviewed(); }

CompareInputs CompareMarks::compareInputs(const ImportCompareSelection& selection) const {
    CompareInputs inputs;
    inputs.selection = selection;
    inputs.settings = culling_.store().settings();
    CullingSlice& culling = culling_;
    // Marking and clearing a keeper count the same: each notes the burst as reviewed, and the path
    // is ignored. The callbacks hold the slice by reference, so it must outlive the session's use
    // of them.
    const auto reviewed = [&culling](const std::filesystem::path&) {
        culling.compare().noteKeeperReviewed();
    };
    inputs.onKeeperMarked = reviewed;
    inputs.onKeeperCleared = reviewed;
    inputs.onClose = [&culling] { culling.compare().closeCompare(); };
    return inputs;
}

std::optional<GalleryCompareSlot> CompareMarks::compareSlot(const ImportPhotoID& id) const {
    const auto& state = culling_.state();
    // The left slot is checked first. markForCompare never leaves one ID in both slots, so only
    // one slot can match.
    if (state.compareLeftID == id) return GalleryCompareSlot::left;
    if (state.compareRightID == id) return GalleryCompareSlot::right;
    return std::nullopt;
}

void CompareMarks::markForCompare(const ImportPhotoID& id, GalleryCompareSlot slot) {
    CullingSlice& culling = culling_;
    // Marking a photo already held in the other slot moves it. Example: with A=x and B=y, marking
    // y left gives A=y and clears B.
    if (slot == GalleryCompareSlot::left) {
        writesTo(culling).set<CullingField::compareLeftID>(id);
        if (culling.state().compareRightID == id) writesTo(culling).set<CullingField::compareRightID>(std::nullopt);
    } else {
        writesTo(culling).set<CullingField::compareRightID>(id);
        if (culling.state().compareLeftID == id) writesTo(culling).set<CullingField::compareLeftID>(std::nullopt);
    }
}

// ---------------------------------------------------------------- what the menus read

namespace {

// True only when both marks are set and name different photos. A missing mark or the same photo
// twice gives false.
bool differ(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
    return a && b && *a != *b;
}

}  // namespace

bool CompareMarks::canOpenComparePair() const {
    const auto& left = culling_.state().compareLeftID;
    const auto& right = culling_.state().compareRightID;
    if (differ(left, right) && culling_.position().photos().itemForCompare(*left) && culling_.position().photos().itemForCompare(*right)) return true;
    // Without a usable marked pair, the fallback counts the scanner's list, not the visible items
    // that comparePair uses.
    return culling_.scanner().list().size() >= 2;
}

std::optional<ImportCompareSelection> CompareMarks::comparePair() const {
    const auto& left = culling_.state().compareLeftID;
    const auto& right = culling_.state().compareRightID;
    if (differ(left, right)) {
        auto a = culling_.position().photos().itemForCompare(*left);
        auto b = culling_.position().photos().itemForCompare(*right);
        if (a && b) return ImportCompareSelection{{std::move(*a), std::move(*b)}};
    }
    const auto& visible = culling_.model().visibleItems();
    if (visible.size() < 2) return std::nullopt;
    // Without marks, the selected photo (or the first visible one) is paired with the next visible
    // photo, or with the previous one at the end. Example: with visible [p, q, r] and r selected,
    // the pair is (r, q). A selected photo that is not visible is paired with visible[1].
    auto current = culling_.position().photos().selectedItem();
    if (!current) current = visible.front();
    const auto found = std::ranges::find(visible, current->id, &ImportMediaItem::id);
    const std::size_t position = found == visible.end() ? 0 : static_cast<std::size_t>(found - visible.begin());
    const std::size_t neighbour = position + 1 < visible.size() ? position + 1 : (position > 0 ? position - 1 : 0);
    // A photo is never paired with itself; this matters only when the visible list holds the same
    // ID twice.
    if (visible[neighbour].id == current->id) return std::nullopt;
    return ImportCompareSelection{{std::move(*current), visible[neighbour]}};
}

std::optional<std::string> CompareMarks::compareStatusText() const {
    const auto name = [this](const std::optional<std::filesystem::path>& id) -> std::optional<std::string> {
        if (!id) return std::nullopt;
        const auto item = culling_.position().photos().itemForCompare(*id);
        if (!item) return std::nullopt;
        return item->url.filename().string();
    };
    const auto a = name(culling_.state().compareLeftID);
    const auto b = name(culling_.state().compareRightID);
    // A mark whose photo cannot be resolved is left out. Example: a resolvable left mark alone
    // gives "A DSC_1.NEF"; both marks are joined by two blanks.
    if (!a && !b) return std::nullopt;
    if (a && !b) return "A " + *a;
    if (!a) return "B " + *b;
    return "A " + *a + "  B " + *b;
}

}  // namespace kelvora
