// The viewer's Moment and burst steps through the workspace: the session
// built from the workspace's viewer inputs (as the import view builds it),
// handed fresh inputs after each move, over four analysed bursts of 3, 3, 12
// and 12 photos half a second apart (the 12-photo bursts group into two
// Moments each).

#include <gtest/gtest.h>

#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "engine/imaging/image_memory_cache.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/bursts/viewer_moments.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/culling/viewer_actions.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"
#include "workspace/workspace_burst_fixture.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace viewer_navigation_test {
namespace {

using namespace std::chrono_literals;
using Path = std::filesystem::path;

// Sets up four bursts built before SetUp runs, a controller over them, and one viewer session.
// That session's scheduler, pool and memory cache are all manual and its decoders return nothing,
// so no image ever loads and only navigation and workspace state change as the tests press keys
// and move time.
class ViewerNavigation : public WorkspaceBurstFixture {
protected:
    // Member initializers run before SetUp, so the analyses and the load in SetUp see all four
    // bursts.
    std::vector<ImportMediaItem> b1 = burst("one", 3, 0);
    std::vector<ImportMediaItem> b2 = burst("two", 3, 1);
    std::vector<ImportMediaItem> b3 = burst("three", 12, 2);
    std::vector<ImportMediaItem> b4 = burst("four", 12, 3);
    // Stays null until SetUp, which creates it only after `load` has installed the bursts.
    std::unique_ptr<WorkspaceController> c;

    // Drives every delay the viewer schedules, including the toast's hide timer, and moves only
    // when `advance` steps it.
    ManualScheduler viewerTime;
    ManualExecutor pool;
    // A cache of 1 << 30 bytes (1 GiB) whose thumbnail and whole-file decoders both answer empty.
    ImageMemoryCache cache{ImageMemoryCache::Dependencies{
        .physicalMemoryBytes = 1LL << 30,
        .thumbnailDecoder = [](const Path&, int) { return std::optional<Image>{}; },
        .wholeFileDecoder = [](const Path&) { return std::optional<Image>{}; }}};
    ImportViewerSidebarContext context{ImportViewerSidebarContext::Options{
        .exifLane = &pool, .readExif = [](const std::string&) { return std::optional<PhotoExifSummary>{}; },
        .scheduler = &viewerTime}};
    // Stays null until `openViewerOn`, so tests that never open the viewer leave TearDown nothing
    // to do.
    std::unique_ptr<ViewerSession> session;

    // Scores the bursts 90, 80, 70 and 60 and passes 0.5 only for the two 12-photo bursts, then
    // loads them before the controller is made from that state.
    void SetUp() override {
        ImportAIAnalysesByID analyses;
        analyse(analyses, b1, 90);
        analyse(analyses, b2, 80);
        analyse(analyses, b3, 70, 0.5);
        analyse(analyses, b4, 60, 0.5);
        load({b1, b2, b3, b4}, analyses);
        c = makeController();
        c->model().setMemoizationEnabled(true);
    }
    // Calls `disappear` before the session is destroyed, and only when a test opened one.
    void TearDown() override {
        if (session) session->disappear();
        session.reset();
    }

    // Routes all loaders, preparation and EXIF work to `viewerTime` and `pool`, with preview
    // preparation, preheating and prefetching left as no-ops.
    ViewerImagePipeline::Environment environment() {
        ViewerImagePipeline::Environment env;
        env.loaders = {.cache = &cache, .scheduler = &viewerTime, .decodePool = &pool};
        env.scheduler = &viewerTime;
        env.preparationPool = &pool;
        env.memoryCache = &cache;
        env.prepareFullPreview = [](const ImportMediaItem&) { return std::optional<Path>{}; };
        env.preheatImages = [](const std::vector<Path>&, int) {};
        env.prefetchFullPreviews = [](const std::vector<ImportMediaItem>&, int) {};
        env.exifPool = &pool;
        env.readExif = [](const Path&) { return std::optional<PhotoExifSummary>{}; };
        return env;
    }
    ImportBurstSummary burstOf(const ImportMediaItem& item) { return burstHolding(c->model(), item.id); }
    std::vector<ImportBurstStack> moments(const ImportMediaItem& item) {
        return ViewerMoments::viewerMomentStacks(c->model(), burstOf(item));
    }
    // Opens `item`'s burst and the viewer on `item`, as the workspace does.
    void openViewerOn(const ImportMediaItem& item) {
        // Opening the burst first sets its Moments and the active one; `openViewer` then sets the
        // culling viewer item that `inputs()` dereferences, so the session must be built after
        // both.
        c->bursts().opening().openBurst(burstOf(item).id, false, false);
        ViewerActions::openViewer(c->culling(), item, std::nullopt, std::nullopt, {});
        session = std::make_unique<ViewerSession>(scanner, context, inputs(), environment());
        session->appear();
    }
    // Requires the culling state to hold a viewer item, because the optional is dereferenced
    // without a check.
    ViewerInputs inputs() { return ViewerActions::viewerInputs(c->culling(), *c->culling().state().viewerItem); }
    // The import view hands the session the workspace's new inputs after a flush.
    void rebuild() { session->setInputs(inputs()); }
    // Returns whether the session consumed the key, and then hands it the workspace's new inputs
    // so later checks see the moved photo.
    bool press(DoviKey key, ModifierFlags modifiers = {}) {
        const bool consumed = session->handleViewerKey(key, modifiers);
        rebuild();
        return consumed;
    }
    // Steps one millisecond at a time and drains the main queue, the pool and due timers until all
    // three report no work, so `advance(1000ms)` runs 1000 such rounds.
    void advance(std::chrono::milliseconds d) {
        for (auto t = 0ms; t < d; t += 1ms) {
            viewerTime.advance(1ms);
            while (mainQueue.runAll() + pool.runAll() + viewerTime.runDue() > 0) {
            }
        }
    }
    std::string shown() { return session->currentItem().id.stem().string(); }
};

// Sets only the command flag; the tests pass it with the arrow keys to cross bursts.
constexpr ModifierFlags ctrl{.command = true};

// Burst three has exactly two Moments, so the viewer starts on the first Moment's representative,
// where plain arrows stay inside the burst and Ctrl arrows leave it.
TEST_F(ViewerNavigation, MomentStepsStopAtTheLastMomentAndCtrlCrossesBursts) {
    const auto three = moments(b3[0]);
    ASSERT_EQ(three.size(), 2u);
    openViewerOn(three.front().representativeItem);
    ASSERT_TRUE(session->inputs().usesMomentNavigation);

    // Right: the second Moment; Right again: none, nothing changes.
    EXPECT_TRUE(press(DoviKey::right()));
    EXPECT_EQ(session->currentItem().id, three.back().representativeItem.id);
    EXPECT_EQ(c->bursts().state().activeOpenedBurstStackID, three.back().id);
    // The viewer's list narrows to the second Moment's photos rather than the whole burst.
    EXPECT_EQ(session->inputs().items.size(), three.back().items.size());
    // The expected index is where the representative sits inside that Moment's own items.
    EXPECT_EQ(session->currentIndex(), static_cast<std::size_t>(
                                           std::ranges::find(three.back().items, three.back().representativeItem.id,
                                                             &ImportMediaItem::id) -
                                           three.back().items.begin()));
    const auto before = session->currentItem().id;
    // At the last Moment the key still counts as consumed, but the photo stays and no toast
    // appears.
    EXPECT_TRUE(press(DoviKey::right()));
    EXPECT_EQ(session->currentItem().id, before);
    EXPECT_FALSE(session->navigationToast());

    // Ctrl+Right: the next burst opened on its first Moment, with the toast.
    EXPECT_TRUE(press(DoviKey::right(), ctrl));
    const auto four = burstOf(b4[0]);
    EXPECT_EQ(c->position().state().openedBurstID, four.id);
    const auto fourMoments = moments(b4[0]);
    ASSERT_FALSE(fourMoments.empty());
    EXPECT_EQ(session->currentItem().id, fourMoments.front().representativeItem.id);
    EXPECT_EQ(c->bursts().state().openedBurstStacks.size(), 2u) << "installed without waiting";
    EXPECT_FALSE(c->bursts().state().isComputingOpenedBurstStacks);
    ASSERT_TRUE(session->navigationToast());
    EXPECT_EQ(session->navigationToast()->title, "Next burst");
    // The detail joins the burst title, the Moment number and the photo count with middle dots.
    EXPECT_EQ(session->navigationToast()->detail, "Burst 4 · Moment 1 · 12 photos");
    EXPECT_EQ(session->navigationToast()->systemImage, "arrow.right.circle.fill");

    // Ctrl+Left: back to the previous burst on its last Moment.
    EXPECT_TRUE(press(DoviKey::left(), ctrl));
    EXPECT_EQ(c->position().state().openedBurstID, burstOf(b3[0]).id);
    EXPECT_EQ(session->currentItem().id, three.back().representativeItem.id);
    ASSERT_TRUE(session->navigationToast());
    EXPECT_EQ(session->navigationToast()->title, "Previous burst");
    // The Moment number is the zero-based Moment index plus one, so index 1 reads "Moment 2".
    EXPECT_EQ(session->navigationToast()->detail,
              "Burst 3 · Moment " + std::to_string(three.back().index + 1) + " · 12 photos");
    EXPECT_EQ(session->navigationToast()->systemImage, "arrow.left.circle.fill");
    // The culling viewer item and the scanner's selection both follow the session's photo after
    // the crossing.
    EXPECT_EQ(c->culling().state().viewerItem->id, session->currentItem().id);
    EXPECT_EQ(scanner.selectedID(), session->currentItem().id);
}

TEST_F(ViewerNavigation, DirectionsCountBySignAndAPhotoInNoMomentFindsNone) {
    const auto three = moments(b3[0]);
    openViewerOn(three.back().representativeItem);
    // Starting from the second Moment of burst three, the step of -3 is expected to land on the
    // first Moment.
    const auto back = ViewerMoments::viewerMomentNavigationTarget(c->bursts(), three.back().items[0].id, -3);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->item.id, three.front().representativeItem.id) << "-3 steps one Moment";
    // A step of zero yields no target.
    EXPECT_FALSE(ViewerMoments::viewerMomentNavigationTarget(c->bursts(), three.front().items[0].id, 0));
    // Another burst's photo, no active Moment: none.
    WorkspaceStateTestAccess::set<BurstsField::activeOpenedBurstStackID>(c->bursts(), std::nullopt);
    EXPECT_FALSE(ViewerMoments::viewerMomentNavigationTarget(c->bursts(), b1[0].id, 1));
    // Before the first burst there is none and nothing changes.
    c->bursts().opening().openBurst(burstOf(b1[0]).id, false, false);
    const auto opened = c->position().state().openedBurstID;
    EXPECT_FALSE(ViewerMoments::viewerBoundaryMomentNavigationTarget(c->bursts(), -1));
    EXPECT_EQ(c->position().state().openedBurstID, opened);
}

