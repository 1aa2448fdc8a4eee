// The opened burst and Best Shots at 20,000 photos in about 2,000 bursts
// (19,500 generated photos and one burst of 500), every photo analysed:
// - one arrow step in the opened burst of 500, then every read of a Photo
//   Review refresh (target at most 1 ms);
// - one mark in that burst, then the same reads (at most 3 ms);
// - Best Shots at top3: one mark, then the shown photos (at most 1 ms);
//   a full candidate build next to the sorter's own figure (at most 1.2x);
// - the arrow step and the mark with the burst's moments stored;
// - a relink over the bursts with 500 anchors (at most 3 ms);
// - the "Not prioritized" key in the opened burst of 500, minimising with a
//   left-out photo current (the selection moves) and expanding in turn; the
//   counter `compactions` is the display lists compacted per toggle (2).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "bench_workspace.h"
#include "engine/review/import_burst_stacker.h"
#include "engine/review/import_gallery_sorter_scores.h"
#include "workspace/bursts/burst_navigation.h"
#include "workspace/bursts/opened_burst_left_out.h"
#include "workspace/culling/compare_marks.h"
#include "workspace/position/photo_selection.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace {

constexpr std::size_t generatedCount = 19500;
constexpr std::size_t openedCount = 500;

const testing::GeneratedShoot& shoot() {
    static const auto generated = [] {
        auto s = testing::generateShoot(
            {.photoCount = generatedCount, .seed = 2026, .maximumBurstSize = 19, .burstsPerSession = 100});
        // One long burst after the rest: 500 photos 0.4 s apart.
        const auto last = s.items.back();  // a copy: the list grows below
        const auto lastAnalysis = s.analyses.at(last.id);
        for (std::size_t i = 0; i < openedCount; ++i) {
            auto item = last;
            const auto name = "/bench/long-" + std::to_string(i) + ".jpg";
            item.id = name;
            item.url = name;
            item.cacheRevisionKey = "long-" + std::to_string(i);
            item.captureDate = last.captureDate->addingSeconds(6000 + 0.4 * static_cast<double>(i));
            auto analysis = std::make_shared<ImportAIAnalysis>(*lastAnalysis);
            analysis->scores.technicalScore = 20 + static_cast<double>((i * 37) % 79);
            analysis->sourcePath = name;
            analysis->sourceCacheKey = item.cacheRevisionKey;
            s.analyses[item.id] = std::move(analysis);
            s.items.push_back(std::move(item));
        }
        return s;
    }();
    return generated;
}

struct Workspace : BenchWorkspace {
    std::vector<ImportMediaItem> visible;

    explicit Workspace(bool openLongBurst, bool storeMoments = false) : BenchWorkspace("kelvora-workspace-burst-benchmark") {
        store->update([&](SelvaneSettings& s) { s.rootPath = "/media/card"; });
        makeController(shoot(), {});
        if (openLongBurst) {
            const auto& bursts = model().allBurstSummaries();
            for (const auto& b : bursts)
                if (b.items.size() == openedCount) {
                    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), b.id);
                    WorkspaceStateTestAccess::set<PositionField::openedBurstSnapshot>(controller->bursts(), b);
                }
            if (storeMoments) {
                // The moments of the opened burst, as the moment-stacks task stores them.
                const auto burst = model().openedBurst();
                WorkspaceStateTestAccess::set<BurstsField::openedBurstStacks>(controller->bursts(),
                    ImportBurstStacker::stacksOfShared(burst->items, scanner.aiAnalyses()));
                WorkspaceStateTestAccess::set<BurstsField::openedBurstStackKey>(controller->bursts(), model().openedBurstValues().currentOpenedBurstStackKey());
            }
            visible = model().visibleItems();
        } else {
            WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::bestShots);
            WorkspaceStateTestAccess::set<BurstsField::bestShotsLimit>(controller->bursts(), ImportBestShotsLimit::top3);
        }
        mainQueue.runAll();
        readReview();
    }
    // The reads of a Photo Review refresh.
    void readReview() const {
        const auto& m = model();
        benchmark::DoNotOptimize(m.visibleItems().size());
        const auto& selection = controller->position().photos();
        benchmark::DoNotOptimize(selection.selectedItem());
        benchmark::DoNotOptimize(selection.activePhotoSelectionIDs());
        benchmark::DoNotOptimize(selection.selectedPhotoIDsInVisibleOrder());
        benchmark::DoNotOptimize(m.openedBurstValues().showsOpenedBurstSplit());
        benchmark::DoNotOptimize(m.openedBurstValues().openedBurstFilmstripDisplayItems());
        benchmark::DoNotOptimize(controller->culling().compare().comparePair());
    }
};

void BM_OpenedBurstArrowStep(benchmark::State& state) {
    Workspace workspace(true);
    std::size_t next = 0;
    for (auto _ : state) {
        workspace.scanner.setSelectedID(workspace.visible[next].id);
        next = (next + 1) % workspace.visible.size();
        workspace.readReview();
    }
}
BENCHMARK(BM_OpenedBurstArrowStep)->Unit(benchmark::kMicrosecond);

void BM_OpenedBurstAfterOneMark(benchmark::State& state) {
    Workspace workspace(true);
    std::size_t next = 0;
    for (auto _ : state) {
        workspace.scanner.togglePick(workspace.visible[next].id);
        next = (next + 7) % workspace.visible.size();
        workspace.readReview();
    }
}
BENCHMARK(BM_OpenedBurstAfterOneMark)->Unit(benchmark::kMillisecond);

