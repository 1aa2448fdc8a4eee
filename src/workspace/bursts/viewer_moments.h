#pragma once
// The full-screen viewer's moments: which moment the viewer starts in, the
// one-photo moment of a photo that belongs to none, the moments of a burst
// in the order the viewer steps through them, and applying a moment move
// chosen by the viewer to the workspace (selection, viewer state, active
// moment, scroll request, forced secondary review sync). Photos are always
// taken as the scanner's current copy, so marks are fresh; a photo the
// scanner no longer holds is used unchanged.
//
// Main thread only; nothing here fails. The moves take the bursts slice
// with its collaborators attached (bursts_slice.h).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "engine/review/import_burst_stacker.h"
#include "workspace/import_view_values.h"

namespace kelvora {

class BurstsSlice;
class WorkspaceModel;

// The viewer entered another burst: the direction of the move and what it shows.
struct ImportViewerBurstCrossing {
    std::int64_t direction = 0;
    std::string burstTitle;
    std::optional<std::string> momentTitle;
    std::int64_t photoCount = 0;

    bool operator==(const ImportViewerBurstCrossing&) const = default;
};

// The workspace's answer to a viewer move.
struct ImportViewerMomentNavigationResult {
    ImportMediaItem item;
    std::vector<ImportMediaItem> items;
    std::optional<ImportBurstStack> stackContext;
    ImportPhotoIDSet stackLeftOutIDs;
    std::optional<ImportViewerBurstCrossing> burstCrossing;
};

namespace ViewerMoments {

// The photos of the opened burst in the order the viewer steps through them.
std::vector<ImportMediaItem> openedBurstViewerNavigationDisplayItems(const WorkspaceModel& model);
// A burst's moments for the viewer: the opened burst's computed moments (or
// moments grouped on the spot) in its display order; another burst's
// moments grouped on the spot, in the grouper's order.
std::vector<ImportBurstStack> viewerMomentStacks(const WorkspaceModel& model, const ImportBurstSummary& burst);
// The moment with every photo replaced by the scanner's current copy.
ImportBurstStack refreshedMomentStack(const WorkspaceModel& model, const ImportBurstStack& stack);
// The moment "stack-<index>-<cacheRevisionKey>" holding the photo alone (confidence low).
ImportBurstStack singlePhotoViewerStack(const WorkspaceModel& model, const ImportMediaItem& item, std::int64_t index);
// The moment the viewer opens in on `item`: none outside the opened burst.
std::optional<ImportBurstStack> viewerDefaultStackContext(const WorkspaceModel& model, const ImportMediaItem& item);
// Shows the moment's representative: selects and publishes it, writes the
// viewer state and the active moment, asks a `navigation` scroll and
// syncs the secondary review context with force.
ImportViewerMomentNavigationResult setViewerMomentNavigationTarget(
    BurstsSlice& bursts, const ImportBurstStack& stack,
    const std::optional<ImportViewerBurstCrossing>& burstCrossing);

// The viewer's Left/Right: the Moment next to the current photo's (by its
// id, else the active Moment) inside the opened burst, shown through
// `setViewerMomentNavigationTarget`; none (nothing changed) for direction 0,
// no opened burst, no Moments, a photo in no Moment, or past either end.
// Only the sign of `direction` counts.
std::optional<ImportViewerMomentNavigationResult> viewerMomentNavigationTarget(BurstsSlice& bursts,
                                                                               const ImportPhotoID& currentItemID,
                                                                               std::int64_t direction);
// The viewer's Ctrl+Left/Right: opens the neighbouring burst with its
// Moments computed on the spot and installed, and shows its last Moment
// (backwards) or first; a burst without Moments shows its representative
// with the photo list cut by the top limit. None when there is no such burst.
std::optional<ImportViewerMomentNavigationResult> viewerBoundaryMomentNavigationTarget(
    BurstsSlice& bursts, std::int64_t direction);
// The hand-over into an opened burst that has no Moments (the grouper gives
// every photo of a non-empty burst a Moment, so only an empty burst gets
// here): its representative, fresh from the scanner, with the ranked photos
// the top limit keeps as the list; selection, viewer state, scroll and sync
// as for a Moment.
ImportViewerMomentNavigationResult viewerBurstRepresentativeTarget(BurstsSlice& bursts,
                                                                   const ImportBurstSummary& burst,
                                                                   const ImportViewerBurstCrossing& crossing);

// What one viewer opening logs.
struct ViewerTransitionLog {
    std::string action = "open";
    std::string filename;
    std::int64_t items = 0;
    std::int64_t stackItems = 0;
    std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now();
};
// Writes "viewer_transition" with phase "mutation" now and posts the same
// line with phase "main_turn" to the next main-thread turn (only the
// duration measured anew).
void logViewerTransition(const ViewerTransitionLog& values);

}  // namespace ViewerMoments

}  // namespace kelvora
