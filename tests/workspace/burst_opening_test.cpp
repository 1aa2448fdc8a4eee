// Opening and closing bursts, the warm-up, Photo Review's opening check,
// queued and automatic analysis and the opened burst's moments, over the
// fake scanner, a manual scheduler, a gated grouping executor and the real
// change flush.
#include <algorithm>
#include <fstream>
#include <set>

#include <QUrl>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/runtime/import_performance_diagnostics.h"
#include "workspace/analysis_orchestrator.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/import_view_values.h"
#include "workspace/position/immediate_selection_visual_state.h"
#include "workspace/bursts/moment_stacks_refresh.h"
#include "workspace/bursts/review_rail_warmup.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_lifecycle.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace burst_opening_test {
namespace {

using namespace std::chrono_literals;
using F = WorkspaceField;
namespace Perf = ImportPerformanceDiagnostics;

// Records what the warm-up asks of the surfaces, finishing each at once.
class RecordingWarmup final : public OpenedBurstPreviewWarmup {
public:
    // Each batch is recorded as its item count and priority, and done is called at once so the
    // warm-up chain runs through without waiting on real previews.
    void requestRailRawPreviewsInBatches(const std::vector<ImportMediaItem>& items, ImportTaskPriority priority,
                                         std::stop_token, std::function<void()> done) override {
        batches.push_back({items.size(), priority});
        // The callback may be empty, so it is only called when it is set.
        if (done) done();
    }
    void warmUpNeighborPhotoRailsForKeyboardNavigation(std::stop_token, std::function<void()> done) override {
        ++neighbourWarmups;
        if (done) done();
    }
    // One pair is kept per batch request, in the order the requests arrive.
    std::vector<std::pair<std::size_t, ImportTaskPriority>> batches;
    int neighbourWarmups = 0;
};

class Bursts : public WorkspaceFixture {
protected:
    // The diagnostics sink is a global setting, and here it is redirected into this fixture's
    // lines vector.
    void SetUp() override {
        Perf::setSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    // The sink captures this fixture, so it is reset at teardown. Without the reset, a later
    // test's diagnostics would write into a destroyed object.
    void TearDown() override { Perf::setSink({}); }

    std::unique_ptr<WorkspaceController> make(std::optional<ImportUIScrollProbeConfiguration> probe = std::nullopt) {
        auto o = options();
        // With the manual scheduler, timed work runs only when advance() moves the clock, which is
        // what makes the exact millisecond edges below testable.
        o.scheduler = &timers;
        // Each traced operation name is recorded, so count() and the ordering checks can see which
        // lifecycle steps ran.
        o.traceOperation = [this](std::string_view name) { calls.emplace_back(name); };
        auto c = std::make_unique<WorkspaceController>(store, scanner, nullptr, std::move(probe), o);
        // Moment grouping is queued on the gated executor and runs only on grouping.runAll(), so a
        // test can change the inputs while a grouping is still pending.
        c->bursts().momentStacks().setExecutor(&grouping);
        c->bursts().opening().setPreviewWarmup(warmup);
        return c;
    }
    // Bursts of the given sizes, ten minutes apart, photos half a second apart.
    std::vector<ImportMediaItem> load(const std::vector<int>& sizes, bool analysed = false) {
        std::vector<ImportMediaItem> items;
        for (std::size_t b = 0; b < sizes.size(); ++b) {
            // Burst b starts at hour 8 + b/6, minute 10*(b%6): burst 0 starts at 8:00, burst 5 at
            // 8:50 and burst 6 at 9:00, always ten minutes apart. Each burst holds sizes[b]
            // photos, half a second apart.
            auto part = test::photos("b" + std::to_string(b), sizes[b],
                                     test::utc(2026, 3, 10, 8 + static_cast<int>(b) / 6, 10 * (static_cast<int>(b) % 6)), 0.5);
            items.insert(items.end(), part.begin(), part.end());
        }
        scanner.setItems(items);
        if (analysed) {
            ImportAIAnalysesByID analyses;
            double score = 90;
            // The score is decremented before its first use, so the photos get 89.99, 89.98 and so
            // on: distinct scores that fall in list order.
            for (const auto& item : items) analyses[item.id] = test::analysis(score -= 0.01, ImportAIAnalysisStatus::complete, modelVersion);
            scanner.setAIAnalyses(analyses);
        }
        return items;
    }
    // Asks for the automatic analysis and finishes any run it starts; whether one started.
    bool requestAutomaticAnalysis(WorkspaceController& c) {
        const bool started = c.lifecycle().startAutomaticAIAnalysisIfNeeded("Automatic AI analysis");
        // Any run that started is finished at once, so the next request sees an idle progress
        // rather than a run that is still active.
        if (scanner.aiProgress().isActive) scanner.finishAIRun();
        return started;
    }
    ImportBurstSummary burst(WorkspaceController& c, std::size_t index) {
        // at() throws when the index is past the last burst, so a wrong burst count fails loudly.
        return c.model().primaryReviewBurstSummaries().at(index);
    }
    void settle() { drainMainQueue(); }
    void advance(std::chrono::nanoseconds d) {
        timers.advance(d);
        // Draining after the clock moves lets work that a timer posted to the main queue run
        // before the next check.
        drainMainQueue();
    }
    std::vector<std::string> linesStarting(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const auto& line : lines)
            if (line.starts_with(prefix)) out.push_back(line);
        return out;
    }
    // Only names that match exactly are counted, so "automaticAI" does not match the longer traced
    // form that includes the reason in parentheses.
    int count(std::string_view name) const { return static_cast<int>(std::ranges::count(calls, std::string(name))); }

