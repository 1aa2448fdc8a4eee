// The workspace's work at the end of a scan, made lighter for the main
// thread, against the form it had there:
// - the bursts' stored review states read on a worker equal those read at
//   once on the main thread, whatever lands while the read waits (a save, a
//   new list, a mark made just before the scan ends, the workspace closing),
//   and a read landing during the next scan is dropped, not read again;
// - the scanner's prepared summaries are shared or refreshed exactly when
//   the record-by-record check says so, and a mark made after they were
//   prepared survives into the list the workspace shows;
// - the analysis request follows the shown list in a turn of its own, one
//   turn further on: what happens in between (a mark, a new scan, the
//   workspace closing) is kept, and the photos still needing analysis are
//   asked for once.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/analysis/import_scanner_statics.h"
#include "engine/review/import_burst_review_state_store.h"
#include "engine/review/import_prepared_review_summaries.h"
#include "workspace/bursts/review_states_reload.h"
#include "workspace/bursts/burst_lists.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_photo_scopes.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_scan_end_test {
namespace {

class WorkspaceScanEnd : public WorkspaceFixture {
protected:
    GeneratedShoot shoot = generateShoot({.photoCount = 240, .seed = 23, .maximumBurstSize = 6, .analysedShare = 0.5});
    ManualExecutor worker;
    ManualScheduler timers;

    // The photos in capture order, as a scan's final list holds them; with
    // `every` > 1 only every `every`-th (an earlier scan's list).
    std::vector<ImportMediaItem> captureOrder(std::size_t every = 1) const {
        const auto sorted =
            ImportPhotoScopes::sortedItems(shoot.items, ImportPhotoSortOrder::captureDate, false, shoot.analyses);
        std::vector<ImportMediaItem> out;
        for (std::size_t i = 0; i < sorted.size(); i += every) out.push_back(sorted[i]);
        return out;
    }
    // A workspace on screen over `view`; `reviewStates` reads the review
    // states (null: at once, on the main thread).
    std::unique_ptr<WorkspaceController> onScreen(ScannerView& view, Executor* reviewStates,
                                                  const std::function<void(WorkspaceController&)>& configure = {}) {
        auto o = options();
        o.scheduler = &timers;
        o.reviewStatesExecutor = reviewStates;
        auto controller = std::make_unique<WorkspaceController>(store, view, nullptr, std::nullopt, o);
        if (configure) configure(*controller);
        controller->appear();
        drainMainQueue();
        return controller;
    }
    // Runs the worker and the main thread until neither has anything left.
    void settle() {
        while (worker.runAll() + drainMainQueue() > 0) {
        }
    }
    // The states a workspace reading on the main thread shows over the scanner's photos now.
    ImportBurstReviewStates mainThreadStates(const std::function<void(WorkspaceController&)>& configure = {}) {
        FakeScannerView fresh;
        fresh.setItems(scanner.items());
        fresh.setAIAnalyses(scanner.aiAnalyses());
        auto controller = onScreen(fresh, nullptr, configure);
        return controller->bursts().state().burstReviewStates;
    }
    // A scan that publishes `items` and ends; `beforeEnd` runs just before
    // the end, in the same turn of the main thread.
    void scanAndEnd(std::vector<ImportMediaItem> items, const std::function<void()>& beforeEnd = {}) {
        scanner.setIsScanning(true);
        drainMainQueue();
        scanner.setItems(std::move(items));
        if (beforeEnd) beforeEnd();
        scanner.setIsScanning(false);
        drainMainQueue();
    }
    const ImportMediaItem& scannerItem(const ImportPhotoID& id) { return scanner.items()[*scanner.index(id)]; }
};

// Each step ends a scan (or closes the workspace) with the review states
// read on the worker; once the worker and the main thread are idle, the
// states equal the main thread's own read over the same photos.
TEST_F(WorkspaceScanEnd, ReviewStatesReadOnAWorkerEqualTheMainThreadsRead) {
    auto& reviewStore = ImportBurstReviewStateStore::shared();
    struct Setting {
        std::string name;
        std::function<void(WorkspaceController&)> configure;
    };
    const std::vector<Setting> settings{
        {"whole source", {}},
        {"day scope (reads the overview list too)",
         [](WorkspaceController& controller) {
             WorkspaceStateTestAccess::set<BurstsField::dateFilterMode>(controller.bursts(), ImportDateFilterMode::day);
             const auto& items = controller.scanner().items();
             if (!items.empty())
                 WorkspaceStateTestAccess::set<BurstsField::selectedDateKey>(controller.bursts(),
                     ImportPhotoScopes::dateKey(*items[items.size() / 2].captureDate));
         }},
    };
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting.name);
        const std::string root = "/media/scan-end-" + std::to_string(&setting - settings.data());
        store.update([&](SelvaneSettings& s) { s.rootPath = root; });
        scanner.setIsScanning(false);
        scanner.setItems(captureOrder());
        scanner.setAIAnalyses(shoot.analyses);
        auto controller = onScreen(scanner, &worker, setting.configure);
        const auto& model = controller->model();
        const auto burst = [&](std::size_t n) {
            const auto& list = model.sourceReviewBurstSummaries();
            return list[n % list.size()].items.toVector();
        };
        reviewStore.save(ImportBurstReviewState::reviewed, burst(1), root);
        reviewStore.save(ImportBurstReviewState::inReview, burst(4), root);
        settle();

