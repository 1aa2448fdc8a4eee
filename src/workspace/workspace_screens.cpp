// The screens' models, each made on first use with what it reads.
#include "workspace/workspace_screens.h"

#include "workspace/position/review_position.h"

#include "workspace/best_shots/best_shots.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/culling/viewer_actions.h"
#include "workspace/guidance/guidance_slice.h"
#include "workspace/photo_review/photo_review_surface_model.h"
#include "workspace/photo_review/primary_photo_focus.h"
#include "workspace/photo_review/primary_photo_loading.h"
#include "workspace/photo_review/review_rail_actions.h"
#include "workspace/bursts/review_rail_warmup.h"
#include "workspace/review_export/review_export.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/sessions/sessions_slice.h"
#include "workspace/workspace_core.h"
#include "workspace/workspace_lifecycle.h"
#include "workspace/workspace_model.h"
#include "workspace/workspace_rail_geometry.h"
#include "workspace/workspace_review_status.h"

namespace kelvora {

// Only stores the host of references; no screen model is made until its accessor is first called.
WorkspaceScreens::WorkspaceScreens(Host host) : host_(host) {}

WorkspaceScreens::~WorkspaceScreens() = default;

ReviewExport& WorkspaceScreens::reviewExport() {
    // Made on the first call and kept, so every later call returns the same object. The callbacks
    // capture this and go through host_ when they run.
    if (!reviewExport_)
        reviewExport_ = std::make_unique<ReviewExport>(
            ReviewExport::Host{
                .scanner = host_.scanner,
                .bursts = host_.bursts,
                .culling = host_.culling,
                .model = host_.model,
                .store = host_.store,
                .sessions = host_.sessions,
                .legacy = host_.legacy,
                .reloadBurstReviewStates = [this] { host_.lifecycle.reloadBurstReviewStates(); },
                .openBurst =
                    [this](const std::string& burstID, const std::vector<ImportBurstSummary>& summaries) {
                        // Opening goes through the bursts slice's opening object, which is looked
                        // up on each call.
                        host_.bursts.opening().openBurst(burstID, summaries, false);
                    },
                .openViewer =
                    [this](const ImportMediaItem& item, const std::optional<std::vector<ImportMediaItem>>& items,
                           const std::optional<ImportBurstStack>& stack, const ImportPhotoIDSet& leftOut) {
                        // Viewer opening is handed straight to ViewerActions with the culling
                        // slice.
                        ViewerActions::openViewer(host_.culling, item, items, stack, leftOut);
                    }},
            host_.core.options().reviewExportExecutor);
    return *reviewExport_;
}

PrimaryPhotoLoading& WorkspaceScreens::primaryPhotoLoading() {
    if (!primaryPhotoLoading_) {
        // Built with a default Environment.
        primaryPhotoLoading_ =
            std::make_unique<PrimaryPhotoLoading>(host_.culling, host_.scanner, PrimaryPhotoLoading::Environment{});
        // Inside the null check, so watch runs once, right after construction, on the core's
        // flush.
        primaryPhotoLoading_->watch(host_.core.flush());
    }
    return *primaryPhotoLoading_;
}

BestShots& WorkspaceScreens::bestShots() {
    // Best Shots gets only the bursts and culling slices and the model.
    if (!bestShots_) bestShots_ = std::make_unique<BestShots>(host_.bursts, host_.culling, host_.model);
    return *bestShots_;
}

PrimaryPhotoFocus& WorkspaceScreens::primaryPhotoFocus() {
    if (!primaryPhotoFocus_) {
        PrimaryPhotoFocus::Inputs inputs;
        // While no burst is opened, the current photo is none. Otherwise it is the same photo the
        // status chips use, so focus and chips agree.
        inputs.currentPhoto = [this]() -> std::optional<ImportMediaItem> {
            const auto burst = host_.model.openedBurst();
            if (!burst) return std::nullopt;
            return ImportReviewStatus::primarySelectedPhoto(host_.model, *burst);
        };
        inputs.focusShortcutTitle = [this] {
            // Read from the settings on each call, so a changed focus shortcut shows without
            // rebuilding the focus model.
            return ImportRailGeometry::mainPhotoFocusShortcutTitle(host_.store.settings().importShortcutFocus);
        };
        inputs.takeKeyboardFocus = [this] { host_.culling.position().takeKeyboardFocus(); };
        // Calling primaryPhotoLoading() here also builds the loading model if needed. Guidance
        // actions go in as an accessor, resolved on use.
        primaryPhotoFocus_ = std::make_unique<PrimaryPhotoFocus>(host_.culling, host_.scanner, primaryPhotoLoading(),
                                                                 [this]() -> GuidanceActions& {
                                                                     return host_.culling.guidanceActions();
                                                                 },
                                                                 std::move(inputs));
    }
    return *primaryPhotoFocus_;
}

PhotoReviewSurfaceModel& WorkspaceScreens::photoReviewSurface() {
    if (!photoReviewSurface_) {
        // Braced initializers run in order, so the loading model is ensured before the focus
        // model. focus would make it anyway.
        photoReviewSurface_ = std::make_unique<PhotoReviewSurfaceModel>(PhotoReviewSurfaceModel::Collaborators{
            .model = host_.model,
            .bursts = host_.bursts,
            .culling = host_.culling,
            .guidance = host_.guidance,
            .loading = primaryPhotoLoading(),
            .focus = primaryPhotoFocus(),
            .railWarmup = [this]() -> ReviewRailWarmup& { return host_.bursts.railWarmup(); },
            .normaliser = [this]() -> WorkspaceNormaliser& { return host_.lifecycle.normaliser(); },
            // The same seam the tour's Review & Export step calls.
            .showReviewExport = [this] { host_.guidance.host().showReviewExport(); }});
    }
    return *photoReviewSurface_;
}

ReviewRailActions& WorkspaceScreens::reviewRailActions() {
    if (!reviewRailActions_) {
        // Follows the same lazy pattern. Burst opening, normaliser and warmup are resolved through
        // the host when used.
        reviewRailActions_ = std::make_unique<ReviewRailActions>(ReviewRailActions::Collaborators{
            .model = host_.model,
            .culling = host_.culling,
            .bursts = host_.bursts,
            .burstOpening = [this]() -> BurstOpening& { return host_.bursts.opening(); },
            .normaliser = [this]() -> WorkspaceNormaliser& { return host_.lifecycle.normaliser(); },
            .railWarmup = [this]() -> ReviewRailWarmup& { return host_.bursts.railWarmup(); }});
    }
    return *reviewRailActions_;
}

}  // namespace kelvora
