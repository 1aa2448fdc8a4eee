// The photos the current surface shows, the analysis targets of the
// surface, the current photo and selection, and the A/B compare pair.

#include <algorithm>

#include "engine/review/import_gallery_sorter_orders.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_model.h"

namespace kelvora {

const std::vector<ImportMediaItem>& WorkspaceModel::visibleItems() const {
    const bool bestShots = isBestShotsSurface();
    // Outside Best Shots and with no burst opened, the surface shows the filtered list as is, with
    // no memo and no refresh of its items.
    if (!bestShots && !openedBurstLists().burst) return filteredItems();
    // One memo over the inputs of both the Best Shots grid and the opened
    // burst's filmstrip; the selection is not among them.
    return visibleItems_.get(
        *this,
        {BurstsField::galleryMode, BurstsField::reviewSurfaceMode, BurstsField::openedBurstID,
         BurstsField::isDeferringBestShotsOpenedBurstTeardown, BurstsField::openedBurstSnapshot,
         BurstsField::burstPhotoFilter, BurstsField::burstTypeFilters, BurstsField::bestShotsLimit,
         BurstsField::bestShotsSortOrder, BurstsField::bestShotsVisibleCandidateLimit,
         BurstsField::gridViewportWidth, BurstsField::selectedReviewSessionIDs, BurstsField::dateFilterMode,
         BurstsField::selectedDateKey, BurstsField::rangeStart, BurstsField::rangeEnd, ScannerField::items,
         ScannerField::aiAnalyses, ScannerField::isScanning, WorkspaceMemoInput::settings(),
         WorkspaceMemoInput::modelVersion()},
        [this, bestShots] {
            // Each item is passed through refreshedItem, so the returned copies are built from the
            // scanner's records rather than taken straight from the candidates or the filmstrip.
            std::vector<ImportMediaItem> items;
            if (bestShots) {
                // While a scan runs, the Best Shots grid is empty; isScanning is a memo input, so
                // the list is rebuilt once the scan ends.
                if (scanner_.isScanning()) return items;
                const auto& candidates = makeBestShotCandidates();
                // Only the first bestShotsDisplayLimit(n) candidates are kept, in candidate order;
                // if it returns 24 for 40 candidates, indices 0 to 23 are shown. The loop indexes
                // candidates directly, so the limit must not exceed the candidate count.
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

// Picks the photos to analyse by surface, first match wins: the opened burst's pending items, then
// on Best Shots the pending items of each primary review burst, then the date-matched photos for
// the AI filters, else the visible items.
std::vector<ImportMediaItem> WorkspaceModel::aiAnalysisTargetItems() const {
    const auto& analyses = scanner_.aiAnalyses();
    if (const auto burst = openedBurst())
        return burst->pendingAnalysisItems(analyses, currentModelVersion(), false, now());
    if (burstsState_.galleryMode == ImportGalleryMode::bursts && isBestShotsSurface()) {
        // Version and time are read once, so every burst is judged against the same values.
        const auto version = currentModelVersion();
        const auto at = now();
        std::vector<ImportMediaItem> items;
        for (const auto& burst : primaryReviewBurstSummaries()) {
            auto pending = burst.pendingAnalysisItems(analyses, version, false, at);
            items.insert(items.end(), std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
        }
        return items;
    }
    // For the AI filters the targets are the date-matched photos in the stored sort order and
    // direction, not the visible list.
    if (burstsState_.filter == ImportFilter::aiTop || burstsState_.filter == ImportFilter::aiCandidates) {
        const auto& settings = store_.settings();
        return ImportGallerySorter::sortedItemsOf(dateMatchedItems().refs(), settings.importPhotoSortOrder,
                                                settings.importPhotoSortReversed, analyses);
    }
    return visibleItems();
}

// With a burst opened, the burst's own flag decides; otherwise score sort is offered when at least
// one visible photo has a score, so an empty surface gives false.
bool WorkspaceModel::scoreSortAvailableInCurrentContext() const {
    const auto& lists = openedBurstLists();
    if (lists.burst) return lists.scoreToolsEnabled;
    return std::ranges::any_of(visibleItems(), [this](const ImportMediaItem& item) { return scoreAvailable(item); });
}

}  // namespace kelvora
