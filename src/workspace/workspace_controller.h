#pragma once
// WorkspaceController: one import workspace, as composition. Its constructor
// takes the settings store, the scanner (through ScannerView), the window's
// viewer sidebar context and the optional UI-probe configuration, builds the
// workspace core (change flush, caches, signatures) with the state at its
// defaults and the slices wired to each other; it starts nothing and
// schedules nothing. The lifecycle (workspace_lifecycle.h) runs the
// change-handler table while the workspace is on screen; `changed` repeats
// the flush's (change_flush.h).
//
// Main thread only. The store, the scanner view and the sidebar context
// must outlive the controller. The controller's core is the scanner view's
// one listener: each workspace (window) takes a view of its own.

#include <memory>
#include <optional>

#include <QObject>

#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/guidance/guidance_slice.h"
#include "workspace/copy/legacy_state.h"
#include "workspace/position/review_position.h"
#include "workspace/probe/ui_scroll_probe.h"
#include "workspace/sessions/sessions_slice.h"
#include "workspace/workspace_analysis.h"
#include "workspace/workspace_core.h"
#include "workspace/workspace_model.h"
#include "workspace/workspace_state.h"

namespace kelvora {

class ImportImmediateSelectionVisualState;
class ImportViewerSidebarContext;
class PhotoSort;
class ScannerView;
class SecondaryReviewSync;
class SelvaneSettingsStore;
class ToolbarActions;
class WorkspaceLifecycle;
class WorkspaceScreens;

using WorkspaceControllerOptions = WorkspaceOptions;

class WorkspaceController final : public QObject {
    Q_OBJECT

public:
    using Options = WorkspaceControllerOptions;

    WorkspaceController(SelvaneSettingsStore& store, ScannerView& scanner,
                        ImportViewerSidebarContext* viewerSidebarContext,
                        std::optional<ImportUIScrollProbeConfiguration> uiScrollProbeConfiguration,
                        Options options = {}, QObject* parent = nullptr);
    ~WorkspaceController() override;
    WorkspaceController(const WorkspaceController&) = delete;
    WorkspaceController& operator=(const WorkspaceController&) = delete;

    // ------------------------------------------------------------ inputs, core, state, model
    SelvaneSettingsStore& store() const { return store_; }
    ScannerView& scanner() const { return scanner_; }
    WorkspaceCore& core() { return *core_; }
    const WorkspaceCore& core() const { return *core_; }
    // Runs the flush now (the posted one then finds nothing to do).
    void flush() { core_->flush().flush(); }
    const WorkspaceState& state() const { return legacy_->state(); }
    // The fields no slice holds yet (see state_table.h for the rules).
    WorkspaceLegacyState& legacy() { return *legacy_; }
    WorkspaceModel& model() { return *model_; }
    const WorkspaceModel& model() const { return *model_; }

    // ------------------------------------------------------------ lifecycle
    // The widget calls appear() when it comes on screen and disappear() when
    // it leaves it (workspace_lifecycle.h).
    void appear();
    void disappear();
    bool isOnScreen() const;
    WorkspaceLifecycle& lifecycle() { return *lifecycle_; }

    // ------------------------------------------------------------ slices
    // Where the photographer is: the opened burst, the selections, the focus.
    ReviewPosition& position() { return *position_; }
    const ReviewPosition& position() const { return *position_; }
    BurstsSlice& bursts() { return *bursts_; }
    const BurstsSlice& bursts() const { return *bursts_; }
    CullingSlice& culling() { return *culling_; }
    const CullingSlice& culling() const { return *culling_; }
    // The tours, the quickstart practice, the shortcut coach and the empty states.
    GuidanceSlice& guidance() { return *guidance_; }
    const GuidanceSlice& guidance() const { return *guidance_; }
    // Session discovery, the last position and the source buttons.
    SessionsSlice& sessions() { return *sessions_; }
    const SessionsSlice& sessions() const { return *sessions_; }
    // The analysis scheduling and the request record.
    WorkspaceAnalysis& analysis() { return analysis_; }
    const WorkspaceAnalysis& analysis() const { return analysis_; }
    // The secondary review: its window's state and the context it shows.
    SecondaryReviewSync& secondary() { return *secondary_; }
    // The UI workflow probe; it follows `changed`.
    UIScrollProbe& probe() { return *probe_; }
    const UIScrollProbe& probe() const { return *probe_; }
    // The active pair of sort settings (the burst pair while a burst is open).
    PhotoSort& photoSort() { return *photoSort_; }
    // The toolbar's filters, compare menus, suggested keepers, surface
    // toggle and workflow guide.
    ToolbarActions& toolbarActions() { return *toolbar_; }
    // Best Shots, Review & Export and Photo Review's models (workspace_screens.h).
    WorkspaceScreens& screens() { return *screens_; }
    // Where the immediate highlight goes, from the photo and burst
    // selections: the process-wide record, or one of the caller's.
    void setImmediateSelectionVisualState(ImportImmediateSelectionVisualState* state);

signals:
    // Once at the end of each flush in which some key fired.
    void changed(const kelvora::WorkspaceChanges& changes);

private:
    void trace(std::string_view operation) const { core_->trace(operation); }

    SelvaneSettingsStore& store_;
    ScannerView& scanner_;
    std::unique_ptr<WorkspaceCore> core_;
    std::unique_ptr<WorkspaceLegacyState> legacy_;
    std::unique_ptr<ReviewPosition> position_;
    std::unique_ptr<BurstsSlice> bursts_;
    std::unique_ptr<UIScrollProbe> probe_;
    WorkspaceAnalysis analysis_;
    std::unique_ptr<WorkspaceModel> model_;
    std::unique_ptr<PhotoSort> photoSort_;
    // The guidance, the burst navigation and the review surfaces' controls
    // the culling slice is built with (they reach parts built after it).
    class ActionProviders;
    std::unique_ptr<ActionProviders> actionProviders_;
    std::unique_ptr<CullingSlice> culling_;
    std::unique_ptr<SessionsSlice> sessions_;
    std::unique_ptr<SecondaryReviewSync> secondary_;
    // The analysis's and the bursts slice's collaborators go here: after
    // the screens that use them, before the culling slice and the model.
    struct CollaboratorsDetach {
        WorkspaceAnalysis& analysis;
        BurstsSlice& bursts;
        ~CollaboratorsDetach() {
            analysis.detach();
            bursts.detach();
        }
    } collaboratorsDetach_{analysis_, *bursts_};
    std::unique_ptr<WorkspaceLifecycle> lifecycle_;
    std::unique_ptr<WorkspaceScreens> screens_;
    std::unique_ptr<GuidanceSlice> guidance_;
    std::unique_ptr<ToolbarActions> toolbar_;
};

}  // namespace kelvora
