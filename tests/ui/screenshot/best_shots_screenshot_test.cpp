// The Best Shots grid on a real X server over a generated shoot with
// previews, scores, marks, a compare slot and top picks: narrow (3 columns
// of 190-point cards) and wide (the most columns 150-point cards allow).
// Every card lies inside the window, no two overlap, and each rank badge
// lies inside its card.

#include <QApplication>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "engine/imaging/image_memory_cache.h"
#include "screenshot/screenshot_support.h"
#include "ui/kit/widget_dump.h"
#include "ui/review/best_shots_grid_view.h"
#include "workspace/best_shots/best_shots.h"
#include "workspace/best_shots/best_shots_grid_model.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_photo_generator.h"
#include "workspace/workspace_screens.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace best_shots_screenshot_test {
namespace {

// Fixture that builds a generated shoot in the inherited scanner, opens a controller on it and
// switches the bursts state to Best Shots, so each test starts from a grid with previews, marks,
// scores and a compare slot. It uses the inherited temp directory, scanner, store and controller
// factory, and it keeps the controller, whose screens, model and culling feed the grid.
class ScreenshotBestShots : public WorkspaceFixture {
protected:
    void SetUp() override {
        // One chart JPEG stands in for every RAW preview.
        preview_ = temp.path() / "preview.jpg";
        // One chart, scaled to 900 x 600 and saved as a quality-88 JPEG, stands in for every RAW
        // preview.
        screenshot::testChart()
            .scaled(900, 600, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .save(QString::fromStdString(preview_.string()), "JPEG", 88);
        // Loads the preview into the shared cache at size 320 before any grid asks for it.
        ImageMemoryCache::shared().loadImage(preview_, 320);
        // A fixed seed gives the same 160 photos and bursts of up to 9 on every run.
        const auto shoot = generateShoot({.photoCount = 160, .seed = 11, .maximumBurstSize = 9});
        auto items = shoot.items;
        // Four of every five photos get the preview (indices 3, 8, 13 … keep none, so placeholders
        // show); indices 0, 4, 8 … are picked and 0, 9, 18 … are rated 3, so photo 0 carries a
        // preview, a pick and a rating.
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i % 5 != 3) items[i].previewURL = preview_;
            if (i % 4 == 0) items[i].isPicked = true;
            if (i % 9 == 0) items[i].rating = 3;
        }
        // Url and id are set together so they stay equal; the name adds spaces, parentheses and
        // markup-like text to a card title.
        items[2].url = items[2].id = items[2].id.parent_path() / "DSC_0042 (copy) <b>long name</b>.NEF";
        scanner.setItems(items);
        modelVersion = "generated-model";
        scanner.setAIAnalyses(shoot.analyses);
        store.update([](SelvaneSettings& s) { s.rootPath = "/media/photographer/EOS_DIGITAL"; });
        controller = makeController();
        controller->appear();
        // Writes the state directly through the test accessor: Best Shots mode with the top-3
        // limit.
        WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::bestShots);
        WorkspaceStateTestAccess::set<BurstsField::bestShotsLimit>(controller->bursts(), ImportBestShotsLimit::top3);
        const auto& candidates = controller->model().bestShotsCandidates().makeBestShotCandidates();
        // More than 20 candidates means index 1 exists and the grid has several rows to scroll.
        ASSERT_GT(candidates.size(), 20u);
        // The second candidate goes into compare slot A.
        WorkspaceStateTestAccess::set<CullingField::compareLeftID>(controller->culling(), candidates[1].item.id);
        controller->flush();
    }
    void TearDown() override {
        // The controller goes first, so work it queues while being destroyed is drained while the
        // fixture still stands.
        controller.reset();
        drainMainQueue();
    }
    // Main-queue work and Qt events can each post more of the other, so the two are alternated
    // eight times.
    void settle() {
        for (int i = 0; i < 8; ++i) {
            drainMainQueue();
            QApplication::processEvents();
        }
    }
    std::filesystem::path preview_;
    std::unique_ptr<WorkspaceController> controller;
};

TEST_F(ScreenshotBestShots, NarrowAndWideGrids) {
    struct Case {
        int width, height;
        double thumbnail;
        int columns;
    };
    // The two sizes pin the column count: 190-point cards at 780 wide give 3 columns, and
    // 150-point cards at 1600 wide give 9.
    for (const Case test : {Case{780, 700, 190, 3}, Case{1600, 1000, 150, 9}}) {
        const QString name = QStringLiteral("best-shots-%1x%2").arg(test.width).arg(test.height);
        SCOPED_TRACE(name.toStdString());
        // The thumbnail size is set before the grid is built, and each case builds a fresh grid,
        // so each grid reads its own size.
        store.update([&](SelvaneSettings& s) { s.importThumbnailSize = test.thumbnail; });
        BestShotsGridView grid({.bestShots = controller->screens().bestShots(),
                                .model = controller->model(),
                                .culling = controller->culling(),
                                .flush = &controller->core().flush()});
        grid.resize(test.width, test.height);
        grid.show();
        settle();
        EXPECT_EQ(grid.columnCount(), test.columns);
        const QImage image = screenshot::showAndGrab(grid, "best-shots", name);
        ASSERT_FALSE(image.isNull());
        const auto dump = dumpWidgets(&grid);
        const auto problems = screenshot::layoutProblems(dump, grid.size());
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
        const QRect viewport = grid.viewport()->rect();
        int cards = 0;
        for (int row = 0; row < grid.gridModel().rowCount(); ++row) {
            const QModelIndex index = grid.gridModel().index(row);
            const QRect card = grid.visualRect(index);
            // Cards wholly outside the viewport are skipped; cards that are only partly shown are
            // counted but not checked.
            if (!card.intersects(viewport)) continue;
            ++cards;
            if (!viewport.contains(card)) continue;  // cut by the scroll position
            EXPECT_TRUE(card.contains(grid.rankBadgeRect(index))) << row;
            // Each fully shown card stays at least half the spacing from the viewport's left and
            // right edges; the + 1 gives one point of room on the right.
            EXPECT_GE(card.left(), BestShotsGridView::spacing / 2) << row;
            EXPECT_LE(card.right(), viewport.right() - BestShotsGridView::spacing / 2 + 1) << row;
        }
        // At least one full row of cards must be on screen.
        EXPECT_GE(cards, test.columns);
        grid.hide();
    }
}

}  // namespace
}  // namespace best_shots_screenshot_test
}  // namespace kelvora::testing
