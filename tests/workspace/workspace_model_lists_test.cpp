// The workspace model's lists, counts, guide and status strip over the fake
// scanner: keys follow the lists they cover, and what a mark or a scope
// change moves shows at the next read.
#include <array>
#include <functional>

#include <gtest/gtest.h>

#include "engine/review/import_burst_review_state_store.h"
#include "engine/review/import_prepared_review_summaries.h"
#include "workspace/bursts/burst_lists.h"
#include "workspace/workspace_fixture.h"
#include "engine/runtime/build_info.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_photo_scopes.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_model_lists_test {
namespace {

using kelvora::test::analysesFor;
using kelvora::test::photo;
using kelvora::test::photos;
using kelvora::test::utc;

// Fixture for these tests: it builds a two-day source, stamps its analyses with the fixture's
// model version, and loads it into the fake scanner, optionally with prepared burst summaries.
class WorkspaceModelLists : public WorkspaceFixture {
protected:
    // Two local days (New York): three bursts on March 10, two on March 11.
    std::vector<ImportMediaItem> twoDays() {
        // Fifteen photos in capture order: rows 0–8 are March 10 (bursts d10b0, d10b1, d10b2) and
        // rows 9–14 are March 11 (d11b0, d11b1).
        std::vector<ImportMediaItem> items;
        int n = 0;
        // Each pair is a day of the month and the number of bursts on it.
        for (const auto& [day, count] : std::vector<std::pair<int, int>>{{10, 3}, {11, 2}}) {
            for (int b = 0; b < count; ++b) {
                // Each burst is three photos 0.5 apart, starting at 15:00 UTC plus 10 minutes per
                // burst index. So burst b=2 on day 10 starts at 15:20, which keeps bursts apart
                // and every burst on its own New York day.
                auto part = photos("d" + std::to_string(day) + "b" + std::to_string(b), 3,
                                   utc(2026, 3, day, 15, 10 * b), 0.5);
                // Appending burst by burst keeps the item order equal to capture order, which the
                // row numbers used by later tests rely on.
                items.insert(items.end(), part.begin(), part.end());
                ++n;
            }
        }
        return items;
    }
    // Analyses under the fixture's model version.
    ImportAIAnalysesByID currentAnalyses(const std::vector<ImportMediaItem>& items) {
        // analysesFor gives analyses under some other model version; each one is replaced below so
        // the workspace counts it as current.
        auto byID = analysesFor(items);
        for (auto& [id, a] : byID) {
            // Copies before stamping instead of writing through the shared pointer, so whatever
            // else holds the original analysis is left unchanged.
            auto copy = std::make_shared<ImportAIAnalysis>(*a);
            copy->modelVersion = modelVersion;
            a = copy;
        }
        return byID;
    }
    void loadSource(std::vector<ImportMediaItem> items, bool prepared) {
        // Computed before the scanner is touched, so the analyses cover exactly the items passed
        // in.
        const auto analyses = currentAnalyses(items);
        scanner.setItems(items);
        scanner.setAIAnalyses(analyses);
        // When prepared, the summaries are computed from the scanner's own items and analyses
        // after they are set. When not, no summaries are stored and the model must group the
        // photos itself.
        if (prepared)
            scanner.storePreparedReviewBurstSummaries(
                ImportScannerStatics::preparedReviewBurstSummaries(scanner.items(), scanner.aiAnalyses()),
                scanner.items());
        // The root path is part of each burst's review-state key, so
        // AKeeperMarkedAfterTheScanReachesTheGuide builds its keys with this same "/media/card".
        store.update([](SelvaneSettings& s) { s.rootPath = "/media/card"; });
    }
};

// Scope switches must show up at the next read, whether the bursts come from prepared summaries or
// from the model's own grouping.
TEST_F(WorkspaceModelLists, ChoosingADayThenAllShowsEveryBurst) {
    // Each pass reloads the source and builds a new controller, so the second mode starts from a
    // fresh state.
    for (const bool prepared : {true, false}) {
        SCOPED_TRACE(prepared ? "prepared summaries" : "cached grouping");
        loadSource(twoDays(), prepared);
        auto controller = makeController();
        const auto& model = controller->model();
        ASSERT_EQ(model.burstSummaries().size(), 5u);
        // The mode is set before the key; the day key alone selects nothing until the mode is day.
        WorkspaceStateTestAccess::set<BurstsField::dateFilterMode>(controller->bursts(), ImportDateFilterMode::day);
        WorkspaceStateTestAccess::set<BurstsField::selectedDateKey>(controller->bursts(), "2026-03-11");
        // March 11 holds bursts d11b0 and d11b1: 2 bursts of 3 photos, so 6 photos, and the
        // toolbar total agrees.
        EXPECT_EQ(model.burstSummaries().size(), 2u);
        EXPECT_EQ(model.dateFilteredItems().size(), 6u);
        EXPECT_EQ(model.overviewToolbarMetrics(true)->totalPhotoCount, 6);
        // The selected key stays "2026-03-11" but the all mode ignores it, so every one of the 5
        // bursts and 15 photos returns.
        WorkspaceStateTestAccess::set<BurstsField::dateFilterMode>(controller->bursts(), ImportDateFilterMode::all);
        EXPECT_EQ(model.burstSummaries().size(), 5u);
        EXPECT_EQ(model.dateFilteredItems().size(), 15u);
        EXPECT_EQ(model.overviewToolbarMetrics(true)->totalPhotoCount, 15);
        drainMainQueue();
    }
}

// An analysis written for a photo outside the list (a run's result for a
// photo a new list left out) changes no row: the source's and the day
// scope's signatures are not refreshed row by row, and the lists shown stay
// as they were. A listed photo's analysis after it refreshes that photo's
// row alone, and only in the scope that holds it.
TEST_F(WorkspaceModelLists, AnAnalysisOfAPhotoOutsideTheListChangesNoRow) {
    for (const bool prepared : {true, false}) {
        SCOPED_TRACE(prepared ? "prepared summaries" : "cached grouping");
        loadSource(twoDays(), prepared);
        auto controller = makeController();
        const auto& model = controller->model();
        WorkspaceStateTestAccess::set<BurstsField::dateFilterMode>(controller->bursts(), ImportDateFilterMode::day);
        WorkspaceStateTestAccess::set<BurstsField::selectedDateKey>(controller->bursts(), "2026-03-11");
        // Snapshots of every list and signature, taken with the day scope set, to compare after
        // the unrelated analysis arrives.
        const auto sourceSigned = model.sourceItemSignatures();
        const auto scopeSigned = model.dateMatchedSignatures();
        const auto bursts = model.burstSummaries();
        const auto shown = model.dateFilteredItems();
        const auto sourceBursts = model.sourceReviewBurstSummaries();
        ASSERT_EQ(shown.size(), 6u);
        // A journal position taken now; rowsSince(point) later reports which rows had their
        // analysis changed after it.
        const auto point = model.analysisRowJournal().now();
        // Row-hash and analysis-lookup counts for the whole-source tracker (indices 0 and 1) and
        // the day-scope tracker (indices 2 and 3).
        const auto counters = [&] {
            return std::array{model.sourceSignatureTracker().rowsHashed(),
                              model.sourceSignatureTracker().analysisLookups(),
                              model.scopeSignatureTracker().rowsHashed(),
                              model.scopeSignatureTracker().analysisLookups()};
        };
        const auto before = counters();

        // Any current analysis will do as a template; only its score is changed before it is filed
        // under a path outside the source.
        auto outside = *scanner.aiAnalyses().begin()->second;
        outside.scores.technicalScore = 3;
        scanner.setAIAnalysis("/media/card/elsewhere/IMG_0001.JPG", std::make_shared<const ImportAIAnalysis>(outside));
        drainMainQueue();
        // A value that is present but empty means the journal could answer and found no listed row
        // touched.
        const auto journalled = model.analysisRowJournal().rowsSince(point);
        ASSERT_TRUE(journalled.has_value());
        EXPECT_TRUE(journalled->empty());
        EXPECT_EQ(model.sourceItemSignatures(), sourceSigned);
        EXPECT_EQ(model.dateMatchedSignatures(), scopeSigned);
        // Besides staying unchanged, the kept scope signatures must still equal ones built from
        // scratch with the scanner's new table.
        EXPECT_EQ(model.dateMatchedSignatures(),
                  ImportItemListSignature::makeBoth(model.dateMatchedItems(), scanner.aiAnalyses()));
        EXPECT_EQ(model.burstSummaries(), bursts);
        EXPECT_EQ(model.dateFilteredItems(), shown);
        EXPECT_EQ(model.sourceReviewBurstSummaries(), sourceBursts);
        // No tracker hashed or looked up anything, so the unlisted analysis cost no row work at
        // all.
        EXPECT_EQ(counters(), before);

        // A photo of March 10, then one of March 11 (the scope's first).
        for (const std::size_t row : {0u, 9u}) {
            // Row 0 is March 10's first photo, outside the scope. Row 9 (3 bursts × 3 photos) is
            // March 11's first, inside it.
            const auto id = scanner.items()[row].id;
            auto listed = *scanner.aiAnalyses().at(id);
            listed.scores.technicalScore = 99;
            const auto was = counters();
            scanner.setAIAnalysis(id, std::make_shared<const ImportAIAnalysis>(listed));
            drainMainQueue();
            EXPECT_EQ(model.sourceItemSignatures(),
                      ImportItemListSignature::makeBoth(scanner.items(), scanner.aiAnalyses()));
            EXPECT_EQ(model.dateMatchedSignatures(),
                      ImportItemListSignature::makeBoth(model.dateMatchedItems(), scanner.aiAnalyses()));
            const auto now = counters();
            // Exactly one row is hashed again per change, not the whole list.
            EXPECT_EQ(now[0] - was[0], 1u) << "the source signs the one row again";
            EXPECT_EQ(now[1] - was[1], 0u) << "the source reads the row's analysis from the workspace's table";
            // Row 0 lies outside March 11, so only row 9 adds a scope lookup.
            EXPECT_EQ(now[3] - was[3], row == 9 ? 1u : 0u) << "the scope looks up only a row it holds";
        }
        drainMainQueue();
    }
}

// The guide reads marks live: a pick made after every burst was reviewed turns a finished cull
// into a keeper review.
TEST_F(WorkspaceModelLists, AKeeperMarkedAfterTheScanReachesTheGuide) {
    loadSource(twoDays(), true);
    auto controller = makeController();
    const auto& model = controller->model();
    ImportBurstReviewStates reviewed;
    // The keys use the same root path that loadSource set, so each key matches the burst the model
    // sees.
    for (const auto& burst : model.allBurstSummaries())
        reviewed[ImportBurstReviewStateStore::key(burst.items, "/media/card")] = ImportBurstReviewState::reviewed;
    WorkspaceStateTestAccess::set<BurstsField::burstReviewStates>(controller->bursts(), reviewed);
    auto guide = model.workflowGuide();
    EXPECT_EQ(guide.title, "Cull Complete");
    EXPECT_EQ(model.workflowGuideToolbarTitle(guide), "Done");

    // Row 4 is the middle photo of burst d10b1. The review states are not changed, only the mark,
    // so the new title comes from the pick alone.
    scanner.pick(scanner.items()[4].id);
    guide = model.workflowGuide();
    EXPECT_EQ(guide.action, ImportCullWorkflowGuide::Action::reviewKeepers);
    EXPECT_EQ(guide.title, "Review & Export");
    EXPECT_EQ(guide.detail, "1 selected");
    EXPECT_EQ(model.overviewToolbarMetrics(false)->keeperCount, 1);
    drainMainQueue();
}

// Two routes to the same bursts: one controller reads the prepared summaries, the other groups a
// plain fake scanner holding the same items and analyses.
TEST_F(WorkspaceModelLists, PreparedAndCachedGroupingOfTheWholeSourceAgree) {
    loadSource(twoDays(), true);
    auto withPrepared = makeController();
    const auto prepared = withPrepared->model().sourceReviewBurstSummaries();
    // This scanner gets no prepared summaries, so its controller must compute its bursts from the
    // items.
    FakeScannerView plain;
    plain.setItems(scanner.items());
    plain.setAIAnalyses(scanner.aiAnalyses());
    auto withCache = makeController(&plain);
    EXPECT_EQ(withCache->model().sourceReviewBurstSummaries(), prepared);
    // With no scope narrowed, the overview's list equals the whole-source list.
    EXPECT_EQ(withCache->model().allBurstSummaries(), prepared);
    drainMainQueue();
}

// One controller, with marks, photo filter, burst order and session scope changed in sequence.
// Each step starts from the state the previous one left.
TEST_F(WorkspaceModelLists, ListsFollowMarksScopesAndOrders) {
    loadSource(twoDays(), false);
    auto controller = makeController();
    const auto& model = controller->model();
    EXPECT_EQ(model.burstSummaries()[0].pickedCount, 0);
    // Row 1 belongs to the first burst (rows 0–2). In capture order it is also the second gallery
    // row, which the next check reads.
    scanner.pick(scanner.items()[1].id);
    EXPECT_EQ(model.burstSummaries()[0].pickedCount, 1);
    EXPECT_TRUE(model.dateFilteredItems()[1].isPicked);
    // The photo filter narrows the gallery but not the burst list.
    WorkspaceStateTestAccess::set<BurstsField::filter>(controller->bursts(), ImportFilter::keepers);
    // Only the one picked photo passes the keepers filter.
    ASSERT_EQ(model.filteredItems().size(), 1u);
    EXPECT_EQ(model.burstSummaries().size(), 5u);
    // A reversed burst order groups the scope and turns it around.
    store.update([](SelvaneSettings& s) { s.importBurstSortReversed = true; });
    ASSERT_EQ(model.allBurstSummaries().size(), 5u);
    // The last burst (rows 12–14) comes first, yet its photos keep capture order, so its front is
    // row 12, not row 14.
    EXPECT_EQ(model.allBurstSummaries().front().items.front().id, scanner.items()[12].id);
    // A session of one day: the overview groups only its photos, even in capture order.
    store.update([](SelvaneSettings& s) { s.importBurstSortReversed = false; });
    const auto sessions = model.reviewSessionOptions();
    ASSERT_EQ(sessions.size(), 2u);  // the days lie more than 4500 s apart
    // The sessions come out in time order here: sessions[1] is March 11, with 2 bursts and one
    // date option.
    WorkspaceStateTestAccess::set<BurstsField::selectedReviewSessionIDs>(controller->bursts(), ImportTextSet{sessions[1].id});
    EXPECT_EQ(model.allBurstSummaries().size(), 2u);
    EXPECT_EQ(model.dateOptions().size(), 1u);
    // Vanished session ids fall back to every session.
    WorkspaceStateTestAccess::set<BurstsField::selectedReviewSessionIDs>(controller->bursts(), ImportTextSet{"gone"});
    EXPECT_EQ(model.allBurstSummaries().size(), 5u);
    EXPECT_EQ(model.dateOptions().size(), 2u);
    drainMainQueue();
}

// A mark-only change patches the cached sorted photos; the result equals a fresh sort.
TEST_F(WorkspaceModelLists, PatchedSortedPhotosEqualAFreshSort) {
    // Sorted-list patching is checked against a full sort for two orders, both reversed.
    loadSource(twoDays(), false);
    auto controller = makeController();
    const auto& model = controller->model();
    for (const auto order : {ImportPhotoSortOrder::aiScore, ImportPhotoSortOrder::rating}) {
        SCOPED_TRACE(toString(order));
        store.update([order](SelvaneSettings& s) {
            s.importPhotoSortOrder = order;
            s.importPhotoSortReversed = true;
        });
        (void)model.dateFilteredItems();
        // Row 3 comes twice: the second toggle clears its pick, and it sets the same rating again.
        for (std::size_t row : {3u, 7u, 3u, 14u}) {
            scanner.togglePick(scanner.items()[row].id);
            // The ratings are row % 5: 3, 2, 3 and 4 for rows 3, 7, 3 and 14.
            scanner.setRating(static_cast<std::int64_t>(row % 5), scanner.items()[row].id);
            // No date scope is set, so the gallery must equal a full sort of every scanner item.
            EXPECT_EQ(model.dateFilteredItems(),
                      ImportPhotoScopes::sortedItems(scanner.items(), order, true, scanner.aiAnalyses()));
        }
    }
    drainMainQueue();
}

// Which of a few ids the gallery list holds, answered without building it,
// equals membership of the built list after each kind of change, under
// every photo filter, scanning or not.
TEST_F(WorkspaceModelLists, ListedAmongEqualsTheBuiltList) {
    // A local copy of the items, so later changes can name photos by their original row even after
    // the scanner's list grows.
    auto items = twoDays();
    loadSource(items, false);
    // Some analyses of each suggestion and a photo without one.
    auto analyses = scanner.aiAnalyses();
    // Replaces one row's analysis with a copy carrying the given suggestion. It edits the local
    // table, which only reaches the scanner through setAIAnalyses.
    const auto suggest = [&](std::size_t row, ImportAISuggestionStatus status) {
        auto copy = std::make_shared<ImportAIAnalysis>(*analyses.at(items[row].id));
        copy->suggestion = status;
        analyses[items[row].id] = copy;
    };
    suggest(1, ImportAISuggestionStatus::strongCandidate);
    suggest(4, ImportAISuggestionStatus::keeperCandidate);
    suggest(10, ImportAISuggestionStatus::strongCandidate);
    // Row 13 keeps no analysis at all, which the suggestion filters must handle.
    analyses.erase(items[13].id);
    scanner.setAIAnalyses(analyses);
    // One pick on each day (rows 2 and 11), so both day scopes hold a keeper.
    scanner.pick(items[2].id);
    scanner.pick(items[11].id);
    auto controller = makeController();
    const auto& model = controller->model();
    auto& bursts = controller->bursts();
    const auto sessions = model.reviewSessionOptions();
    ASSERT_EQ(sessions.size(), 2u);

    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    // The changes apply in order and pile up: each one runs on top of all the earlier ones, and
    // nothing is undone between them.
    const std::vector<Change> changes = {
        {"as loaded", [] {}},
        {"a photo added",
         [&] {
             std::vector<ImportMediaItem> next(scanner.items().begin(), scanner.items().end());
             // A new March 11 photo at 15:40, thirty minutes after the last burst starts.
             next.push_back(kelvora::test::photo("late", utc(2026, 3, 11, 15, 40)));
             scanner.setItems(next);
         }},
        {"an analysis changed",
         [&] {
             // One strong candidate is added and row 1's analysis is dropped, so a photo moves
             // between the suggestion filters.
             suggest(7, ImportAISuggestionStatus::strongCandidate);
             analyses.erase(items[1].id);
             scanner.setAIAnalyses(analyses);
         }},
        {"a mark", [&] { scanner.modifyItem(5, [](ImportMediaItem& item) { item.isRejected = true; }); }},
        {"the sort order",
         [&] {
             store.update([](SelvaneSettings& s) {
                 s.importPhotoSortOrder = ImportPhotoSortOrder::aiScore;
                 s.importPhotoSortReversed = true;
             });
         }},
        {"a day",
         [&] {
             // Mode, then key, as in ChoosingADayThenAllShowsEveryBurst.
             WorkspaceStateTestAccess::set<BurstsField::dateFilterMode>(bursts, ImportDateFilterMode::day);
             WorkspaceStateTestAccess::set<BurstsField::selectedDateKey>(bursts, "2026-03-11");
         }},
        {"a day without photos",
         [&] { WorkspaceStateTestAccess::set<BurstsField::selectedDateKey>(bursts, "2026-03-12"); }},
        {"a session, every day",
         [&] {
             WorkspaceStateTestAccess::set<BurstsField::dateFilterMode>(bursts, ImportDateFilterMode::all);
             WorkspaceStateTestAccess::set<BurstsField::selectedReviewSessionIDs>(bursts, ImportTextSet{sessions[0].id});
         }},
        {"a session and a range",
         [&] {
             // The range start falls after its end, which the answer without a built list must
             // handle the same way the built list does.
             WorkspaceStateTestAccess::set<BurstsField::dateFilterMode>(bursts, ImportDateFilterMode::range);
             WorkspaceStateTestAccess::set<BurstsField::rangeStart>(bursts, utc(2026, 3, 11));
             WorkspaceStateTestAccess::set<BurstsField::rangeEnd>(bursts, utc(2026, 3, 9));
         }},
        {"a scan running", [&] { scanner.setIsScanning(true); }},
    };
    // Every filter except aiPending, which is checked on its own after the loop.
    const std::array filters = {ImportFilter::all,     ImportFilter::culling, ImportFilter::needsReview,
                                ImportFilter::reviewed, ImportFilter::keepers, ImportFilter::rejects,
                                ImportFilter::aiTop,   ImportFilter::aiCandidates};
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply();
        // The shortcut emptiness check must agree with the built list after every change.
        EXPECT_EQ(model.dateFilteredItemsEmpty(), model.dateFilteredItems().empty());
        // A path outside the source is asked about together with every item, so the answer must
        // leave out ids the list lacks.
        ImportPhotoIDSet asked{ImportPhotoID("/src/gone.jpg")};
        for (const auto& item : scanner.items()) asked.insert(item.id);
        for (const auto filter : filters) {
            SCOPED_TRACE(toString(filter));
            WorkspaceStateTestAccess::set<BurstsField::filter>(bursts, filter);
            // An empty optional here would mean no answer without the list; these filters must
            // always give one.
            const auto listed = model.filteredItemsAmong(asked);
            ASSERT_TRUE(listed.has_value());
            ImportPhotoIDSet built;
            for (const auto& item : model.filteredItems()) built.insert(item.id);
            EXPECT_EQ(*listed, built);
        }
    }
    // The aiPending filter depends on the current time, so filteredItemsAmong answers nullopt and
    // leaves the question to the built list.
    WorkspaceStateTestAccess::set<BurstsField::filter>(bursts, ImportFilter::aiPending);
    EXPECT_FALSE(model.filteredItemsAmong({items[0].id}).has_value()) << "the clock-reading filter asks the list";
    drainMainQueue();
}

