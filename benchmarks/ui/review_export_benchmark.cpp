// The Review & Export screen at 20,000 photos in about 2,000 bursts, every
// fourth photo picked, every photo analysed, over a fake scanner, the audit
// built on the utility pool as in the application:
// - `make_ms`: ImportReviewExportSummary::make alone (best of three), the yardstick;
// - `cold_build_ms`: the worker's whole build with every burst's moments, on this thread;
// - main-thread time (call plus the turn that redraws) of a search
//   keystroke, a destination keystroke, a filter change and a "Mark
//   Reviewed" (a review state stored), each with its ratio to `make_ms`;
// - `rating_rebuild_ms`: the audit read after one rating, and the groups it rebuilt;
// - `revision_landing_ms`: from one analysis revision to the worker's audit
//   landing, and `revision_main_ms` the main thread's share of it;
// - a simulated analysis run (a revision every 0.5 s for 10 s, 40 photos each)
//   with the screen open: the main thread's worst gap and hitches (80 ms or more).
//
// Run in Release: ui_benchmarks --benchmark_filter=ReviewExport
#include <QApplication>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "base/clock.h"
#include "base/work_pools.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/review/import_review_export_summary.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "ui/export/review_export_panels.h"
#include "ui/export/review_export_screen.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/review_export/review_export.h"
#include "workspace/review_export/review_export_model.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_photo_generator.h"
#include "review_export_bench.h"
#include "ui_bench_timing.h"
#include "workspace_bench_window.h"
#include "workspace/workspace_screens.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace {

using ui_bench::since;
using ui_bench::timed;
using ui_bench::turn;
using ui_bench::waitFor;

void BM_ReviewExportScreen(benchmark::State& state) {
    const auto root = benchmarks::benchmarkStorageRoot("review-export");
    auto shoot = ui_bench::reviewExportShoot();

    std::map<std::string, double> figures;
    double worstGap = 0;
    int hitches = 0;
    for (auto _ : state) {
        testing::FakeScannerView scanner;
        scanner.setItems(shoot.items);
        scanner.setAIAnalyses(shoot.analyses);
        benchmarks::WorkspaceBenchWindow bench(root, scanner, ui_bench::reviewExportOptions());
        WorkspaceController& controller = *bench.controller;
        auto* screen = ui_bench::showReviewExportScreen(bench, "/media/card");
        if (screen == nullptr) {
            state.SkipWithError("the first audit did not land");
            break;
        }
        auto& model = controller.screens().reviewExport().model();
        figures["bursts"] = static_cast<double>(controller.model().sourceReviewBurstSummaries().size());

        // The yardstick: make alone with the moments of every burst.
        {
            const auto& moments = *model.momentInfo();
            const auto& bursts = controller.model().sourceReviewBurstSummaries();
            double best = 1e9;
            for (int i = 0; i < 3; ++i) {
                const auto start = systemClock().uptimeNanoseconds();
                auto summary = ImportReviewExportSummary::make(bursts, scanner.aiAnalyses(),
                                                               controller.bursts().state().burstReviewStates, moments,
                                                               "/backup/keepers", "/media/card", "generated-model");
                benchmark::DoNotOptimize(summary.groups.size());
                best = std::min(best, since(start));
            }
            figures["make_ms"] = best;
            ReviewExportModel::BuildInputs cold;
            cold.bursts = std::make_shared<const std::vector<ImportBurstSummary>>(bursts);
            cold.analyses = scanner.sharedAIAnalyses();
            cold.destinationPath = "/backup/keepers";
            cold.rootPath = "/media/card";
            cold.modelVersion = "generated-model";
            const auto start = systemClock().uptimeNanoseconds();
            auto built = ReviewExportModel::build(std::move(cold));
            figures["cold_build_ms"] = since(start);
            benchmark::DoNotOptimize(built.summary.groups.size());
        }

        // Keystrokes and clicks, each with the turn that redraws it.
        auto* filter = screen->filterControls();
        const std::string search = "0001";
        double searchWorst = 0;
        for (std::size_t n = 1; n <= search.size(); ++n)
            searchWorst = std::max(searchWorst, timed([&] { filter->onSearch(search.substr(0, n)); }));
        filter->onSearch("");
        turn();
        figures["search_keystroke_ms"] = searchWorst;
        const auto fullBuilds = model.fullBuildCount();
        double destinationWorst = 0;
        std::string destination = "/backup/k";
        for (int i = 0; i < 5; ++i) {
            destination += static_cast<char>('a' + i);
            destinationWorst = std::max(destinationWorst, timed([&] {
                bench.store.update([&](SelvaneSettings& s) { s.importDestinationPath = destination; });
            }));
        }
        figures["destination_keystroke_ms"] = destinationWorst;
        figures["destination_full_builds"] = static_cast<double>(model.fullBuildCount() - fullBuilds);
        double filterWorst = 0;
        for (const auto f : {ImportReviewExportFilter::warnings, ImportReviewExportFilter::needsReview,
                             ImportReviewExportFilter::allKeepers})
            filterWorst = std::max(filterWorst, timed([&] { filter->onFilter(f); }));
        figures["filter_change_ms"] = filterWorst;
        double markWorst = 0;
        const auto groupsBefore = model.groupRebuildCount();
        const auto& groups = model.summary()->groups;
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < 5; ++i) keys.push_back(groups[i * 97].id);
        for (const auto& key : keys)
            markWorst = std::max(markWorst, timed([&] {
                WorkspaceStateTestAccess::update<BurstsField::burstReviewStates>(controller.bursts(),
                    [&](ImportBurstReviewStates& states) { states[key] = ImportBurstReviewState::reviewed; });
            }));
        figures["mark_reviewed_ms"] = markWorst;
        {
            // The audit's own share of a mark: the read right after the store.
            WorkspaceStateTestAccess::update<BurstsField::burstReviewStates>(controller.bursts(),
                [&](ImportBurstReviewStates& states) { states[groups[700].id] = ImportBurstReviewState::reviewed; });
            const auto start = systemClock().uptimeNanoseconds();
            benchmark::DoNotOptimize(model.summary());
            figures["mark_reviewed_audit_ms"] = since(start);
            turn();
        }
        figures["mark_reviewed_groups_per_mark"] =
            static_cast<double>(model.groupRebuildCount() - groupsBefore) / static_cast<double>(keys.size());

        // One rating: the audit read that follows.
        const auto groupsBeforeRating = model.groupRebuildCount();
        scanner.setRating(3, scanner.items()[12345].id);
        {
            const auto start = systemClock().uptimeNanoseconds();
            benchmark::DoNotOptimize(model.summary());
            figures["rating_rebuild_ms"] = since(start);
        }
        figures["rating_group_rebuilds"] = static_cast<double>(model.groupRebuildCount() - groupsBeforeRating);
        turn();

        // One analysis revision: from the change to the landing.
        auto revise = [&](std::size_t first, std::size_t count) {
            for (std::size_t i = first; i < first + count; ++i) {
                const auto& id = scanner.items()[i % scanner.items().size()].id;
                auto analysis = std::make_shared<ImportAIAnalysis>(*scanner.aiAnalyses().at(id));
                analysis->scores.technicalScore = static_cast<double>((i * 37) % 100);
                scanner.setAIAnalysis(id, analysis);
            }
        };
        const auto stacksBefore = model.stackComputeCount();
        {
            int landed = 0;
            auto connection = QObject::connect(&model, &ReviewExportModel::summaryLanded, [&] { ++landed; });
            const auto start = systemClock().uptimeNanoseconds();
            revise(500, 40);
            const auto mainStart = systemClock().uptimeNanoseconds();
            (void)model.summary();
            figures["revision_main_ms"] = since(mainStart);
            waitFor([&] { return landed > 0; }, 10000);
            figures["revision_landing_ms"] = since(start);
            figures["revision_worker_build_ms"] = model.lastBuildMilliseconds();
            figures["revision_stacks_computed"] = static_cast<double>(model.stackComputeCount() - stacksBefore);
            QObject::disconnect(connection);
        }

        // The same run's first half with the screen hidden (nothing reads
        // the audit): what the rest of the workspace costs.
        auto run = [&](int rounds, int offset) {
            MainThreadStallMeter meter;
            meter.start();
            for (int r = 0; r < rounds; ++r) {
                revise(static_cast<std::size_t>(offset + r) * 40, 40);
                const auto start = systemClock().uptimeNanoseconds();
                waitFor([&] { return since(start) >= 500; }, 600);
            }
            meter.stop();
            return std::pair(meter.worstGapMilliseconds(), meter.hitchCount());
        };
        screen->hide();
        turn();
        const auto [hiddenGap, hiddenHitches] = run(10, 200);
        figures["hidden_run_worst_gap_ms"] = hiddenGap;
        figures["hidden_run_hitches"] = hiddenHitches;
        screen->show();
        turn();

        // An analysis run: a revision every 0.5 s for 10 s with the screen open.
        MainThreadStallMeter meter;
        meter.start();
        for (int r = 0; r < 20; ++r) {
            revise(1000 + static_cast<std::size_t>(r) * 40, 40);
            const auto start = systemClock().uptimeNanoseconds();
            waitFor([&] { return since(start) >= 500; }, 600);
        }
        meter.stop();
        worstGap = meter.worstGapMilliseconds();
        hitches = meter.hitchCount();
        figures["run_full_builds"] = static_cast<double>(model.fullBuildCount());
        controller.disappear();
    }
    state.counters["photos"] = static_cast<double>(shoot.items.size());
    for (const auto& [name, value] : figures) state.counters[name] = value;
    const double make = std::max(1e-6, figures["make_ms"]);
    for (const char* name : {"search_keystroke_ms", "destination_keystroke_ms", "filter_change_ms", "mark_reviewed_ms",
                             "cold_build_ms", "revision_landing_ms", "revision_worker_build_ms"})
        state.counters[std::string(name) + "_x_make"] = figures[name] / make;
    state.counters["run_worst_gap_ms"] = worstGap;
    state.counters["run_hitches"] = hitches;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_ReviewExportScreen)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kelvora
