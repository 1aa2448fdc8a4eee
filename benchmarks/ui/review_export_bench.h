#pragma once
// The Review & Export screen over a fake scanner, set up the same way for
// every benchmark of the screen: the audit and the review states built on
// the utility pool as in the application.

#include <string>

#include "base/work_pools.h"
#include "ui/app/import_content_pages.h"
#include "ui/export/review_export_screen.h"
#include "workspace/review_export/review_export.h"
#include "workspace/review_export/review_export_model.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_photo_generator.h"
#include "ui_bench_timing.h"
#include "workspace_bench_window.h"
#include "workspace/workspace_screens.h"

namespace kelvora::ui_bench {

// The screen's shoot: 20,000 photos in bursts of up to 19, every fourth one
// picked, so every group has keepers.
inline testing::GeneratedShoot reviewExportShoot() {
    auto shoot = testing::generateShoot({.photoCount = 20000, .seed = 2026, .maximumBurstSize = 19});
    for (std::size_t i = 0; i < shoot.items.size(); i += 4) shoot.items[i].isPicked = true;
    return shoot;
}

inline WorkspaceController::Options reviewExportOptions() {
    WorkspaceController::Options options;
    options.currentModelVersion = [] { return std::string("generated-model"); };
    options.reviewExportExecutor = &utilityPool();
    options.reviewStatesExecutor = &utilityPool();
    return options;
}

// Shows the screen for a source at `rootPath` in a 1440×900 window and waits
// for the first audit; nullptr when it does not land within a minute.
inline ReviewExportScreen* showReviewExportScreen(benchmarks::WorkspaceBenchWindow& bench,
                                                  const std::string& rootPath) {
    WorkspaceController& controller = *bench.controller;
    bench.store.update([&rootPath](SelvaneSettings& s) {
        s.rootPath = rootPath;
        s.importDestinationPath = "/backup/keepers";
    });
    auto* screen = new ReviewExportScreen(reviewExportScreenWorkspace(controller));
    bench.view->setContentArea(screen);
    bench.window.resize(1440, 900);
    bench.window.show();
    controller.appear();
    controller.screens().reviewExport().showReviewExport();
    auto& model = controller.screens().reviewExport().model();
    if (!waitFor([&] { return model.summary() != nullptr; }, 60000)) return nullptr;
    turn();
    return screen;
}

}  // namespace kelvora::ui_bench
