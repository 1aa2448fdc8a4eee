// The Review & Export keeper groups at 20,000 photos in about 2,000 groups
// with 5,000 keepers (every fourth photo picked), over a fake scanner, the
// audit built on the utility pool as in the application. Main-thread time
// (the action plus the turn that redraws) of:
// - `mark_reviewed_ms`, `rating_ms`, `remove_ms`: a card's or a row's click
//   through the screen's actions (worst of five each);
// - `scroll_worst_step_ms`: scrolling every painted row a viewport at a time,
//   each step painted at once; `scroll_widgets_created` the widgets made
//   meanwhile (the rows are painted: none);
// - `moment_jump_ms`: a Moment jump (its Moments grouped twice in the
//   click), against `stacks_ms`, one grouping of that burst in the same run.
//
// Run in Release: ui_benchmarks --benchmark_filter=ReviewExportGroups
#include <QApplication>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "base/clock.h"
#include "base/work_pools.h"
#include "engine/review/import_burst_stacker.h"
#include "ui/export/review_export_group_rows.h"
#include "ui/export/review_export_screen.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/review_export/review_export.h"
#include "workspace/review_export/review_export_actions.h"
#include "workspace/review_export/review_export_model.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_photo_generator.h"
#include "review_export_bench.h"
#include "ui_bench_timing.h"
#include "workspace_bench_window.h"
#include "workspace/workspace_screens.h"

namespace kelvora {
namespace {

using ui_bench::since;
using ui_bench::timed;
using ui_bench::turn;
using ui_bench::waitFor;

void BM_ReviewExportGroups(benchmark::State& state) {
    const auto root = benchmarks::benchmarkStorageRoot("review-export-groups");
    auto shoot = ui_bench::reviewExportShoot();

    std::map<std::string, double> figures;
    for (auto _ : state) {
        testing::FakeScannerView scanner;
        scanner.setItems(shoot.items);
        scanner.setAIAnalyses(shoot.analyses);
        benchmarks::WorkspaceBenchWindow bench(root, scanner, ui_bench::reviewExportOptions());
        WorkspaceController& controller = *bench.controller;
        auto* screen = ui_bench::showReviewExportScreen(bench, "/media/card-groups");
        if (screen == nullptr) {
            state.SkipWithError("the first audit did not land");
            break;
        }
        auto& model = controller.screens().reviewExport().model();
        auto& actions = controller.screens().reviewExport().actions();
        const auto group = [&](std::size_t i) { return model.summary()->groups.at(i); };
        figures["groups"] = static_cast<double>(model.summary()->groups.size());
        std::size_t keepers = 0;
        for (const auto& g : model.summary()->groups) keepers += g.keepers.size();
        figures["keepers"] = static_cast<double>(keepers);
        figures["painted_rows"] =
            static_cast<double>(static_cast<const ReviewExportRowsModel*>(screen->list()->model())->paintedRows().size());

        // Scrolling every row, a viewport at a time, each step painted.
        {
            auto* list = screen->list();
            auto* bar = list->verticalScrollBar();
            const auto widgetsBefore = screen->findChildren<QWidget*>().size();
            double worst = 0;
            int steps = 0;
            for (int value = 0; value <= bar->maximum(); value += list->viewport()->height()) {
                const auto start = systemClock().uptimeNanoseconds();
                bar->setValue(value);
                list->viewport()->repaint();
                worst = std::max(worst, since(start));
                ++steps;
            }
            turn();
            figures["scroll_steps"] = steps;
            figures["scroll_worst_step_ms"] = worst;
            figures["scroll_widgets_created"] =
                static_cast<double>(screen->findChildren<QWidget*>().size() - widgetsBefore);
            bar->setValue(0);
            turn();
        }

        // Clicks of the rows and cards (worst of five each).
        double mark = 0, rating = 0, remove = 0;
        for (std::size_t n = 0; n < 5; ++n) {
            const auto position = 100 + n * 211;
            const auto g = group(position);
            mark = std::max(mark, timed([&] { actions.markReviewExportGroupReviewed(g); }));
            std::size_t withKeeper = position;
            while (group(withKeeper).keepers.empty()) ++withKeeper;
            const auto card = group(withKeeper).keepers.front();
            rating = std::max(rating, timed([&] { actions.setReviewExportRating(4, card.item); }));
            remove = std::max(remove, timed([&] { actions.removeReviewExportKeeper(card); }));
        }
        figures["mark_reviewed_ms"] = mark;
        figures["rating_ms"] = rating;
        figures["remove_ms"] = remove;

        // A Moment jump against one grouping of its burst.
        std::size_t target = 0;
        std::optional<ImportPhotoID> photo;
        for (std::size_t i = 1500; i < model.summary()->groups.size() && !photo; ++i) {
            const auto& g = model.summary()->groups[i];
            for (const auto& card : g.keepers) {
                if (card.momentInfo && g.burst.items.size() >= 8) {
                    target = i;
                    photo = card.item.id;
                    break;
                }
            }
        }
        if (photo) {
            const auto g = group(target);
            const auto items = g.burst.items.toVector();
            double best = 1e9;
            for (int i = 0; i < 3; ++i) {
                const auto start = systemClock().uptimeNanoseconds();
                benchmark::DoNotOptimize(ImportBurstStacker::stacks(items, scanner.aiAnalyses()).size());
                best = std::min(best, since(start));
            }
            figures["stacks_ms"] = best;
            figures["moment_burst_photos"] = static_cast<double>(items.size());
            const auto start = systemClock().uptimeNanoseconds();
            actions.jumpToReviewExportGroup(g, photo, true, false);
            figures["moment_jump_ms"] = since(start);
            figures["moment_jump_x_stacks"] = figures["moment_jump_ms"] / std::max(1e-6, best);
            figures["moment_jump_opened_viewer"] = controller.culling().state().viewerItem ? 1 : 0;
            turn();
        }
        controller.disappear();
    }
    state.counters["photos"] = static_cast<double>(shoot.items.size());
    for (const auto& [name, value] : figures) state.counters[name] = value;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_ReviewExportGroups)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kelvora
