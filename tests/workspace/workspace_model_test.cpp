// The model's memo and the sort state: a memoised value recomputes exactly
// when one of its inputs moved, right after a scanner write too; the sort
// control reads and writes the active pair of settings.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "engine/core/import_ai_analysis.h"
#include "workspace/bursts/photo_sort.h"
#include "workspace/workspace_fixture.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_model_test {
namespace {

// Each test gets its own controller, a reference to its model, one string memo and a counter of
// how often that memo actually computed. The members are initialised in declaration order, so
// controller must stay above model, which binds through it.
class WorkspaceMemoTest : public WorkspaceFixture {
protected:
    std::unique_ptr<WorkspaceController> controller = makeController();
    WorkspaceModel& model = controller->model();
    // The memo caches a single string. read() passes it the model, the list of inputs it depends
    // on, and the lambda that builds the value.
    WorkspaceMemo<std::string> memo;
    // Rises by one only when the memo runs its lambda. A cache hit leaves it unchanged, so tests
    // compare it before and after a change.
    int computed = 0;

    // A value over one field, one observed and one unobserved scanner input,
    // the Best Shots focus and the model version.
    const std::string& read() {
        // Scanner status and BurstsField::filter are deliberately absent from the input list. The
        // steps below write to them and expect no recomputation, while writes to the listed inputs
        // must cause one.
        return memo.get(model,
                        {BurstsField::reviewSurfaceMode, ScannerField::items, ScannerField::selectedID,
                         WorkspaceMemoInput::bestShotsFocus(), WorkspaceMemoInput::modelVersion()},
                        [&] {
                            // Counting inside the lambda measures real computations, not reads.
                            ++computed;
                            // The selection is optional; "-" marks no selection, as value_or("-")
                            // does for an unfocused Best Shots burst.
                            const auto& id = model.scanner().selectedID();
                            // Five parts joined by "|". With six photos, the default surface, no
                            // selection, no focus and version "model-a", the value is
                            // "photoReview|6|-|-|model-a".
                            return std::string(toString(model.bursts().state().reviewSurfaceMode)) + "|" +
                                   std::to_string(model.scanner().items().size()) + "|" +
                                   (id ? id->string() : "-") + "|" +
                                   model.caches().bestShotsFocusState.selectedBurstID().value_or("-") + "|" +
                                   model.currentModelVersion();
                        });
    }
};

TEST_F(WorkspaceMemoTest, RecomputesExactlyWhenAnInputMoves) {
    auto shoot = generateShoot({.photoCount = 6});
    scanner.setItems(shoot.items);
    // The model version reads "model-a" from the fixture's modelVersion until the last step sets
    // "model-b".
    EXPECT_EQ(read(), "photoReview|6|-|-|model-a");
    EXPECT_EQ(read(), "photoReview|6|-|-|model-a");
    // Two reads with nothing changed between them computed once; the second came from the memo.
    EXPECT_EQ(computed, 1);

    // Each step has a trace name, a mutation, and whether that mutation must make the memo
    // recompute exactly once.
    struct Step {
        const char* name;
        std::function<void()> change;
        bool recomputes;
    };
    // The steps share state and run in order. "equal write" repeats the bestShots value that "read
    // field" just set, so an unchanged value must count as no move. The final expected string
    // collects every step's effect.
    const std::vector<Step> steps = {
        {"unread field", [&] { WorkspaceStateTestAccess::set<BurstsField::filter>(controller->bursts(), ImportFilter::keepers); }, false},
        {"unread scanner field", [&] { scanner.setStatus("Busy"); }, false},
        {"settings", [&] { store.update([](SelvaneSettings& s) { s.importPhotoSortReversed = true; }); }, false},
        {"read field",
         [&] { WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::bestShots); }, true},
        {"equal write",
         [&] { WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::bestShots); }, false},
        {"scanner selection (no flush yet)", [&] { scanner.setSelectedID(scanner.items()[1].id); }, true},
        {"Best Shots focus (never flushed)",
         [&] { controller->core().caches().bestShotsFocusState.setSelectedBurstID("b2"); }, true},
        {"a mark, right after the write", [&] { scanner.setRating(3, scanner.items()[0].id); }, true},
        {"model version", [&] { modelVersion = "model-b"; }, true},
        {"position cache refill", [&] { (void)scanner.index(scanner.items()[5].id); }, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The snapshot is taken per step, so the two checks below measure only this step's
        // recomputations.
        const int before = computed;
        step.change();
        read();  // the flush has not run: the memo checks live revisions
        // The first read after the change recomputes at most once.
        EXPECT_EQ(computed - before, step.recomputes ? 1 : 0);
        read();
        // The second read has no change before it, so it must be a hit and leave the delta where
        // the first read put it.
        EXPECT_EQ(computed - before, step.recomputes ? 1 : 0);
    }
    // The value traces the steps: surface bestShots from "read field", still six photos because a
    // rating adds none, item 1 selected, focus "b2", version "model-b".
    EXPECT_EQ(read(), "bestShots|6|" + scanner.items()[1].id.string() + "|b2|model-b");
}

TEST_F(WorkspaceMemoTest, SwitchedOffEveryReadRecomputes) {
    // With memoisation off, get runs the lambda on every call, so two reads with nothing changed
    // count two computations.
    model.setMemoizationEnabled(false);
    read();
    read();
    EXPECT_EQ(computed, 2);
}

TEST_F(WorkspaceMemoTest, SourceSignaturesFollowMarksAtOnceAndHashOnlyChangedRows) {
    auto shoot = generateShoot({.photoCount = 50, .seed = 4});
    scanner.setItems(shoot.items);
    scanner.setAIAnalyses(shoot.analyses);
    // The first call has nothing cached, so it hashes all 50 rows.
    const auto first = model.sourceItemSignatures();
    const auto rowsAfterFirst = model.sourceSignatureTracker().rowsHashed();
    EXPECT_EQ(rowsAfterFirst, 50u);
    // The tracked result must equal makeBoth computed from scratch over the same items and
    // analyses; the later checks repeat this.
    EXPECT_EQ(first, ImportItemListSignature::makeBoth(scanner.items(), scanner.aiAnalyses()));

    // A selection change recomputes nothing.
    scanner.setSelectedID(scanner.items()[7].id);
    (void)model.sourceItemSignatures();
    // Still one computation: the selection is not part of what the source signatures read.
    EXPECT_EQ(model.sourceItemSignatureComputeCount(), 1u);

    // A mark, read before any flush: the list signature moves, the structure does not.
    scanner.pick(scanner.items()[7].id);
    // Read straight after the pick, with no flush in between, so the signature must reflect the
    // live revision.
    const auto marked = model.sourceItemSignatures();
    EXPECT_NE(marked.list, first.list);
    EXPECT_EQ(marked.structure, first.structure);
    EXPECT_EQ(marked, ImportItemListSignature::makeBoth(scanner.items(), scanner.aiAnalyses()));
    // Only the picked row is hashed again on top of the first 50.
    EXPECT_EQ(model.sourceSignatureTracker().rowsHashed() - rowsAfterFirst, 1u);  // one row, two writes

    // One analysis replaced in place: one row again; the structure moves.
    auto changed = *scanner.aiAnalyses().at(scanner.items()[9].id);
    changed.burstPickScore = 0.01;
    scanner.setAIAnalysis(scanner.items()[9].id, std::make_shared<const ImportAIAnalysis>(changed));
    const auto reanalysed = model.sourceItemSignatures();
    // Changing an analysis moves the structure signature, unlike a mark.
    EXPECT_NE(reanalysed.structure, marked.structure);
    EXPECT_EQ(reanalysed, ImportItemListSignature::makeBoth(scanner.items(), scanner.aiAnalyses()));
    // This is a running total since the first call: one row for the mark and one for this
    // analysis.
    EXPECT_EQ(model.sourceSignatureTracker().rowsHashed() - rowsAfterFirst, 2u);

    // A whole new map sharing every entry but one: only that row is hashed.
    auto map = scanner.aiAnalyses();
    auto another = *map.at(scanner.items()[11].id);
    another.suggestion = ImportAISuggestionStatus::strongCandidate;
    another.isTopCandidate = !another.isTopCandidate;
    map[scanner.items()[11].id] = std::make_shared<const ImportAIAnalysis>(another);
    scanner.setAIAnalyses(map);
    EXPECT_EQ(model.sourceItemSignatures(), ImportItemListSignature::makeBoth(scanner.items(), scanner.aiAnalyses()));
    // Third row hashed in total: a whole new map does not force all 50 rows to be hashed again.
    EXPECT_EQ(model.sourceSignatureTracker().rowsHashed() - rowsAfterFirst, 3u);

    // A new list of the same length is hashed whole.
    auto other = generateShoot({.photoCount = 50, .seed = 5});
    scanner.setItems(other.items);
    EXPECT_EQ(model.sourceItemSignatures(), ImportItemListSignature::makeBoth(scanner.items(), scanner.aiAnalyses()));
    // 53 = 3 earlier rows + 50 for the new list; matching the old length does not let any row be
    // reused.
    EXPECT_EQ(model.sourceSignatureTracker().rowsHashed() - rowsAfterFirst, 53u);
}