TEST_F(ViewerNavigation, ABurstWithoutMomentsShowsItsRepresentativeWithTheTopLimitList) {
    openViewerOn(b3[0]);
    // Forces the top-20-percent limit so the representative target's list is trimmed from the
    // burst's ranking.
    WorkspaceStateTestAccess::set<BurstsField::burstTopLimit>(c->bursts(), ImportBurstTopLimit::top20Percent);
    const auto four = burstOf(b4[0]);
    // The crossing carries no Moment title, as a burst without Moments would.
    const ImportViewerBurstCrossing crossing{.direction = 1, .burstTitle = four.title(), .momentTitle = std::nullopt, .photoCount = 12};
    const auto result = ViewerMoments::viewerBurstRepresentativeTarget(c->bursts(), four, crossing);
    EXPECT_EQ(result.item.id, four.representativeItem->id);
    ASSERT_EQ(result.items.size(), 3u) << "top 20 % of 12";
    // The trimmed list keeps the ranking's order, from its first item through its third.
    EXPECT_EQ(result.items[0].id, four.rankedItems[0].id);
    EXPECT_EQ(result.items[2].id, four.rankedItems[2].id);
    EXPECT_FALSE(result.stackContext);
    EXPECT_FALSE(result.burstCrossing->momentTitle);
    // Before the session adopts anything, the target call itself has set the culling snapshot to
    // the three photos, cleared the active Moment and selected the representative in the scanner.
    EXPECT_EQ(c->culling().state().viewerItemsSnapshot.size(), 3u);
    EXPECT_FALSE(c->bursts().state().activeOpenedBurstStackID);
    EXPECT_EQ(scanner.selectedID(), four.representativeItem->id);

    // The viewer adopts it; the toast has no Moment part.
    session->applyMomentNavigation(result);
    rebuild();
    EXPECT_EQ(session->currentItem().id, four.representativeItem->id);
    ASSERT_TRUE(session->navigationToast());
    // With no Moment title, the detail drops the Moment segment entirely.
    EXPECT_EQ(session->navigationToast()->detail, "Burst 4 · 12 photos");
}

// Two crossings land at 0 ms and 1000 ms. The toast is still shown at 2690 ms and gone at 2710 ms,
// which puts the hide 1.7 s after the second crossing.
TEST_F(ViewerNavigation, TheToastStaysUntilOnePointSevenSecondsAfterTheLatestCrossing) {
    openViewerOn(b3[0]);
    session->showBurstCrossingToast({.direction = 1, .burstTitle = "Burst 4", .momentTitle = "Moment 1", .photoCount = 1});
    // A count of 1 takes the singular "photo".
    EXPECT_EQ(session->navigationToast()->detail, "Burst 4 · Moment 1 · 1 photo");
    advance(1000ms);
    session->showBurstCrossingToast({.direction = -1, .burstTitle = "Burst 3", .momentTitle = std::nullopt, .photoCount = 0});
    // A count of 0 takes the plural "photos".
    EXPECT_EQ(session->navigationToast()->detail, "Burst 3 · 0 photos");
    advance(1000ms);
    // At 2000 ms the first crossing's 1.7 s has passed, yet the newer toast must remain.
    EXPECT_TRUE(session->navigationToast()) << "the first timer does not hide the newer toast";
    advance(690ms);
    EXPECT_TRUE(session->navigationToast());
    advance(20ms);
    EXPECT_FALSE(session->navigationToast());
}

}  // namespace
}  // namespace viewer_navigation_test
}  // namespace kelvora::testing