TEST_F(WorkspaceModelLists, StatusStripFromTheScannersItems) {
    // Ten photos 0.5 apart from 15:00, with analyses for the first seven only (rows 0–6).
    auto items = photos("p", 10, utc(2026, 3, 10, 15), 0.5);
    ImportAIAnalysesByID seven;
    const auto all = currentAnalyses(items);
    // Copies the current analyses of rows 0–6, so rows 7–9 count as missing.
    for (int i = 0; i < 7; ++i) seven[items[i].id] = all.at(items[i].id);
    scanner.setItems(items);
    scanner.setAIAnalyses(seven);
    store.update([](SelvaneSettings& s) { s.rootPath = "/media/card"; });
    auto controller = makeController();
    const auto& model = controller->model();
    EXPECT_EQ(model.statusStrip().title, "3 photos missing AI");
    EXPECT_EQ(model.statusStrip().detail, "10 photos · 7 analyzed");
    scanner.pick(items[2].id);
    // A pick on row 2 and a rating on row 5: after both, the strip reports 2 picked.
    scanner.setRating(3, items[5].id);
    // Opens the first burst so the strip adds "burst open" and the burst progress reads can name
    // an opened burst.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), model.allBurstSummaries().front().id);
    const auto strip = model.statusStrip();
    EXPECT_EQ(strip.detail, "10 photos · 2 picked · 7 analyzed · burst open");
    EXPECT_EQ(strip.systemImage, "rectangle.stack");
    EXPECT_EQ(strip.help, BuildInfo::appName() + " never modifies source RAW files.");
    // The opened burst's progress follows its summary.
    EXPECT_EQ(model.burstAnalysisProgressTitle(), "3 AI left");
    // The opened burst still lacks analyses for rows 7–9; these two reads and the readiness below
    // follow from that.
    EXPECT_EQ(model.burstAnalysisProgressColor(), ImportBurstAnalysisProgressColor::yellow);
    EXPECT_EQ(model.reviewReadiness(*model.openedBurst()).kind, ImportBurstReviewReadiness::Kind::needsAnalysis);
    drainMainQueue();
}

// The toolbar metrics are withheld while the scanner scans or an AI run is active, and return with
// zeros for an empty source.
TEST_F(WorkspaceModelLists, NoMetricsDuringAScanOrARun) {
    loadSource(twoDays(), false);
    auto controller = makeController();
    const auto& model = controller->model();
    ASSERT_TRUE(model.overviewToolbarMetrics(true).has_value());
    // While scanning, both the metrics and the pending-AI list come back empty.
    scanner.setIsScanning(true);
    EXPECT_FALSE(model.overviewToolbarMetrics(false).has_value());
    EXPECT_TRUE(model.allPendingAIItems().empty());
    scanner.setIsScanning(false);
    // An active run with 3 photos to go. Its total appears in the guide while all 15 loaded photos
    // still count as ready.
    ImportAIProgress run;
    run.isActive = true;
    run.total = 3;
    scanner.setAIProgress(run);
    EXPECT_FALSE(model.overviewToolbarMetrics(true).has_value());
    EXPECT_EQ(model.workflowGuide().detail, "3 photos left; 15 ready");
    // A default progress ends the run, and then the items are cleared, to check the empty-source
    // case.
    scanner.setAIProgress({});
    scanner.setItems({});
    const auto empty = model.overviewToolbarMetrics(false);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->totalPhotoCount, 0);
    EXPECT_TRUE(empty->burstTypeCounts.empty());
    drainMainQueue();
}

}  // namespace
}  // namespace workspace_model_lists_test
}  // namespace kelvora::testing
