// The forced secondary review sync at 20,000 generated photos with the long
// burst of 500 photos opened and its middle photo selected: writing the
// whole context (snapshot of the burst, 3 compare and 36 focus photos) and
// asking for the previews. Every opened-burst change (a Down step between
// bursts among them) runs one; BM_KeysDownThroughFiftyBursts measures the
// step with it.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/executor.h"
#include "base/main_thread.h"
#include "base/scheduler.h"
#include "engine/runtime/import_performance_diagnostics.h"
#include "engine/runtime/user_defaults.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/secondary/secondary_review_sync.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_photo_generator.h"

namespace kelvora {
namespace {

constexpr std::size_t longBurstSize = 500;

void BM_SecondaryReviewForcedSync(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / "kelvora-secondary-sync-benchmark";
    ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", folder.c_str(), 1);
    ImportPerformanceDiagnostics::setSink([](std::string_view) {});
    ManualScheduler scheduler;
    ManualExecutor writes;
    ManualExecutor mainQueue;
    ScopedMainThreadHook hook{mainQueue};
    auto defaults = std::make_unique<UserDefaults>(
        folder / "defaults.json", UserDefaults::Options{.scheduler = &scheduler, .writeExecutor = &writes});
    auto store = std::make_unique<SelvaneSettingsStore>(*defaults);
    testing::FakeScannerView scanner;
    auto shoot = testing::generateShoot({.photoCount = static_cast<std::size_t>(state.range(0)), .seed = 60,
                                         .maximumBurstSize = 19});
    // The first 500 photos become one long burst, 0.2 s apart, ahead of the rest.
    const Date start = shoot.items[longBurstSize].captureDate.value_or(Date{800000000});
    for (std::size_t i = 0; i < longBurstSize; ++i)
        shoot.items[i].captureDate = Date{start.secondsSinceReferenceDate - 200.0 - 0.2 * double(longBurstSize - i)};
    scanner.setItems(shoot.items);
    scanner.setAIAnalyses(shoot.analyses);
    WorkspaceController::Options options;
    options.currentModelVersion = [] { return std::string("generated-model"); };
    options.scheduler = &scheduler;
    auto controller = std::make_unique<WorkspaceController>(*store, scanner, nullptr, std::nullopt, options);
    controller->appear();
    mainQueue.runAll();

    const auto bursts = controller->model().allBurstSummaries();
    bool opened = false;
    for (const auto& burst : bursts) {
        if (burst.items.size() != longBurstSize) continue;
        controller->bursts().opening().openBurst(burst, bursts, "benchmark", false, false);
        controller->flush();
        mainQueue.runAll();
        scanner.setSelectedID(burst.items[longBurstSize / 2].id);
        controller->flush();
        mainQueue.runAll();
        opened = true;
        break;
    }
    if (!opened) {
        state.SkipWithError("no burst of 500 photos");
        return;
    }
    auto& sync = controller->secondary();
    const auto before = sync.forcedSyncCount();
    for (auto _ : state) {
        sync.syncSecondaryReviewContext(true);
        scanner.previewRequests.clear();
    }
    state.counters["forced_syncs"] = static_cast<double>(sync.forcedSyncCount() - before);
    state.counters["focus_photos"] = static_cast<double>(sync.context().focusItemSnapshots().size());
    controller.reset();
    ImportPerformanceDiagnostics::setSink({});
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_SecondaryReviewForcedSync)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvora
