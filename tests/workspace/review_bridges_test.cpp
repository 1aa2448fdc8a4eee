// Compare of a burst's top photos, the secondary review context and its
// sync, and the viewer's moments, over a controller with a fake scanner.
#include <algorithm>

#include <gtest/gtest.h>

#include "engine/runtime/import_performance_diagnostics.h"
#include "workspace/position/immediate_selection_visual_state.h"
#include "workspace/position/photo_selection.h"
#include "workspace/secondary/secondary_review_sync.h"
#include "workspace/bursts/viewer_moments.h"
#include "workspace/workspace_burst_fixture.h"
#include "workspace/culling/compare_marks.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace review_bridges_test {
namespace {

namespace Perf = ImportPerformanceDiagnostics;
using Field = ImportSecondaryReviewContext::Field;

// Builds four bursts from the fixture's burst() and loads them with their analyses; the helpers
// find a burst by name, count the secondary context's change signals and reduce items to their
// ids.
class ReviewBridgesTest : public WorkspaceBurstFixture {
protected:
    // Bursts: five analysed photos, two analysed, four of which two are
    // analysed, one analysed photo.
    std::vector<ImportMediaItem> five = burst("five", 5, 0);
    std::vector<ImportMediaItem> two = burst("two", 2, 1);
    std::vector<ImportMediaItem> partly = burst("partly", 4, 2);
    std::vector<ImportMediaItem> single = burst("single", 1, 3);

    void loadStandard() {
        // Each call analyses its items at one score level: 90 for five, 80 for two, 70 for
        // partly's first two, 60 for single; partly's last two stay unanalysed.
        ImportAIAnalysesByID analyses;
        analyse(analyses, five, 90, 5);
        analyse(analyses, two, 80, 5);
        analyse(analyses, {partly[0], partly[1]}, 70, 5);
        analyse(analyses, single, 60);
        load({five, two, partly, single}, analyses);
    }
    static ImportBurstSummary named(const WorkspaceModel& model, const std::string& prefix) {
        // A burst is found by the stem of its first photo, which starts with the prefix and a
        // hyphen, as in five-0.
        for (const auto& b : model.allBurstSummaries())
            if (b.items.front().id.stem().string().starts_with(prefix + "-")) return b;
        // With no match the test records a failure and gets an empty summary back.
        ADD_FAILURE() << "no burst " << prefix;
        return {};
    }
    // Counts the context's signals per field.
    struct Recorder {
        std::map<Field, int> counts;
        explicit Recorder(ImportSecondaryReviewContext& context) {
            // Each emission of changed adds one to the count of its field.
            QObject::connect(&context, &ImportSecondaryReviewContext::changed, [this](Field f) { ++counts[f]; });
        }
        // Reads without inserting, so a field never signalled reads zero.
        int operator[](Field f) const { return counts.contains(f) ? counts.at(f) : 0; }
        int total() const {
            int n = 0;
            for (const auto& [_, c] : counts) n += c;
            return n;
        }
    };
    // Turns items into their ids so lists can be compared by identity alone.
    static std::vector<std::filesystem::path> ids(const std::vector<ImportMediaItem>& items) {
        std::vector<std::filesystem::path> out;
        for (const auto& item : items) out.push_back(item.id);
        return out;
    }
};

// ------------------------------------------------------------------ compare

TEST_F(ReviewBridgesTest, TopCompareSelectionFollowsLimitsAnalysisAndSize) {
    loadStandard();
    auto controller = makeController();
    const auto& model = controller->model();
    struct Case {
        const char* burst;
        std::int64_t limit;
        std::size_t expected;  // 0: none
    } cases[] = {{"five", 5, 3}, {"five", 2, 2}, {"five", 1, 0},  {"two", 3, 0},
                 {"two", 2, 2},  {"partly", 2, 0}, {"partly", 3, 0}, {"single", 2, 0}};
    // The table pins when a selection exists: five at limit 5 yields three, five at 2 yields two,
    // a limit of 1 yields none, two at 3 yields none while at 2 it yields both, and partly, with
    // unanalysed photos, yields none at either limit.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.burst) + " limit " + std::to_string(c.limit));
        const auto b = named(model, c.burst);
        open(*controller, b);
        const auto selection = controller->culling().compare().topBurstCompareSelection(c.limit);
        ASSERT_EQ(selection.has_value(), c.expected > 0);
        if (!selection) continue;
        // A selection is the head of the burst's ranked items, as many as the case expects.
        const std::vector<ImportMediaItem> expected(b.rankedItems.begin(),
                                                    b.rankedItems.begin() + static_cast<std::ptrdiff_t>(c.expected));
        EXPECT_EQ(selection->items, expected);
    }
    // Clearing the opened burst leaves no burst to pick from.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), std::nullopt);
    EXPECT_FALSE(controller->culling().compare().topBurstCompareSelection(3)) << "no opened burst";
    // Built straight from five's five items, a selection still holds three.
    EXPECT_EQ(CompareMarks::makeCompareSelection(five).items.size(), 3u);
}

TEST_F(ReviewBridgesTest, OpenBurstCompareOpensSelectsFillsSlotsAndKeepsTheEarlierReturnSurface) {
    loadStandard();
    auto controller = makeController();
    const auto& model = controller->model();
    // The surface, keyboard focus and top limit are set first so the test sees which of them
    // openBurstCompare changes.
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::bestShots);
    WorkspaceStateTestAccess::set<PositionField::importHasFocus>(controller->culling(), true);
    WorkspaceStateTestAccess::set<BurstsField::burstTopLimit>(controller->bursts(), ImportBurstTopLimit::top20Percent);

    const auto first = named(model, "five");
    controller->culling().compare().openBurstCompare(first, 3);
    // The surface before the open, best shots, is stored for the return, and the surface becomes
    // photo review.
    EXPECT_EQ(controller->bursts().state().returnSurfaceModeAfterOpenedBurst, ImportReviewSurfaceMode::bestShots);
    EXPECT_EQ(controller->bursts().state().reviewSurfaceMode, ImportReviewSurfaceMode::photoReview);
    EXPECT_EQ(controller->position().state().openedBurstID, first.id);
    EXPECT_EQ(controller->position().state().selectedBurstIDs, ImportTextSet{first.id});
    EXPECT_EQ(controller->position().state().burstSelectionAnchorID, first.id);
    // The two compare slots take the first and second ranked photos, and the first ranked photo is
    // selected in the scanner and in the position state.
    EXPECT_EQ(controller->culling().state().compareLeftID, first.rankedItems[0].id);
    EXPECT_EQ(controller->culling().state().compareRightID, first.rankedItems[1].id);
    EXPECT_EQ(scanner.selectedID(), first.rankedItems[0].id);
    EXPECT_EQ(controller->position().state().selectedPhotoIDs, ImportPhotoIDSet{first.rankedItems[0].id});
    ASSERT_TRUE(controller->culling().state().compareSelection);
    EXPECT_EQ(controller->culling().state().compareSelection->items.size(), 3u);
    EXPECT_FALSE(controller->position().state().importHasFocus) << "the compare view takes the keyboard";
    EXPECT_FALSE(controller->bursts().state().openedBurstNavigationIDs.empty());

    // Another burst while one is open: the earlier return surface stays, the top limit too.
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::photoReview);
    // The surface is set to photo review just before, so a second open that stored the current
    // surface would store photo review instead of best shots.
    const auto second = named(model, "two");
    controller->culling().compare().openBurstCompare(second, 2);
    EXPECT_EQ(controller->position().state().openedBurstID, second.id);
    EXPECT_EQ(controller->bursts().state().returnSurfaceModeAfterOpenedBurst, ImportReviewSurfaceMode::bestShots);
    EXPECT_EQ(controller->bursts().state().burstTopLimit, ImportBurstTopLimit::top20Percent);
    EXPECT_EQ(controller->culling().state().compareSelection->items.size(), 2u);

    // Impossible cases change nothing.
    const auto before = controller->bursts().state();
    // single has one photo, partly has unanalysed photos, and a limit of 1 is too small; each open
    // below is refused and the opened burst and compare selection stay as they were.
    const auto positionBefore = controller->position().state();
    const auto compareBefore = controller->culling().state().compareSelection;
    controller->culling().compare().openBurstCompare(named(model, "single"), 3);
    controller->culling().compare().openBurstCompare(named(model, "partly"), 2);
    controller->culling().compare().openBurstCompare(first, 1);
    EXPECT_EQ(controller->position().state().openedBurstID, positionBefore.openedBurstID);
    EXPECT_EQ(controller->culling().state().compareSelection, compareBefore);
}

