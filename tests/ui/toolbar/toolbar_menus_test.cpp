// The toolbar's filter, Best Shots and compare menus offscreen, found by
// objectName, over a real controller with a fake scanner: enabled states,
// check marks and what each item does.
#include <QAction>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

#include "ui/toolbar/ai_progress_status.h"
#include "ui/toolbar/review_action_controls.h"
#include "ui/toolbar/toolbar_filter_controls.h"
#include "workspace/toolbar/toolbar_actions.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/toolbar/toolbar_menus.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace toolbar_menus_test {
namespace {

using F = WorkspaceField;

ImportAIProgress run(bool active) {
    ImportAIProgress progress;
    progress.total = 4;
    progress.isActive = active;
    return progress;
}

std::vector<QString> checkedActions(const QMenu& menu) {
    std::vector<QString> out;
    for (QAction* a : menu.actions())
        if (a->isChecked()) out.push_back(a->text());
    return out;
}

QAction* actionNamed(const QMenu& menu, const char* name) {
    for (QAction* a : menu.actions())
        if (a->objectName() == QLatin1String(name)) return a;
    return nullptr;
}

class ToolbarMenus : public WorkspaceFixture {
protected:
    // The fixture's photos, in list order; analyseAll scores them in this order, so items[0] ranks
    // highest, which the top-3 compare check relies on.
    std::vector<ImportMediaItem> items = test::photos("b", 4, test::utc(2026, 3, 10, 12, 0), 0.5);
    std::unique_ptr<WorkspaceController> c = makeController();

    // Every photo analysed, scores 90, 80, 70, 60.
    void analyseAll() {
        ImportAIAnalysesByID analyses;
        // Ten points less for each later photo, so the AI ranking follows the list order exactly.
        double score = 90;
        for (const auto& item : items) {
            auto a = std::make_shared<ImportAIAnalysis>();
            a->status = ImportAIAnalysisStatus::complete;
            a->modelVersion = modelVersion;
            a->scores.technicalScore = score;
            analyses[item.id] = a;
            score -= 10;
        }
        scanner.setAIAnalyses(analyses);
    }
    void openTheBurst() {
        const auto bursts = c->model().allBurstSummaries();
        ASSERT_EQ(bursts.size(), 1u);
        // Writes both the opened ID and its snapshot straight into state, then drains the queue so
        // the toolbar controls refresh. The filter test calls this again after analyseAll so the
        // snapshot is taken again, this time with the scores in it.
        WorkspaceStateTestAccess::set<PositionField::openedBurstID>(c->bursts(), bursts[0].id);
        WorkspaceStateTestAccess::set<PositionField::openedBurstSnapshot>(c->bursts(), bursts[0]);
        drainMainQueue();
    }
};

TEST_F(ToolbarMenus, BurstQualityAndBestShotsControlsShowAndSetTheirValues) {
    BurstTypeControl quality(c->toolbarActions());
    auto* menu = quality.findChild<ToolbarMenuButton*>("dovi.import.burst-type");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->text(), "All Bursts");
    EXPECT_EQ(checkedActions(*menu->itemsMenu()), std::vector<QString>{"All Bursts"});
    // Item indices are menu positions: 2 and 5 add two qualities to a set rather than replacing
    // each other, so both keep a check mark and the title switches to a count.
    menu->itemAction(2)->trigger();  // Best Bursts
    menu->itemAction(5)->trigger();  // Worst Bursts
    drainMainQueue();
    EXPECT_EQ(c->bursts().state().burstTypeFilters,
              (ImportBurstTypeFilterSet{ImportBurstTypeFilter::bestBursts, ImportBurstTypeFilter::worstBursts}));
    EXPECT_EQ(menu->text(), "2 Qualities");
    // The scanner was given no items in this test, so each quality's count reads zero.
    EXPECT_EQ(checkedActions(*menu->itemsMenu()), (std::vector<QString>{"Best Bursts (0)", "Worst Bursts (0)"}));
    // An analysis run hides the counts.
    scanner.setAIProgress(run(true));
    drainMainQueue();
    // While a run is active the same item drops its count, since the counts are not final yet.
    EXPECT_EQ(menu->itemAction(2)->text(), "Best Bursts");
    // Index 0, All Bursts, clears the chosen qualities and the title returns to its default.
    menu->itemAction(0)->trigger();
    drainMainQueue();
    EXPECT_EQ(menu->text(), "All Bursts");

    BestShotsLimitControl limit(c->toolbarActions());
    auto* limits = limit.findChild<ToolbarMenuButton*>("dovi.import.best-shots-limit");
    ASSERT_NE(limits, nullptr);
    EXPECT_EQ(limits->text(), "Top 1");
    // Index 3 of the limits menu is the Top 5% item, as the expected state below confirms.
    limits->itemAction(3)->trigger();
    drainMainQueue();
    EXPECT_EQ(c->bursts().state().bestShotsLimit, ImportBestShotsLimit::top5Percent);
    EXPECT_EQ(limits->text(), "Top 5%");
    EXPECT_EQ(limits->toolTip(), "Show the top five percent from each visible Burst, with at least one photo.");
    EXPECT_EQ(checkedActions(*limits->itemsMenu()), std::vector<QString>{"Top 5%"});

    BestShotsSortControl sort(c->toolbarActions());
    auto* picker = sort.findChild<QWidget*>("dovi.import.best-shots-sort");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->width(), 238);
    EXPECT_TRUE(sort.segment(ImportBestShotsSortOrder::score)->isChecked());
    // A segment click takes effect at once: state, check mark and tooltip are all checked before
    // the queue is drained.
    sort.segment(ImportBestShotsSortOrder::burstAndScore)->click();
    EXPECT_EQ(c->bursts().state().bestShotsSortOrder, ImportBestShotsSortOrder::burstAndScore);
    EXPECT_TRUE(sort.segment(ImportBestShotsSortOrder::burstAndScore)->isChecked());
    EXPECT_EQ(picker->toolTip().toStdString(), bestShotsSortHelp(ImportBestShotsSortOrder::burstAndScore));
    drainMainQueue();
}

TEST_F(ToolbarMenus, PhotoFilterWaitsForTheScoresOfTheOpenedBurst) {
    // Items arrive without analyses, so the burst can open while its scores are still missing.
    scanner.setItems(items);
    BurstPhotoFilterCompactControl filter(c->toolbarActions());
    EXPECT_EQ(filter.objectName(), "dovi.import.burst-photo-filters");
    EXPECT_FALSE(filter.isEnabled()) << "no burst open";
    openTheBurst();
    EXPECT_FALSE(filter.isEnabled()) << "scores not in";
    EXPECT_TRUE(filter.toolTip().startsWith("Automatic AI scoring must finish"));

    analyseAll();
    openTheBurst();
    EXPECT_TRUE(filter.isEnabled());
    EXPECT_EQ(filter.text(), "All Photos");
    EXPECT_TRUE(checkedActions(*filter.itemsMenu()).empty());
    // Index 9, Clear Photo Filters, stays disabled while no filter is set, and the title reads All
    // Photos.
    EXPECT_FALSE(filter.itemAction(9)->isEnabled()) << "Clear Photo Filters";
    filter.itemAction(5)->trigger();  // Above average
    drainMainQueue();
    EXPECT_EQ(filter.text(), "Above");
    // Each filter change also reports a status line through the scanner, which the test reads
    // back.
    EXPECT_EQ(scanner.status(), "Photo filter set to Above average.");
    EXPECT_EQ(checkedActions(*filter.itemsMenu()), std::vector<QString>{"Above average"});
    // Clearing removes the filter entirely (an empty optional), not a filter set to some "all"
    // value.
    filter.itemAction(9)->trigger();
    drainMainQueue();
    EXPECT_FALSE(c->bursts().state().burstPhotoFilter.has_value());
    EXPECT_EQ(scanner.status(), "Showing every photo in this Burst.");
}

