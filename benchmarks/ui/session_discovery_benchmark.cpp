// Session discovery at the size of a big card, and the screen router.
//
// BM_SessionDiscoveryApply: a discovery of 20,000 photos in 500 sessions
// arrives on the main thread; the flow applies it (the selection result, the
// ticks, the status), the flush runs, and the content area shows the
// selection screen with its list model reset and its first rows painted.
// Figures: apply_ms (outcome to the screen shown and painted), worst_gap_ms
// and hitches (gaps of 80 ms or more of a 16 ms main-thread beat).
//
// BM_RouteScreen/<step>: one routeScreen at 20,000 photos with warm caches,
// on the Photo Review opening branch (step 10) and on the Best Shots branch
// (step 7); each reads only its own branch's lists.
//
// Run in Release: ui_benchmarks --benchmark_filter='SessionDiscovery|RouteScreen'
#include <QApplication>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <memory>

#include "base/clock.h"
#include "base/main_thread.h"
#include "engine/runtime/user_defaults.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "ui/app/import_content_pages.h"
#include "ui/review/import_content_area.h"
#include "ui/review/session_screens.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/sessions/session_discovery_flow.h"
#include "workspace/screen_router.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_photo_generator.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;

ImportSessionDiscoveryResult bigResult(const fs::path& folder) {
    std::vector<ImportMediaItem> items;
    items.reserve(20'000);
    for (int s = 0; s < 500; ++s) {
        for (int i = 0; i < 40; ++i) {
            ImportMediaItem item;
            const bool raw = i % 2 == 0;
            item.url = item.id = folder / fmt::format("DSC_{:05}.{}", s * 40 + i, raw ? "NEF" : "JPG");
            item.cacheRevisionKey = item.url.string();
            if (!raw) item.previewURL = item.url;
            item.captureDate = Date{800000000.0 + s * 6000.0 + i};
            items.push_back(std::move(item));
        }
    }
    ImportSessionDiscoveryResult result;
    result.sourceURL = folder;
    result.sessions = ImportSessionDiscovery::sessions(items, 4500);
    result.totalPhotoCount = 20'000;
    result.rawPhotoCount = 10'000;
    return result;
}

struct Workspace {
    fs::path root = fs::temp_directory_path() / fmt::format("kelvora-sessions-bench-{}", ::getpid());
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SelvaneSettingsStore> store;
    testing::FakeScannerView scanner;
    std::unique_ptr<WorkspaceController> controller;

    Workspace() {
        fs::create_directories(root);
        ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", root.c_str(), 1);
        defaults = std::make_unique<UserDefaults>(root / "defaults.json");
        store = std::make_unique<SelvaneSettingsStore>(*defaults);
        controller = std::make_unique<WorkspaceController>(*store, scanner, nullptr, std::nullopt);
        controller->appear();
    }
    ~Workspace() {
        controller.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

void BM_SessionDiscoveryApply(benchmark::State& state) {
    Workspace workspace;
    auto& flow = workspace.controller->sessions().discovery();
    SessionDiscoveryHooks::DiscoveryDone pending;
    SessionDiscoveryHooks hooks;
    hooks.discover = [&](const fs::path&, double, SessionDiscoveryHooks::DiscoveryDone done) { pending = std::move(done); };
    // Thumbnail requests go nowhere: the figure is the apply, not RAW previews.
    hooks.thumbnailPreviewURL = [](const ImportMediaItem&, SessionDiscoveryHooks::PreviewDone) {};
    flow.setHooks(std::move(hooks));
    ImportContentArea area(importContentWorkspace(*workspace.controller));
    area.resize(1280, 800);
    area.show();
    const fs::path folder = "/media/bench/CARD";
    const auto result = bigResult(folder);
    workspace.store->update([&](SelvaneSettings& s) { s.rootPath = folder.string(); });

    double applyMs = 0;
    double worst = 0;
    int hitches = 0;
    for (auto _ : state) {
        flow.discoverSessionsThenReviewOrSelect(folder);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        auto copy = result;  // the outcome the worker hands over (not timed)
        MainThreadStallMeter meter;
        meter.start();
        const auto start = systemClock().uptimeNanoseconds();
        // What the main thread runs for the outcome: the posted apply, the
        // queued flush, the coalesced refresh and the first paint.
        postToMainThread([&pending, copy = std::move(copy)]() mutable { pending(std::move(copy)); });
        while (area.currentPage() != area.sessionSelection()) QCoreApplication::processEvents();
        area.repaint();
        applyMs = static_cast<double>(systemClock().uptimeNanoseconds() - start) / 1e6;
        // A further 200 ms of idle turns, so a late stall would show.
        const auto shown = systemClock().uptimeNanoseconds();
        while (systemClock().uptimeNanoseconds() - shown < 200'000'000ULL)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        meter.stop();
        worst = std::max(worst, meter.worstGapMilliseconds());
        hitches += meter.hitchCount();
        flow.clearImportSessionSelection(false);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    state.counters["apply_ms"] = applyMs;
    state.counters["worst_gap_ms"] = worst;
    state.counters["hitches"] = hitches;
    state.counters["sessions"] = static_cast<double>(result.sessions.size());
}
BENCHMARK(BM_SessionDiscoveryApply)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RouteScreen(benchmark::State& state) {
    Workspace workspace;
    testing::ShootOptions options;
    options.photoCount = 20'000;
    options.burstsPerSession = 4000;
    auto shoot = testing::generateShoot(options);
    workspace.scanner.setItems(shoot.items);
    workspace.scanner.setAIAnalyses(shoot.analyses);
    const bool bestShots = state.range(0) == 7;
    if (bestShots) WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(workspace.controller->bursts(), ImportReviewSurfaceMode::bestShots);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // Rule 10 holds while no burst is opened: the workspace opened the first
    // one when the photos arrived, so it is closed again here.
    if (!bestShots) WorkspaceStateTestAccess::set<PositionField::openedBurstID>(workspace.controller->bursts(), std::nullopt);
    const auto& model = workspace.controller->model();
    const auto& sessions = workspace.controller->sessions().state();
    const auto warm = routeScreen(model, sessions);  // fills the caches
    const auto expected = bestShots ? WorkspaceScreen::bestShotsGrid : WorkspaceScreen::primaryPhotoReviewOpening;
    if (warm != expected) state.SkipWithError(fmt::format("routed to {}", toString(warm)).c_str());
    for (auto _ : state) benchmark::DoNotOptimize(routeScreen(model, sessions));
}
BENCHMARK(BM_RouteScreen)->Arg(10)->Arg(7)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvora
