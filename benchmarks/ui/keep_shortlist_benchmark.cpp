// "*" (keep the opened burst's suggested keepers) in the window: a real
// ImportScanner with its decision journal and feedback recording holds
// 20,000 photos in about 2,000 bursts, plus one burst of 50 analysed photos
// whose keeper rules suggest all 50. The workspace (real toolbar controls and
// content area, 1600 x 900) has that burst open; "*" goes through the
// controller's key entry as the key monitor hands it over.
// Figures: key_ms (the key handler: the one bulk pick), turn_ms (the handler
// and the coalesced redraw it causes, up to the next main-loop turn),
// worst_gap_ms (the main thread's longest stall from the key until the
// journal has written), kept (photos marked Keep) and journal_writes (groups
// the decision journal wrote from the key until the flush: one is the goal;
// journal_records, the records in them); for comparison,
// single_pick_ms and single_pick_turn_ms, the same two times for one Keep
// mark on a photo of another burst (the redraw every mark change causes).
//
// Run in Release: ui_benchmarks --benchmark_filter=KeepOpenedBurstShortlist
#include <QApplication>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/main_thread.h"
#include "base/work_pools.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/analysis/import_ai_feedback_write_coordinator.h"
#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "engine/sources/import_culling_state_store.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "scanner/import_scanner.h"
#include "scanner/scanner_analysis_runs.h"
#include "support/fake_identity_registry.h"
#include "ui/app/import_content_pages.h"
#include "ui/review/import_content_area.h"
#include "workspace/scanner_view.h"
#include "workspace_bench_window.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace {

constexpr std::size_t shootPhotos = 19950;
constexpr std::size_t keeperBurstSize = 50;

