#pragma once
// SecondaryReviewSync keeps the workspace's secondary review context in
// step with the workspace and closes the detached review window's state
// down. No window is opened in this system: an unforced sync only sets the
// context's two preference flags; a forced one writes the whole context
// (selected photo, inspected burst and its snapshot, 3 compare photos, 36
// focus photos around the selection, source title, mode), raises `revision`
// and asks the scanner for the previews those photos need, each photo once.
//
// Restoring (`restoreSecondaryReviewWindowIfNeeded`) and closing turn the
// restore-on-launch setting off and save it on every call; the settings
// store's coalesced writes keep that off the disk path.
//
// Main thread only. Owned by the WorkspaceController, which must outlive it.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/core/import_secondary_review_mode.h"
#include "workspace/import_secondary_review_context.h"
#include "workspace/workspace_secondary_snapshots.h"

namespace kelvora {

class WorkspaceController;

// What the workspace needs of a detached review window's controller: its
// restore flag and a way to close its window. Built with the window; the
// workspace's slot for one is only ever emptied here.
class ImportSecondaryReviewWindowController {
public:
    virtual ~ImportSecondaryReviewWindowController() = default;
    bool preserveRestoreStateOnClose = false;
    // Asks the window, when there is one, to close as its close button would.
    virtual void performClose() = 0;
};

class SecondaryReviewSync {
public:
    static constexpr std::size_t compareLimit = 3;
    static constexpr std::size_t focusLimit = 36;
    static constexpr std::size_t rankedPreviewLimit = 16;
    static constexpr std::size_t windowedPreviewLimit = 12;

    explicit SecondaryReviewSync(WorkspaceController& controller) : controller_(controller) {}

    ImportSecondaryReviewContext& context() { return context_; }
    const ImportSecondaryReviewContext& context() const { return context_; }

    void syncSecondaryReviewContext(bool force);
    void restoreSecondaryReviewWindowIfNeeded();
    void closeSecondaryReview();
    void requestSecondaryReviewPreviews();
    // The mode setting changed: `focusSheet` stays, every other mode is the burst inspector.
    void applyModeSetting(ImportSecondaryReviewMode mode);
    // The workspace leaves the screen: a held window closes keeping its
    // restore state; the settings are left alone.
    void closeWindowKeepingRestoreState();

    // The workspace's derivations the context is filled from.
    WorkspaceSecondarySnapshots snapshots() const;

    // Forced syncs run since creation (for tests and benchmarks).
    std::uint64_t forcedSyncCount() const { return forcedSyncCount_; }

private:
    // The derivations one sync reads, worked out once.
    struct Derived {
        std::optional<ImportMediaItem> selected;
        std::optional<ImportBurstSummary> inspected;
        std::vector<ImportMediaItem> compare;
        std::optional<ImportBurstSummary> opened;
    };
    Derived derive(const WorkspaceSecondarySnapshots& snapshots) const;
    void requestPreviews(const WorkspaceSecondarySnapshots& snapshots, const Derived& derived);

    WorkspaceController& controller_;
    ImportSecondaryReviewContext context_;
    std::uint64_t forcedSyncCount_ = 0;
};

}  // namespace kelvora