TEST_F(ToolbarMenus, ReviewActionsFollowTheBurstThePhotosAndTheRun) {
    ReviewActionControls controls(c->toolbarActions());
    // With neither photos nor a run, the controls report no content and the overview cluster stays
    // hidden.
    EXPECT_FALSE(controls.hasContent()) << "no photos and no run";
    EXPECT_FALSE(controls.overviewCluster()->isVisibleTo(&controls));

    // A run on an empty list: the progress label alone, redrawn by its timer.
    scanner.setAIProgress(run(true));
    drainMainQueue();
    EXPECT_TRUE(controls.hasContent());
    EXPECT_TRUE(controls.aiProgressLabel()->isVisibleTo(&controls));
    EXPECT_FALSE(controls.compareMenu()->isVisibleTo(&controls));
    EXPECT_TRUE(controls.aiProgressLabel()->text().startsWith("AI 0/4"));
    EXPECT_TRUE(controls.isProgressTimerActive());
    // Ending the run and adding photos in the same turn hides the progress label, shows the
    // compare menu and stops the timer.
    scanner.setAIProgress(run(false));
    scanner.setItems(items);
    drainMainQueue();
    EXPECT_FALSE(controls.isProgressTimerActive()) << "the timer runs only while the label shows";
    EXPECT_TRUE(controls.compareMenu()->isVisibleTo(&controls));
    EXPECT_EQ(controls.compareMenu()->toolTip(),
              "Compare photos. Compare top burst candidates or manually set A/B photos.");
    QMenu& compare = *controls.compareMenu()->itemsMenu();
    ASSERT_NE(actionNamed(compare, "dovi.import.compare-a"), nullptr);
    // The compare menu offers manual A/B slots only; the top-N items need an opened, scored burst.
    EXPECT_EQ(actionNamed(compare, "dovi.import.compare-burst-top-2"), nullptr) << "no top-N items";

    // An opened, scored burst: the actions menu with its top-N items.
    analyseAll();
    openTheBurst();
    EXPECT_TRUE(controls.actionsMenu()->isVisibleTo(&controls));
    EXPECT_FALSE(controls.overviewCluster()->isVisibleTo(&controls));
    QMenu& actions = *controls.actionsMenu()->itemsMenu();
    // Once a scored burst is open, the top-N items live in the actions menu, found by objectName.
    QAction* top2 = actionNamed(actions, "dovi.import.compare-burst-top-2");
    QAction* top3 = actionNamed(actions, "dovi.import.compare-burst-top-3");
    ASSERT_TRUE(top2 && top3);
    EXPECT_TRUE(top2->isEnabled());
    EXPECT_TRUE(top3->isEnabled());
    EXPECT_EQ(top3->toolTip(), "Open the three best AI-ranked photos in this burst. Shortcut: Alt+3.");
    // Top 3 selects the three highest-scored photos, so slot A gets items[0], the photo scored 90.
    top3->trigger();
    drainMainQueue();
    ASSERT_TRUE(c->culling().state().compareSelection.has_value());
    EXPECT_EQ(c->culling().state().compareSelection->items.size(), 3u);
    EXPECT_EQ(c->culling().state().compareLeftID, items[0].id);
    // With a selected photo, "Set Selected as B" is enabled and fills slot B
    // (the photo leaves slot A, where the top-3 compare put it).
    ASSERT_EQ(scanner.selectedID(), items[0].id);
    QAction* slotB = actionNamed(actions, "dovi.import.compare-b");
    ASSERT_NE(slotB, nullptr);
    EXPECT_TRUE(slotB->isEnabled());
    // Checked without draining first: the slot change and the focus return happen during the
    // trigger itself.
    slotB->trigger();
    EXPECT_EQ(c->culling().state().compareRightID, items[0].id);
    EXPECT_FALSE(c->culling().state().compareLeftID.has_value());
    EXPECT_TRUE(c->position().state().importHasFocus);
    drainMainQueue();
}

}  // namespace
}  // namespace toolbar_menus_test
}  // namespace kelvora::testing
