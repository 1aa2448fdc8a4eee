#pragma once
// WorkspaceNormaliser: brings the workspace's view state back into agreement
// with what can be shown after a scan, a filter change or new analyses. It
// drops chosen sessions, days, compare slots and selected photos that no
// longer exist, relinks the opened burst when its photos moved to another
// burst (renumbered ids after a scope change), closes it otherwise, and
// resets the opened burst's view flags. It never adds photos or bursts and
// never starts analysis.
//
// Every write goes through the controller's setters, so the change flush
// sees it (a reset of `galleryMode` or `filter` makes the flush call
// `normalizeGalleryState()` again).
//
// Main thread only. The controller must outlive the normaliser.

#include <functional>
#include <optional>
#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "workspace/import_view_values.h"

namespace kelvora {

class WorkspaceController;

class WorkspaceNormaliser {
public:
    // What the normaliser asks of the surfaces it does not own.
    struct Hooks {
        // The photos the current surface shows, in display order; empty
        // function: the filtered photos, or the opened burst's photos.
        std::function<std::vector<ImportMediaItem>()> visibleItems;
        // Opens Photo Review's first burst when it may (force, allowDuringScan).
        std::function<void(bool force, bool allowDuringScan)> ensurePrimaryPhotoReviewOpenedIfNeeded;
    };

    explicit WorkspaceNormaliser(WorkspaceController& controller, Hooks hooks = {});

    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    void normalizeReviewSessionFilter();
    void syncDateDefaults();
    void normalizeGalleryState();
    void normalizeCompareSelection();
    void normalizeBestShotsScanCompletionState();
    void normalizeSelection();

    // The burst selection and the opened burst against the overview's bursts.
    void normalizeBurstSelection();
    // With a burst open: back to the surface it was opened from.
    void restoreSurfaceAfterClosingFilteredOpenedBurst();

    // Helpers over the opened burst.
    std::shared_ptr<const std::vector<ImportBurstSummary>> openedBurstNavigationSummariesForCurrentFilter(
        const std::shared_ptr<const std::vector<ImportBurstSummary>>& visible) const;
    bool relinkOpenedBurstIfNeeded(const std::vector<ImportBurstSummary>& summaries);
    void rememberOpenedBurstAnchors(const ImportBurstSummary& burst);
    void updateOpenedBurstNavigationContext(const std::string& openedID,
                                            const std::vector<ImportBurstSummary>& summaries);
    void clearOpenedBurstNavigationContext();
    std::vector<ImportMediaItem> visibleItems() const;

private:
    void closeOpenedBurst();
    void resetOpenedBurstFlags();

    WorkspaceController& controller_;
    Hooks hooks_;
};

}  // namespace kelvora
