/*
 * Computes the status strip's Photo Review position chips and selection pill, and runs the
 * select-visible-bursts action. positionTitle formats every chip value. Each chip function finds a
 * position by id: through the scanner's index, in the primary review burst list, or among the
 * burst's ranked photos. It then pairs that position with the matching count.
 * primaryReviewStatusChips combines the three, only in photo-review mode with an opened burst,
 * sharing one current photo among them. selectVisibleBursts reads the overview list into copies
 * before it writes the selection, the status and the focus.
 */
#include "workspace/workspace_review_status.h"

#include <algorithm>

#include <fmt/format.h>

#include "workspace/position/burst_selection.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_model.h"
#include "workspace/position/review_position.h"

namespace kelvora::ImportReviewStatus {

// The index counts from 0 and is shown from 1: index 11 of 120 gives "12/120", and no index gives
// "--/120".
std::string positionTitle(std::optional<std::size_t> index, std::size_t count) {
    if (!index) return fmt::format("--/{}", count);
    return fmt::format("{}/{}", *index + 1, count);
}

std::optional<ImportMediaItem> primarySelectedPhoto(const WorkspaceModel& model, const ImportBurstSummary& burst) {
    // Only the photo returned is replaced by the scanner's record: the id
    // match is the same on the filmstrip's records and the scanner's.
    const auto& filmstrip = model.openedBurstValues().openedBurstFilmstripItems();
    // The scanner's selected photo counts only if the opened burst's filmstrip holds it. Otherwise
    // the filmstrip's first photo is used.
    if (const auto& selected = model.scanner().selectedID()) {
        const auto found = std::ranges::find(filmstrip, *selected, &ImportMediaItem::id);
        if (found != filmstrip.end()) return model.refreshedItem(*found);
    }
    if (!filmstrip.empty()) return model.refreshedItem(filmstrip.front());
    // This fallback is returned as the burst summary stores it, without refreshedItem.
    if (!burst.rankedItems.empty()) return burst.rankedItems.front();
    return std::nullopt;
}

std::string primaryGlobalPhotoPositionTitle(const WorkspaceModel& model, const std::optional<ImportMediaItem>& item) {
    auto& scanner = model.scanner();
    const std::size_t count = scanner.list().size();
    std::optional<std::size_t> index;
    if (item) index = scanner.index(item->id);
    // An index at or past the scanner's list size is shown as "--".
    if (index && *index >= count) index.reset();
    return positionTitle(index, count);
}

std::string primaryBurstPositionTitle(const std::vector<ImportBurstSummary>& primaryReviewBurstSummaries,
                                      const ImportBurstSummary& burst) {
    const auto found = std::ranges::find(primaryReviewBurstSummaries, burst.id, &ImportBurstSummary::id);
    std::optional<std::size_t> index;
    if (found != primaryReviewBurstSummaries.end())
        index = static_cast<std::size_t>(found - primaryReviewBurstSummaries.begin());
    return positionTitle(index, primaryReviewBurstSummaries.size());
}

std::string primaryBurstPhotoPositionTitle(const std::optional<ImportMediaItem>& item,
                                           const ImportBurstSummary& burst) {
    std::optional<std::size_t> index;
    if (item) {
        const auto found = std::ranges::find(burst.rankedItems, item->id, &ImportMediaItem::id);
        if (found != burst.rankedItems.end()) index = static_cast<std::size_t>(found - burst.rankedItems.begin());
    }
    // The position is found in rankedItems, but the count is items.size(). A photo missing from
    // the ranked list shows "--/N".
    return positionTitle(index, burst.items.size());
}

std::vector<ImportReviewStatusChip> primaryReviewStatusChips(const WorkspaceModel& model) {
    // Any other surface mode gets no chips.
    if (model.bursts().state().reviewSurfaceMode != ImportReviewSurfaceMode::photoReview) return {};
    const auto burst = model.openedBurst();
    if (!burst) return {};
    const auto item = primarySelectedPhoto(model, *burst);
    // The current photo is computed once and shared by the Photo and In Burst chips. The order is
    // Photo, Burst, In Burst.
    return {{"photo", "Photo", primaryGlobalPhotoPositionTitle(model, item)},
            {"rectangle.stack", "Burst", primaryBurstPositionTitle(model.primaryReviewBurstSummaries(), *burst)},
            {"list.number", "In Burst", primaryBurstPhotoPositionTitle(item, *burst)}};
}

std::optional<ImportSelectionCountPill> selectionCountPill(std::size_t count) {
    // No photos or one photo gives no pill; 2 gives "2 selected" with the help "2 photos
    // selected".
    if (count < 2) return std::nullopt;
    return ImportSelectionCountPill{.count = count,
                                    .label = fmt::format("{} selected", count),
                                    .help = fmt::format("{} photos selected", count)};
}

std::string selectedVisibleBurstsStatus(std::size_t count) {
    // The plural "s" is dropped only for exactly 1, so 0 gives "Selected 0 visible bursts."
    return fmt::format("Selected {} visible burst{}.", count, count == 1 ? "" : "s");
}

void selectVisibleBursts(WorkspaceController& controller) {
    // Copied out: the selection write below may recompute the list.
    ImportTextSet ids;
    std::string active;
    std::size_t count = 0;
    {
        const auto& bursts = controller.model().burstSummaries();
        if (bursts.empty()) return;
        for (const auto& burst : bursts) ids.insert(burst.id);
        const auto& selected = controller.position().state().selectedBurstID;
        // The current selected burst stays active if the list holds it; otherwise the first burst
        // becomes active.
        active = selected && ids.contains(*selected) ? *selected : bursts.front().id;
        count = bursts.size();
    }
    // The same id serves as both active and anchor. After this come the status text, then keyboard
    // focus.
    controller.position().burstSelection().setBurstSelection(ids, active, active);
    controller.scanner().setStatus(selectedVisibleBurstsStatus(count));
    controller.position().setKeyboardFocus(true);
}

}  // namespace kelvora::ImportReviewStatus