// The same two cases with the burst's moments stored (a compacted filmstrip).
void BM_OpenedBurstWithMomentsArrowStep(benchmark::State& state) {
    Workspace workspace(true, true);
    state.counters["shown"] = static_cast<double>(workspace.model().openedBurstValues().openedBurstFilmstripDisplayItems().size());
    std::size_t next = 0;
    for (auto _ : state) {
        workspace.scanner.setSelectedID(workspace.visible[next].id);
        next = (next + 1) % workspace.visible.size();
        workspace.readReview();
    }
}
BENCHMARK(BM_OpenedBurstWithMomentsArrowStep)->Unit(benchmark::kMicrosecond);

void BM_OpenedBurstWithMomentsAfterOneMark(benchmark::State& state) {
    Workspace workspace(true, true);
    std::size_t next = 0;
    for (auto _ : state) {
        workspace.scanner.togglePick(workspace.visible[next].id);
        next = (next + 7) % workspace.visible.size();
        workspace.readReview();
    }
}
BENCHMARK(BM_OpenedBurstWithMomentsAfterOneMark)->Unit(benchmark::kMillisecond);

void BM_BestShotsAfterOneMark(benchmark::State& state) {
    Workspace workspace(false);
    std::size_t next = 0;
    for (auto _ : state) {
        workspace.scanner.togglePick(shoot().items[next].id);
        next = (next + 7919) % shoot().items.size();
        benchmark::DoNotOptimize(workspace.model().visibleItems().size());
    }
}
BENCHMARK(BM_BestShotsAfterOneMark)->Unit(benchmark::kMillisecond);

void BM_BestShotsFullBuild(benchmark::State& state) {
    Workspace workspace(false);
    for (auto _ : state) {
        workspace.controller->core().caches().bestShotCandidateCache = ImportBestShotCandidateCache();
        benchmark::DoNotOptimize(workspace.model().bestShotsCandidates().makeBestShotCandidates().size());
    }
}
BENCHMARK(BM_BestShotsFullBuild)->Unit(benchmark::kMillisecond);

void BM_BestShotCandidatesSorterOnly(benchmark::State& state) {
    Workspace workspace(false);
    const auto bursts = workspace.model().primaryReviewBurstSummaries();
    for (auto _ : state)
        benchmark::DoNotOptimize(ImportGallerySorter::bestShotCandidates(
            bursts, ImportBestShotsLimit::top3, ImportBestShotsSortOrder::score, false, workspace.scanner.aiAnalyses()));
}
BENCHMARK(BM_BestShotCandidatesSorterOnly)->Unit(benchmark::kMillisecond);

// Two regroupings that differ in one burst id, alternately, so every relink
// stores a new navigation list.
void BM_RelinkWith500Anchors(benchmark::State& state) {
    Workspace workspace(true);
    auto regrouped = workspace.model().allBurstSummaries();
    regrouped.front().id += "-regrouped";
    // Shared lists, as the normaliser hands them over.
    const ImportSharedBurstSummaries lists[2] = {
        workspace.model().sharedAllBurstSummaries(),
        std::make_shared<const std::vector<ImportBurstSummary>>(std::move(regrouped))};
    ImportPhotoIDSet anchors;
    for (const auto& item : workspace.visible) anchors.insert(item.id);
    std::size_t turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        WorkspaceStateTestAccess::set<PositionField::openedBurstID>(workspace.controller->bursts(), "gone");
        WorkspaceStateTestAccess::set<BurstsField::openedBurstAnchorItemIDs>(workspace.controller->bursts(), anchors);
        state.ResumeTiming();
        benchmark::DoNotOptimize(workspace.controller->bursts().navigation().relinkOpenedBurstIfNeeded(lists[turn++ % 2]));
    }
}
BENCHMARK(BM_RelinkWith500Anchors)->Unit(benchmark::kMillisecond);

void BM_LeftOutToggle(benchmark::State& state) {
    Workspace workspace(true);
    const auto& model = workspace.model();
    // A manual rule splits the burst: the photos scored 80 or more are suggested.
    ImportAutoKeepRules rules;
    rules.mode = ImportAutoKeepMode::manual;
    rules.minimumAIScore = 80;
    rules.maximumKeepersPerBurst = 500;
    const std::string burstID = *model.position().state().openedBurstID;
    workspace.store->update([&](SelvaneSettings& s) { s.importBurstPreviewRulesByBurstID[burstID] = rules; });
    const auto leftOut = model.openedBurstValues().openedBurstLeftOutItems();
    if (leftOut.empty() || model.openedBurstValues().openedBurstShortlistItems().empty()) {
        const auto burst = model.openedBurst();
        const std::string why = "no split: tools " + std::to_string(burst && model.scoreTools().burstScoreToolsEnabled(*burst)) +
                                " shortlist " + std::to_string(model.openedBurstValues().openedBurstShortlistItems().size()) +
                                " left out " + std::to_string(leftOut.size());
        state.SkipWithError(why.c_str());
        return;
    }
    auto& toggle = workspace.controller->bursts().leftOut();
    const auto before = toggle.compactions();
    std::size_t next = 0;
    for (auto _ : state) {
        // Every other toggle minimises: make a left-out photo current first.
        if (workspace.controller->bursts().state().showOpenedBurstLeftOut) {
            workspace.scanner.setSelectedID(leftOut[next].id);
            next = (next + 1) % leftOut.size();
        }
        toggle.toggleOpenedBurstLeftOutVisibility();
    }
    state.counters["compactions"] =
        static_cast<double>(toggle.compactions() - before) / static_cast<double>(state.iterations());
    state.counters["shortlist"] = static_cast<double>(model.openedBurstValues().openedBurstShortlistItems().size());
    state.counters["leftOut"] = static_cast<double>(leftOut.size());
    workspace.mainQueue.runAll();
}
BENCHMARK(BM_LeftOutToggle)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvora
