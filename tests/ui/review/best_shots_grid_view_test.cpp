// The Best Shots grid offscreen over a fake scanner: clicks focus and
// highlight without touching the scanner's selection, a double click opens
// the card's burst, the warm-up task's initial focus, scroll requests, the
// grid's growth, and the viewport width that the arrow keys step by.
#include "engine/core/dovi_key.h"
#include "ui/review/best_shots_grid_view.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "base/scheduler.h"
#include "engine/runtime/user_defaults.h"
#include "support/temp_dir.h"
#include "ui/kit/immediate_click_highlight.h"
#include "ui/kit/ui_scheduler.h"
#include "workspace/best_shots/best_shots.h"
#include "workspace/best_shots/best_shots_grid_model.h"
#include "workspace/position/immediate_selection_visual_state.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_screens.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace best_shots_grid_view_test {
namespace {

class BestShotsGridViewTest : public ::testing::Test {
protected:
    // `count` one-photo bursts ten minutes apart (one candidate each, in order).
    void load(int count, QSize size = {1000, 700}) {
        photos = test::photos("p", count, test::utc(2026, 3, 10, 6, 0), 600);
        scanner.setItems(photos);
        WorkspaceController::Options options;
        options.scheduler = &scheduler;
        controller = std::make_unique<WorkspaceController>(store, scanner, nullptr, std::nullopt, options);
        controller->position().setImmediateSelectionVisualState(&visual);
        WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::bestShots);
        controller->flush();
        view = std::make_unique<BestShotsGridView>(
            BestShotsGridView::Environment{.bestShots = controller->screens().bestShots(),
                                           .model = controller->model(),
                                           .culling = controller->culling(),
                                           .flush = &controller->core().flush(),
                                           .scheduler = &scheduler});
        view->resize(size);
        view->show();
        settle();
    }
    // Runs posted work, the flush and the refresh it asks for.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            scheduler.runDue();
            QCoreApplication::processEvents();
            controller->flush();
            QCoreApplication::processEvents();
        }
    }
    QRect cardRect(int row) const { return view->visualRect(view->gridModel().index(row)); }
    std::optional<std::string> focused() const {
        const auto& id = controller->core().caches().bestShotsFocusState.selectedItemID();
        return id ? std::optional(id->stem().string()) : std::nullopt;
    }
    bool highlighted(int row) const { return view->highlight().showsHighlight(view->gridModel().index(row)); }
    bool fullyVisible(int row) const { return view->viewport()->rect().contains(cardRect(row)); }

    test::ScopedTempDir temp;
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", temp.path().native()};
    ManualScheduler scheduler;
    ScopedUiScheduler scopedScheduler{scheduler};
    UserDefaults defaults{temp.path() / "defaults.json", UserDefaults::Options{.scheduler = &scheduler}};
    SelvaneSettingsStore store{defaults};
    FakeScannerView scanner;
    ImportImmediateSelectionVisualState visual;
    std::vector<ImportMediaItem> photos;
    std::unique_ptr<WorkspaceController> controller;
    std::unique_ptr<BestShotsGridView> view;
};

TEST_F(BestShotsGridViewTest, ClicksFocusWithoutSelectingAndADoubleClickOpensTheBurst) {
    load(12);
    EXPECT_EQ(view->objectName(), "dovi.import.best-shots");
    // All twelve fit without scrolling: the grid did not stop at its first eight.
    EXPECT_EQ(view->gridModel().rowCount(), 12);
    // The warm-up task's first step put the focus on the first card.
    EXPECT_EQ(focused(), "p-0");
    EXPECT_TRUE(highlighted(0));
    const auto identifiers = view->identifiers();
    ASSERT_FALSE(identifiers.isEmpty());
    EXPECT_EQ(identifiers.front(), "dovi.import.best-shot.p-0-jpg");
    EXPECT_TRUE(view->itemRect(identifiers.front()).isValid());

    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cardRect(2).center());
    EXPECT_EQ(focused(), "p-2");
    EXPECT_TRUE(highlighted(2));
    EXPECT_FALSE(highlighted(0));
    EXPECT_EQ(scanner.selectedID(), std::nullopt);

    // Ctrl: the record moves, the highlight stays (once the click's flash ends).
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, cardRect(3).center());
    scheduler.advance(ImmediateClickHighlight::flashDuration);
    settle();
    EXPECT_EQ(focused(), "p-3");
    EXPECT_TRUE(highlighted(2));
    EXPECT_FALSE(highlighted(3));

    const auto& candidate = view->gridModel().candidates()[4];
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cardRect(4).center());
    settle();
    EXPECT_EQ(controller->position().state().openedBurstID, candidate.burstID);
    EXPECT_EQ(scanner.selectedID(), photos[4].id);
}