TEST_F(ReviewBridgesTest, AnOpenedCompareSurvivesTheChangeFlushAndReachesTheSecondaryContext) {
    loadStandard();
    auto controller = makeController();
    controller->appear();
    drainMainQueue();
    const auto b = named(controller->model(), "five");
    controller->culling().compare().openBurstCompare(b, 3);
    drainMainQueue();
    EXPECT_EQ(controller->position().state().openedBurstID, b.id);
    ASSERT_TRUE(controller->culling().state().compareSelection) << "the normaliser keeps the compare view";
    EXPECT_EQ(controller->culling().state().compareLeftID, b.rankedItems[0].id);
    EXPECT_EQ(scanner.selectedID(), b.rankedItems[0].id);
    // The opened-burst row of the lifecycle forces a sync.
    const auto& context = controller->secondary().context();
    EXPECT_EQ(context.inspectedBurstID(), b.id);
    EXPECT_EQ(context.selectedItemID(), b.rankedItems[0].id);
    EXPECT_EQ(ids(context.compareItemSnapshots()), ids({b.rankedItems[0], b.rankedItems[1], b.rankedItems[2]}));
    controller->disappear();
}

TEST_F(ReviewBridgesTest, MarkForCompareKeepsAPhotoInOneSlot) {
    auto controller = makeController();
    // Two plain ids are enough; markForCompare needs no loaded burst.
    const ImportPhotoID a = "/src/a.jpg", b = "/src/b.jpg";
    struct Step {
        ImportPhotoID id;
        GalleryCompareSlot slot;
        std::optional<ImportPhotoID> left, right;
    } steps[] = {{a, GalleryCompareSlot::left, a, std::nullopt},
                 {b, GalleryCompareSlot::right, a, b},
                 {a, GalleryCompareSlot::right, std::nullopt, a},
                 {a, GalleryCompareSlot::left, a, std::nullopt}};
    // Each step marks one photo and checks both slots: marking a right while it is on the left
    // moves it and drops b, and marking it left again empties the right slot.
    for (const auto& s : steps) {
        controller->culling().compare().markForCompare(s.id, s.slot);
        EXPECT_EQ(controller->culling().state().compareLeftID, s.left);
        EXPECT_EQ(controller->culling().state().compareRightID, s.right);
    }
}

// ------------------------------------------------------------------ secondary review context

TEST_F(ReviewBridgesTest, ContextDefaultsAndNotificationRules) {
    // A new context shows the burst inspector, follows the selection, prefers a second display and
    // holds no photos, with revision zero.
    ImportSecondaryReviewContext context;
    EXPECT_EQ(context.mode(), ImportSecondaryReviewMode::burstInspector);
    EXPECT_TRUE(context.followsSelection());
    EXPECT_TRUE(context.prefersSecondDisplay());
    EXPECT_FALSE(context.isWindowOpen());
    EXPECT_FALSE(context.hasSecondDisplay());
    EXPECT_EQ(context.placementTitle(), "");
    EXPECT_EQ(context.sourceTitle(), "No source");
    EXPECT_FALSE(context.selectedItemID() || context.selectedItemSnapshot() || context.inspectedBurstID() ||
                 context.inspectedBurstSnapshot() || context.burstReviewSnapshot() ||
                 context.burstInspectorSelectedMomentID());
    EXPECT_TRUE(context.compareItemSnapshots().empty() && context.focusItemSnapshots().empty());
    EXPECT_EQ(context.burstInspectorFocusMode(), ImportSecondaryBurstFocusMode::normal);
    EXPECT_EQ(context.revision(), 0);

    Recorder recorded(context);
    // Setting the values it already has emits nothing.
    context.setSourceTitle("No source");
    context.setIsWindowOpen(false);
    EXPECT_EQ(recorded.total(), 0) << "equal values are stored silently";
    context.setSourceTitle("Burst 3 - 12 photos");
    // The review snapshot emits on every set, even the same empty value twice.
    context.setBurstReviewSnapshot(std::nullopt);
    context.setBurstReviewSnapshot(std::nullopt);
    context.raiseRevision();
    EXPECT_EQ(recorded[Field::sourceTitle], 1);
    EXPECT_EQ(recorded[Field::burstReviewSnapshot], 2) << "the snapshot always notifies";
    EXPECT_EQ(recorded[Field::revision], 1);

    // Raw names are matched with case, so "Eye" is not a mode.
    EXPECT_EQ(secondaryBurstFocusMode("eye"), ImportSecondaryBurstFocusMode::eye);
    EXPECT_FALSE(secondaryBurstFocusMode("Eye"));
    EXPECT_EQ(toRawValue(ImportSecondaryBurstFocusMode::sheet), "sheet");
    EXPECT_EQ(secondaryReviewModeTitle(ImportSecondaryReviewMode::focusSheet), "Focus");
}

TEST_F(ReviewBridgesTest, UnforcedSyncSetsOnlyTheFlagsAndAForcedSyncWithoutPhotosFillsTheEmptyContext) {
    auto controller = makeController();
    auto& context = controller->secondary().context();
    // Both flags are turned off so the sync has something to restore.
    context.setFollowsSelection(false);
    context.setPrefersSecondDisplay(false);
    Recorder recorded(context);
    // An unforced sync only turns both flags back on; the two signals are theirs, the revision
    // stays at zero and no preview is asked for.
    controller->secondary().syncSecondaryReviewContext(false);
    EXPECT_TRUE(context.followsSelection() && context.prefersSecondDisplay());
    EXPECT_EQ(recorded.total(), 2);
    EXPECT_EQ(context.revision(), 0);
    EXPECT_TRUE(scanner.previewRequests.empty());

    // A forced sync raises the revision even with no photos and leaves the context in its empty
    // state.
    controller->secondary().syncSecondaryReviewContext(true);
    EXPECT_EQ(context.revision(), 1);
    EXPECT_EQ(context.sourceTitle(), "No source");
    EXPECT_FALSE(context.selectedItemID());
    EXPECT_FALSE(context.inspectedBurstID());
    EXPECT_TRUE(context.focusItemSnapshots().empty());
    EXPECT_TRUE(scanner.previewRequests.empty());
}

TEST_F(ReviewBridgesTest, ForcedSyncWindowsTheFocusPhotosAroundTheSelection) {
    // One burst of 100 analysed photos, so the 36-photo focus window has to slide and clamp.
    const auto hundred = burst("hundred", 100, 0);
    ImportAIAnalysesByID analyses;
    analyse(analyses, hundred, 95, 0.5);
    load({hundred}, analyses);
    auto controller = makeController();
    open(*controller, controller->model().allBurstSummaries().front());
    const auto opened = controller->model().openedBurst();
    ASSERT_TRUE(opened);
    struct Case {
        std::size_t selected, first, last;
    } cases[] = {{90, 64, 99}, {5, 0, 35}, {50, 32, 67}};
    // The window keeps 18 photos before the selection where it can: 50 gives 32 to 67, 5 is
    // clamped to 0 to 35, and 90 to 64 to 99, the last 36.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected);
        // Selecting in the scanner is enough; the forced sync reads the selection from there.
        scanner.setSelectedID(opened->items[c.selected].id);
        controller->secondary().syncSecondaryReviewContext(true);
        const auto& focus = controller->secondary().context().focusItemSnapshots();
        ASSERT_EQ(focus.size(), 36u);
        EXPECT_EQ(focus.front().id, opened->items[c.first].id);
        EXPECT_EQ(focus.back().id, opened->items[c.last].id);
        EXPECT_EQ(controller->secondary().context().selectedItemID(), opened->items[c.selected].id);
        // The source title is the burst's title with its photo count.
        EXPECT_EQ(controller->secondary().context().sourceTitle(), opened->title() + " - 100 photos");
    }
}

TEST_F(ReviewBridgesTest, ForcedSyncClearsTheMomentOnABurstChangeCapsCompareAndNormalisesTheMode) {
    loadStandard();
    auto controller = makeController();
    const auto& model = controller->model();
    auto& context = controller->secondary().context();
    const auto first = named(model, "five");
    const auto second = named(model, "two");
    open(*controller, first);
    // A moment id is set by hand to see when a sync clears it.
    context.setBurstInspectorSelectedMomentID("moment-1");
    controller->secondary().syncSecondaryReviewContext(true);
    EXPECT_FALSE(context.burstInspectorSelectedMomentID()) << "none to five";
    ASSERT_TRUE(context.burstReviewSnapshot());
    EXPECT_EQ(context.burstReviewSnapshot()->burstID, first.id);
    context.setBurstInspectorSelectedMomentID("moment-1");
    controller->secondary().syncSecondaryReviewContext(true);
    EXPECT_EQ(context.burstInspectorSelectedMomentID(), "moment-1") << "same burst";
    open(*controller, second);
    controller->secondary().syncSecondaryReviewContext(true);
    EXPECT_FALSE(context.burstInspectorSelectedMomentID()) << "five to two";

    // Five's five photos are put into the compare selection directly; the context keeps the first
    // three.
    WorkspaceStateTestAccess::set<CullingField::compareSelection>(controller->culling(), ImportCompareSelection{five});
    controller->secondary().syncSecondaryReviewContext(true);
    EXPECT_EQ(ids(context.compareItemSnapshots()), ids({five[0], five[1], five[2]}));

    struct Case {
        ImportSecondaryReviewMode before, after;
    } modes[] = {{ImportSecondaryReviewMode::loupe, ImportSecondaryReviewMode::burstInspector},
                 {ImportSecondaryReviewMode::compare, ImportSecondaryReviewMode::burstInspector},
                 {ImportSecondaryReviewMode::focusSheet, ImportSecondaryReviewMode::focusSheet},
                 {ImportSecondaryReviewMode::burstInspector, ImportSecondaryReviewMode::burstInspector}};
    // A forced sync turns loupe and compare into the burst inspector; focus sheet and burst
    // inspector stay.
    for (const auto& c : modes) {
        context.setMode(c.before);
        controller->secondary().syncSecondaryReviewContext(true);
        EXPECT_EQ(context.mode(), c.after);
    }
}

TEST_F(ReviewBridgesTest, TheModeSettingReachesTheContextThroughTheLifecycle) {
    auto controller = makeController();
    controller->appear();
    drainMainQueue();
    auto& context = controller->secondary().context();
    struct Case {
        ImportSecondaryReviewMode setting, context;
    } cases[] = {{ImportSecondaryReviewMode::focusSheet, ImportSecondaryReviewMode::focusSheet},
                 {ImportSecondaryReviewMode::compare, ImportSecondaryReviewMode::burstInspector},
                 {ImportSecondaryReviewMode::focusSheet, ImportSecondaryReviewMode::focusSheet},
                 {ImportSecondaryReviewMode::loupe, ImportSecondaryReviewMode::burstInspector}};
    for (const auto& c : cases) {
        // Each settings change is drained so the lifecycle can pass the mode on; compare and loupe
        // arrive as the burst inspector, as in a forced sync.
        store.update([&](SelvaneSettings& s) { s.importSecondaryReviewMode = c.setting; });
        drainMainQueue();
        EXPECT_EQ(context.mode(), c.context);
    }
    controller->disappear();
}

// A window controller that counts closes; preserveRestoreStateOnClose is read afterwards to see
// how it was closed.
struct FakeReviewWindow final : ImportSecondaryReviewWindowController {
    int closes = 0;
    void performClose() override { ++closes; }
};

TEST_F(ReviewBridgesTest, RestoreAndCloseSaveTheSettingEveryTimeAndDisappearingKeepsIt) {
    auto controller = makeController();
    auto& context = controller->secondary().context();
    int saves = 0;
    // Every settingsChanged counts as one save.
    QObject::connect(&store, &SelvaneSettingsStore::settingsChanged, [&] { ++saves; });
    Recorder recorded(context);

    ASSERT_FALSE(store.settings().importSecondaryReviewRestoreOnLaunch);
    // Restoring with the launch flag off still restores and closes, each with a save of its own.
    controller->secondary().restoreSecondaryReviewWindowIfNeeded();
    EXPECT_TRUE(controller->secondary().state().didRestoreSecondaryReviewWindow);
    EXPECT_EQ(saves, 2) << "restore and close each save, although the flag was already off";
    EXPECT_EQ(recorded[Field::isWindowOpen], 0) << "already closed: no notification";

    FakeReviewWindow window;
    store.update([](SelvaneSettings& s) { s.importSecondaryReviewRestoreOnLaunch = true; });
    // The fake window is held as the secondary window controller and the context is marked open,
    // as after a real open.
    WorkspaceStateTestAccess::set<SecondaryField::secondaryReviewWindowController>(controller->secondary(), &window);
    context.setIsWindowOpen(true);
    saves = 0;
    // An explicit close saves once, turns the launch flag off, closes the window without keeping
    // its restore state, lets go of the controller and marks the context closed.
    controller->secondary().closeSecondaryReview();
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(store.settings().importSecondaryReviewRestoreOnLaunch);
    EXPECT_EQ(window.closes, 1);
    EXPECT_FALSE(window.preserveRestoreStateOnClose);
    EXPECT_EQ(controller->secondary().state().secondaryReviewWindowController, nullptr);
    EXPECT_FALSE(context.isWindowOpen());

    // Leaving the screen closes a held window keeping its restore state.
    controller->appear();
    drainMainQueue();
    FakeReviewWindow held;
    WorkspaceStateTestAccess::set<SecondaryField::secondaryReviewWindowController>(controller->secondary(), &held);
    store.update([](SelvaneSettings& s) { s.importSecondaryReviewRestoreOnLaunch = true; });
    saves = 0;
    // Disappearing closes the held window with its restore state kept and saves nothing, so the
    // launch flag stays on.
    controller->disappear();
    EXPECT_EQ(held.closes, 1);
    EXPECT_TRUE(held.preserveRestoreStateOnClose);
    EXPECT_EQ(controller->secondary().state().secondaryReviewWindowController, nullptr);
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(store.settings().importSecondaryReviewRestoreOnLaunch);
}

TEST_F(ReviewBridgesTest, PreviewsAreRequestedOncePerPhotoSelectedFirst) {
    loadStandard();
    auto controller = makeController();
    const auto b = named(controller->model(), "five");
    open(*controller, b);
    // The third ranked photo is selected and also placed in the compare selection, so it could be
    // asked for twice.
    const auto chosen = b.rankedItems[2].id;
    scanner.setSelectedID(chosen);
    WorkspaceStateTestAccess::set<CullingField::compareSelection>(controller->culling(), ImportCompareSelection{{b.rankedItems[2], b.rankedItems[0]}});
    scanner.previewRequests.clear();
    controller->secondary().syncSecondaryReviewContext(true);
    // The forced sync asks for the selected photo first.
    ASSERT_FALSE(scanner.previewRequests.empty());
    EXPECT_EQ(scanner.previewRequests.front().first, chosen);
    std::set<std::filesystem::path> requested;
    for (const auto& [id, priority] : scanner.previewRequests) {
        // Every request is for a new id at userInitiated priority, and together they cover each
        // photo of the burst once.
        EXPECT_TRUE(requested.insert(id).second) << "twice: " << id;
        EXPECT_EQ(priority, ImportTaskPriority::userInitiated);
    }
    const auto all = ids(b.items.toVector());
    EXPECT_EQ(requested, std::set<std::filesystem::path>(all.begin(), all.end()));
}

// ------------------------------------------------------------------ viewer moments

class ViewerMomentsTest : public ReviewBridgesTest {
protected:
    std::unique_ptr<WorkspaceController> controller;
    ImportBurstSummary opened;
    ImportBurstStack moment;  // five-0, five-1, five-2 with five-1 first

    // Opens five and stores two moments for it: moment-a with five-0 to five-2, five-1 its
    // representative and high confidence, and moment-b with five-3 alone; five-4 is in no moment.
    void SetUp() override {
        loadStandard();
        controller = makeController();
        opened = named(controller->model(), "five");
        open(*controller, opened);
        moment.id = "moment-a";
        moment.items = {five[0], five[1], five[2]};
        moment.representativeItem = five[1];
        moment.confidence = ImportBurstStackConfidence::high;
        ImportBurstStack rest;
        rest.id = "moment-b";
        rest.index = 1;
        rest.items = {five[3]};
        rest.representativeItem = five[3];
        // The stack key is set to the opened burst's current key, so the stored stacks match the
        // burst as opened now.
        WorkspaceStateTestAccess::set<BurstsField::openedBurstStackKey>(controller->bursts(), controller->model().openedBurstValues().currentOpenedBurstStackKey());
        WorkspaceStateTestAccess::set<BurstsField::openedBurstStacks>(controller->bursts(), ImportBurstStackList{moment, rest});
    }
};