    ManualScheduler timers;
    ManualExecutor grouping;
    std::shared_ptr<RecordingWarmup> warmup = std::make_shared<RecordingWarmup>();
    std::vector<std::string> lines;
    std::vector<std::string> calls;
};

// ---------------------------------------------------------------- opening

TEST_F(Bursts, OpeningCases) {
    struct Case {
        const char* name;
        int photos;
        std::string storedTopLimit;
        bool wantLeftOutExpanded;
        std::size_t wantPreviewRequests;
        ImportBurstTopLimit wantTopLimit;
    };
    // Left-out photos are expanded up to 80 photos and collapsed at 81. Preview requests are
    // min(rail size, 24), so 30 photos give 24 and 10 give 10. A top-limit value that cannot be
    // read falls back to top5Percent.
    const std::vector<Case> cases = {
        {"80 photos: expanded", 80, "top5Percent", true, 24, ImportBurstTopLimit::top5Percent},
        {"81 photos: collapsed", 81, "top5Percent", false, 24, ImportBurstTopLimit::top5Percent},
        {"30 rail photos: 24 requests", 30, "top20Percent", true, 24, ImportBurstTopLimit::top20Percent},
        {"10 rail photos: 10 requests", 10, "garbage", true, 10, ImportBurstTopLimit::top5Percent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings are written before load and make, so the controller starts from a stored
        // capture-date order that is reversed.
        store.update([&](SelvaneSettings& s) {
            s.importBurstTopLimit = c.storedTopLimit;
            s.importBurstPhotoSortOrder = ImportPhotoSortOrder::captureDate;
            s.importBurstPhotoSortReversed = true;
        });
        load({c.photos, 3});
        // Requests made while loading are discarded, so only the opening's own previews are
        // counted.
        scanner.previewRequests.clear();
        auto controller = make();
        const auto b = burst(*controller, 0);
        controller->bursts().opening().openBurst(b.id, false, false);
        EXPECT_EQ(controller->position().state().openedBurstID, std::optional(b.id));
        EXPECT_EQ(controller->bursts().state().showOpenedBurstLeftOut, c.wantLeftOutExpanded);
        EXPECT_EQ(scanner.previewRequests.size(), c.wantPreviewRequests);
        for (const auto& [id, priority] : scanner.previewRequests) EXPECT_EQ(priority, ImportTaskPriority::userInitiated);
        EXPECT_EQ(controller->bursts().state().burstTopLimit, c.wantTopLimit);
        EXPECT_EQ(controller->position().state().selectedBurstIDs, ImportTextSet{b.id});
        // No photo is picked, so the first ranked photo is selected.
        EXPECT_EQ(scanner.selectedID(), std::optional(b.rankedItems.front().id)) << "no keeper: the first ranked photo";
        EXPECT_EQ(controller->position().state().selectedPhotoIDs, ImportPhotoIDSet{b.rankedItems.front().id});
        EXPECT_TRUE(controller->position().state().viewedImportPhotoIDs.contains(b.rankedItems.front().id));
        EXPECT_TRUE(controller->position().state().importHasFocus);
        // Opening rewrites the stored order to AI score, not reversed, whatever order was stored
        // before.
        EXPECT_EQ(store.settings().importBurstPhotoSortOrder, ImportPhotoSortOrder::aiScore);
        EXPECT_FALSE(store.settings().importBurstPhotoSortReversed);
    }
}

TEST_F(Bursts, OpeningPicksTheCurrentKeeperAndWritesTheOrderToTheDefaultsFile) {
    const auto items = load({5, 3});
    auto controller = make();
    auto b = burst(*controller, 0);
    // Picked after the summary was made: the current copy counts.
    scanner.pick(items[3].id);
    store.update([](SelvaneSettings& s) {
        s.importBurstPhotoSortOrder = ImportPhotoSortOrder::filename;
        s.importBurstPhotoSortReversed = true;
    });
    // Advancing the defaults clock and running the queued writes flushes the pre-open settings, so
    // the save counter below sees only what the opening does.
    defaultsScheduler.advance(10s);
    defaultsWrites.runAll();
    int saves = 0;
    QObject::connect(&store, &SelvaneSettingsStore::settingsChanged, [&] { ++saves; });
    // This overload takes the summary, the whole list and a source name; "open" shows up as
    // source=open in the log line of the next test.
    controller->bursts().opening().openBurst(b, controller->model().primaryReviewBurstSummaries(), "open", false, false);
    EXPECT_EQ(scanner.selectedID(), std::optional(items[3].id));
    EXPECT_EQ(saves, 1) << "one record assignment, one save";
    defaultsScheduler.advance(10s);
    defaultsWrites.runAll();
    // The file on disk is read back to check that the new order was actually written after the
    // second flush.
    std::ifstream file(temp.path() / "Preferences" / "defaults.json");
    ASSERT_TRUE(file.good());
    const auto json = nlohmann::json::parse(file);
    const auto& settings = json.at("Kelvora.settings.v1");
    EXPECT_EQ(settings.at("importBurstPhotoSortOrder"), "aiScore");
    EXPECT_EQ(settings.at("importBurstPhotoSortReversed"), false);
}

TEST_F(Bursts, OpeningBAfterAKeepsTheReturnSurfaceAndLogsA) {
    load({4, 4, 4});
    auto controller = make();
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::bestShots);
    const auto a = burst(*controller, 0);
    const auto b = burst(*controller, 1);
    controller->bursts().opening().openBurst(a.id, false, false);
    EXPECT_EQ(controller->bursts().state().returnSurfaceModeAfterOpenedBurst, ImportReviewSurfaceMode::bestShots);
    // Opening logs the mutation phase at once. The main_turn line appears only after settle() lets
    // a loop turn run.
    const auto first = linesStarting("opened_burst_transition");
    ASSERT_EQ(first.size(), 1u) << "main_turn waits for a loop turn";
    EXPECT_NE(first[0].find("phase=mutation previous=none selected=" + a.id), std::string::npos) << first[0];
    settle();
    ASSERT_EQ(linesStarting("opened_burst_transition").size(), 2u);
    EXPECT_NE(linesStarting("opened_burst_transition")[1].find("phase=main_turn previous=none"), std::string::npos);

    // Lines are cleared, so the checks below see only B's opening.
    lines.clear();
    controller->bursts().opening().openBurst(b.id, false, false);
    // Opening B from Photo Review keeps the Best Shots return surface that was recorded when A
    // opened.
    EXPECT_EQ(controller->bursts().state().returnSurfaceModeAfterOpenedBurst, ImportReviewSurfaceMode::bestShots);
    EXPECT_EQ(controller->bursts().state().reviewSurfaceMode, ImportReviewSurfaceMode::photoReview);
    const auto opened = linesStarting("opened_burst ");
    ASSERT_EQ(opened.size(), 1u);
    // Burst index 1 is logged as index=2, so the logged index counts from one.
    EXPECT_NE(opened[0].find("source=open index=2 photos=4 analyzed=0"), std::string::npos) << opened[0];
    // Four photos is within the 80-photo limit, so the left-out photos are expanded.
    EXPECT_NE(opened[0].find("left_out_expanded=true score_locked_all=false thumbnail_px=360"), std::string::npos);
    EXPECT_NE(linesStarting("opened_burst_transition")[0].find("previous=" + a.id + " selected=" + b.id),
              std::string::npos);
}

TEST_F(Bursts, MoveTargetsDoNotWrap) {
    load({2, 2, 2});
    auto controller = make();
    // The move target is relative to the opened burst, so with nothing open there is no target.
    EXPECT_FALSE(controller->bursts().opening().openedBurstMoveTarget(1)) << "no opened burst";
    controller->bursts().opening().openBurst(burst(*controller, 0).id, false, false);
    // From the first burst, -1 gives no target rather than wrapping to the last burst.
    EXPECT_FALSE(controller->bursts().opening().openedBurstMoveTarget(-1));
    const auto next = controller->bursts().opening().openedBurstMoveTarget(2);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->first.id, burst(*controller, 2).id);
    // The second part of the result holds all three summaries, not only the target.
    EXPECT_EQ(next->second.size(), 3u);
    // +3 from burst 0 is past the last burst and gives no target.
    EXPECT_FALSE(controller->bursts().opening().openedBurstMoveTarget(3));
}

TEST_F(Bursts, PendingBurstReviewDuringAScanOnlySaysSo) {
    load({2, 2});
    auto controller = make();
    scanner.setIsScanning(true);
    // During a scan the review only sets the status text and opens nothing.
    controller->bursts().opening().startPendingBurstReview();
    EXPECT_EQ(scanner.status(), "No bursts need review.");
    EXPECT_FALSE(controller->position().state().openedBurstID);
    scanner.setIsScanning(false);
    // A keepers filter is set so the test can check that starting the review resets it to all
    // before opening the first burst.
    WorkspaceStateTestAccess::set<BurstsField::filter>(controller->bursts(), ImportFilter::keepers);
    controller->bursts().opening().startPendingBurstReview();
    EXPECT_EQ(controller->bursts().state().filter, ImportFilter::all);
    EXPECT_EQ(controller->position().state().openedBurstID, std::optional(burst(*controller, 0).id));
}

// ---------------------------------------------------------------- closing

TEST_F(Bursts, ClosingToBestShotsShowsItAtOnceAndTearsDownLater) {
    load({3, 3});
    auto controller = make();
    controller->appear();
    settle();
    const auto a = burst(*controller, 0);
    controller->bursts().opening().openBurst(a.id, false, false);
    settle();
    const auto photo = *scanner.selectedID();
    // The surface switches and the scanner selection clears at once. The photo and burst move into
    // the Best Shots focus and the shared photo highlight, which is keyed by the file URL.
    controller->bursts().opening().closeBurst(ImportReviewSurfaceMode::bestShots);
    EXPECT_TRUE(controller->model().isBestShotsSurface());
    EXPECT_EQ(scanner.selectedID(), std::nullopt);
    EXPECT_EQ(controller->core().caches().bestShotsFocusState.selectedItemID(), std::optional(photo));
    EXPECT_EQ(controller->core().caches().bestShotsFocusState.selectedBurstID(), std::optional(a.id));
    EXPECT_TRUE(ImportImmediateSelectionVisualState::shared()
                    .selectedIDs(ImportImmediateSelectionScope::photo)
                    .contains(QUrl::fromLocalFile(QString::fromStdString(photo.native())).toString()));
    settle();
    // Teardown is due 2500 ms after the close: at 2499 ms the burst is still open, and at 2500 ms
    // it is gone along with its selection and cleanup task.
    advance(2499ms);
    EXPECT_EQ(controller->position().state().openedBurstID, std::optional(a.id));
    advance(1ms);
    EXPECT_EQ(controller->position().state().openedBurstID, std::nullopt);
    EXPECT_FALSE(controller->bursts().state().isDeferringBestShotsOpenedBurstTeardown);
    EXPECT_TRUE(controller->position().state().selectedPhotoIDs.empty());
    EXPECT_FALSE(controller->bursts().state().deferredOpenedBurstCleanupTask);
}

TEST_F(Bursts, ReopeningWithinTheTeardownKeepsTheBurstAndItsReturnSurface) {
    load({3, 3});
    auto controller = make();
    const auto a = burst(*controller, 0);
    const auto b = burst(*controller, 1);
    // Opening from Photo Review records Photo Review as the return surface.
    controller->bursts().opening().openBurst(a.id, false, false);  // from Photo Review
    controller->bursts().opening().closeBurst(ImportReviewSurfaceMode::bestShots);
    advance(1s);
    // B opens before A's 2.5 s teardown has fired.
    controller->bursts().opening().openBurst(b.id, false, false);  // from Best Shots, within 2.5 s
    // The advance goes well past A's teardown time, and the teardown does not close B.
    advance(5s);
    EXPECT_EQ(controller->position().state().openedBurstID, std::optional(b.id));
    // The return surface stays the one from the first opening, not Best Shots, even though B was
    // opened from Best Shots.
    EXPECT_EQ(controller->bursts().state().returnSurfaceModeAfterOpenedBurst, ImportReviewSurfaceMode::photoReview);
    // Closing with nil goes back to Photo Review, which keeps the burst open.
    controller->bursts().opening().closeBurst(std::nullopt);
    EXPECT_EQ(controller->bursts().state().reviewSurfaceMode, ImportReviewSurfaceMode::photoReview);
    EXPECT_EQ(controller->position().state().openedBurstID, std::optional(b.id));
}

// ---------------------------------------------------------------- warm-up

TEST_F(Bursts, WarmUpOfABurstLeftWithin900MsRequestsNothing) {
    load({30, 12});
    auto controller = make();
    controller->bursts().opening().openBurst(burst(*controller, 0).id, false, false);
    // B opens 500 ms after A, before A's 900 ms warm-up delay ends, so A's warm-up never asks for
    // anything.
    advance(500ms);
    controller->bursts().opening().openBurst(burst(*controller, 1).id, false, false);
    advance(899ms);
    EXPECT_TRUE(warmup->batches.empty());
    // 900 ms after B opened, its warm-up sends all 12 photos in one background batch and warms the
    // neighbours once.
    advance(1ms);
    ASSERT_EQ(warmup->batches.size(), 1u) << "only B's warm-up";
    EXPECT_EQ(warmup->batches[0].first, 12u);
    EXPECT_EQ(warmup->batches[0].second, ImportTaskPriority::background);
    EXPECT_EQ(warmup->neighbourWarmups, 1);
    EXPECT_FALSE(controller->bursts().state().openedBurstBackgroundWarmupTask) << "clears its own handle at its end";
    // Five more seconds pass without another batch, which shows the warm-up runs only once per
    // opening.
    advance(5s);
    EXPECT_EQ(warmup->batches.size(), 1u);
}

TEST_F(Bursts, WarmUpWithTheRailWarmupAsksForTheRailAndTheNeighbourRails) {
    load({6, 30, 7});
    auto controller = make();
    auto& rails = controller->bursts().railWarmup();
    // The fake preheater reports every URL as preheated and does no work.
    rails.setPreheaters({.images = [](const std::vector<std::filesystem::path>& urls, int) {
                             return ImageMemoryPreheatSummary{static_cast<std::int64_t>(urls.size()), 0, 0, 0};
                         },
                         .focusCrops = {}});
    // The rail warm-up is owned by the controller, so the shared_ptr gets a no-op deleter and
    // never frees it.
    controller->bursts().opening().setPreviewWarmup(std::shared_ptr<OpenedBurstPreviewWarmup>(&rails, [](auto*) {}));
    controller->bursts().opening().openBurst(burst(*controller, 1).id, false, false);
    settle();
    const auto opening = scanner.previewRequests.size();
    // The opening itself asks for the fixed opening count at user priority. The background
    // requests counted below are separate from these.
    EXPECT_EQ(opening, BurstOpening::openingPreviewCount);
    advance(900ms);
    // The rest of the opened burst's rail in batches of four, 45 ms apart.
    EXPECT_EQ(scanner.previewRequests.size(), opening + 4);
    // A thousand steps of 5 ms give five seconds, enough for every 45 ms batch of the rail and of
    // the neighbour rails to fire.
    for (int step = 0; step < 1000; ++step) advance(5ms);
    // This counts only background requests for one burst's photos. The opening's user-priority
    // requests for the same photos are left out, so of(1) can reach the full 30.
    const auto of = [&](std::size_t index) {
        std::set<std::filesystem::path> ids;
        for (const auto& item : burst(*controller, index).items.toVector()) ids.insert(item.id);
        return std::ranges::count_if(scanner.previewRequests, [&](const auto& r) {
            return ids.contains(r.first) && r.second == ImportTaskPriority::background;
        });
    };
    EXPECT_EQ(of(1), 30) << "the whole rail, at background priority";
    EXPECT_EQ(of(0), 6) << "the previous burst's rail";
    EXPECT_EQ(of(2), 7) << "the next burst's rail";
    EXPECT_EQ(linesStarting("thumbnail_warmup scope=neighbor_photo_rail").size(), 3u) << "6 and 7 photos, 6 a batch";
    EXPECT_FALSE(controller->bursts().state().openedBurstBackgroundWarmupTask);
}

// ---------------------------------------------------------------- Photo Review's opening check

TEST_F(Bursts, PhotoReviewOpeningCheck) {
    load({3, 3, 3});
    {
        SCOPED_TRACE("Best Shots without force: nothing");
        auto controller = make();
        WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::bestShots);
        // On the Best Shots surface, only a forced check opens a burst.
        controller->lifecycle().ensurePrimaryPhotoReviewOpenedIfNeeded(false, false);
        EXPECT_FALSE(controller->position().state().openedBurstID);
        controller->lifecycle().ensurePrimaryPhotoReviewOpenedIfNeeded(true, false);
        EXPECT_TRUE(controller->position().state().openedBurstID);
    }
    {
        SCOPED_TRACE("during a scan: opens without analysis only when allowed, and waits for the scan");
        // A run the earlier block's controller left active is finished, and the request log is
        // cleared, so the count below starts at zero.
        scanner.finishAIRun();
        scanner.analyzeRequests.clear();
        auto controller = make();
        scanner.setIsScanning(true);
        controller->lifecycle().ensurePrimaryPhotoReviewOpenedIfNeeded(false, false);
        EXPECT_FALSE(controller->position().state().openedBurstID);
        // The second flag allows opening during a scan; the burst is marked as waiting for the
        // scan's end, and no analysis is requested yet.
        controller->lifecycle().ensurePrimaryPhotoReviewOpenedIfNeeded(false, true);
        EXPECT_TRUE(controller->position().state().openedBurstID);
        EXPECT_EQ(controller->bursts().state().openedBurstAwaitingScanCompletionAI, controller->position().state().openedBurstID);
        EXPECT_TRUE(scanner.analyzeRequests.empty());
        scanner.setIsScanning(false);
        controller->lifecycle().startDeferredOpenedBurstAIIfNeeded();
        EXPECT_FALSE(controller->bursts().state().openedBurstAwaitingScanCompletionAI);
        ASSERT_EQ(scanner.analyzeRequests.size(), 1u) << "the automatic request covers the source";
        // Three bursts of three give 9 photos: the deferred start covers the whole source, not
        // only the opened burst.
        EXPECT_EQ(scanner.analyzeRequests[0].ids.size(), 9u);
        scanner.finishAIRun();
    }
    {
        SCOPED_TRACE("a selected burst outside the list: the first burst opens");
        auto controller = make();
        // The selected id names no burst in the list, so the check falls back to the first burst.
        WorkspaceStateTestAccess::set<PositionField::selectedBurstID>(controller->bursts(), std::string("burst-99-none"));
        controller->lifecycle().ensurePrimaryPhotoReviewOpenedIfNeeded(false, false);
        EXPECT_EQ(controller->position().state().openedBurstID, std::optional(burst(*controller, 0).id));
        WorkspaceStateTestAccess::set<PositionField::selectedBurstID>(controller->bursts(), burst(*controller, 2).id);
        // The opened id is unknown, and the anchors, selected photos and scanner selection are
        // emptied, so nothing is left to relink it to a listed burst.
        WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), std::string("burst-77-gone"));
        WorkspaceStateTestAccess::set<BurstsField::openedBurstAnchorItemIDs>(controller->bursts(), {});
        WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(controller->culling(), {});
        scanner.setSelectedID(std::nullopt);
        controller->lifecycle().ensurePrimaryPhotoReviewOpenedIfNeeded(false, false);
        EXPECT_EQ(controller->position().state().openedBurstID, std::optional(burst(*controller, 2).id))
            << "an opened id that cannot be relinked closes; the selected burst opens";
    }
}

// ---------------------------------------------------------------- analysis preparation and queue

TEST_F(Bursts, PreparationAndQueuedBurstTexts) {
    // Burst 0 holds items 0 to 2 and burst 1 holds items 3 to 6, which is why the cases below
    // analyse items[3 + i].
    const auto items = load({3, 4});
    auto controller = make();
    const auto second = burst(*controller, 1);
    {
        SCOPED_TRACE("during a scan");
        scanner.setIsScanning(true);
        controller->bursts().opening().prepareBurstAIForReview(second);
        EXPECT_EQ(scanner.status(), "Burst 2 opened. AI analysis will stay off until scanning finishes.");
        scanner.setIsScanning(false);
    }
    {
        SCOPED_TRACE("another run active: queued with its pending count");
        ImportAIProgress active;
        active.isActive = true;
        active.total = 3;
        // Another run is active, so preparing the burst queues it with its pending count of 4
        // instead of starting it.
        scanner.setAIProgress(active);
        controller->bursts().opening().prepareBurstAIForReview(second);
        EXPECT_EQ(scanner.status(), "Burst 2 queued for AI after the current analysis finishes.");
        EXPECT_EQ(controller->bursts().state().queuedBurstAIAnalysis, (QueuedBurstAIAnalysis{second.id, 4}));
        scanner.finishAIRun();
    }
    struct Case {
        const char* name;
        std::int64_t queuedCount;
        int analysedPhotos;  // of the burst's 4
        std::string wantStatus;
        std::size_t wantRequested;
    };
    // When the pending count equals the queued count, the plain count is shown, as in 3 of 3. When
    // it differs, the text says "remaining", as in 2 where 4 were queued. One photo is singular.
    // With none pending the burst is ready and nothing is requested.
    const std::vector<Case> cases = {
        {"count unchanged", 3, 1, "Starting queued AI for Burst 2: 3 photos.", 3},
        {"count changed", 4, 2, "Starting queued AI for Burst 2: 2 remaining photos.", 2},
        {"one photo", 1, 3, "Starting queued AI for Burst 2: 1 photo.", 1},
        {"nothing left", 4, 4, "Burst 2 AI ready.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportAIAnalysesByID analyses;
        for (int i = 0; i < c.analysedPhotos; ++i)
            analyses[items[3 + i].id] = test::analysis(50, ImportAIAnalysisStatus::complete, modelVersion);
        scanner.setAIAnalyses(analyses);
        scanner.analyzeRequests.clear();
        WorkspaceStateTestAccess::set<BurstsField::queuedBurstAIAnalysis>(controller->bursts(), QueuedBurstAIAnalysis{second.id, c.queuedCount});
        controller->lifecycle().startQueuedBurstAIAnalysisIfNeeded();
        EXPECT_EQ(scanner.status(), c.wantStatus);
        // Every case consumes the queue, including the case that requests nothing.
        EXPECT_FALSE(controller->bursts().state().queuedBurstAIAnalysis) << "consumed";
        ASSERT_EQ(scanner.analyzeRequests.size(), c.wantRequested ? 1u : 0u);
        if (c.wantRequested) {
            EXPECT_EQ(scanner.analyzeRequests[0].ids.size(), c.wantRequested);
            EXPECT_FALSE(scanner.analyzeRequests[0].force);
            scanner.finishAIRun();
        }
    }
}

// ---------------------------------------------------------------- automatic analysis

TEST_F(Bursts, NavigationPausesOnlyRunsOf41Photos) {
    // The fixture's scanner is shared between both loop passes, and a fresh controller is made
    // each pass.
    for (const std::int64_t total : {40, 41}) {
        SCOPED_TRACE(total);
        load({3});
        auto controller = make();
        scanner.cancelRequests.clear();
        ImportAIProgress active;
        active.isActive = true;
        active.total = total;
        scanner.setAIProgress(active);
        // A signature is planted so the test can see whether the pause clears it.
        WorkspaceStateTestAccess::set<BurstsField::automaticAIAnalysisSignature>(controller->bursts(), ImportAutomaticAIAnalysisSignature{"/x", "m", {}});
        controller->analysis().orchestrator().notePhotoReviewInteractionForAI();
        EXPECT_TRUE(controller->bursts().state().automaticAIResumeTask);
        // Only the 41-photo run is paused: 40 is below the threshold and is left running, though
        // both passes schedule a resume.
        if (total == 41) {
            ASSERT_EQ(scanner.cancelRequests.size(), 1u);
            EXPECT_EQ(scanner.cancelRequests[0].statusMessage, std::optional(std::string(AnalysisOrchestrator::pauseStatus)));
            EXPECT_FALSE(scanner.cancelRequests[0].recomputeRankings);
            EXPECT_EQ(scanner.status(), AnalysisOrchestrator::pauseStatus);
            // Clearing the signature means the resumed request cannot be skipped as unchanged.
            EXPECT_FALSE(controller->bursts().state().automaticAIAnalysisSignature);
        } else {
            EXPECT_TRUE(scanner.cancelRequests.empty());
            EXPECT_TRUE(controller->bursts().state().automaticAIAnalysisSignature);
            // The 40-photo run is finished so the next pass starts idle.
            scanner.finishAIRun();
        }
    }
}

// A held Down opens every burst it passes but restarts the paused run only
// once the keys pause, for the burst open then; a lone key prepares at once.
TEST_F(Bursts, HeldKeyOpeningsPrepareTheAnalysisOnceAtThePause) {
    load({10, 10, 10, 10, 10});
    auto controller = make();
    auto& opening = controller->bursts().opening();
    const auto& summaries = controller->model().primaryReviewBurstSummaries();
    const auto byKey = [&](std::size_t index) {
        // A copy of the current summaries is passed as the list, and settle() then runs whatever
        // the opening posted.
        const auto list = summaries;
        opening.openBurstByKey(list.at(index), list);
        settle();
    };
    byKey(0);
    ASSERT_EQ(scanner.analyzeRequests.size(), 1u) << "the first key prepares at once";
    EXPECT_TRUE(scanner.aiProgress().isActive);
    for (std::size_t index = 1; index <= 3; ++index) {
        // Presses 40 ms apart count as a held key. Each one still opens its burst, but none of
        // them restarts the analysis.
        advance(40ms);
        byKey(index);
        EXPECT_EQ(controller->position().state().openedBurstID, summaries.at(index).id);
    }
    EXPECT_EQ(scanner.analyzeRequests.size(), 1u) << "no restart while the key repeats";
    EXPECT_FALSE(scanner.aiProgress().isActive) << "the second key paused the run";
    // The pause is measured from the last held press. One millisecond short of it nothing
    // restarts, and at it exactly one request is made.
    advance(BurstOpening::heldKeyPause - 1ms);
    EXPECT_EQ(scanner.analyzeRequests.size(), 1u);
    advance(1ms);
    ASSERT_EQ(scanner.analyzeRequests.size(), 2u) << "one restart at the pause";
    EXPECT_TRUE(scanner.aiProgress().isActive);

    advance(1s);
    // After a full second idle, the press counts as lone and prepares at once, and no extra
    // restart follows it.
    byKey(4);
    EXPECT_EQ(scanner.analyzeRequests.size(), 3u) << "a key after the pause prepares at once";
    advance(1s);
    EXPECT_EQ(scanner.analyzeRequests.size(), 3u);
}

TEST_F(Bursts, IdleResumeComes2500MsAfterTheLastNavigation) {
    load({5, 5});
    auto controller = make();
    // A note is made at each whole second from 0 to 10 s, each followed by a one-second advance,
    // so the clock ends at 11 s.
    for (int second = 0; second <= 10; ++second) {
        controller->analysis().orchestrator().notePhotoReviewInteractionForAI();
        advance(1s);
    }
    // The last note was at 10 s; it is now 11 s.
    EXPECT_EQ(count("automaticAI(Idle automatic AI analysis)"), 0);
    // 11 s + 1499 ms is 2499 ms after the last note, so there is no resume yet. One more
    // millisecond reaches 2500 ms and starts exactly one idle run.
    advance(1499ms);
    EXPECT_EQ(count("automaticAI(Idle automatic AI analysis)"), 0);
    advance(1ms);
    EXPECT_EQ(count("automaticAI(Idle automatic AI analysis)"), 1);
    EXPECT_EQ(scanner.analyzeRequests.size(), 1u);
    EXPECT_FALSE(controller->bursts().state().automaticAIResumeTask);
}

TEST_F(Bursts, AutomaticRequestsSkipUnchangedInputs) {
    load({5, 5});
    auto controller = make();
    EXPECT_TRUE(controller->lifecycle().startAutomaticAIAnalysisIfNeeded("Automatic AI analysis"));
    ASSERT_EQ(scanner.analyzeRequests.size(), 1u);
    // Ten ids are the 5 + 5 photos, none of them analysed.
    EXPECT_EQ(scanner.analyzeRequests[0].ids.size(), 10u);
    scanner.finishAIRun();
    EXPECT_FALSE(controller->lifecycle().startAutomaticAIAnalysisIfNeeded("Automatic AI analysis"))
        << "unchanged signature";
    EXPECT_EQ(scanner.analyzeRequests.size(), 1u);
    // Changing the model version changes the signature, so the same inputs trigger a new request.
    modelVersion = "model-b";
    EXPECT_TRUE(controller->lifecycle().startAutomaticAIAnalysisIfNeeded("Automatic AI analysis"))
        << "a new model version";
    EXPECT_EQ(scanner.analyzeRequests.size(), 2u);
    scanner.finishAIRun();
    {
        SCOPED_TRACE("all analysed with a run active: it ends with the sessions text");
        ImportAIAnalysesByID analyses;
        for (const auto& item : scanner.items()) analyses[item.id] = test::analysis(50, ImportAIAnalysisStatus::complete, modelVersion);
        scanner.setAIAnalyses(analyses);
        ImportAIProgress active;
        active.isActive = true;
        active.total = 2;
        scanner.setAIProgress(active);
        // The signature is cleared so the request is evaluated rather than skipped. With every
        // photo analysed it starts nothing and only reports the text.
        WorkspaceStateTestAccess::set<BurstsField::automaticAIAnalysisSignature>(controller->bursts(), std::nullopt);
        EXPECT_FALSE(controller->lifecycle().startAutomaticAIAnalysisIfNeeded("Active session AI analysis"));
        EXPECT_EQ(scanner.status(), "AI switched to the active sessions. Active session scores are already ready.");
    }
}

TEST_F(Bursts, AutomaticRequestSeesEveryInputChangeAndSkipsTheRest) {
    using Ids = std::vector<ImportPhotoID>;
    const auto items = load({4, 3});
    ImportAIAnalysesByID analyses;
    // Items 0 and 2 are analysed, so items 1, 3, 4, 5 and 6 stay pending.
    for (const std::size_t i : {0u, 2u}) analyses[items[i].id] = test::analysis(50, ImportAIAnalysisStatus::complete, modelVersion);
    scanner.setAIAnalyses(analyses);
    auto controller = make();
    auto& orchestrator = controller->analysis().orchestrator();
    const auto request = [&] { return requestAutomaticAnalysis(*controller); };

    ASSERT_TRUE(request());
    ASSERT_EQ(scanner.analyzeRequests.size(), 1u);
    EXPECT_EQ(scanner.analyzeRequests[0].ids, (Ids{items[1].id, items[3].id, items[4].id, items[5].id, items[6].id}))
        << "the pending photos, in scope order";
    std::vector<std::string> keys;
    for (const auto& item : items) keys.push_back(item.cacheRevisionKey);
    // The signature keeps the cache key of every photo in scope, analysed or not.
    EXPECT_EQ(controller->bursts().state().automaticAIAnalysisSignature->sourceCacheKeys, keys);
    const auto signatureRevision = controller->bursts().revision(BurstsField::automaticAIAnalysisSignature);

    EXPECT_FALSE(request()) << "nothing changed";
    EXPECT_EQ(scanner.analyzeRequests.size(), 1u);
    EXPECT_EQ(orchestrator.keyByKeyComparisons(), 0u) << "unmoved inputs need no comparison of the keys";
    EXPECT_EQ(controller->bursts().revision(BurstsField::automaticAIAnalysisSignature), signatureRevision);

    // Rating changes mark the rows as changed but leave their keys as they were.
    scanner.modifyItem(1, [](ImportMediaItem& item) { item.rating = 3; });
    scanner.modifyItem(2, [](ImportMediaItem& item) { item.rating = 4; });
    EXPECT_FALSE(request()) << "a mark leaves the keys as they were";
    EXPECT_EQ(orchestrator.keyByKeyComparisons(), 0u) << "only the marked rows' keys are compared";
    EXPECT_FALSE(request());
    EXPECT_EQ(orchestrator.keyByKeyComparisons(), 0u) << "found equal once, not again";

    scanner.modifyItem(1, [](ImportMediaItem& item) { item.rating = 2; });
    // Row 4's key changes while row 1 is only re-marked, so one key-by-key comparison finds the
    // difference.
    scanner.modifyItem(4, [](ImportMediaItem& item) { item.cacheRevisionKey += "-edited"; });
    ASSERT_TRUE(request()) << "a changed key among the changed rows";
    EXPECT_EQ(orchestrator.keyByKeyComparisons(), 1u);
    ASSERT_EQ(scanner.analyzeRequests.size(), 2u);
    // The edited key does not make any photo pending, so the same five ids are requested again.
    EXPECT_EQ(scanner.analyzeRequests[1].ids.size(), 5u);
    EXPECT_EQ(controller->bursts().state().automaticAIAnalysisSignature->sourceCacheKeys[4], items[4].cacheRevisionKey + "-edited");
    EXPECT_FALSE(request());

    auto grown = scanner.items();
    // The appended late photo is unanalysed, which raises the pending ids from five to six, with
    // the new one last.
    grown.push_back(test::photos("late", 1, test::utc(2026, 3, 10, 12, 0), 0.5).front());
    scanner.setItems(grown);
    ASSERT_TRUE(request()) << "a new photo";
    ASSERT_EQ(scanner.analyzeRequests.size(), 3u);
    EXPECT_EQ(scanner.analyzeRequests[2].ids.back(), grown.back().id);
    EXPECT_EQ(scanner.analyzeRequests[2].ids.size(), 6u);

    store.update([](SelvaneSettings& s) { s.rootPath = "/elsewhere"; });
    EXPECT_TRUE(request()) << "another root path";
    modelVersion = "model-b";
    // The earlier analyses carry the old model version, so under the new version every photo, all
    // 8, is pending.
    EXPECT_TRUE(request()) << "another model version";
    EXPECT_EQ(scanner.analyzeRequests.back().ids.size(), grown.size()) << "every photo, in list order";
    EXPECT_FALSE(request());
    // Five requests in all: the first one, the key edit, the new photo, the root path and the
    // model version.
    EXPECT_EQ(scanner.analyzeRequests.size(), 5u);
}

TEST_F(Bursts, AutomaticRequestKeysAreTheListsEntries) {
    using Ids = std::vector<ImportPhotoID>;
    // Two sessions: a morning of two bursts and, a day later, one of three photos.
    auto items = load({4, 3});
    // These three photos fall a day later, which makes them a second review session; only items[8]
    // is analysed.
    const auto late = test::photos("late", 3, test::utc(2026, 3, 11, 9, 0), 0.5);
    items.insert(items.end(), late.begin(), late.end());
    scanner.setItems(items);
    ImportAIAnalysesByID analyses;
    analyses[items[8].id] = test::analysis(50, ImportAIAnalysisStatus::complete, modelVersion);
    scanner.setAIAnalyses(analyses);
    auto controller = make();
    auto& orchestrator = controller->analysis().orchestrator();
    const auto request = [&] { return requestAutomaticAnalysis(*controller); };
    const auto keysOf = [](const std::vector<ImportMediaItem>& photos) {
        std::vector<std::string> keys;
        for (const auto& item : photos) keys.push_back(item.cacheRevisionKey);
        return keys;
    };
    const auto signature = [&]() -> const ImportAutomaticAIAnalysisSignature& {
        return *controller->bursts().state().automaticAIAnalysisSignature;
    };

    {
        SCOPED_TRACE("the whole list: its own entries, every photo but the analysed one pending");
        ASSERT_TRUE(request());
        ASSERT_EQ(scanner.analyzeRequests.size(), 1u);
        // Ten photos with one analysed give 9 pending ids.
        EXPECT_EQ(scanner.analyzeRequests[0].ids.size(), items.size() - 1);
        EXPECT_EQ(signature().sourceCacheKeys, keysOf(items));
        for (std::size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(signature().sourceCacheKeys.entry(i).get(), &scanner.list()[i]) << i;
    }
    {
        SCOPED_TRACE("a rescan's new entries with the same keys: no request, the signature kept");
        const auto revision = controller->bursts().revision(BurstsField::automaticAIAnalysisSignature);
        const auto comparisons = orchestrator.keyByKeyComparisons();
        scanner.setItems({});
        // Clearing the list and setting it again gives new entries with equal keys. One comparison
        // confirms they are equal, so neither the revision nor the requests change.
        scanner.setItems(items);
        EXPECT_FALSE(request());
        EXPECT_EQ(orchestrator.keyByKeyComparisons(), comparisons + 1);
        EXPECT_EQ(controller->bursts().revision(BurstsField::automaticAIAnalysisSignature), revision);
        EXPECT_EQ(scanner.analyzeRequests.size(), 1u);
    }
    const auto sessions = controller->model().reviewSessionOptions();
    ASSERT_EQ(sessions.size(), 2u);
    // The second session, the late photos at items 7 to 9, becomes the only scope.
    WorkspaceStateTestAccess::set<BurstsField::selectedReviewSessionIDs>(controller->bursts(), ImportTextSet{sessions[1].id});
    {
        SCOPED_TRACE("a session: its photos' keys from the list's entries, its pending photos only");
        ASSERT_TRUE(request());
        ASSERT_EQ(scanner.analyzeRequests.size(), 2u);
        // Item 8 is analysed, so only items 7 and 9 are requested.
        EXPECT_EQ(scanner.analyzeRequests[1].ids, (Ids{items[7].id, items[9].id})) << "in scope order";
        EXPECT_EQ(signature().sourceCacheKeys, keysOf(late));
        for (std::size_t i = 0; i < late.size(); ++i)
            EXPECT_EQ(signature().sourceCacheKeys.entry(i).get(), &scanner.list()[7 + i]) << i;
        EXPECT_FALSE(request()) << "nothing changed";
    }
    {
        SCOPED_TRACE("a key outside the session: no request; inside it: a request");
        // Row 1 belongs to the morning session, outside the scope, so editing its key requests
        // nothing.
        scanner.modifyItem(1, [](ImportMediaItem& item) { item.cacheRevisionKey += "-edited"; });
        EXPECT_FALSE(request());
        EXPECT_EQ(scanner.analyzeRequests.size(), 2u);
        // Row 8 is late[1], so its edit changes the scoped keys at index 1 and starts a request.
        scanner.modifyItem(8, [](ImportMediaItem& item) { item.cacheRevisionKey += "-edited"; });
        ASSERT_TRUE(request());
        ASSERT_EQ(scanner.analyzeRequests.size(), 3u);
        EXPECT_EQ(signature().sourceCacheKeys[1], late[1].cacheRevisionKey + "-edited");
        EXPECT_EQ(scanner.analyzeRequests[2].ids, (Ids{items[7].id, items[9].id}))
            << "the analysis is the photo's, whatever its key";
    }
    {
        SCOPED_TRACE("the stored keys stay those of the photos they were read from");
        // The signature's keys are copied here before the list is cleared.
        const auto held = signature().sourceCacheKeys;
        scanner.setItems({});
        // After the list is cleared, the copy still holds the edited key and all three entries.
        EXPECT_EQ(held[1], late[1].cacheRevisionKey + "-edited");
        EXPECT_EQ(held.size(), late.size());
    }
}

TEST_F(Bursts, AutoAnalyzeOffSchedulesNoResume) {
    load({3});
    ImportUIScrollProbeConfiguration probe;
    // With automatic analysis off, a navigation note schedules no resume, and no idle run starts
    // within five seconds.
    probe.autoAnalyze = false;
    auto controller = make(probe);
    controller->analysis().orchestrator().notePhotoReviewInteractionForAI();
    EXPECT_FALSE(controller->bursts().state().automaticAIResumeTask);
    advance(5s);
    EXPECT_EQ(count("automaticAI(Idle automatic AI analysis)"), 0);
}

TEST_F(Bursts, AnalysisRequestsDuringAScanOnlySetTheStatus) {
    const auto items = load({3});
    auto controller = make();
    scanner.setIsScanning(true);
    // During a scan the request only sets a waiting status and sends nothing to the scanner.
    controller->analysis().orchestrator().analyzeAIItems({items[0].id}, false, "AI analysis");
    EXPECT_EQ(scanner.status(), "AI analysis waits until the source scan finishes.");
    EXPECT_TRUE(scanner.analyzeRequests.empty());
}

// ---------------------------------------------------------------- lifecycle rows that call these

TEST_F(Bursts, ScanEndOnBestShotsRequestsAnalysis260MsLaterUnlessInterrupted) {
    enum class Interrupt { none, scanRestarts, surfaceChanges };
    for (const auto interrupt : {Interrupt::none, Interrupt::scanRestarts, Interrupt::surfaceChanges}) {
        SCOPED_TRACE(static_cast<int>(interrupt));
        // Each pass starts from an empty list and a fixed root, so the controller appears before
        // any photos exist.
        scanner.setItems({});
        store.update([](SelvaneSettings& s) { s.rootPath = "/media/card"; });
        auto controller = make();
        WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::bestShots);
        controller->appear();
        settle();
        load({4, 4});
        settle();
        // Clearing the scanning flag is the scan end that arms the 260 ms delay.
        scanner.setIsScanning(false);
        settle();
        // Earlier requests are dropped, so only requests after the scan end are counted.
        scanner.analyzeRequests.clear();
        // 100 ms into the 260 ms delay, the pass either leaves things alone, restarts the scan, or
        // leaves the Best Shots surface.
        advance(100ms);
        if (interrupt == Interrupt::scanRestarts) scanner.setIsScanning(true);
        if (interrupt == Interrupt::surfaceChanges) WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::photoReview);
        settle();
        const auto before = scanner.analyzeRequests.size();
        // A further 160 ms reaches 260 ms, and only the pass without an interruption requests
        // exactly once in this window.
        advance(160ms);
        const auto requested = scanner.analyzeRequests.size() - before;
        EXPECT_EQ(requested, interrupt == Interrupt::none ? 1u : 0u);
        scanner.finishAIRun();
        scanner.setIsScanning(false);
        settle();
        // The run is finished, scanning cleared and the controller hidden, so the next pass starts
        // from a quiet state.
        controller->disappear();
    }
}

