#pragma once
// ReviewExport: the workspace's side of the Review & Export screen: the one
// audit (ReviewExportModel, also read by the tour), entering the screen
// (the review states reloaded, the filter reset, the opened burst closed,
// the top limit taken from the settings, the photo selection cleared, the
// workspace focused) and leaving it (the back button: nothing restored).
// Its state lives in the bursts slice (BurstsState). It also owns Copy
// Keepers (copy/copy_keepers_run.h), made on first use over the workspace's
// fields, the scanner's earlier-marks gate and the source controls' seams.
//
// Owned by the controller, made on first use; main thread only. Everything
// its host names must outlive it.

#include <functional>
#include <memory>

#include "workspace/review_export/review_export_actions.h"

class QObject;

namespace kelvora {

class CopyKeepersRun;
class Executor;
class ReviewExportModel;
class SessionsSlice;
class WorkspaceLegacyState;

class ReviewExport {
public:
    struct Host {
        ScannerView& scanner;
        BurstsSlice& bursts;
        CullingSlice& culling;
        const WorkspaceModel& model;
        SelvaneSettingsStore& store;
        // The source controls' folder access (Copy Keepers' destination).
        const SessionsSlice& sessions;
        // Copy Keepers' status, progress and summary fields.
        WorkspaceLegacyState& legacy;
        // Entering the screen reloads the review states first.
        std::function<void()> reloadBurstReviewStates;
        ReviewExportActions::OpenBurst openBurst;
        ReviewExportActions::OpenViewer openViewer;
    };

    // `worker` audits off the main thread (none: on it).
    ReviewExport(Host host, Executor* worker);
    ~ReviewExport();
    ReviewExport(const ReviewExport&) = delete;
    ReviewExport& operator=(const ReviewExport&) = delete;

    ReviewExportModel& model() { return *model_; }
    // What the keeper groups, cards and panels do (made on first use).
    ReviewExportActions& actions();
    void showReviewExport();
    void closeReviewExport();
    // Copy Keepers: start, cancel, the destination's choose and reveal.
    CopyKeepersRun& copyKeepers();

private:
    Host host_;
    std::unique_ptr<ReviewExportModel> model_;
    std::unique_ptr<ReviewExportActions> actions_;
    // Last: a running copy is stopped and joined first.
    std::unique_ptr<CopyKeepersRun> copyKeepers_;
};

}  // namespace kelvora
