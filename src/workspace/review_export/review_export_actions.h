#pragma once
// ReviewExportActions: what the Review & Export screen's keeper groups, keeper
// cards and side panels do to the rest of the workspace.
//
// - Mark reviewed: the burst's review state is stored (the store keeps it in
//   memory at once and journals it off this thread) and written to the
//   bursts slice's review states, so every pill and filter follows in the
//   same click; status title + " marked reviewed.", the workspace focused.
// - Jump: the overview reset, the group's burst opened (which closes the
//   screen), then optionally one photo selected and opened in the viewer,
//   alone or inside its Moment (the Moments installed at once, not after
//   the opened burst's debounced computation). When the burst is no longer
//   in the source nothing opens, the screen stays and the status says so.
// - A card's rating and Remove go through the scanner; status and focus.
//
// Every action ends by writing one status sentence. Main thread only.
// Everything held must outlive this object.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "engine/review/import_burst_stacker.h"
#include "engine/review/import_review_export_summary.h"
#include "workspace/import_view_values.h"

namespace kelvora {

class BurstsSlice;
class CullingSlice;
class ImportBurstReviewStateStore;
class ScannerView;
class SelvaneSettingsStore;
class WorkspaceModel;

class ReviewExportActions {
public:
    using OpenBurst =
        std::function<void(const std::string& burstID, const std::vector<ImportBurstSummary>& summaries)>;
    using OpenViewer =
        std::function<void(const ImportMediaItem& item, const std::optional<std::vector<ImportMediaItem>>& items,
                           const std::optional<ImportBurstStack>& stackContext, const ImportPhotoIDSet& leftOut)>;

    struct Host {
        ScannerView& scanner;
        BurstsSlice& bursts;
        CullingSlice& culling;
        const WorkspaceModel& model;
        SelvaneSettingsStore& settings;
        ImportBurstReviewStateStore& reviewStates;
        // Opens the first burst of `summaries` with that id for review (none: nothing).
        OpenBurst openBurst;
        // Puts a photo into the full-screen viewer (its step list, Moment and left-out photos).
        OpenViewer openViewer;
    };

    explicit ReviewExportActions(Host host);

    void markReviewExportGroupReviewed(const ImportReviewExportGroup& group);
    void recordReviewState(ImportBurstReviewState state, const ImportBurstSummary& burst);
    void jumpToReviewExportGroup(const ImportReviewExportGroup& group, const std::optional<ImportPhotoID>& photoID,
                                 bool openMomentAfterJump, bool openViewerAfterJump);
    // The first Moment of two or more photos, in the stacker's order, that
    // holds the photo; none for a photo alone in its Moment.
    std::optional<ImportBurstStack> reviewExportMomentStack(const ImportPhotoID& photoID,
                                                            const ImportBurstSummary& burst) const;
    void setReviewExportRating(std::int64_t rating, const ImportMediaItem& item);
    void removeReviewExportKeeper(const ImportReviewExportKeeperCard& card);

private:
    Host host_;
};

}  // namespace kelvora
