#pragma once
// ReviewExport: the workspace's side of the Review & Export screen: the one
// audit (ReviewExportModel, also read by the tour), entering the screen
// (the review states reloaded, the filter reset, the opened burst closed,
// the top limit taken from the settings, the photo selection cleared, the
// workspace focused) and leaving it (the back button: nothing restored).
// Its state lives in the bursts slice (BurstsState).
//
// Owned by the controller, made on first use; main thread only.

#include <memory>

class QObject;

namespace kelvora {

class Executor;
class ReviewExportModel;
class WorkspaceController;

class ReviewExport {
public:
    ReviewExport(WorkspaceController& controller, Executor* worker);
    ~ReviewExport();
    ReviewExport(const ReviewExport&) = delete;
    ReviewExport& operator=(const ReviewExport&) = delete;

    ReviewExportModel& model() { return *model_; }
    void showReviewExport();
    void closeReviewExport();

private:
    WorkspaceController& controller_;
    std::unique_ptr<ReviewExportModel> model_;
};

}  // namespace kelvora