TEST_F(ViewerMomentsTest, StartingMomentOfAPhoto) {
    const auto& model = controller->model();
    // five-2 belongs to moment-a, so its starting moment is that whole moment.
    const auto start = ViewerMoments::viewerDefaultStackContext(controller->model(), five[2]);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->id, "moment-a");
    EXPECT_EQ(start->items.size(), 3u);

    // five-4 sits in no moment: a one-photo moment by its index and key.
    const auto alone = ViewerMoments::viewerDefaultStackContext(controller->model(), five[4]);
    ASSERT_TRUE(alone);
    // The id is "stack-", the photo's index in the burst, a hyphen and its cache revision key;
    // confidence is low and the best score is the photo's technical score.
    EXPECT_EQ(alone->id, "stack-4-" + five[4].cacheRevisionKey);
    EXPECT_EQ(alone->confidence, ImportBurstStackConfidence::low);
    EXPECT_EQ(alone->bestScore, scanner.aiAnalyses().at(five[4].id)->scores.technicalScore);
    EXPECT_EQ(ids(alone->items), ids({five[4]}));

    EXPECT_FALSE(ViewerMoments::viewerDefaultStackContext(controller->model(), two[0])) << "another burst";

    // One-photo moments: pick score before technical score; nothing without analysis.
    auto picked = std::make_shared<ImportAIAnalysis>(*scanner.aiAnalyses().at(five[4].id));
    // A copy of five-4's analysis gets a pick score and a rank; the scanner's other analyses stay
    // as they were.
    picked->burstPickScore = 0.7;
    picked->technicalRankInBurst = 2;
    auto analyses = scanner.aiAnalyses();
    analyses[five[4].id] = picked;
    scanner.setAIAnalyses(analyses);
    const auto withPick = ViewerMoments::singlePhotoViewerStack(model, five[4], 4);
    // The pick score, 0.7, is taken over the technical score, and the rank is the technical rank
    // in the burst.
    EXPECT_EQ(withPick.bestScore, 0.7);
    EXPECT_EQ(withPick.bestRank, 2);
    // partly-3 has no analysis, so neither a score nor a rank is set.
    const auto unanalysed = ViewerMoments::singlePhotoViewerStack(model, partly[3], 3);
    EXPECT_FALSE(unanalysed.bestScore);
    EXPECT_FALSE(unanalysed.bestRank);

    // Another burst's moments are grouped on the spot.
    const auto other = named(model, "two");
    // A burst that is not opened has no stored moments; its moments are grouped from its items and
    // the analyses, equal to what the stacker gives.
    EXPECT_EQ(ViewerMoments::viewerMomentStacks(controller->model(), other), ImportBurstStacker::stacksOfShared(other.items, scanner.aiAnalyses()));
}

TEST_F(ViewerMomentsTest, AMoveShowsTheFreshRepresentativeAndMovesTheWorkspace) {
    // A visual state is attached so the test can see the selection drawn at once, before any
    // flush.
    ImportImmediateSelectionVisualState visual;
    controller->position().setImmediateSelectionVisualState(&visual);
    // The rating changes in the scanner after the moment was built, so a result rating of 4 shows
    // the item was read fresh.
    scanner.setRating(4, five[1].id);
    const auto revision = controller->position().state().photoScrollRequestRevision;
    const auto contextRevision = controller->secondary().context().revision();
    const ImportViewerBurstCrossing crossing{.direction = 1, .burstTitle = "Burst 2", .photoCount = 5};

    // The crossing is passed through unchanged; the move selects the representative five-1.
    const auto result = ViewerMoments::setViewerMomentNavigationTarget(controller->bursts(), moment, crossing);
    EXPECT_EQ(result.item.id, five[1].id);
    EXPECT_EQ(result.item.rating, 4) << "the scanner's current copy";
    EXPECT_EQ(result.items.size(), 3u);
    EXPECT_EQ(result.items[1].rating, 4);
    ASSERT_TRUE(result.stackContext);
    EXPECT_EQ(result.stackContext->id, "moment-a");
    EXPECT_EQ(result.burstCrossing, crossing);
    // The left-out ids are the opened burst's current set.
    EXPECT_EQ(result.stackLeftOutIDs, controller->model().openedBurstValues().openedBurstLeftOutIDSet());

    EXPECT_EQ(scanner.selectedID(), five[1].id);
    EXPECT_EQ(controller->position().state().selectedPhotoIDs, ImportPhotoIDSet{five[1].id});
    EXPECT_EQ(controller->position().state().photoSelectionAnchorID, five[1].id);
    // The photo shows as selected in the visual state straight away.
    EXPECT_TRUE(visual.contains(importPhotoIdentifier(five[1].id), ImportImmediateSelectionScope::photo));
    EXPECT_EQ(controller->bursts().state().activeOpenedBurstStackID, "moment-a");
    EXPECT_EQ(controller->culling().state().viewerItem, result.item);
    EXPECT_EQ(controller->culling().state().viewerItemsSnapshot, result.items);
    EXPECT_EQ(controller->culling().state().viewerStackContext, result.stackContext);
    EXPECT_EQ(controller->position().state().photoScrollRequestRevision, revision + 1) << "a navigation scroll";
    // The grid's pending scroll request names five-1.
    const auto scroll = controller->position().gridPhotoScrollRequest().take();
    ASSERT_TRUE(scroll) << "the grid finds the request";
    EXPECT_EQ(scroll->id, five[1].id);
    EXPECT_EQ(controller->secondary().context().revision(), contextRevision + 1) << "a forced sync";
}

TEST_F(ViewerMomentsTest, NavigationDisplayOrder) {
    const auto& model = controller->model();
    // The default rules keep only hidden moment members: the compacted
    // shortlist is empty, so the filmstrip order, nothing appended.
    ASSERT_TRUE(model.openedBurstValues().compactedOpenedBurstDisplayItems(model.openedBurstValues().openedBurstShortlistItems()).empty());
    // With left-out photos shown and an empty shortlist, navigation steps through the filmstrip
    // order.
    WorkspaceStateTestAccess::set<BurstsField::showOpenedBurstLeftOut>(controller->bursts(), true);
    EXPECT_EQ(ids(ViewerMoments::openedBurstViewerNavigationDisplayItems(controller->model())), ids(model.openedBurstValues().openedBurstFilmstripDisplayItems()));

    // Manual rules keep every photo scored 80 or more: five-0...2 (one moment, shown as five-1).
    ImportAutoKeepRules manual;
    // Manual mode for this burst only, stored in the settings by burst id.
    manual.mode = ImportAutoKeepMode::manual;
    store.update([&](SelvaneSettings& s) { s.importBurstPreviewRulesByBurstID[opened.id] = manual; });
    const auto shortlist = model.openedBurstValues().compactedOpenedBurstDisplayItems(model.openedBurstValues().openedBurstShortlistItems());
    const auto leftOut = model.openedBurstValues().compactedOpenedBurstDisplayItems(model.openedBurstValues().openedBurstLeftOutItems());
    // The three photos of moment-a compact to its representative five-1; two photos are left out.
    EXPECT_EQ(ids(shortlist), ids({five[1]}));
    EXPECT_EQ(ids(leftOut).size(), 2u);
    auto both = shortlist;
    both.insert(both.end(), leftOut.begin(), leftOut.end());
    // Shown left-out photos follow the shortlist; hidden, the shortlist stands alone.
    WorkspaceStateTestAccess::set<BurstsField::showOpenedBurstLeftOut>(controller->bursts(), true);
    EXPECT_EQ(ids(ViewerMoments::openedBurstViewerNavigationDisplayItems(controller->model())), ids(both));
    WorkspaceStateTestAccess::set<BurstsField::showOpenedBurstLeftOut>(controller->bursts(), false);
    EXPECT_EQ(ids(ViewerMoments::openedBurstViewerNavigationDisplayItems(controller->model())), ids(shortlist));
    // The moment's hidden members are not stepped through.
    for (const auto& item : ViewerMoments::openedBurstViewerNavigationDisplayItems(controller->model()))
        EXPECT_TRUE(item.id != five[0].id && item.id != five[2].id);

    // Score tools off: the score-locked photos.
    open(*controller, named(model, "partly"));
    // For partly the navigation order is the score-locked display items.
    EXPECT_EQ(ids(ViewerMoments::openedBurstViewerNavigationDisplayItems(controller->model())),
              ids(model.openedBurstValues().openedBurstScoreLockedDisplayItems()));
    // With no opened burst there is nothing to step through.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), std::nullopt);
    EXPECT_TRUE(ViewerMoments::openedBurstViewerNavigationDisplayItems(controller->model()).empty());
}

TEST_F(ViewerMomentsTest, ViewerTransitionWritesTheMutationLineAndTheMainTurnLine) {
    std::vector<std::string> lines;
    // The sink collects each diagnostics line.
    Perf::setSink([&](std::string_view line) { lines.emplace_back(line); });
    ViewerMoments::logViewerTransition({.filename = "five-1.jpg", .items = 3, .stackItems = 3});
    // The mutation line is written at once, during the call.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("viewer_transition action=open phase=mutation filename=five-1.jpg items=3 "
                                     "stack_items=3 duration_ms="))
        << lines[0];
    // The main_turn line comes only once the main queue has run, with the same filename and
    // counts.
    drainMainQueue();
    // The sink is cleared before the checks so no later line reaches the vector.
    Perf::setSink({});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("phase=main_turn filename=five-1.jpg items=3 stack_items=3"), std::string::npos)
        << lines[1];
}

}  // namespace
}  // namespace review_bridges_test
}  // namespace kelvora::testing
