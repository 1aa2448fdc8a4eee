/*
 * Builds the workspace content area's pages, and the bundles of slices they read, all from one
 * WorkspaceController. The free functions fill designated-initializer structs with references and
 * with lambdas that capture the controller by reference, so the controller must outlive every page
 * and bundle built here. Lambdas that return a slice look it up on each call instead of holding
 * it. ImportContentPages is the content area's page factory: each make method creates a widget
 * under the given parent. The photo grid page also adds the burst and photo rails and registers
 * tour targets.
 */
#include "ui/app/import_content_pages.h"

#include "ui/export/import_bar.h"
#include "ui/export/review_export_screen.h"
#include "ui/kit/refresh_coalescer.h"
#include "ui/kit/tour_target_registry.h"
#include "ui/review/best_shots_grid_view.h"
#include "ui/review/burst_rail_view.h"
#include "ui/review/photo_rail_view.h"
#include "ui/review/photo_review_surface.h"
#include "ui/review/shortcut_coach_toast.h"
#include "workspace/best_shots/best_shots.h"
#include "workspace/photo_review/photo_review_surface_model.h"
#include "workspace/photo_review/primary_photo_focus.h"
#include "workspace/photo_review/primary_photo_loading.h"
#include "workspace/photo_review/review_rail_actions.h"
#include "workspace/review_export/review_export.h"
#include "workspace/scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_lifecycle.h"
#include "workspace/workspace_screens.h"
#include "workspace/workspace_rail_geometry.h"

namespace kelvora {

ImportContentWorkspace importContentWorkspace(WorkspaceController& controller) {
    return {.model = controller.model(),
            .guidance = controller.guidance(),
            .sessions = controller.sessions(),
            .photoReviewSurface = [&controller]() -> PhotoReviewSurfaceModel& {
                // The surface model is fetched on every call rather than once at build time.
                return controller.screens().photoReviewSurface();
            },
            .store = controller.store(),
            .guidanceActions = [&controller]() -> GuidanceActions& { return controller.culling().guidanceActions(); },
            .flush = controller.core().flush(),
            .openPrimaryPhotoReview =
                [&controller] { controller.lifecycle().ensurePrimaryPhotoReviewOpenedIfNeeded(true, false); }};
}

ReviewExportScreen::Workspace reviewExportScreenWorkspace(WorkspaceController& controller) {
    return {.reviewExport = controller.screens().reviewExport(),
            .bursts = controller.bursts(),
            .scanner = controller.scanner(),
            .store = controller.store(),
            .copy = controller.legacy(),
            .flush = controller.core().flush()};
}

QWidget* ImportContentPages::makeReviewExportScreen(QWidget* parent) {
    return new ReviewExportScreen(reviewExportScreenWorkspace(controller_), parent);
}

QWidget* ImportContentPages::makeBestShotsContent(QWidget* parent) {
    // A local reference lets the lambdas below capture the controller itself instead of this page
    // factory.
    WorkspaceController& controller = controller_;
    return new BestShotsGridView({.bestShots = controller.screens().bestShots(),
                                  .model = controller.model(),
                                  .culling = controller.culling(),
                                  .flush = &controller.core().flush(),
                                  .warmup = &controller.bursts().railWarmup(),
                                  .scheduler = &controller.core().scheduler()},
                                 parent);
}

QWidget* ImportContentPages::makeImportBar(QWidget* parent) {
    auto* bar = new ImportBar(parent);
    WorkspaceController& controller = controller_;
    bar->onReviewExport = [&controller] { controller.screens().reviewExport().showReviewExport(); };
    // Enables the bar's actions only when the scanner lists at least one photo, and passes the
    // current import status.
    auto refresh = [bar, &controller] {
        bar->refresh(!controller.scanner().list().empty(), controller.state().importStatus);
    };
    // The coalescer is parented to the bar, so it and its watch go away with the bar; it reruns
    // refresh when the controller reports a change.
    auto* coalescer = new RefreshCoalescer(bar, refresh);
    coalescer->watch(&controller, &WorkspaceController::changed);
    // The first fill runs now, so the bar is correct before any change arrives.
    refresh();
    return bar;
}

QWidget* ImportContentPages::makePhotoGridContent(QWidget* parent) {
    return makePhotoReviewSurface(controller_, parent, tour_);
}

PhotoReviewSurface* makePhotoReviewSurface(WorkspaceController& controller, QWidget* parent,
                                           TourTargetRegistry* tour) {
    PhotoReviewSurfaceServices services{
        .model = controller.model(),
        .culling = controller.culling(),
        .flush = controller.core().flush(),
        .surface = controller.screens().photoReviewSurface(),
        .loading = controller.screens().primaryPhotoLoading(),
        .focus = controller.screens().primaryPhotoFocus(),
        .focusShortcutTitle =
            [&controller] {
                // The title is read from the settings on each call, so a changed focus shortcut
                // shows without rebuilding the surface.
                return ImportRailGeometry::mainPhotoFocusShortcutTitle(controller.store().settings().importShortcutFocus);
            },
        .makeCoachToast = [&controller](QWidget* host) -> QWidget* {
            // The surface chooses the host; the toast is created with that host as its parent.
            return new ShortcutCoachToastView(controller.guidance(), host);
        },
        .tourTargets = tour};
    auto* surface = new PhotoReviewSurface(std::move(services), parent);
    // The same rails environment is copied into both rails, so they act through one set of rail
    // actions and one scheduler.
    const ReviewRailEnvironment rails{.actions = controller.screens().reviewRailActions(),
                                      .flush = controller.core().flush(),
                                      .scheduler = &controller.core().scheduler()};
    auto* burstRail = new BurstRailView(rails, surface->burstRailSlot());
    // The slot must already have a layout; QWidget::layout() returns null otherwise.
    surface->burstRailSlot()->layout()->addWidget(burstRail);
    auto* photoRail = new PhotoRailView(rails, surface->photoRailSlot());
    surface->photoRailSlot()->layout()->addWidget(photoRail);
    // Without a registry, no rail registers as a tour target.
    if (tour) {
        burstRail->registerTourTarget(*tour, QStringLiteral("primaryBurstRail"));
        photoRail->list()->registerTourTarget(*tour, QStringLiteral("primaryPhotoRail"));
    }
    return surface;
}

}  // namespace kelvora