        ImportPhotoID markedBeforeEnd;
        const std::vector<std::pair<std::string, std::function<void()>>> steps{
            {"a scan ends", [&] {
                 const auto before = controller->bursts().state().burstReviewStates;
                 const auto started = worker.pendingCount();
                 scanAndEnd(captureOrder());
                 reviewStore.save(ImportBurstReviewState::reviewed, burst(2), root);
                 scanAndEnd(captureOrder());
                 // The end's flush only hands the read to the worker.
                 EXPECT_GT(worker.pendingCount(), started);
                 EXPECT_EQ(controller->bursts().state().burstReviewStates, before);
             }},
            {"a review state saved while the read waits", [&] {
                 scanAndEnd(captureOrder(2));
                 reviewStore.save(ImportBurstReviewState::reviewed, burst(3), root);
             }},
            {"a review state saved after the read, before its result lands", [&] {
                 scanAndEnd(captureOrder());
                 worker.runAll();
                 reviewStore.save(ImportBurstReviewState::inReview, burst(5), root);
             }},
            {"a mark made just before the scan ends", [&] {
                 scanAndEnd(captureOrder(), [&] {
                     markedBeforeEnd = scanner.items()[5].id;
                     scanner.pick(markedBeforeEnd);
                 });
             }},
            {"a new list scanned while the read waits", [&] {
                 scanAndEnd(captureOrder(3));
                 scanAndEnd(captureOrder());
             }},
            {"a read that lands while the next scan runs", [&] {
                 scanAndEnd(captureOrder(2));
                 scanner.setIsScanning(true);
                 drainMainQueue();
                 scanner.setItems(captureOrder(3));
                 drainMainQueue();
                 worker.runAll();
                 drainMainQueue();
                 // Dropped as it lands: the growing list is neither grouped for it nor read.
                 EXPECT_EQ(worker.pendingCount(), 0U);
                 scanner.setItems(captureOrder());
                 scanner.setIsScanning(false);
                 drainMainQueue();
             }},
            {"a new list scanned after the read, before its result lands", [&] {
                 scanAndEnd(captureOrder(3));
                 worker.runAll();
                 scanAndEnd(captureOrder());
             }},
        };
        for (const auto& [name, step] : steps) {
            SCOPED_TRACE(name);
            step();
            settle();
            EXPECT_FALSE(controller->bursts().state().burstReviewStates.empty());
            EXPECT_EQ(controller->bursts().state().burstReviewStates, mainThreadStates(setting.configure));
            if (name != "a mark made just before the scan ends") continue;
            // The mark survived the end of its scan and the read.
            EXPECT_TRUE(scannerItem(markedBeforeEnd).isPicked);
            bool shown = false;
            for (const auto& summary : model.sourceReviewBurstSummaries())
                for (const auto& item : summary.items)
                    if (item.id == markedBeforeEnd) shown = item.isPicked;
            EXPECT_TRUE(shown);
        }
        // A scan that finds no photos: the read of no bursts lands once.
        scanAndEnd({});
        settle();
        EXPECT_EQ(controller->bursts().state().burstReviewStates, mainThreadStates(setting.configure));
        scanner.setItems(captureOrder());
        settle();

        // A workspace closed while its read waits: the result finds nobody.
        scanAndEnd(captureOrder(2));
        EXPECT_GT(worker.pendingCount(), 0U);
        controller.reset();
        settle();
    }
}

