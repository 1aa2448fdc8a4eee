#pragma once
// WorkspaceController: one import workspace. Its constructor takes the
// settings store, the scanner (through ScannerView), the window's viewer
// sidebar context and the optional UI-probe configuration, and builds the
// workspace core (change flush, caches, signatures) with the state at its
// defaults; it starts nothing and schedules nothing. Its `changed` signal
// repeats the flush's (change_flush.h).
//
// Main thread only. The store, the scanner view and the sidebar context
// must outlive the controller. The controller's core is the scanner view's
// one listener: each workspace (window) takes a view of its own.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QObject>

#include "base/clock.h"
#include "base/one_shot_slot.h"
#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "engine/core/import_secondary_review_mode.h"
#include "workspace/workspace_analysis.h"
#include "workspace/bursts/review_states_reload.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/guidance/guidance_slice.h"
#include "workspace/import_view_caches.h"
#include "workspace/legacy_state.h"
#include "workspace/probe/ui_scroll_probe.h"
#include "workspace/sessions/sessions_slice.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_model.h"
#include "workspace/workspace_core.h"
#include "workspace/workspace_state.h"

namespace kelvora {

class BestShots;
class ImportImmediateSelectionVisualState;
class ImportViewerSidebarContext;
class PhotoReviewSurfaceModel;
class PhotoSort;
class PrimaryPhotoFocus;
class PrimaryPhotoLoading;
class ReviewExport;
class ReviewRailActions;
class SecondaryReviewSync;
class SelvaneSettingsStore;
class ToolbarActions;
class WorkspaceNormaliser;

using WorkspaceControllerOptions = WorkspaceOptions;

class WorkspaceController final : public QObject {
    Q_OBJECT

public:
    using Options = WorkspaceControllerOptions;
    using ChangeHandler = WorkspaceChangeFlush::ChangeHandler;

    WorkspaceController(SelvaneSettingsStore& store, ScannerView& scanner,
                        ImportViewerSidebarContext* viewerSidebarContext,
                        std::optional<ImportUIScrollProbeConfiguration> uiScrollProbeConfiguration,
                        Options options = {}, QObject* parent = nullptr);
    ~WorkspaceController() override;
    WorkspaceController(const WorkspaceController&) = delete;
    WorkspaceController& operator=(const WorkspaceController&) = delete;

    // ------------------------------------------------------------ inputs
    SelvaneSettingsStore& store() const { return store_; }
    ScannerView& scanner() const { return scanner_; }
    ImportViewerSidebarContext* viewerSidebarContext() const { return viewerSidebarContext_; }
    const std::optional<ImportUIScrollProbeConfiguration>& uiScrollProbeConfiguration() const {
        return probe_->configuration();
    }

    // ------------------------------------------------------------ core, state, model
    WorkspaceCore& core() { return *core_; }
    const WorkspaceCore& core() const { return *core_; }
    const WorkspaceState& state() const { return legacy_->state(); }
    WorkspaceModel& model() { return *model_; }
    const WorkspaceModel& model() const { return *model_; }
    ImportViewCaches& caches() { return core_->caches(); }
    ImportViewUserDefaults& userDefaults() { return core_->userDefaults(); }
    const WorkspaceRevisions& revisions() const { return core_->flush().revisions(); }

    // The fields no slice holds yet (see state_table.h for the rules).
    WorkspaceLegacyState& legacy() { return *legacy_; }
    template <WorkspaceField F> void set(typename WorkspaceFieldTraits<F>::Type value) {
        legacy_->template set<F>(std::move(value));
    }
    template <WorkspaceField F, class Mutate> void update(Mutate&& mutate) {
        legacy_->template update<F>(std::forward<Mutate>(mutate));
    }
    template <WorkspaceField F, class Mutate> void mutate(Mutate&& mutate) {
        legacy_->template mutate<F>(std::forward<Mutate>(mutate));
    }

    // ------------------------------------------------------------ sort state
    // The bursts slice's photo sort: the active pair of sort settings (the
    // burst pair while a burst is open), as the sort controls see it.
    PhotoSort& photoSort() { return *photoSort_; }