TEST_F(BestShotsGridViewTest, PrimingKeepsAListedFocusAndTheArrowsStepByTheLaidOutColumns) {
    load(40);
    // The grid stored its viewport's width: the key table steps by the columns it lays out.
    EXPECT_EQ(controller->bursts().state().gridViewportWidth, view->viewport()->width());
    const int columns = view->columnCount();
    ASSERT_GT(columns, 1);
    EXPECT_EQ(cardRect(columns).top(), cardRect(0).bottom() + 1 + BestShotsGridView::spacing);
    EXPECT_EQ(cardRect(columns - 1).top(), cardRect(0).top());
    controller->culling().handleImportKey(DoviKey::down(), {});
    EXPECT_EQ(focused(), "p-" + std::to_string(columns));
    // A wider window: more columns, filled to the right edge.
    view->resize(1600, 700);
    settle();
    EXPECT_EQ(controller->bursts().state().gridViewportWidth, view->viewport()->width());
    EXPECT_EQ(view->columnCount(), controller->screens().bestShots().columnCount());
    EXPECT_GT(view->columnCount(), columns);
    EXPECT_EQ(cardRect(view->columnCount() - 1).top(), cardRect(0).top());
    EXPECT_GE(cardRect(view->columnCount() - 1).right(), view->viewport()->width() - BestShotsGridView::spacing);
    view->resize(1000, 700);
    settle();

    // A new grid over the same workspace keeps the listed focus.
    view.reset();
    view = std::make_unique<BestShotsGridView>(
        BestShotsGridView::Environment{.bestShots = controller->screens().bestShots(),
                                       .model = controller->model(),
                                       .culling = controller->culling(),
                                       .flush = &controller->core().flush(),
                                       .scheduler = &scheduler});
    view->resize(1000, 700);
    view->show();
    settle();
    EXPECT_EQ(focused(), "p-" + std::to_string(columns));
    EXPECT_TRUE(highlighted(columns));
}

TEST_F(BestShotsGridViewTest, KeysAndScrollRequestsBringCardsIntoViewAndGrowTheGrid) {
    load(500, {1000, 300});
    const auto shown = [&] { return view->gridModel().rowCount(); };
    EXPECT_EQ(shown(), 8);
    // The bottom row comes on screen, but nothing grows before a scroll.
    view->verticalScrollBar()->setValue(80);
    settle();
    EXPECT_EQ(shown(), 8);

    // A keyboard move past the shown cards grows the grid and centres the card.
    controller->core().caches().bestShotsFocusState.setSelectedItemID(photos[6].id);
    controller->culling().handleImportKey(DoviKey::down(), {});
    settle();
    const int columns = view->columnCount();
    const int target = 6 + columns;
    EXPECT_EQ(focused(), "p-" + std::to_string(target));
    EXPECT_GT(shown(), target);
    EXPECT_TRUE(fullyVisible(target));
    EXPECT_NEAR(cardRect(target).center().y(), view->viewport()->rect().center().y(), cardRect(target).height() / 2);

    // Scrolling past 80 points grows it by a batch, and the bottom row grows it again.
    const int before = shown();
    view->verticalScrollBar()->setValue(81);
    settle();
    EXPECT_GE(shown(), before + 72);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    settle();
    EXPECT_GE(shown(), before + 144);

    // A scroll request for a shown card brings it into view; one for a photo without a card does nothing.
    controller->position().requestPhotoSelectionScroll(photos[1].id, ImportPhotoSelectionOrigin::navigation);
    controller->flush();
    settle();
    EXPECT_TRUE(fullyVisible(1));
    const int value = view->verticalScrollBar()->value();
    controller->position().requestPhotoSelectionScroll(photos[499].id, ImportPhotoSelectionOrigin::navigation);
    controller->flush();
    settle();
    EXPECT_EQ(view->verticalScrollBar()->value(), value);
}

TEST_F(BestShotsGridViewTest, GrowingBelowTheViewportRepaintsNoCardOnScreen) {
    load(500, {1000, 300});
    view->verticalScrollBar()->setValue(81);
    settle();
    view->verticalScrollBar()->setValue(0);
    settle();
    const int before = view->gridModel().rowCount();
    const auto painted = view->paintedCardCount();
    controller->screens().bestShots().expandBestShotsDisplayIfNeeded(500, true);
    controller->flush();
    settle();
    ASSERT_GT(view->gridModel().rowCount(), before);
    EXPECT_EQ(view->paintedCardCount(), painted);
    // The appended cards paint once they come on screen.
    view->verticalScrollBar()->setValue(cardRect(before).top());
    settle();
    EXPECT_GT(view->paintedCardCount(), painted);
    EXPECT_TRUE(view->viewport()->rect().intersects(cardRect(before)));
}

}  // namespace
}  // namespace best_shots_grid_view_test
}  // namespace kelvora::testing