// The prepared summaries at the end of a scan: the workspace shares the
// scanner's list exactly when the record-by-record check finds it current,
// and otherwise shows a refreshed copy; either way the list equals a
// grouping of the scanner's photos, marks included.
TEST_F(WorkspaceScanEnd, PreparedSummariesAreSharedExactlyWhenEveryRecordIsCurrent) {
    struct Case {
        std::string name;
        bool listEntries;    // made from the scanner's own list entries (else from copies of its records)
        bool markAfter;      // a photo marked after the summaries were prepared, just before the scan ends
        bool countsOff;      // a burst whose picked count disagrees with its photos
        bool shared;         // expected: the scanner's list is shown as it is
    };
    const std::vector<Case> cases{
        {"the list's own entries", true, false, false, true},
        {"copies of the current records", false, false, false, true},
        {"the list's entries, a mark after", true, true, false, false},
        {"copies, a mark after", false, true, false, false},
        {"the list's entries, a count off", true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeScannerView view;
        view.setItems(captureOrder());
        view.setAIAnalyses(shoot.analyses);
        auto controller = onScreen(view, nullptr);
        view.setIsScanning(true);
        drainMainQueue();

        auto prepared = c.listEntries ? ImportScannerStatics::preparedReviewBurstSummariesOfShared(
                                            std::span(view.list().entries()), view.aiAnalyses())
                                      : ImportScannerStatics::preparedReviewBurstSummaries(view.items(), view.aiAnalyses());
        if (c.countsOff) ++prepared[1].pickedCount;
        const auto marked = view.items()[9].id;
        if (c.markAfter) view.setRating(4, marked);
        view.storePreparedReviewBurstSummaries(std::move(prepared), view.items());
        view.setIsScanning(false);
        drainMainQueue();

        const auto held = view.preparedReviewBurstSummaries(view.list());
        ASSERT_TRUE(held);
        const auto shown = controller->model().sharedSourceReviewBurstSummaries();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown == held, c.shared);
        EXPECT_EQ(shown == held, WorkspaceCurrentMarks::isCurrent(*held, view)) << "the check of every record agrees";
        EXPECT_EQ(*shown, ImportBurstLists::groupedSummaries(view.items(), view.aiAnalyses(),
                                                             ImportBurstSortOrder::captureDate, false, true));
        if (c.markAfter) {
            int rating = 0;
            for (const auto& summary : *shown)
                for (const auto& item : summary.items)
                    if (item.id == marked) rating = static_cast<int>(item.rating);
            EXPECT_EQ(rating, 4);
        }
    }
}

// The scanner's prepared summaries are read by the worker in place (no
// snapshot of their photos): a mark patched in while the read waits goes
// into the workspace's own copy, never into the list the worker reads, and
// the states that land equal the main thread's read; a second scan end
// reads again with the vectors the first read handed back.
TEST_F(WorkspaceScanEnd, ReviewStatesReadInPlaceFromTheScannersPreparedList) {
    auto& reviewStore = ImportBurstReviewStateStore::shared();
    const std::string root = "/media/scan-end-prepared";
    store.update([&](SelvaneSettings& s) { s.rootPath = root; });
    FakeScannerView view;
    view.setItems(captureOrder());
    view.setAIAnalyses(shoot.analyses);
    auto controller = onScreen(view, &worker);
    settle();
    const auto prepareAndEnd = [&] {
        view.setIsScanning(true);
        drainMainQueue();
        view.storePreparedReviewBurstSummaries(
            ImportScannerStatics::preparedReviewBurstSummariesOfShared(std::span(view.list().entries()),
                                                                       view.aiAnalyses()),
            view.items());
        view.setIsScanning(false);
        drainMainQueue();
    };
    for (int end = 0; end < 2; ++end) {
        SCOPED_TRACE(end);
        const auto burst = [&](std::size_t n) {
            const auto& list = controller->model().sourceReviewBurstSummaries();
            return list[n % list.size()].items.toVector();
        };
        reviewStore.save(ImportBurstReviewState::reviewed, burst(2 + static_cast<std::size_t>(end)), root);
        prepareAndEnd();
        const auto held = view.preparedReviewBurstSummaries(view.list());
        ASSERT_TRUE(held);
        const auto before = *held;
        ASSERT_EQ(controller->model().sharedSourceReviewBurstSummaries(), held) << "the scanner's list is shown as it is";
        // A mark while the read waits: the workspace patches a copy of its own.
        const auto marked = view.items()[7 + static_cast<std::size_t>(end)].id;
        view.pick(marked);
        drainMainQueue();
        EXPECT_NE(controller->model().sharedSourceReviewBurstSummaries(), held);
        settle();
        EXPECT_EQ(*held, before) << "the list the worker read was never written";
        EXPECT_FALSE(controller->bursts().state().burstReviewStates.empty());
        FakeScannerView fresh;
        fresh.setItems(view.items());
        fresh.setAIAnalyses(view.aiAnalyses());
        EXPECT_EQ(controller->bursts().state().burstReviewStates, onScreen(fresh, nullptr)->bursts().state().burstReviewStates);
    }
}


