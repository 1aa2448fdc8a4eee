#pragma once
// SecondaryReviewSync: the secondary slice. It keeps the workspace's
// secondary review context in step with the workspace, holds the detached
// review window's controller while the window is open (secondary_state.h)
// and closes it. With the window closed an unforced sync only sets the
// context's two preference flags; a forced sync, and every sync while the
// window is open, writes the whole context (selected photo, inspected burst
// and its snapshot, 3 compare photos, 36 focus photos around the selection,
// source title), raises `revision` and asks the scanner for the previews
// those photos need, each photo once. The loupe and compare surfaces fall
// back to the burst inspector at a sync only while the window is closed
// and at the window's first sync; later syncs keep the window's surface.
//
// The restore (`restoreSecondaryReviewWindowIfNeeded`) runs once per
// workspace: it turns the restore-on-launch setting off and closes whatever
// the workspace holds then; the window is not reopened at launch, and one
// opened afterwards is left alone. Closing turns the setting off and saves
// it on every call; the settings store's coalesced writes keep that off the
// disk path.
//
// Main thread only. Owned by the WorkspaceController; its collaborators
// must outlive it.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/core/import_secondary_review_mode.h"
#include "workspace/secondary/import_secondary_review_context.h"
#include "workspace/secondary/secondary_state.h"
#include "workspace/workspace_secondary_snapshots.h"

namespace kelvora {

class CullingSlice;
class ScannerView;
class SelvaneSettingsStore;
class WorkspaceModel;

// What the workspace needs of a detached review window's controller: its
// restore flag and a way to close its window. The application stores the
// controller in the slice's slot when it opens the window; the workspace
// empties the slot when it closes it.
class ImportSecondaryReviewWindowController {
public:
    virtual ~ImportSecondaryReviewWindowController() = default;
    bool preserveRestoreStateOnClose = false;
    // Asks the window, when there is one, to close as its close button would.
    virtual void performClose() = 0;
};

class SecondaryReviewSync final : public WorkspaceSliceState<SecondaryField> {
public:
    static constexpr std::size_t compareLimit = 3;
    static constexpr std::size_t focusLimit = 36;
    static constexpr std::size_t rankedPreviewLimit = 16;
    static constexpr std::size_t windowedPreviewLimit = 12;

    // What the sync reads and writes besides its own state.
    struct Collaborators {
        WorkspaceChangeFlush& flush;
        const WorkspaceModel& model;
        CullingSlice& culling;
        SelvaneSettingsStore& store;
        ScannerView& scanner;
    };

    explicit SecondaryReviewSync(Collaborators collaborators);

    ImportSecondaryReviewContext& context() { return context_; }
    const ImportSecondaryReviewContext& context() const { return context_; }

    void syncSecondaryReviewContext(bool force);
    void restoreSecondaryReviewWindowIfNeeded();
    void closeSecondaryReview();
    // The window reports its own close: the rest of `closeSecondaryReview`
    // (setting off, slot emptied first, window marked closed) without asking
    // the closing window to close again.
    void noteSecondaryReviewWindowClosed();
    // The application opened a window under `controller`: stored in the slot,
    // marked open, then synced with previews (the first sync of a window).
    void noteSecondaryReviewWindowOpened(ImportSecondaryReviewWindowController* controller);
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

    Collaborators c_;
    ImportSecondaryReviewContext context_;
    std::uint64_t forcedSyncCount_ = 0;
    // The window opened since the last sync: that sync starts it on the burst inspector.
    bool windowJustOpened_ = false;
};

}  // namespace kelvora
