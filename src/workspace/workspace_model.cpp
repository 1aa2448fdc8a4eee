/*
 * Answers the import workspace's questions about sort order, the Best Shots surface and the photos
 * shown, by reading the position and bursts slices, the scanner and the settings store. The
 * constructor binds references to the core and the slices, and it hands the model itself to the
 * Best Shots, score and opened-burst helpers. `visibleItems` sends plain gallery reads straight to
 * `filteredItems` and memoises only the Best Shots grid and the opened burst's filmstrip.
 * `aiAnalysisTargetItems` chooses its photos by context and falls back to `visibleItems`.
 */
#include "workspace/workspace_model.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <utility>

#include "engine/review/import_gallery_sorter_orders.h"
#include "workspace/culling/key_table.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/position/review_position.h"

namespace kelvora {

// The helpers receive the model while it is still being built. `openedBurstValues_` is given
// `scoreTools_`, which is declared before it and so is already constructed. Reordering these
// members in the header would hand it an unbuilt object.
WorkspaceModel::WorkspaceModel(const WorkspaceCore& core, const WorkspaceState& state, const ReviewPosition& position,
                               const BurstsSlice& bursts, const CullingSlice& culling)
    : core_(core),
      state_(state),
      position_(position),
      positionState_(position.state()),
      bursts_(bursts),
      burstsState_(bursts.state()),
      culling_(culling),
      scanner_(core.scanner()),
      store_(core.store()),
      caches_(core.caches()),
      journal_(core.signatures().rowJournal()),
      analysisJournal_(core.signatures().analysisRowJournal()),
      bestShotsCandidates_(core, burstsState_, *this),
      scoreTools_(core, *this),
      openedBurstValues_(core, burstsState_, *this, scoreTools_) {}

// Passing null leaves in place any earlier request that the scanner keep spare prepared summaries.
void WorkspaceModel::setExecutor(Executor* executor) {
    executor_ = executor;
    // Scans then copy their prepared summaries on their own thread, for the first patch.
    if (executor_) scanner_.keepSparePreparedReviewBurstSummaries();
}

std::int64_t WorkspaceModel::gridColumnStep() const {
    return importKeyColumnStep(burstsState_.gridViewportWidth, store_.settings().importThumbnailSize);
}

std::string WorkspaceModel::currentModelVersion() const { return core_.currentModelVersion(); }

ImportPhotoSortOrder WorkspaceModel::activePhotoSortOrder() const {
    const auto& settings = store_.settings();
    return isBurstOpen() ? settings.importBurstPhotoSortOrder : settings.importPhotoSortOrder;
}

bool WorkspaceModel::activeSortReversed() const {
    const auto& settings = store_.settings();
    return isBurstOpen() ? settings.importBurstPhotoSortReversed : settings.importPhotoSortReversed;
}

// A value outside the four cases gives an empty view. For example, `rating` reversed gives "Low
// stars".
std::string_view WorkspaceModel::sortDirectionTitle(ImportPhotoSortOrder order, bool reversed) {
    switch (order) {
    case ImportPhotoSortOrder::captureDate: return reversed ? "Newest" : "Oldest";
    case ImportPhotoSortOrder::filename: return reversed ? "Z-A" : "A-Z";
    case ImportPhotoSortOrder::rating: return reversed ? "Low stars" : "High stars";
    case ImportPhotoSortOrder::aiScore: return reversed ? "Low QV" : "High QV";
    }
    return {};
}

std::string_view WorkspaceModel::sortDescription(ImportPhotoSortOrder order, bool reversed) {
    switch (order) {
    case ImportPhotoSortOrder::captureDate: return reversed ? "newest photos first" : "oldest photos first";
    case ImportPhotoSortOrder::filename: return reversed ? "filename Z to A" : "filename A to Z";
    case ImportPhotoSortOrder::rating: return reversed ? "lowest star rating first" : "highest star rating first";
    case ImportPhotoSortOrder::aiScore:
        return reversed ? "lowest Kelvora score first" : "highest Kelvora score first";
    }
    return {};
}

std::string WorkspaceModel::activeSortDirectionTitle() const {
    return std::string(sortDirectionTitle(activePhotoSortOrder(), activeSortReversed()));
}

// For captureDate, not reversed, this gives "Current order: oldest photos first. Click to switch
// to newest photos first."
std::string WorkspaceModel::activeSortReverseHelp() const {
    const auto order = activePhotoSortOrder();
    const bool reversed = activeSortReversed();
    std::string text = "Current order: ";
    text += sortDescription(order, reversed);
    text += ". Click to switch to ";
    text += sortDescription(order, !reversed);
    text += ".";
    return text;
}

bool WorkspaceModel::isBestShotsSurface() const {
    return burstsState_.galleryMode == ImportGalleryMode::bursts &&
           burstsState_.reviewSurfaceMode == ImportReviewSurfaceMode::bestShots &&
           (!positionState_.openedBurstID || burstsState_.isDeferringBestShotsOpenedBurstTeardown);
}

// This is true for a burst opened from Best Shots while the bursts gallery shows, even though
// `isBestShotsSurface` is false because a burst is open.
bool WorkspaceModel::isBestShotsWorkspaceActive() const {
    if (isBestShotsSurface()) return true;
    return burstsState_.galleryMode == ImportGalleryMode::bursts && positionState_.openedBurstID.has_value() &&
           burstsState_.returnSurfaceModeAfterOpenedBurst == ImportReviewSurfaceMode::bestShots;
}

// ------------------------------------------------------------ shown photos and selection

const std::vector<ImportMediaItem>& WorkspaceModel::visibleItems() const {
    // The plain gallery path reads `filteredItems` directly and skips this memo. `bestShots` is
    // captured per call, and its inputs are all in the key, so a change between the two branches
    // moves the key.
    const bool bestShots = isBestShotsSurface();
    if (!bestShots && !openedBurstValues_.lists().burst) return filteredItems();
    // One memo over the inputs of both the Best Shots grid and the opened
    // burst's filmstrip; the selection is not among them.
    return visibleItems_.get(
        *this,
        {BurstsField::galleryMode, BurstsField::reviewSurfaceMode, PositionField::openedBurstID,
         BurstsField::isDeferringBestShotsOpenedBurstTeardown, PositionField::openedBurstSnapshot,
         BurstsField::burstPhotoFilter, BurstsField::burstTypeFilters, BurstsField::bestShotsLimit,
         BurstsField::bestShotsSortOrder, BurstsField::bestShotsVisibleCandidateLimit,
         BurstsField::gridViewportWidth, BurstsField::selectedReviewSessionIDs, BurstsField::dateFilterMode,
         BurstsField::selectedDateKey, BurstsField::rangeStart, BurstsField::rangeEnd, ScannerField::items,
         ScannerField::aiAnalyses, ScannerField::isScanning, WorkspaceMemoInput::settings(),
         WorkspaceMemoInput::modelVersion()},
        [this, bestShots] {
            std::vector<ImportMediaItem> items;
            if (bestShots) {
                // While a scan runs, the Best Shots grid is empty. `isScanning` is in the key, so
                // the grid is built when the scan ends.
                if (scanner_.isScanning()) return items;
                const auto& candidates = bestShotsCandidates_.makeBestShotCandidates();
                // Only the first `shown` candidates are kept, in candidate order. Each one is
                // replaced by the scanner's current record of that photo.
                const auto shown = static_cast<std::size_t>(
                    bestShotsCandidates_.bestShotsDisplayLimit(static_cast<std::int64_t>(candidates.size())));
                items.reserve(shown);
                for (std::size_t i = 0; i < shown; ++i) items.push_back(refreshedItem(candidates[i].item));
                return items;
            }
            const auto& strip = openedBurstValues_.openedBurstFilmstripItems();
            items.reserve(strip.size());
            for (const auto& item : strip) items.push_back(refreshedItem(item));
            return items;
        });
}

// The first context that applies wins: the opened burst's pending photos, then every primary
// review burst's pending photos joined in summary order, then the date-matched photos sorted for
// the AI filters, and last the shown photos.
std::vector<ImportMediaItem> WorkspaceModel::aiAnalysisTargetItems() const {
    const auto& analyses = scanner_.aiAnalyses();
    if (const auto burst = openedBurst())
        return burst->pendingAnalysisItems(analyses, currentModelVersion(), false, now());
    if (burstsState_.galleryMode == ImportGalleryMode::bursts && isBestShotsSurface()) {
        // Read once, so every burst is judged against the same model version and the same time.
        const auto version = currentModelVersion();
        const auto at = now();
        std::vector<ImportMediaItem> items;
        for (const auto& burst : primaryReviewBurstSummaries()) {
            auto pending = burst.pendingAnalysisItems(analyses, version, false, at);
            items.insert(items.end(), std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
        }
        return items;
    }
    if (burstsState_.filter == ImportFilter::aiTop || burstsState_.filter == ImportFilter::aiCandidates) {
        // The gallery's sort pair is used because this line is reached only when `openedBurst()`
        // gave none.
        const auto& settings = store_.settings();
        return ImportGallerySorter::sortedItemsOf(dateMatchedItems().refs(), settings.importPhotoSortOrder,
                                                settings.importPhotoSortReversed, analyses);
    }
    return visibleItems();
}

// With an opened burst's lists, their flag decides. Otherwise any shown photo with a score is
// enough, and an empty list gives false.
bool WorkspaceModel::scoreSortAvailableInCurrentContext() const {
    const auto& lists = openedBurstValues_.lists();
    if (lists.burst) return lists.scoreToolsEnabled;
    return std::ranges::any_of(visibleItems(),
                               [this](const ImportMediaItem& item) { return scoreTools_.scoreAvailable(item); });
}

}  // namespace kelvora