// ---------------------------------------------------------------- scan-end work done once per list

// The source's signatures, the capture-day options and the overview's
// bursts after each change that must move them equal a fresh computation
// (a workspace over the same photos with its memo off); a flush with no
// change in between signs, looks up and counts nothing again.
class WorkspaceOncePerList : public WorkspaceFixture {
protected:
    // Two capture days: the second half of the photos a day later.
    static std::vector<ImportMediaItem> twoDays(std::vector<ImportMediaItem> items) {
        // For 120 photos this shifts rows 60 through 119 forward by 86400 seconds, one day.
        // captureDate is dereferenced, so every item must have a date.
        for (std::size_t i = items.size() / 2; i < items.size(); ++i)
            items[i].captureDate = items[i].captureDate->addingSeconds(86400);
        return items;
    }
    // This compares the memoised model with a second controller built over its own FakeScannerView
    // holding the same items and analyses. The second controller has memoisation off, so its
    // values are computed fresh.
    void expectFresh(WorkspaceController& controller, bool normalisedDays) {
        const auto& model = controller.model();
        EXPECT_EQ(model.sourceItemSignatures(), ImportItemListSignature::makeBoth(scanner.items(), scanner.aiAnalyses()));
        FakeScannerView freshView;
        freshView.setItems(scanner.items());
        freshView.setAIAnalyses(scanner.aiAnalyses());
        auto fresh = makeController(&freshView);
        fresh->model().setMemoizationEnabled(false);
        // The date mode and selected day are copied across so both controllers compute options and
        // bursts under the same scope.
        WorkspaceStateTestAccess::set<BurstsField::dateFilterMode>(fresh->bursts(), controller.bursts().state().dateFilterMode);
        WorkspaceStateTestAccess::set<BurstsField::selectedDateKey>(fresh->bursts(), controller.bursts().state().selectedDateKey);
        EXPECT_EQ(model.dateOptions(), fresh->model().dateOptions());
        EXPECT_EQ(model.burstSummaries(), fresh->model().burstSummaries());
        // The normalised state agrees with them (the days are normalised
        // when the photo count changes or a scan ends).
        const auto& options = model.dateOptions();
        ASSERT_FALSE(options.empty());
        // Only steps flagged normalisesDays are checked here: the selected key must be one of the
        // options, and the range must span the earliest to the latest option date.
        if (normalisedDays) {
            EXPECT_TRUE(std::ranges::any_of(options, [&](const auto& o) { return o.key == controller.bursts().state().selectedDateKey; }));
            EXPECT_EQ(controller.bursts().state().rangeStart, std::ranges::min(options, {}, &CaptureDateOption::date).date);
            EXPECT_EQ(controller.bursts().state().rangeEnd, std::ranges::max(options, {}, &CaptureDateOption::date).date);
        }
        const auto& bursts = model.burstSummaries();
        ASSERT_FALSE(bursts.empty());
        // A burst must be selected, and it must still be among the current summaries.
        ASSERT_TRUE(controller.position().state().selectedBurstID);
        EXPECT_TRUE(std::ranges::any_of(bursts, [&](const auto& b) { return b.id == *controller.position().state().selectedBurstID; }));
    }
};

TEST_F(WorkspaceOncePerList, EachChangeEqualsAFreshComputationAndNothingIsRedoneWithoutOne) {
    // 120 photos in bursts of at most five, with 60% of them analysed; twoDays splits them into
    // two capture days.
    const auto shoot = generateShoot({.photoCount = 120, .seed = 12, .maximumBurstSize = 5, .analysedShare = 0.6});
    scanner.setItems(twoDays(shoot.items));
    scanner.setAIAnalyses(shoot.analyses);
    auto controller = makeController();
    controller->appear();
    // Draining the queue runs the work queued by appear() before the first step, so no step's
    // check sees leftover work.
    drainMainQueue();
    auto& model = controller->model();
    // Returns the first row that has an analysis, or row 0 when none does.
    const auto analysedRow = [&] {
        for (std::size_t row = 0; row < scanner.items().size(); ++row)
            if (scanner.aiAnalyses().contains(scanner.items()[row].id)) return row;
        return std::size_t{0};
    };
    // Changes burstPickScore and flips isTopCandidate on a copy, so the new analysis always
    // differs from the old one.
    const auto replacedAnalysis = [&](std::size_t row) {
        auto copy = *scanner.aiAnalyses().at(scanner.items()[row].id);
        copy.burstPickScore = 0.03;
        copy.isTopCandidate = !copy.isTopCandidate;
        return std::make_shared<const ImportAIAnalysis>(copy);
    };
    // normalisesDays defaults to false. Only the rescan and the list replacement set it, since
    // only they end a scan or change the photo count.
    struct Step {
        std::string name;
        std::function<void()> change;
        bool normalisesDays = false;
    };
    // The steps run in order on shared state. "a mark inside the day scope" relies on the day
    // scope set by the step before it.
    const std::vector<Step> steps{
        {"a mark", [&] { scanner.pick(scanner.items()[4].id); }},
        {"an identity write (the photo's cache key)",
         [&] { scanner.modifyItem(9, [](ImportMediaItem& item) { item.cacheRevisionKey = "resolved-9"; }); }},
        {"a capture date read later (another day)",
         [&] { scanner.modifyItem(2, [](ImportMediaItem& item) { item.captureDate = item.captureDate->addingSeconds(3 * 86400); }); }},
        {"an analysis replaced in place", [&] { scanner.setAIAnalysis(scanner.items()[analysedRow()].id, replacedAnalysis(analysedRow())); }},
        {"the analyses replaced whole (one changed)",
         [&] {
             auto map = scanner.aiAnalyses();
             map[scanner.items()[analysedRow()].id] = replacedAnalysis(analysedRow());
             scanner.setAIAnalyses(std::move(map));
         }},
        {"a rescan of the same photos",
         [&] {
             auto items = scanner.items();
             // The drain after scanning starts lets the queued scan-start work run. The list is
             // then emptied, the same items are put back, and the scan ends.
             scanner.setIsScanning(true);
             drainMainQueue();
             scanner.setItems({});
             scanner.setItems(std::move(items));
             scanner.setIsScanning(false);
         },
         true},
        {"a day scope",
         [&] {
             WorkspaceStateTestAccess::set<BurstsField::dateFilterMode>(controller->bursts(), ImportDateFilterMode::day);
             // The last date option becomes the selected day, so the scope takes effect on the
             // capture days just built.
             WorkspaceStateTestAccess::set<BurstsField::selectedDateKey>(controller->bursts(), model.dateOptions().back().key);
         }},
        {"a mark inside the day scope", [&] { scanner.setRating(4, scanner.items()[1].id); }},
        {"the whole source again", [&] { WorkspaceStateTestAccess::set<BurstsField::dateFilterMode>(controller->bursts(), ImportDateFilterMode::all); }},
        {"a list replaced",
         [&] {
             const auto other = generateShoot({.photoCount = 90, .seed = 13, .maximumBurstSize = 4, .analysedShare = 0.3});
             // The analyses are replaced before the items, so the 90 new photos arrive with their
             // analyses already present.
             scanner.setAIAnalyses(other.analyses);
             scanner.setItems(twoDays(other.items));
         },
         true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // Queued work runs before the comparison, so expectFresh sees the state after the flush.
        drainMainQueue();
        expectFresh(*controller, step.normalisesDays);
        // Nothing changed since: a flush (a selection change) redoes nothing.
        const auto computed = model.sourceItemSignatureComputeCount();
        const auto hashed = model.sourceSignatureTracker().rowsHashed();
        const auto looked = model.sourceSignatureTracker().analysisLookups();
        // Keeps the address of the date options' storage. An unchanged address afterwards shows
        // the vector was not rebuilt.
        const auto* options = model.dateOptions().data();
        scanner.setSelectedID(scanner.items()[3].id);
        drainMainQueue();
        // Signature computations, rows hashed and analysis lookups must all stay at their snapshot
        // values across the selection change.
        EXPECT_EQ(model.sourceItemSignatureComputeCount(), computed);
        EXPECT_EQ(model.sourceSignatureTracker().rowsHashed(), hashed);
        EXPECT_EQ(model.sourceSignatureTracker().analysisLookups(), looked);
        EXPECT_EQ(model.dateOptions().data(), options) << "the days are not counted again";
    }
}

// ---------------------------------------------------------------- sort state

using WorkspaceSortState = WorkspaceFixture;

// Covers each order with both directions; no burst is open, so the gallery pair is the active one.
TEST_F(WorkspaceSortState, LabelsAndHelpTextsOfEveryOrderAndDirection) {
    auto controller = makeController();
    struct Case {
        ImportPhotoSortOrder order;
        bool reversed;
        const char* title;
        const char* help;
    };
    const std::vector<Case> cases = {
        {ImportPhotoSortOrder::captureDate, false, "Oldest",
         "Current order: oldest photos first. Click to switch to newest photos first."},
        {ImportPhotoSortOrder::captureDate, true, "Newest",
         "Current order: newest photos first. Click to switch to oldest photos first."},
        {ImportPhotoSortOrder::filename, false, "A-Z",
         "Current order: filename A to Z. Click to switch to filename Z to A."},
        {ImportPhotoSortOrder::filename, true, "Z-A",
         "Current order: filename Z to A. Click to switch to filename A to Z."},
        {ImportPhotoSortOrder::rating, false, "High stars",
         "Current order: highest star rating first. Click to switch to lowest star rating first."},
        {ImportPhotoSortOrder::rating, true, "Low stars",
         "Current order: lowest star rating first. Click to switch to highest star rating first."},
        {ImportPhotoSortOrder::aiScore, false, "High QV",
         "Current order: highest Kelvora score first. Click to switch to lowest Kelvora score first."},
        {ImportPhotoSortOrder::aiScore, true, "Low QV",
         "Current order: lowest Kelvora score first. Click to switch to highest Kelvora score first."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(toString(c.order)) + (c.reversed ? " reversed" : ""));
        // The order is set before the direction, so each case reads the pair it has just written.
        controller->photoSort().setOrder(c.order);
        controller->photoSort().setReversed(c.reversed);
        EXPECT_EQ(controller->model().activeSortDirectionTitle(), c.title);
        EXPECT_EQ(controller->model().activeSortReverseHelp(), c.help);
    }
}

TEST_F(WorkspaceSortState, WithABurstOpenAWriteChangesOnlyTheBurstPairAndSavesOnce) {
    auto controller = makeController();
    // A copy of the settings before any write, used as the reference for the gallery pair.
    const auto gallery = store.settings();
    // With a burst open, the active sort pair is the burst pair.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), "burst-3");
    EXPECT_EQ(controller->model().activePhotoSortOrder(), gallery.importBurstPhotoSortOrder);

    // Counts settingsChanged signals; each setter below must add exactly one.
    QSignalSpy saves(&store, &SelvaneSettingsStore::settingsChanged);
    controller->photoSort().setOrder(ImportPhotoSortOrder::rating);
    EXPECT_EQ(saves.count(), 1);
    controller->photoSort().setReversed(true);
    EXPECT_EQ(saves.count(), 2);
    EXPECT_EQ(store.settings().importBurstPhotoSortOrder, ImportPhotoSortOrder::rating);
    EXPECT_TRUE(store.settings().importBurstPhotoSortReversed);
    // The gallery pair must stay as it was before the writes.
    EXPECT_EQ(store.settings().importPhotoSortOrder, gallery.importPhotoSortOrder);
    EXPECT_EQ(store.settings().importPhotoSortReversed, gallery.importPhotoSortReversed);
    // The record was stored under its key.
    ASSERT_TRUE(defaults.contains(SelvaneSettingsStore::defaultsKey));

    // Closing the burst switches back to the gallery pair without writing.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), std::nullopt);
    // No new signal: switching back to the gallery pair only reads the settings.
    EXPECT_EQ(saves.count(), 2);
    EXPECT_EQ(controller->model().activePhotoSortOrder(), gallery.importPhotoSortOrder);
    EXPECT_EQ(controller->model().activeSortReversed(), gallery.importPhotoSortReversed);
}

TEST_F(WorkspaceSortState, BestShotsSurfaceAndWorkspace) {
    auto controller = makeController();
    using Surface = ImportReviewSurfaceMode;
    struct Case {
        ImportGalleryMode gallery;
        Surface surface;
        bool burstOpen;
        bool deferringTeardown;
        Surface returnSurface;
        bool isSurface;
        bool isWorkspace;
    };
    // Per the table, the surface counts only in the bursts gallery on bestShots, with no burst
    // open or with its teardown deferred. The workspace is also active for an open burst whose
    // return surface is bestShots.
    const std::vector<Case> cases = {
        {ImportGalleryMode::bursts, Surface::bestShots, false, false, Surface::photoReview, true, true},
        {ImportGalleryMode::photos, Surface::bestShots, false, false, Surface::photoReview, false, false},
        {ImportGalleryMode::bursts, Surface::photoReview, false, false, Surface::bestShots, false, false},
        {ImportGalleryMode::bursts, Surface::bestShots, true, false, Surface::photoReview, false, false},
        {ImportGalleryMode::bursts, Surface::bestShots, true, true, Surface::photoReview, true, true},
        // A burst entered from Best Shots keeps the workspace active, in the bursts gallery only.
        {ImportGalleryMode::bursts, Surface::photoReview, true, false, Surface::bestShots, false, true},
        {ImportGalleryMode::photos, Surface::photoReview, true, false, Surface::bestShots, false, false},
    };
    // The index is used as the trace because the cases have no names.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        WorkspaceStateTestAccess::set<BurstsField::galleryMode>(controller->bursts(), c.gallery);
        WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), c.surface);
        // "b" is just a non-empty opened burst ID; only whether one is open matters here.
        WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), c.burstOpen ? std::optional<std::string>("b") : std::nullopt);
        WorkspaceStateTestAccess::set<BurstsField::isDeferringBestShotsOpenedBurstTeardown>(controller->bursts(), c.deferringTeardown);
        WorkspaceStateTestAccess::set<BurstsField::returnSurfaceModeAfterOpenedBurst>(controller->bursts(), c.returnSurface);
        EXPECT_EQ(controller->model().isBestShotsSurface(), c.isSurface);
        EXPECT_EQ(controller->model().isBestShotsWorkspaceActive(), c.isWorkspace);
    }
}

}  // namespace
}  // namespace workspace_model_test
}  // namespace kelvora::testing