double milliseconds(std::uint64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

// The generated shoot and, a minute after it, the burst of 50 (0.4 s apart,
// all analysed, scores 99 down to 89.2, no pick score).
testing::GeneratedShoot shootWithKeeperBurst() {
    auto shoot = testing::generateShoot({.photoCount = shootPhotos, .seed = 11, .maximumBurstSize = 19});
    double time = shoot.items.back().captureDate->secondsSinceReferenceDate + 60;
    for (std::size_t i = 0; i < keeperBurstSize; ++i, time += 0.4) {
        ImportMediaItem item;
        item.url = fmt::format("/shoot/keepers/IMG_{:04}.NEF", i);
        item.id = item.url;
        item.cacheRevisionKey = fmt::format("keeper-{:04}", i);
        item.captureDate = Date{time};
        item.captureDateSource = ImportCaptureDateSource::metadata;
        auto analysis = std::make_shared<ImportAIAnalysis>();
        analysis->sourceCacheKey = item.cacheRevisionKey;
        analysis->sourcePath = item.url.string();
        analysis->status = ImportAIAnalysisStatus::complete;
        analysis->modelVersion = "generated-model";
        analysis->scores.technicalScore = 99 - 0.2 * static_cast<double>(i);
        shoot.analyses.emplace(item.id, std::move(analysis));
        shoot.items.push_back(std::move(item));
    }
    return shoot;
}

void BM_KeepOpenedBurstShortlist(benchmark::State& state) {
    const auto root = benchmarks::benchmarkStorageRoot("keep-shortlist");
    const auto shoot = shootWithKeeperBurst();
    const std::filesystem::path firstKeeper = shoot.items[shootPhotos].id;

    double keyMs = 0, turnMs = 0, worstGap = 0, singleMs = 0, singleTurnMs = 0;
    std::int64_t kept = 0, journalWrites = 0, journalRecords = 0, shortlist = 0;
    int run = 0;
    for (auto _ : state) {
        const auto folder = root / fmt::format("run-{}", run++);
        auto registry = std::make_shared<test::FakeIdentityRegistry>();
        registry->answer = ImportPhotoIdentityStatus::unknown;
        auto culling = std::make_shared<ImportCullingStateStore>(folder / "culling" / "culling-state.json", registry);
        ImportAIAnalysisStoreOptions storeOptions;
        storeOptions.runtimeEnvironment = ImportAIFeedbackEnvironment::test;
        storeOptions.log = [](std::string) {};
        auto analysesStore = std::make_shared<ImportAIAnalysisStore>(
            folder / "ai" / "import-ai.sqlite", std::vector<ImportAIFeedbackSource>{}, registry, storeOptions);
        ImportAIFeedbackWriteCoordinator::Options coordinatorOptions;
        coordinatorOptions.log = [](std::string) {};
        ImportAIFeedbackWriteCoordinator coordinator(coordinatorOptions);
        ImportScanner scanner(registry, culling, analysesStore,
                              ImportScannerOptions{.thumbnailCacheURL = folder / "ImportPreviews"});
        auto runs = ScannerAnalysisRuns::install(scanner, {}, &coordinator);
        scanner.setItems(shoot.items);
        scanner.setAIAnalyses(shoot.analyses);
        ImportScannerView scannerView(scanner);

        WorkspaceController::Options options;
        options.currentModelVersion = [] { return std::string("generated-model"); };
        benchmarks::WorkspaceBenchWindow bench(folder, scannerView, std::move(options));
        WorkspaceController& controller = *bench.controller;
        bench.view->setContentArea(new ImportContentArea(importContentWorkspace(controller)));
        bench.window.resize(1600, 900);
        bench.window.show();

        // Rules that keep every photo at 80 or more, up to 50, for that burst; then open it.
        ImportBurstSummary burst;
        for (const auto& b : controller.model().allBurstSummaries())
            if (!b.items.empty() && b.items.front().id == firstKeeper) burst = b;
        ImportAutoKeepRules rules;
        rules.mode = ImportAutoKeepMode::manual;
        rules.maximumKeepersPerBurst = static_cast<std::int64_t>(keeperBurstSize);
        bench.store.update([&](SelvaneSettings& s) { s.importBurstPreviewRulesByBurstID[burst.id] = rules; });
        WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller.bursts(), burst.id);
        WorkspaceStateTestAccess::set<PositionField::openedBurstSnapshot>(controller.bursts(), burst);
        for (int i = 0; i < 30; ++i) QCoreApplication::processEvents();
        shortlist = static_cast<std::int64_t>(controller.model().openedBurstValues().openedBurstShortlistItems().size());

        // One action and the turns it causes: the call's own time, and the
        // time until a call posted twice after it runs (the coalesced redraw
        // is in between).
        const auto measure = [&](const std::function<void()>& action, double& callMs, double& untilTurnMs) {
            bool turned = false;
            postToMainThread([&] {
                const std::uint64_t start = systemClock().uptimeNanoseconds();
                action();
                callMs = std::max(callMs, milliseconds(systemClock().uptimeNanoseconds() - start));
                postToMainThread([&, start] {
                    postToMainThread([&, start] {
                        untilTurnMs = std::max(untilTurnMs, milliseconds(systemClock().uptimeNanoseconds() - start));
                        turned = true;
                    });
                });
            });
            while (!turned) QCoreApplication::processEvents(QEventLoop::AllEvents);
        };
        // The same redraw for one Keep mark, for comparison: a photo of another burst.
        measure([&] { scanner.pick(shoot.items.front().id); }, singleMs, singleTurnMs);
        // Set-up, not measured: the work the opening and that mark started
        // (identity recovery of the selected photo, its journal write) ends
        // first, so only the writes of "*" are counted below.
        utilityPool().waitIdle();
        backgroundPool().waitIdle();
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        // The single mark's group is durable before counting starts (the
        // blocking flush refuses the main thread, so it would not wait).
        const auto durable = [&] {
            bool done = false;
            culling->flush([&](DecisionJournalResult) { done = true; });
            while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents);
        };
        durable();
        const auto groupsBefore = culling->journalStatistics().groupsWritten;
        const auto recordsBefore = culling->journalStatistics().payloadsWritten;

        MainThreadStallMeter meter;
        meter.start();
        measure([&] { controller.culling().handleImportKey(DoviKey::character("*"), ModifierFlags{}); }, keyMs, turnMs);
        durable();
        meter.stop();
        worstGap = std::max(worstGap, meter.worstGapMilliseconds());
        journalWrites = static_cast<std::int64_t>(culling->journalStatistics().groupsWritten - groupsBefore);
        journalRecords = static_cast<std::int64_t>(culling->journalStatistics().payloadsWritten - recordsBefore);
        kept = 0;
        for (const auto& item : scanner.items())
            if (item.cacheRevisionKey.starts_with("keeper-") && item.isPicked) ++kept;
        coordinator.flush().get();
        bench.window.hide();
    }
    utilityPool().waitIdle();
    backgroundPool().waitIdle();
    state.counters["photos"] = static_cast<double>(shoot.items.size());
    state.counters["shortlist"] = static_cast<double>(shortlist);
    state.counters["kept"] = static_cast<double>(kept);
    state.counters["journal_writes"] = static_cast<double>(journalWrites);
    state.counters["journal_records"] = static_cast<double>(journalRecords);
    state.counters["key_ms"] = keyMs;
    state.counters["turn_ms"] = turnMs;
    state.counters["worst_gap_ms"] = worstGap;
    state.counters["single_pick_ms"] = singleMs;
    state.counters["single_pick_turn_ms"] = singleTurnMs;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_KeepOpenedBurstShortlist)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kelvora