    // ------------------------------------------------------------ change flush
    // Appends a row to the change-handler table (the lifecycle fills it).
    void addChangeHandler(WorkspaceChangeKey key, ChangeHandler handler) {
        core_->flush().addChangeHandler(key, std::move(handler));
    }
    std::size_t changeHandlerCount() const { return core_->flush().changeHandlerCount(); }
    bool isDirty(WorkspaceChangeKey key) const { return core_->flush().isDirty(key); }
    bool isFlushPosted() const { return core_->flush().isFlushPosted(); }
    // Runs the flush now (the posted one then finds nothing to do).
    void flush() { core_->flush().flush(); }
    // Flushes run since creation (for tests and benchmarks).
    std::uint64_t flushCount() const { return core_->flush().flushCount(); }
    // The keys the loop guard left dirty in the last flush (empty normally).
    const std::vector<std::string>& lastFlushLeftDirty() const { return core_->flush().lastFlushLeftDirty(); }

    // ------------------------------------------------------------ lifecycle
    // (workspace_lifecycle.cpp) The widget calls appear() when it comes on
    // screen and disappear() when it leaves it (also on quit, before the
    // settings store's last write). The first appear registers the
    // change-handler table; each appear takes the current values as the ones
    // the rows have seen, so nothing fires for them.
    void appear();
    void disappear();
    bool isOnScreen() const { return onScreen_; }
    WorkspaceNormaliser& normaliser();
    // 260 ms after a scan ended on the Best Shots surface with no burst open.
    void scheduleBestShotsPostScanRefresh();

    // Operations the lifecycle calls, traced (workspace_bursts.cpp,
    // workspace_lifecycle.cpp).
    void reloadBurstReviewStates();
    void ensurePrimaryPhotoReviewOpenedIfNeeded(bool force, bool allowDuringScan);
    void startDeferredOpenedBurstAIIfNeeded();
    void startQueuedBurstAIAnalysisIfNeeded();
    void syncSecondaryReviewContext(bool force);
    // The secondary review context's mode (assigning an equal mode notifies nobody).
    void setSecondaryReviewContextMode(ImportSecondaryReviewMode mode);
    void restoreSecondaryReviewWindowIfNeeded();
    // True when a run was requested (analysis_orchestrator.h).
    bool startAutomaticAIAnalysisIfNeeded(std::string_view source);

    // ------------------------------------------------------------ slices
    // Where the immediate highlight goes, from the controller and both
    // selection models: the process-wide record, or one of the caller's.
    void setImmediateSelectionVisualState(ImportImmediateSelectionVisualState* state);
    ImportImmediateSelectionVisualState& immediateSelectionVisualState() const;
    BurstsSlice& bursts() { return *bursts_; }
    const BurstsSlice& bursts() const { return *bursts_; }
    CullingSlice& culling() { return *culling_; }
    const CullingSlice& culling() const { return *culling_; }
    // The UI workflow probe (probe/ui_scroll_probe.h); it follows `changed`.
    UIScrollProbe& probe() { return *probe_; }
    // What the probe's driver provides to the workspace (probe/ui_scroll_probe.h).
    WorkspaceUIProbeSeams& uiProbeSeams() { return probe_->seams(); }
    const UIScrollProbe& probe() const { return *probe_; }
    // The tours, the quickstart practice, the shortcut coach and the empty
    // states' resets (guidance/guidance_slice.h).
    GuidanceSlice& guidance() { return *guidance_; }
    const GuidanceSlice& guidance() const { return *guidance_; }
    // Session discovery, the last position and the source buttons
    // (sessions/sessions_slice.h).
    SessionsSlice& sessions() { return *sessions_; }
    const SessionsSlice& sessions() const { return *sessions_; }
    // The analysis scheduling and the request record (workspace_analysis.h).
    WorkspaceAnalysis& analysis() { return analysis_; }
    const WorkspaceAnalysis& analysis() const { return analysis_; }
    // ------------------------------------------------------------ Best Shots
    // (best_shots/best_shots.h) The grid's display limit, viewport width and
    // keyboard focus; made on first use.
    BestShots& bestShots();
    // ------------------------------------------------------------ Review & Export
    // (review_export/review_export.h) Entering and leaving the screen, and
    // the workspace's one audit; made on first use.
    ReviewExport& reviewExport();
    // Photo Review's main photo: its images and its focus zoom, made on
    // first use (photo_review/).
    PrimaryPhotoLoading& primaryPhotoLoading();
    PrimaryPhotoFocus& primaryPhotoFocus();
    // What Photo Review's surface reads and runs (photo_review/), made on
    // first use; the probe's scroll steps it takes go to the trace.
    PhotoReviewSurfaceModel& photoReviewSurface();
    // What Photo Review's two rails do (made on first use).
    ReviewRailActions& reviewRailActions();
    // The secondary review: its window's state and the context it shows
    // (secondary/secondary_review_sync.h).
    SecondaryReviewSync& secondary() { return *secondary_; }
    // ------------------------------------------------------------ toolbar
    // The toolbar's filters, compare menus, suggested keepers, surface
    // toggle and workflow guide (toolbar/toolbar_actions.h).
    ToolbarActions& toolbarActions() { return *toolbar_; }

signals:
    // Once at the end of each flush in which some key fired.
    void changed(const kelvora::WorkspaceChanges& changes);

private:
    // What a review-state reload reads now (workspace_bursts.cpp).
    BurstReviewStatesReload::Inputs burstReviewStatesInputs() const;

    SelvaneSettingsStore& store_;
    ScannerView& scanner_;
    ImportViewerSidebarContext* viewerSidebarContext_;
    std::unique_ptr<WorkspaceCore> core_;
    const WorkspaceOptions& options_;
    std::unique_ptr<WorkspaceLegacyState> legacy_;
    std::unique_ptr<BurstsSlice> bursts_;
    std::unique_ptr<UIScrollProbe> probe_;
    const BurstsState& burstsState_;
    const WorkspaceState& state_;
    const WorkspaceRevisions& revisions_;
    WorkspaceAnalysis analysis_;
    std::unique_ptr<WorkspaceModel> model_;
    std::unique_ptr<PhotoSort> photoSort_;
    // Lets posted work find out that the controller is gone.
    std::shared_ptr<WorkspaceController*> alive_;

    // Lifecycle (workspace_lifecycle.cpp).
    void installLifecycleHandlers();
    void takeLifecycleBaseline();
    void trace(std::string_view operation) const { core_->trace(operation); }
    struct LifecycleSeen {
        std::optional<std::filesystem::path> selectedID;
        std::size_t photoCount = 0;
        bool isScanning = false;
        bool aiActive = false;
        ImportSecondaryReviewMode secondaryReviewMode{};
    };
    bool onScreen_ = false;
    bool lifecycleInstalled_ = false;
    LifecycleSeen seen_;
    std::unique_ptr<WorkspaceNormaliser> normaliser_;
    // The burst navigation and the review surfaces' controls the culling
    // slice is connected to (they reach collaborators made on first use).
    class ActionProviders;
    std::unique_ptr<ActionProviders> actionProviders_;
    // The culling slice (culling/culling_slice.h).
    std::unique_ptr<CullingSlice> culling_;
    std::unique_ptr<SessionsSlice> sessions_;
    std::unique_ptr<SecondaryReviewSync> secondary_;

    // The analysis's and the bursts slice's collaborators go here, as the
    // controller's own did: after the screens that use them, before the
    // culling slice and the model.
    struct CollaboratorsDetach {
        WorkspaceAnalysis& analysis;
        BurstsSlice& bursts;
        ~CollaboratorsDetach() {
            analysis.detach();
            bursts.detach();
        }
    } collaboratorsDetach_{analysis_, *bursts_};
    // What the last review-state reload read (workspace_bursts.cpp).
    std::unique_ptr<BurstReviewStatesReload> burstReviewStatesReload_;
    std::unique_ptr<ReviewExport> reviewExport_;
    std::unique_ptr<BestShots> bestShots_;
    std::unique_ptr<PrimaryPhotoLoading> primaryPhotoLoading_;
    std::unique_ptr<PrimaryPhotoFocus> primaryPhotoFocus_;
    std::unique_ptr<PhotoReviewSurfaceModel> photoReviewSurface_;
    std::unique_ptr<ReviewRailActions> reviewRailActions_;


    std::unique_ptr<GuidanceSlice> guidance_;
    std::unique_ptr<ToolbarActions> toolbar_;
};

}  // namespace kelvora