TEST_F(Bursts, RunEndStartsTheQueuedBurstFirstAndStaysQuietDuringAPause) {
    load({3, 3});
    auto controller = make();
    controller->appear();
    settle();
    const auto second = burst(*controller, 1);
    // The opening's own navigation note resumes after 2.5 s; its run ends.
    advance(3s);
    scanner.finishAIRun();
    settle();
    {
        SCOPED_TRACE("a run ends: queued first, then automatic");
        ImportAIProgress active;
        active.isActive = true;
        active.total = 3;
        scanner.setAIProgress(active);
        settle();
        WorkspaceStateTestAccess::set<BurstsField::queuedBurstAIAnalysis>(controller->bursts(), QueuedBurstAIAnalysis{second.id, 3});
        calls.clear();
        scanner.finishAIRun();
        settle();
        // Both names come from the traced calls, and the queued start must come before the
        // automatic one in that list.
        const auto queued = std::ranges::find(calls, "startQueuedBurstAIAnalysisIfNeeded");
        const auto automatic = std::ranges::find(calls, "automaticAI");
        ASSERT_NE(queued, calls.end());
        ASSERT_NE(automatic, calls.end());
        EXPECT_LT(queued, automatic);
        // The text matches the queued count of 3 for the three unanalysed photos.
        EXPECT_EQ(scanner.status(), "Starting queued AI for Burst 2: 3 photos.");
    }
    {
        SCOPED_TRACE("a pause: the resume is pending, the end of the run starts nothing");
        ImportAIProgress active;
        active.isActive = true;
        // 41 photos is above the pause threshold of the navigation test, so the note below pauses
        // this run.
        active.total = 41;
        scanner.setAIProgress(active);
        settle();
        WorkspaceStateTestAccess::set<BurstsField::queuedBurstAIAnalysis>(controller->bursts(), QueuedBurstAIAnalysis{second.id, 3});
        calls.clear();
        controller->analysis().orchestrator().notePhotoReviewInteractionForAI();
        settle();
        EXPECT_EQ(count("startQueuedBurstAIAnalysisIfNeeded"), 0);
        EXPECT_EQ(count("automaticAI"), 0);
        // The pause cancels the run, but its end starts neither the queue nor an automatic run,
        // and the queued burst is kept for the resume.
        EXPECT_TRUE(controller->bursts().state().queuedBurstAIAnalysis) << "a pause keeps the queue";
    }
}

