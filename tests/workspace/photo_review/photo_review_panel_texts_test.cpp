// The intelligence panel's texts and switches, the completion screen's
// statistics, and the surface model's panel, actions and completion counts
// on a real workspace.
#include <gtest/gtest.h>

#include "engine/analysis/import_burst_summary.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/guidance/guidance_slice.h"
#include "workspace/photo_review/photo_review_panel_texts.h"
#include "workspace/photo_review/photo_review_surface_model.h"
#include "workspace/sessions/source_controls.h"
#include "workspace/shortcut_key_title.h"
#include "workspace/culling_action_recorder.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_screens.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace photo_review_panel_texts_test {
namespace {

namespace T = photo_review_panel_texts;
using Kind = ImportReviewColor::Kind;

// An item with only a rating and the pick and reject flags set, and its id and url on one fixed
// path.
ImportMediaItem marked(std::int64_t rating, bool picked, bool rejected) {
    ImportMediaItem item;
    item.id = item.url = "/shoot/a.jpg";
    item.rating = rating;
    item.isPicked = picked;
    item.isRejected = rejected;
    return item;
}

TEST(PhotoReviewPanelTexts, KeepToggleFollowsTheKeeperRule) {
    struct Case {
        const char* name;
        ImportMediaItem item;
        const char* title;
        const char* symbol;
        Kind tint;
    };
    // A photo that is picked and also rejected is not a keeper, while a rating of 1 or a pick
    // alone is. A non-keeper gets the green "Keep" and a keeper gets the secondary "Clear Keep".
    for (const auto& c : {Case{"picked and rejected", marked(0, true, true), "Keep", "checkmark.seal", Kind::standardGreen},
                          Case{"unmarked", marked(0, false, false), "Keep", "checkmark.seal", Kind::standardGreen},
                          Case{"rated 1, not picked", marked(1, false, false), "Clear Keep", "minus.circle", Kind::secondary},
                          Case{"picked", marked(0, true, false), "Clear Keep", "minus.circle", Kind::secondary}}) {
        SCOPED_TRACE(c.name);
        const auto look = T::keepToggleLook(c.item);
        EXPECT_EQ(look.title, c.title);
        EXPECT_EQ(look.symbol, c.symbol);
        EXPECT_EQ(look.tint.kind, c.tint);
        EXPECT_EQ(look.help, c.item.isKeeper() ? "Remove the Keep mark. Source files are not changed."
                                               : "Mark this photo as a keeper for Copy Keepers.");
    }
}

TEST(PhotoReviewPanelTexts, CompareTopNeedsScoreToolsAndTwoRankedAmongTheTopThree) {
    // Items that carry only distinct ids.
    const auto photos = [](int n) {
        std::vector<ImportMediaItem> items(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) items[static_cast<std::size_t>(i)].id = "/p" + std::to_string(i);
        return items;
    };
    // Every burst holds five photos. The analysed count and the ranked list are set separately, so
    // each limit can be tested on its own.
    const auto burst = [&](std::int64_t analysed, int ranked) {
        ImportBurstSummary b;
        b.items = photos(5);
        b.analyzedCount = analysed;
        b.rankedItems = photos(ranked);
        return b;
    };
    struct Case {
        const char* name;
        bool opened, tools;
        ImportBurstSummary shown;
        bool enabled;
    };
    // With an opened burst and score tools on, three analysed photos with two or more ranked
    // enable the button. One ranked photo, or only two analysed, disables it.
    for (const auto& c : {Case{"3 analysed, 3 ranked", true, true, burst(3, 3), true},
                          Case{"3 analysed, 2 ranked", true, true, burst(3, 2), true},
                          Case{"3 analysed, one ranked", true, true, burst(3, 1), false},
                          Case{"exactly 2 analysed", true, true, burst(2, 2), false},
                          Case{"no opened burst", false, true, burst(5, 5), false},
                          Case{"score tools off", true, false, burst(5, 5), false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(T::compareTopEnabled(c.opened, c.tools, c.shown), c.enabled);
    }
}

TEST(PhotoReviewPanelTexts, ActionRowShowsTwoToFourControls) {
    ImportBurstSummary b;
    struct Case {
        bool opened, tools, quickstart;
        int controls;
    };
    // Two controls is the base. Missing the opened burst or the score tools adds the AI scoring
    // note, and the quickstart adds the practice reject, so tools plus quickstart gives 3 and
    // neither gives 4.
    for (const auto& c : {Case{true, true, false, 2}, Case{true, false, false, 3}, Case{false, true, false, 3},
                          Case{true, false, true, 4}, Case{true, true, true, 3}}) {
        // Prints the three flags, so a failing case can be told apart.
        SCOPED_TRACE(::testing::Message() << c.opened << c.tools << c.quickstart);
        const auto row = T::actionRow(marked(0, false, false), b, c.opened, c.tools, c.quickstart);
        EXPECT_EQ(row.controlCount(), c.controls);
        EXPECT_EQ(row.showsAIScoringNote, !c.opened || !c.tools);
        EXPECT_EQ(row.showsPracticeReject, c.quickstart);
    }
}

TEST(PhotoReviewPanelTexts, KeyTitlesAveragesAndStatistics) {
    // The compare key as the coach shows it: one allowed key normalised,
    // anything else as stored, upper-cased.
    for (const auto& [stored, title] : std::initializer_list<std::pair<const char*, const char*>>{
             {" C ", "C"}, {"cc", "CC"}, {"c", "C"}, {"x", "X"}, {"", ""}}) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(importShortcutKeyTitle(stored), title);
    }
    for (const auto& [photos, bursts, title] : std::initializer_list<std::tuple<int, int, const char*>>{
             {250, 12, "20.8"}, {7, 2, "3.5"}, {10, 3, "3.3"}, {10, 0, "0.0"}, {0, 0, "0.0"}, {1, 8, "0.1"}}) {
        SCOPED_TRACE(::testing::Message() << photos << "/" << bursts);
        EXPECT_EQ(T::primaryAveragePhotosPerBurstTitle(photos, bursts), title);
    }
    const auto stats = T::completionStats({.viewedPhotoCount = 12,
                                           .photoCount = 250,
                                           .keeperCount = 30,
                                           .reviewedBurstCount = 4,
                                           .listedBurstCount = 12,
                                           .aiReadyCount = 200});
    // The order is fixed: viewed, marked, bursts reviewed, average (250/12 gives "20.8") and AI
    // ready.
    const std::array<T::CompletionStat, 5> expected{{{"Photos viewed", "12", "250 scanned"},
                                                     {"Photos marked", "30", "keepers"},
                                                     {"Bursts reviewed", "4", "12 total"},
                                                     {"Avg photos/Burst", "20.8", "current source"},
                                                     {"AI ready", "200", "250 photos"}}};
    EXPECT_EQ(stats, expected);
    // Empty input still builds every entry: "0 total" and an average of "0.0".
    const auto none = T::completionStats({});
    EXPECT_EQ(none[2].detail, "0 total");
    EXPECT_EQ(none[3].value, "0.0");
    EXPECT_EQ(T::primaryPhotoExplanation(),
              "Automatic AI scoring enables QV score, Burst rank, head focus, eye focus, and per-Burst photo filters. "
              "The source remains read-only.");
}

class PhotoReviewPanelTextsWorkspace : public WorkspaceFixture {
protected:
    // Opens the first burst of the primary review, stops its background warm-up and drains, so the
    // surface reads a settled opened burst.
    void openFirstOf(std::vector<ImportMediaItem> items) {
        scanner.setItems(std::move(items));
        c = makeController();
        c->appear();
        drainMainQueue();
        c->bursts().opening().openBurst(c->model().primaryReviewBurstSummaries().at(0).id, false, false);
        c->bursts().opening().cancelOpenedBurstBackgroundWarmup();
        drainMainQueue();
    }
    PhotoReviewSurfaceModel& surface() { return c->screens().photoReviewSurface(); }
    std::unique_ptr<WorkspaceController> c;
};

TEST_F(PhotoReviewPanelTextsWorkspace, PanelActionsReachTheScannerTheQuickstartAndTheCoach) {
    openFirstOf(test::photos("b", 3, test::utc(2026, 3, 10, 8, 0), 0.5));
    const auto item = *surface().currentPhoto();
    auto panel = surface().intelligencePanel(item);
    ASSERT_TRUE(panel);
    // The file line is the file name, " - ", then the opened burst's title.
    EXPECT_EQ(panel->fileLine, item.url.filename().string() + " - " + c->model().openedBurst()->title());
    EXPECT_EQ(panel->actions.controlCount(), 3) << "not analysed: no score tools, the AI scoring note shows";
    EXPECT_FALSE(panel->actions.compareTopEnabled);
    EXPECT_FALSE(surface().topReviewCard(item));

    // The photo starts unmarked, so the toggle picks it and the panel flips to "Clear Keep".
    surface().togglePrimaryPhotoKeep(item.id);
    drainMainQueue();
    EXPECT_TRUE(scanner.list().front().isPicked);
    EXPECT_EQ(surface().intelligencePanel(scanner.list().front())->actions.keep.title, "Clear Keep");

    // An active quickstart adds the practice reject to the three controls.
    WorkspaceStateTestAccess::update<GuidanceField::quickstartState>(c->guidance(), [](ImportQuickstartState& q) { q.isActive = true; });
    EXPECT_EQ(surface().intelligencePanel(item)->actions.controlCount(), 4);
    // The practice reject is recorded only in the quickstart state; the scanner item stays
    // unrejected.
    surface().markPracticeRejected(item.id);
    EXPECT_TRUE(c->guidance().state().quickstartState.practiceRejectedIDs.contains(item.id));
    EXPECT_FALSE(scanner.list().front().isRejected) << "a practice reject is not a mark";

    // Compare top: quickstart step, coach with the stored key as shown, then the compare.
    CullingActionRecorder recorder;
    // The recorder captures the guidance and surface calls that the compare button makes.
    recorder.attachGuidance(c->culling());
    recorder.attachSurface(c->culling());
    // A lower-case double key, shown upper-cased by the coach, while the stored value stays "cc".
    store.update([](SelvaneSettings& s) { s.importShortcutCompare = "cc"; });
    surface().compareTopFromPanel();
    const auto compareTop = std::to_string(static_cast<int>(ImportQuickstartStep::compareTop));
    // The quickstart step is marked first, then the coach is shown with the key, then the compare
    // opens.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"markQuickstartAction(" + compareTop + ")",
                                                        "showShortcutCoach(compare_top,CC,to compare)",
                                                        "openTopBurstCompare(3)"}));
    EXPECT_EQ(store.settings().importShortcutCompare, "cc") << "nothing corrected or saved";
}