// The scan's end shows the list first; the analysis request comes in a later
// turn. Whatever happens in between, the photos still needing analysis (all
// of them on a fresh shoot) are asked for exactly once, over the list as it
// then stands, and a mark made in between stays on its photo and in the
// bursts shown. A new scan in between defers the request to its own end; a
// workspace that left the screen asks for nothing.
TEST_F(WorkspaceScanEnd, TheAnalysisRequestFollowsTheShownListInATurnOfItsOwn) {
    struct Case {
        std::string name;
        bool analysedBefore;  // half the shoot holds current analyses
        std::function<void(FakeScannerView&, WorkspaceController&)> between;
        std::size_t requests;
    };
    const auto markedIndex = std::size_t{9};
    const std::vector<Case> cases{
        {"a fresh shoot, nothing between", false, {}, 1},
        {"an analysed shoot, nothing between", true, {}, 1},
        {"a mark between", true,
         [&](FakeScannerView& view, WorkspaceController&) { view.setRating(4, view.items()[markedIndex].id); }, 1},
        {"a mark between on a fresh shoot", false,
         [&](FakeScannerView& view, WorkspaceController&) { view.setRating(4, view.items()[markedIndex].id); }, 1},
        {"a new scan between", true, [](FakeScannerView& view, WorkspaceController&) { view.setIsScanning(true); }, 1},
        {"the workspace leaves the screen between", true,
         [](FakeScannerView&, WorkspaceController& controller) { controller.disappear(); }, 0},
    };
    // The request is posted from a task the flush posts (so timers and
    // window events come between them): what happens before either task
    // runs, or between the two, is kept alike.
    for (const int turnsBefore : {0, 1})
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " after " + std::to_string(turnsBefore) + " more turns");
        FakeScannerView view;
        auto controller = onScreen(view, nullptr);
        view.setIsScanning(true);
        drainMainQueue();
        view.setItems(captureOrder());
        if (c.analysedBefore) view.setAIAnalyses(shoot.analyses);
        drainMainQueue();
        view.setIsScanning(false);
        ASSERT_TRUE(mainQueue.runOne()) << "the change flush with the scan's end";
        ASSERT_FALSE(controller->model().sourceReviewBurstSummaries().empty()) << "the list is shown";
        EXPECT_TRUE(view.analyzeRequests.empty()) << "nothing is asked for in the list's own turn";
        for (int turn = 0; turn < turnsBefore; ++turn) {
            ASSERT_TRUE(mainQueue.runOne());
            EXPECT_TRUE(view.analyzeRequests.empty()) << "nor in the turn right after it";
        }
        const auto marked = view.items()[markedIndex].id;
        if (c.between) c.between(view, *controller);
        drainMainQueue();
        if (view.isScanning()) {
            EXPECT_TRUE(view.analyzeRequests.empty()) << "nothing is asked for during the next scan";
            view.setIsScanning(false);
            drainMainQueue();
        }

        ASSERT_EQ(view.analyzeRequests.size(), c.requests);
        if (c.requests == 0) continue;
        std::vector<ImportPhotoID> pending;
        for (const auto& item : view.items()) {
            const auto found = view.aiAnalyses().find(item.id);
            const ImportAIAnalysis* analysis = found == view.aiAnalyses().end() ? nullptr : found->second.get();
            if (!ImportScannerStatics::canReuseCurrentAIAnalysis(analysis, modelVersion, false, controller->model().now()))
                pending.push_back(item.id);
        }
        ASSERT_FALSE(pending.empty());
        EXPECT_EQ(view.analyzeRequests.front().ids, pending);
        EXPECT_FALSE(view.analyzeRequests.front().force);
        if (c.name.starts_with("a mark")) {
            EXPECT_EQ(view.items()[*view.index(marked)].rating, 4);
            std::int64_t shown = 0;
            for (const auto& summary : controller->model().sourceReviewBurstSummaries())
                for (const auto& item : summary.items)
                    if (item.id == marked) shown = item.rating;
            EXPECT_EQ(shown, 4);
        }
    }
}

}  // namespace
}  // namespace workspace_scan_end_test
}  // namespace kelvora::testing
