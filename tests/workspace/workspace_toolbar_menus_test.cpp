// The toolbar's filter and compare menus through the workspace: the
// burst-quality filter, the session detail line, the opened burst's photo
// filter, the Best Shots limit and sort, the top-N compare and the
// suggested keepers ("*"), over a fake scanner.
#include <gtest/gtest.h>

#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "engine/sources/session_discovery.h"
#include "workspace/toolbar/toolbar_actions.h"
#include "workspace/culling/compare_marks.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/culling_action_recorder.h"
#include "workspace/workspace_burst_fixture.h"
#include "workspace/toolbar/toolbar_menus.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_toolbar_menus_test {
namespace {

using F = WorkspaceField;
using TF = ImportBurstTypeFilter;
using PF = ImportBurstPhotoFilter;
using Bucket = ImportBurstTriageBucket;

// Collects the titles of checked items in menu order, so a test can compare the whole selection as
// one vector.
std::vector<std::string> checkedTitles(const std::vector<ImportToolbarMenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
        if (item.checked) out.push_back(item.title);
    return out;
}

TEST(WorkspaceToolbarMenus, BurstQualityTitlesSelectionAndCounts) {
    ImportBurstTypeFilterSet filters;
    auto items = burstTypeFilterMenuItems(filters, {}, true);
    // Item 0 is "All Bursts" and item 1 is a divider, followed by six quality entries at indices 2
    // to 7.
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(burstTypeFilterTitle(filters), "All Bursts");
    EXPECT_EQ(burstTypeFilterSymbol(filters), "square.grid.2x2");
    // With no filter set, the "All Bursts" entry carries the check mark symbol; once filters are
    // set it shows the grid symbol instead (checked below).
    EXPECT_EQ(items[0].systemImage, "checkmark");
    EXPECT_TRUE(items[1].isDivider);
    EXPECT_EQ(checkedTitles(items), std::vector<std::string>{"All Bursts"});

    // Two qualities at once; "All Bursts" loses its check mark.
    filters = toggledBurstTypeFilters(filters, TF::bestBursts);
    // One filter names itself in the title; two or more give a count title and the filled filter
    // symbol.
    EXPECT_EQ(burstTypeFilterTitle(filters), "Best Bursts");
    filters = toggledBurstTypeFilters(filters, TF::worstBursts);
    EXPECT_EQ(burstTypeFilterTitle(filters), "2 Qualities");
    EXPECT_EQ(burstTypeFilterSymbol(filters), "line.3.horizontal.decrease.circle.fill");
    const std::map<Bucket, std::int64_t> counts{{Bucket::bestBursts, 12}, {Bucket::worstBursts, 3}};
    items = burstTypeFilterMenuItems(filters, counts, true);
    EXPECT_EQ(items[0].systemImage, "square.grid.2x2");
    EXPECT_EQ(checkedTitles(items), (std::vector<std::string>{"Best Bursts (12)", "Worst Bursts (3)"}));
    // Counts are appended in parentheses when counts are shown; a quality that has no count gets 0
    // rather than a bare title.
    EXPECT_EQ(items[3].title, "Above Average (0)");
    EXPECT_EQ(items[3].systemImage, "arrow.up.circle");
    EXPECT_EQ(items[7].title, "No Bird Signal (0)") << "a bucket missing from the counts reads 0";
    // During a scan or an analysis run the counts go.
    EXPECT_FALSE(showsBurstTypeCounts(true, false));
    // Counts are hidden whenever either flag is set.
    EXPECT_FALSE(showsBurstTypeCounts(false, true));
    // With the counts turned off, the titles are bare quality names.
    items = burstTypeFilterMenuItems(filters, counts, false);
    EXPECT_EQ(items[2].title, "Best Bursts");
    EXPECT_EQ(items[6].title, "Needs AI");

    // The one selected filter chosen again: back to all; `all` empties the set.
    EXPECT_EQ(burstTypeFilterTitle(toggledBurstTypeFilters({TF::needsAI}, TF::needsAI)), "All Bursts");
    EXPECT_TRUE(toggledBurstTypeFilters(filters, TF::all).empty());
    // Toggling all into an empty set leaves it empty, so all is not kept as a member of the set.
    EXPECT_FALSE(toggledBurstTypeFilters({}, TF::all).contains(TF::all));

    EXPECT_EQ(burstTypeFilterHelp(TF::all),
              "Clear burst-quality chips and show every burst inside the current Show filter.");
    EXPECT_EQ(burstTypeFilterHelp(TF::noBirdSignal),
              "Show analyzed bursts where Kelvora found no reliable eye or head in any photo. You can turn on "
              "multiple burst qualities at once.");
}

// The time zone is pinned so the clock times format the same on every machine. The line reads:
// duration in minutes, photo count (singular for 1), RAW count only when non-zero, then the time
// range, or "Unknown capture time" with 0m when either end is missing.
TEST(WorkspaceToolbarMenus, SessionDetailLines) {
    PinnedTimeZone zone("UTC");
    const double nineFifteenUnix = 1773479700.0;  // 2026-03-14 09:15 UTC
    const auto at = [&](double offset) { return Date::fromUnixTime(nineFifteenUnix + offset); };
    const Date nineFifteen = at(0);
    struct Case {
        std::size_t photos;
        std::int64_t raw;
        std::optional<Date> start, end;
        const char* expected;
    };
    // In the second case, the ends lie 7980 and 6480 seconds before 9:15, which gives 7:02 and
    // 7:27, and 1500 seconds apart, which gives 25m.
    const Case cases[] = {
        {1, 0, nineFifteen, at(180), "3m · 1 photo · 9:15 AM-9:18 AM"},
        {240, 240, at(-7'980), at(-6'480), "25m · 240 photos · 240 RAW · 7:02 AM-7:27 AM"},
        {2, 1, std::nullopt, nineFifteen, "0m · 2 photos · 1 RAW · Unknown capture time"},
        {0, 0, nineFifteen, std::nullopt, "0m · 0 photos · Unknown capture time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ImportShootSession session;
        // Only the number of items matters to the line, so default items are enough.
        session.items.resize(c.photos);
        session.rawPhotoCount = c.raw;
        session.startDate = c.start;
        session.endDate = c.end;
        EXPECT_EQ(sessionDetailTitle(session), c.expected);
    }
}

TEST(WorkspaceToolbarMenus, PhotoFilterBestShotsAndCompareTexts) {
    EXPECT_EQ(burstPhotoFilterTitle(std::nullopt), "All Photos");
    EXPECT_EQ(burstPhotoFilterSymbol(std::nullopt), "photo.on.rectangle");
    EXPECT_EQ(burstPhotoFilterTitle(PF::aboveAverage), "Above");
    EXPECT_EQ(burstPhotoFilterSymbol(PF::aboveAverage), "line.3.horizontal.decrease.circle.fill");
    // When scores are not ready, the readiness message is given whatever filter is passed.
    EXPECT_EQ(burstPhotoFilterHelp(false, PF::top1),
              "Automatic AI scoring must finish before Top, Above average, Below average, and Worst photo filters "
              "are ready.");
    EXPECT_EQ(burstPhotoFilterHelp(true, std::nullopt), "Showing every photo in the selected Burst.");
    EXPECT_EQ(burstPhotoFilterHelp(true, PF::top10Percent),
              "Showing Top 10% in the selected Burst. Only one photo filter can be active at a time.");
    auto items = burstPhotoFilterMenuItems(std::nullopt);
    // The menu has ten items; the last one is Clear Photo Filters, which is disabled when there is
    // no filter to clear.
    ASSERT_EQ(items.size(), 10u);
    EXPECT_TRUE(checkedTitles(items).empty());
    EXPECT_FALSE(items[9].enabled) << "Clear Photo Filters with no filter";
    items = burstPhotoFilterMenuItems(PF::worstPhotos);
    EXPECT_EQ(checkedTitles(items), std::vector<std::string>{"Worst photos"});
    // The checked entry's symbol becomes the check mark; unchecked entries such as item 0 keep
    // their own symbols.
    EXPECT_EQ(items[7].systemImage, "checkmark");
    EXPECT_EQ(items[0].systemImage, "photo");
    EXPECT_TRUE(items[9].enabled);

    const auto limits = bestShotsLimitMenuItems(ImportBestShotsLimit::top5Percent);
    EXPECT_EQ(checkedTitles(limits), std::vector<std::string>{"Top 5%"});
    EXPECT_EQ(bestShotsLimitHelp(ImportBestShotsLimit::top5Percent),
              "Show the top five percent from each visible Burst, with at least one photo.");
    EXPECT_EQ(bestShotsSortTitle(ImportBestShotsSortOrder::burstAndScore), "Burst + Score");

    // The compare key: trimmed and upper-cased, or the stored text upper-cased.
    struct Key {
        const char* stored;
        const char* shown;
    };
    for (const Key& k : {Key{"c", "C"}, Key{" c ", "C"}, Key{"ab", "AB"}}) {
        SelvaneSettings settings;
        settings.importShortcutCompare = k.stored;
        EXPECT_EQ(compareShortcutTitle(settings), k.shown) << k.stored;
    }
    EXPECT_EQ(compareMenuHelp(std::nullopt), "Compare photos. Compare top burst candidates or manually set A/B photos.");
    EXPECT_EQ(compareMenuHelp(std::string("A a-0.jpg")), "Compare photos. A a-0.jpg");
    // The selection text is appended after "Compare photos. " as given, inner double space
    // included; with no text, a generic description is shown.
    EXPECT_EQ(compareMenuHelp(std::string("A a-0.jpg  B a-1.jpg")), "Compare photos. A a-0.jpg  B a-1.jpg");

    // The actions menu's enabled rules.
    SelvaneSettings settings;
    settings.importShortcutCompare = " c ";
    struct Actions {
        const char* name;
        ImportOpenedBurstActionsInputs inputs;
        bool top2, top3;
    };
    // Top 2 needs score tools on and at least two analysed photos; top 3 needs three analysed
    // photos. With tools off, both stay disabled whatever the counts.
    const Actions cases[] = {
        {"tools off", {.hasBurst = true, .scoreToolsEnabled = false, .topCompareCount = 2, .analyzedCount = 3, .rankedCount = 3}, false, false},
        {"two analysed", {.hasBurst = true, .scoreToolsEnabled = true, .topCompareCount = 2, .analyzedCount = 2, .rankedCount = 3}, true, false},
        {"three ranked", {.hasBurst = true, .scoreToolsEnabled = true, .topCompareCount = 2, .analyzedCount = 3, .rankedCount = 3}, true, true},
        {"one analysed", {.hasBurst = true, .scoreToolsEnabled = true, .topCompareCount = 0, .analyzedCount = 1, .rankedCount = 1}, false, false},
    };
    for (const Actions& a : cases) {
        SCOPED_TRACE(a.name);
        const auto menu = openedBurstActionItems(a.inputs, settings);
        // With a burst, the menu has seven items; items 3 and 5 depend on a compare pair and a
        // selected photo, which these inputs leave false.
        ASSERT_EQ(menu.size(), 7u);
        EXPECT_EQ(menu[0].identifier, "dovi.import.compare-burst-top-2");
        EXPECT_EQ(menu[0].enabled, a.top2);
        EXPECT_EQ(menu[1].enabled, a.top3);
        EXPECT_FALSE(menu[3].enabled) << "no pair to open";
        EXPECT_FALSE(menu[5].enabled) << "no selected photo";
    }
    // Without a burst, only four items remain. Their help text carries the trimmed, upper-cased
    // shortcut from the " c " setting.
    const auto noBurst = openedBurstActionItems({.canOpenComparePair = true, .hasSelectedItemForCompare = true}, settings);
    ASSERT_EQ(noBurst.size(), 4u);
    EXPECT_EQ(noBurst[0].help,
              "Open the selected A and B photos, or the selected photo plus its neighbor. Shortcut: C.");
    EXPECT_TRUE(noBurst[0].enabled && noBurst[2].enabled && noBurst[3].enabled);
    // Called with (true, false), the compare menu equals the no-burst action menu in which only a
    // compare pair can be opened.
    EXPECT_EQ(compareMenuItems(true, false, settings), std::vector<ImportToolbarMenuItem>(
                                                           openedBurstActionItems({.canOpenComparePair = true}, settings)));
    EXPECT_TRUE(showsOverviewReviewActionControls(true, false));
    EXPECT_TRUE(showsOverviewReviewActionControls(false, true));
    EXPECT_FALSE(showsOverviewReviewActionControls(false, false));
}

// The suite is parameterised on a bool that switches the model's memoization, so each test runs
// both with and without cached derived values. makeTracingController also records each operation
// name the controller reports through traceOperation.
class WorkspaceToolbarActions : public WorkspaceBurstFixture {
protected:
    std::vector<std::string> traced;
    std::unique_ptr<WorkspaceController> makeTracingController() {
        auto o = options();
        o.traceOperation = [this](std::string_view name) { traced.emplace_back(name); };
        auto c = std::make_unique<WorkspaceController>(store, scanner, nullptr, std::nullopt, o);
        c->model().setMemoizationEnabled(GetParam());
        return c;
    }
};

TEST_P(WorkspaceToolbarActions, BurstQualityFilterNarrowsTheVisibleBursts) {
    auto c = controller();
    c->toolbarActions().toggleBurstTypeFilter(TF::bestBursts);
    c->toolbarActions().toggleBurstTypeFilter(TF::needsAI);
    EXPECT_EQ(c->bursts().state().burstTypeFilters, (ImportBurstTypeFilterSet{TF::bestBursts, TF::needsAI}));
    c->toolbarActions().toggleBurstTypeFilter(TF::bestBursts);
    EXPECT_EQ(c->bursts().state().burstTypeFilters, (ImportBurstTypeFilterSet{TF::needsAI}));
    c->toolbarActions().toggleBurstTypeFilter(TF::all);
    EXPECT_TRUE(c->bursts().state().burstTypeFilters.empty());
    // Runs anything the actions posted to the main queue before the controller is torn down.
    drainMainQueue();
}

TEST_P(WorkspaceToolbarActions, PhotoFiltersKeepTheirShareOfTheBurstAndReport) {
    // Burst "p": 7 photos scored 70 down to 64; burst "e": 4 photos, all 50.
    const auto p = burst("p", 7, 0), e = burst("e", 4, 1);
    ImportAIAnalysesByID analyses;
    analyse(analyses, p, 70);
    // The trailing step of 0 gives every photo of e the same score; the default step lowers p by
    // one point per photo.
    analyse(analyses, e, 50, 0);
    load({p, e}, analyses);
    auto c = makeTracingController();
    CullingActionRecorder recorder;
    recorder.attachGuidance(c->culling());
    const auto& quickstart = recorder.calls;
    const auto& model = c->model();
    open(*c, burstHolding(model, p[0].id));
    struct Case {
        PF filter;
        std::vector<std::string> kept;
    };
    // The scores of p are 70 down to 64, with an average of 67. Top 5 % and top 10 % of 7 photos
    // (0.35 and 0.7) still keep one photo. Above average keeps 70, 69 and 68, and below average
    // keeps 66, 65 and 64.
    const Case cases[] = {
        {PF::top1, {"p-0"}},
        {PF::top3, {"p-0", "p-1", "p-2"}},
        {PF::top5Percent, {"p-0"}},
        {PF::top10Percent, {"p-0"}},
        {PF::aboveAverage, {"p-0", "p-1", "p-2"}},
        {PF::belowAverage, {"p-4", "p-5", "p-6"}},
        {PF::worstPhotos, {"p-5", "p-6"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(toString(k.filter));
        c->toolbarActions().setBurstPhotoFilter(k.filter);
        EXPECT_EQ(names(model.openedBurstValues().openedBurstFilmstripItems()), k.kept);
        EXPECT_EQ(scanner.status(), "Photo filter set to " + burstPhotoFilterName(k.filter) + ".");
    }
    // The same filter again reports again; the filter stays for the next burst.
    c->toolbarActions().setBurstPhotoFilter(PF::worstPhotos);
    // Every set call, including a repeat of the current filter, records one quickstart mark: seven
    // cases plus one.
    EXPECT_EQ(quickstart.size(), std::size(cases) + 1);
    EXPECT_EQ(quickstart.back(),
              "markQuickstartAction(" + std::to_string(static_cast<int>(ImportQuickstartStep::togglePhotoFilter)) + ")");
    c->toolbarActions().setBurstPhotoFilter(PF::aboveAverage);
    open(*c, burstHolding(model, e[0].id));
    // The filter carries over to burst e. There all scores are 50, so the average is 50 and no
    // photo is strictly above it.
    EXPECT_TRUE(model.openedBurstValues().openedBurstFilmstripItems().empty()) << "equal scores: none above the average";
    c->toolbarActions().clearBurstPhotoFilter();
    EXPECT_EQ(model.openedBurstValues().openedBurstFilmstripItems().size(), 4u);
    EXPECT_EQ(scanner.status(), "Showing every photo in this Burst.");
    drainMainQueue();
}

TEST_P(WorkspaceToolbarActions, BestShotsLimitAndOrderResetTheGridOnlyOnAChange) {
    auto c = controller();
    // A grid width of 2000 with this thumbnail size gives an initial display limit of 12 cards.
    WorkspaceStateTestAccess::set<BurstsField::gridViewportWidth>(c->bursts(), 2000);
    store.update([](SelvaneSettings& s) { s.importThumbnailSize = 100; });  // counts as 150
    EXPECT_EQ(c->model().bestShotsCandidates().bestShotsInitialDisplayLimit(), 12);
    // Simulates a user who has scrolled the Best Shots grid out to 40 cards.
    const auto scrolled = [&] {
        WorkspaceStateTestAccess::set<BurstsField::bestShotsVisibleCandidateLimit>(c->bursts(), 40);
        WorkspaceStateTestAccess::set<BurstsField::bestShotsGridHasUserScrolled>(c->bursts(), true);
    };
    scrolled();
    // top1 and score are the defaults checked in the state tests, so these calls change nothing
    // and must leave the scroll state alone.
    c->toolbarActions().setBestShotsLimit(ImportBestShotsLimit::top1);
    c->toolbarActions().setBestShotsSortOrder(ImportBestShotsSortOrder::score);
    EXPECT_EQ(c->bursts().state().bestShotsVisibleCandidateLimit, 40) << "the current values change nothing";
    EXPECT_TRUE(c->bursts().state().bestShotsGridHasUserScrolled);

    // A real change resets the card limit to the initial display limit and clears the scrolled
    // flag.
    c->toolbarActions().setBestShotsLimit(ImportBestShotsLimit::top3);
    EXPECT_EQ(c->bursts().state().bestShotsLimit, ImportBestShotsLimit::top3);
    EXPECT_EQ(c->bursts().state().bestShotsVisibleCandidateLimit, 12);
    EXPECT_FALSE(c->bursts().state().bestShotsGridHasUserScrolled);
    scrolled();
    // The reset uses the grid width at the moment of the change, not the width at an earlier
    // point.
    WorkspaceStateTestAccess::set<BurstsField::gridViewportWidth>(c->bursts(), 0);
    c->toolbarActions().setBestShotsSortOrder(ImportBestShotsSortOrder::burstAndScore);
    EXPECT_EQ(c->bursts().state().bestShotsSortOrder, ImportBestShotsSortOrder::burstAndScore);
    EXPECT_EQ(c->bursts().state().bestShotsVisibleCandidateLimit, 8) << "an unmeasured grid starts with 8 cards";
    EXPECT_FALSE(c->bursts().state().bestShotsGridHasUserScrolled);
    drainMainQueue();
}

TEST_P(WorkspaceToolbarActions, TopCompareNeedsEnoughAnalysedPhotos) {
    // Burst "two": 2 photos analysed; burst "three": 3 photos scored 60, 90, 75.
    const auto two = burst("two", 2, 0), three = burst("three", 3, 1);
    ImportAIAnalysesByID analyses;
    analyse(analyses, two, 80);
    analyses[three[0].id] = scored(60);
    analyses[three[1].id] = scored(90);
    // Ranked by score, the order is three-1 (90), three-2 (75), three-0 (60).
    analyses[three[2].id] = scored(75);
    load({two, three}, analyses);
    auto c = makeTracingController();
    const auto& model = c->model();

    c->culling().compare().openTopBurstCompare(3);
    EXPECT_FALSE(c->culling().state().compareSelection.has_value()) << "no burst open";
    open(*c, burstHolding(model, two[0].id));
    c->culling().compare().openTopBurstCompare(3);
    EXPECT_FALSE(c->culling().state().compareSelection.has_value()) << "two analysed photos, limit 3";
    // Alt+3 runs the same action.
    EXPECT_TRUE(c->culling().handleImportKey(DoviKey::character("3"), ModifierFlags{.option = true}));
    EXPECT_FALSE(c->culling().state().compareSelection.has_value());

    open(*c, burstHolding(model, three[0].id));
    // Focus is set so the test can show that opening the compare takes focus away from the import
    // view.
    WorkspaceStateTestAccess::set<PositionField::importHasFocus>(c->culling(), true);
    EXPECT_TRUE(c->culling().handleImportKey(DoviKey::character("3"), ModifierFlags{.option = true}));
    ASSERT_TRUE(c->culling().state().compareSelection.has_value());
    // Items come in score order: the best photo on the left and the second on the right. The best
    // photo also becomes the scanner's selection, the only selected photo and the selection
    // anchor.
    EXPECT_EQ(names(c->culling().state().compareSelection->items), (std::vector<std::string>{"three-1", "three-2", "three-0"}));
    EXPECT_EQ(c->culling().state().compareLeftID, three[1].id);
    EXPECT_EQ(c->culling().state().compareRightID, three[2].id);
    EXPECT_EQ(scanner.selectedID(), three[1].id);
    EXPECT_EQ(c->position().state().selectedPhotoIDs, ImportPhotoIDSet{three[1].id});
    EXPECT_EQ(c->position().state().photoSelectionAnchorID, three[1].id);
    EXPECT_FALSE(c->position().state().importHasFocus);

    // The menu built for another burst opens that burst with its compare of the best `limit` photos.
    c->toolbarActions().compareTopOfBurst(burstHolding(model, two[0].id), 2);
    EXPECT_EQ(c->position().state().openedBurstID, burstHolding(model, two[0].id).id);
    ASSERT_TRUE(c->culling().state().compareSelection.has_value());
    EXPECT_EQ(c->culling().state().compareSelection->items.size(), 2u);
    drainMainQueue();
}

TEST_P(WorkspaceToolbarActions, SuggestedKeepersAreKeptInOneCallAndOnlyOnce) {
    // Burst "s": 6 photos scored 95 down to 70; manual rules keep the four at 80 or more.
    auto s = burst("s", 6, 0);
    const auto m = burst("m", 3, 1);
    // Burst "w": fully analysed, best score 70: the default rules suggest nobody.
    const auto w = burst("w", 3, 2);
    // A rejected suggested keeper counts as pending.
    s[1].isRejected = true;
    ImportAIAnalysesByID analyses;
    // A step of 5 gives 95, 90, 85, 80, 75 and 70; the manual rules below keep the first four.
    analyse(analyses, s, 95, 5);
    analyses[m[0].id] = scored(90);  // "m" is not fully analysed
    analyse(analyses, w, 70, 5);
    load({s, m, w}, analyses);
    auto c = controller();
    const auto& model = c->model();
    ImportAutoKeepRules manual;
    manual.mode = ImportAutoKeepMode::manual;
    // The manual rules apply only to burst s, keyed by its burst ID.
    store.update([&](SelvaneSettings& settings) {
        settings.importBurstPreviewRulesByBurstID[burstHolding(model, s[0].id).id] = manual;
    });

    // The states that mark nothing, each with its status line.
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> opened;  // a photo of the burst to open; none: no burst
        const char* status;
    };
    const Case cases[] = {
        {"no burst open", std::nullopt, "AI scoring must finish before keeping suggested photos."},
        {"score tools off", m[0].id, "AI scoring must finish before keeping suggested photos."},
        {"analysed, nothing suggested", w[0].id, "No suggested keepers in this burst."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The opened burst is cleared on each pass, so the no-burst case holds and an earlier pass
        // cannot leak into the next.
        WorkspaceStateTestAccess::set<PositionField::openedBurstID>(c->bursts(), std::nullopt);
        if (k.opened) open(*c, burstHolding(model, *k.opened));
        // Clearing the status first means each check sees only the line written by this call.
        scanner.setStatus("");
        c->toolbarActions().keepOpenedBurstShortlist();
        EXPECT_EQ(scanner.status(), k.status);
        EXPECT_TRUE(scanner.pickItemsCalls.empty());
        // A refused keep leaves the session's reviewed flag untouched.
        EXPECT_FALSE(c->sessions().state().didReviewBurstInSession);
    }

    open(*c, burstHolding(model, s[0].id));
    const auto shortlist = model.openedBurstValues().openedBurstShortlistItems();
    ASSERT_GE(shortlist.size(), 2u);
    // The rejected photo s[1] must be in the shortlist, since the test below shows that it is
    // picked and its rejection cleared.
    ASSERT_EQ(shortlist[1].id, s[1].id);
    // The "*" key runs the same keep action as the toolbar, in a single pickItems call carrying
    // every shortlist ID in order.
    EXPECT_TRUE(c->culling().handleImportKey(DoviKey::character("*"), ModifierFlags{}));
    ASSERT_EQ(scanner.pickItemsCalls.size(), 1u);
    std::vector<std::filesystem::path> ids;
    for (const auto& item : shortlist) ids.push_back(item.id);
    EXPECT_EQ(scanner.pickItemsCalls[0].ids, ids);
    // The label is singular for one photo and plural otherwise.
    EXPECT_EQ(scanner.pickItemsCalls[0].statusLabel, ids.size() == 1 ? "suggested keeper" : "suggested keepers");
    EXPECT_EQ(scanner.pickItemsCalls[0].decisionOrigin, ImportAIDecisionOrigin::aiConfirmed);
    EXPECT_EQ(scanner.status(), "Kept " + std::to_string(ids.size()) + " suggested keepers.");
    for (const auto& item : scanner.items()) {
        if (item.id != s[1].id) continue;
        EXPECT_TRUE(item.isPicked && !item.isRejected);
    }
    EXPECT_TRUE(c->sessions().state().didReviewBurstInSession);

    // Once every suggested keeper is marked Keep, the action only reports this and records no
    // further pick.
    open(*c, burstHolding(model, s[0].id));
    c->toolbarActions().keepOpenedBurstShortlist();
    EXPECT_EQ(scanner.status(), "Suggested keepers are already marked as Keep.");
    EXPECT_EQ(scanner.pickItemsCalls.size(), 1u) << "nothing further is recorded";
    drainMainQueue();
}

// Runs every TEST_P twice: once with memoization off and once with it on.
INSTANTIATE_TEST_SUITE_P(Memo, WorkspaceToolbarActions, ::testing::Bool());

}  // namespace
}  // namespace workspace_toolbar_menus_test
}  // namespace kelvora::testing