TEST_F(PhotoReviewPanelTextsWorkspace, CompletionCountsReviewedViewedAndKeepersOncePerChange) {
    // Two bursts (a gap of an hour between them).
    auto items = test::photos("a", 3, test::utc(2026, 3, 10, 8, 0), 0.5);
    for (auto& item : test::photos("b", 2, test::utc(2026, 3, 10, 9, 0), 0.5)) items.push_back(item);
    openFirstOf(items);
    const auto bursts = c->model().primaryReviewBurstSummaries();
    ASSERT_EQ(bursts.size(), 2u);

    // The four keys are not real burst keys. Only the two entries marked reviewed count, whether
    // or not a listed burst has that key.
    WorkspaceStateTestAccess::set<BurstsField::burstReviewStates>(c->bursts(), ImportBurstReviewStates{
        {"reviewed-listed", ImportBurstReviewState::reviewed},
        {"reviewed-hidden-by-filters", ImportBurstReviewState::reviewed},
        {"in-review", ImportBurstReviewState::inReview},
        {"not-reviewed", ImportBurstReviewState::notReviewed}});
    // Photo 0 is inserted twice but counted once, so two distinct photos are viewed.
    WorkspaceStateTestAccess::update<PositionField::viewedImportPhotoIDs>(c->culling(), [&](ImportViewedPhotoIDSet& viewed) {
        viewed.insert(items[0].id.native());
        viewed.insert(items[0].id.native());
        viewed.insert(items[1].id.native());
    });
    // Picked and also rejected is no keeper, while the rating of 1 on photo 1 is, so the keeper
    // count is 1.
    scanner.modifyItem(0, [](ImportMediaItem& item) {
        item.isPicked = true;
        item.isRejected = true;
    });
    scanner.modifyItem(1, [](ImportMediaItem& item) { item.rating = 1; });
    drainMainQueue();

    // A snapshot of the walk counter; the reads below are compared against it.
    const auto walks = c->model().completionCountWalks();
    const auto content = surface().completion();
    EXPECT_EQ(content.stats[0].value, "2") << "distinct photos viewed";
    EXPECT_EQ(content.stats[0].detail, "5 scanned");
    EXPECT_EQ(content.stats[1].value, "1") << "picked and rejected is no keeper; rated 1 is";
    EXPECT_EQ(content.stats[2].value, "2") << "reviewed only, listed or not";
    EXPECT_EQ(content.stats[2].detail, "2 total");
    // Five photos in two bursts gives 2.5; none are analysed, so "AI ready" is 0.
    EXPECT_EQ(content.stats[3].value, "2.5");
    EXPECT_EQ(content.stats[4].value, "0");
    EXPECT_TRUE(content.reviewExportEnabled);
    // Redraws and the AI-ready count read the same walk; a mark walks once more.
    surface().completion();
    c->model().currentAIReadyCount();
    EXPECT_LE(c->model().completionCountWalks(), walks + 1);
    const auto afterReads = c->model().completionCountWalks();
    surface().completion();
    EXPECT_EQ(c->model().completionCountWalks(), afterReads);
    // A new pick raises the keeper count to 2 and costs exactly one more walk.
    scanner.modifyItem(2, [](ImportMediaItem& item) { item.isPicked = true; });
    EXPECT_EQ(surface().completion().stats[1].value, "2");
    EXPECT_EQ(c->model().completionCountWalks(), afterReads + 1);

    // The back button leaves the flag off; Review & Export opens its screen.
    WorkspaceStateTestAccess::set<CullingField::showPrimaryReviewCompletion>(c->culling(), true);
    surface().leavePrimaryReviewCompletion();
    EXPECT_FALSE(c->culling().state().showPrimaryReviewCompletion);
    surface().showReviewExport();
    EXPECT_TRUE(c->bursts().state().showReviewExportScreen);
}

}  // namespace
}  // namespace photo_review_panel_texts_test
}  // namespace kelvora::testing
