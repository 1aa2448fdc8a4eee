#pragma once
// WorkspaceLifecycle: a workspace's appearance on screen and the
// change-handler table that keeps it consistent as its inputs change, with
// the operations the table runs, each traced by name: Photo Review's
// opening check, the review states' reload, the analysis requests and the
// secondary review's sync. Rows run in table order inside the change flush,
// only while the workspace is on screen.
//
// Main thread only. Made by the controller once every slice exists; it
// reads the slices through the controller, which outlives it.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/core/import_secondary_review_mode.h"
#include "workspace/bursts/review_states_reload.h"
#include "workspace/position/position_state.h"

class QObject;

namespace kelvora {

class BurstsSlice;
class CullingSlice;
class GuidanceSlice;
class ReviewPosition;
class ScannerView;
class SecondaryReviewSync;
class SelvaneSettingsStore;
class SessionsSlice;
class UIScrollProbe;
class WorkspaceAnalysis;
class WorkspaceController;
class WorkspaceCore;
class WorkspaceModel;
class WorkspaceNormaliser;
struct BurstsState;
struct PositionState;
struct WorkspaceState;

class WorkspaceLifecycle {
public:
    explicit WorkspaceLifecycle(WorkspaceController& controller);
    ~WorkspaceLifecycle();
    WorkspaceLifecycle(const WorkspaceLifecycle&) = delete;
    WorkspaceLifecycle& operator=(const WorkspaceLifecycle&) = delete;

    // appear() when the workspace comes on screen, disappear() when it
    // leaves it (also on quit, before the settings store's last write). The
    // first appear registers the change-handler table; each appear takes the
    // current values as the ones the rows have seen, so nothing fires for them.
    void appear();
    void disappear();
    bool isOnScreen() const { return onScreen_; }

    // The view state's repairs after scans and filter changes, made on first use.
    WorkspaceNormaliser& normaliser();
    // 260 ms after a scan ended on the Best Shots surface with no burst open.
    void scheduleBestShotsPostScanRefresh();

    // The operations the table runs, traced
    // (workspace_lifecycle_operations.cpp).
    void reloadBurstReviewStates();
    void ensurePrimaryPhotoReviewOpenedIfNeeded(bool force, bool allowDuringScan);
    void startDeferredOpenedBurstAIIfNeeded();
    void startQueuedBurstAIAnalysisIfNeeded();
    // True when a run was requested (analysis_orchestrator.h).
    bool startAutomaticAIAnalysisIfNeeded(std::string_view source);
    void syncSecondaryReviewContext(bool force);
    // The secondary review context's mode (assigning an equal mode notifies nobody).
    void setSecondaryReviewContextMode(ImportSecondaryReviewMode mode);
    void restoreSecondaryReviewWindowIfNeeded();

private:
    // The values the rows over scanner values and the one settings field
    // compare with, so a revision bump that leaves the value alone (a mark
    // change for the photo count, an equal settings write) fires nothing.
    struct Seen {
        std::optional<std::filesystem::path> selectedID;
        std::size_t photoCount = 0;
        bool isScanning = false;
        bool aiActive = false;
        ImportSecondaryReviewMode secondaryReviewMode{};
    };

    void installHandlers();
    void takeBaseline();
    void trace(std::string_view operation) const;
    // What a review-state reload reads now.
    BurstReviewStatesReload::Inputs burstReviewStatesInputs() const;

    WorkspaceController& controller_;
    WorkspaceCore& core_;
    ScannerView& scanner_;
    SelvaneSettingsStore& store_;
    const WorkspaceState& state_;
    ReviewPosition& position_;
    const PositionState& positionState_;
    BurstsSlice& bursts_;
    const BurstsState& burstsState_;
    CullingSlice& culling_;
    WorkspaceModel& model_;
    SessionsSlice& sessions_;
    GuidanceSlice& guidance_;
    SecondaryReviewSync& secondary_;
    WorkspaceAnalysis& analysis_;
    UIScrollProbe& probe_;

    bool onScreen_ = false;
    bool installed_ = false;
    Seen seen_;
    std::unique_ptr<WorkspaceNormaliser> normaliser_;
    // What the last review-state reload read.
    std::unique_ptr<BurstReviewStatesReload> burstReviewStatesReload_;
    // The context of the table's connections to `changed`: they end with the lifecycle.
    std::unique_ptr<QObject> receiver_;
    // Lets posted work find out that the lifecycle is gone.
    std::shared_ptr<WorkspaceLifecycle*> alive_;
};

}  // namespace kelvora
