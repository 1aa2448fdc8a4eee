#pragma once
// WorkspaceScreens: what the workspace's screens read and run, each made on
// first use: Best Shots (the grid's display limit, viewport width and
// keyboard focus), Review & Export (entering and leaving the screen, and the
// workspace's one audit), Photo Review's main photo (its images and its
// focus zoom), its surface (the probe's scroll steps it takes go to the
// trace) and its two rails.
//
// Main thread only. The host's references must outlive it.

#include <memory>

namespace kelvora {

class BestShots;
class BurstsSlice;
class CullingSlice;
class GuidanceSlice;
class PhotoReviewSurfaceModel;
class PrimaryPhotoFocus;
class PrimaryPhotoLoading;
class ReviewExport;
class ReviewRailActions;
class ScannerView;
class SelvaneSettingsStore;
class SessionsSlice;
class WorkspaceCore;
class WorkspaceLegacyState;
class WorkspaceLifecycle;
class WorkspaceModel;

class WorkspaceScreens {
public:
    struct Host {
        WorkspaceCore& core;
        ScannerView& scanner;
        SelvaneSettingsStore& store;
        WorkspaceLegacyState& legacy;
        BurstsSlice& bursts;
        CullingSlice& culling;
        WorkspaceModel& model;
        SessionsSlice& sessions;
        GuidanceSlice& guidance;
        // The review states' reload and the normaliser.
        WorkspaceLifecycle& lifecycle;
    };

    explicit WorkspaceScreens(Host host);
    ~WorkspaceScreens();
    WorkspaceScreens(const WorkspaceScreens&) = delete;
    WorkspaceScreens& operator=(const WorkspaceScreens&) = delete;

    BestShots& bestShots();
    ReviewExport& reviewExport();
    PrimaryPhotoLoading& primaryPhotoLoading();
    PrimaryPhotoFocus& primaryPhotoFocus();
    PhotoReviewSurfaceModel& photoReviewSurface();
    ReviewRailActions& reviewRailActions();

private:
    Host host_;
    std::unique_ptr<ReviewExport> reviewExport_;
    std::unique_ptr<BestShots> bestShots_;
    std::unique_ptr<PrimaryPhotoLoading> primaryPhotoLoading_;
    std::unique_ptr<PrimaryPhotoFocus> primaryPhotoFocus_;
    std::unique_ptr<PhotoReviewSurfaceModel> photoReviewSurface_;
    std::unique_ptr<ReviewRailActions> reviewRailActions_;
};

}  // namespace kelvora