// ---------------------------------------------------------------- moments

TEST_F(Bursts, MomentGroupingIsDebouncedKeyedAndLogged) {
    const auto items = load({10, 3}, true);
    auto controller = make();
    int stackerCalls = 0;
    // The sizes 4, 3, 1, 1 and 1 add up to the first burst's 10 photos. The stacker hands out
    // photos in order, and a size left after the photos run out yields an empty stack.
    std::vector<int> sizes = {4, 3, 1, 1, 1};
    controller->bursts().momentStacks().setStacker(
        [&stackerCalls, &sizes](const std::vector<ImportMediaItem>& photos, const ImportAIAnalysesByID& analyses) {
            ++stackerCalls;
            EXPECT_EQ(analyses.size(), photos.size()) << "only the burst's analyses";
            std::vector<ImportBurstStack> stacks;
            std::size_t next = 0;
            for (std::size_t s = 0; s < sizes.size(); ++s) {
                ImportBurstStack stack;
                stack.id = "stack-" + std::to_string(s);
                for (int i = 0; i < sizes[s] && next < photos.size(); ++i) stack.items.push_back(photos[next++]);
                stacks.push_back(stack);
            }
            return stacks;
        });
    controller->appear();
    settle();
    ASSERT_TRUE(controller->position().state().openedBurstID);
    ASSERT_TRUE(controller->model().openedBurstValues().currentOpenedBurstStackKey());
    // The flag is raised as soon as a grouping is due, before the debounce delay has passed.
    EXPECT_TRUE(controller->bursts().state().isComputingOpenedBurstStacks);

    // Two analysis changes within 120 ms: one grouping, for the last key.
    advance(50ms);
    scanner.setAIAnalysis(items[1].id, test::analysis(10, ImportAIAnalysisStatus::complete, modelVersion));
    settle();
    advance(50ms);
    scanner.setAIAnalysis(items[2].id, test::analysis(11, ImportAIAnalysisStatus::complete, modelVersion));
    settle();
    // The second change was at 100 ms, so 119 ms later nothing has been queued. At 120 ms one
    // grouping is queued, for the latest key.
    advance(119ms);
    EXPECT_EQ(grouping.pendingCount(), 0u);
    advance(1ms);
    grouping.runAll();
    settle();
    EXPECT_EQ(stackerCalls, 1);
    EXPECT_EQ(controller->bursts().state().openedBurstStackKey, controller->model().openedBurstValues().currentOpenedBurstStackKey());
    EXPECT_EQ(controller->bursts().state().openedBurstStacks.size(), 5u);
    EXPECT_FALSE(controller->bursts().state().isComputingOpenedBurstStacks);
    const auto logged = linesStarting("opened_burst_stacks");
    ASSERT_EQ(logged.size(), 1u);
    // Burst 0 is logged as index=1, counting from one as the opening log does.
    EXPECT_NE(logged[0].find("index=1 photos=10 stacks=5 display_stacks=2 hidden_members=5"), std::string::npos)
        << logged[0];

    // A result that arrives after the inputs moved on is dropped.
    WorkspaceStateTestAccess::set<BurstsField::activeOpenedBurstStackID>(controller->bursts(), std::string("stack-1"));
    scanner.setAIAnalysis(items[3].id, test::analysis(12, ImportAIAnalysisStatus::complete, modelVersion));
    settle();
    advance(120ms);
    ASSERT_EQ(grouping.pendingCount(), 1u);
    // This is the key stored by the first grouping, taken while the queued grouping's inputs are
    // already outdated.
    const auto stale = controller->bursts().state().openedBurstStackKey;
    // This change arrives before the queued grouping runs, so the result it produces no longer
    // matches the inputs.
    scanner.setAIAnalysis(items[4].id, test::analysis(13, ImportAIAnalysisStatus::complete, modelVersion));
    settle();
    grouping.runAll();
    settle();
    EXPECT_EQ(controller->bursts().state().openedBurstStackKey, stale) << "the late result is not stored";
    // The flag stays raised, because the newer change's grouping is still due.
    EXPECT_TRUE(controller->bursts().state().isComputingOpenedBurstStacks) << "the newer run owns the flag";
    sizes = {2, 8};
    advance(120ms);
    grouping.runAll();
    settle();
    EXPECT_EQ(controller->bursts().state().openedBurstStacks.size(), 2u);
    // The new grouping still has a stack-1, so the active moment is kept.
    EXPECT_EQ(controller->bursts().state().activeOpenedBurstStackID, std::optional<std::string>("stack-1")) << "still a moment";
    // Three calls: the first grouping, the dropped one and the latest.
    EXPECT_EQ(stackerCalls, 3);

    // No opened burst: cleared at once, no wait and no line.
    lines.clear();
    // With no opened burst, the stacks, the key and the active moment are cleared in the same
    // turn, without waiting for the debounce and without a log line.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), std::nullopt);
    settle();
    EXPECT_TRUE(controller->bursts().state().openedBurstStacks.empty());
    EXPECT_FALSE(controller->bursts().state().openedBurstStackKey);
    EXPECT_FALSE(controller->bursts().state().activeOpenedBurstStackID);
    EXPECT_TRUE(linesStarting("opened_burst_stacks").empty());
}

}  // namespace
}  // namespace burst_opening_test
}  // namespace kelvora::testing
