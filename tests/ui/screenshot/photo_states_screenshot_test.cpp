// The AI indicator layer in the window as the application composes it, over
// a shoot on disk, at 1280x800 and 1600x1000: the focus labels and the
// boxes over Photo Review's main photo and over the viewer's photo, and the
// Best Shots grid with the card of a zero-byte JPEG in its no-preview state.
// PNGs under photo-states/.

#include <QApplication>
#include <QTest>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "screenshot/screenshot_support.h"
#include "ui/app/composed_window_fixture.h"
#include "ui/kit/ai_indicator_layer.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/widget_dump.h"
#include "ui/review/best_shot_card_delegate.h"
#include "ui/review/best_shots_grid_view.h"
#include "ui/review/primary_photo_canvas.h"
#include "ui/viewer/import_viewer.h"
#include "workspace/best_shots/best_shots_grid_model.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/viewer_actions.h"
#include "workspace/toolbar/toolbar_actions.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_model.h"

namespace kelvora {
namespace photo_states_screenshot_test {
namespace {

namespace fs = std::filesystem;
using Content = ImportAIIndicatorLayer::Content;

struct Size {
    int width, height;
};
constexpr Size sizes[] = {{1280, 800}, {1600, 1000}};

class ScreenshotPhotoStates : public ::testing::TestWithParam<Size>, public testing::ComposedWindow {
protected:
    void show(const Size& size) { showActive(size.width, size.height); }
    // A key through the window, then past the fades it starts.
    void press(char key) {
        ComposedWindow::press(key);
        pastFades();
    }
    QImage grab(const QString& name, const Size& size) {
        return screenshot::showAndGrab(window(), QStringLiteral("photo-states"),
                                       name + QStringLiteral("-%1x%2").arg(size.width).arg(size.height));
    }
    // The layer's marks drawn in colour over the photo: the grabbed frame
    // differs from the same frame grabbed with the layer hidden.
    static int differingPixels(const QImage& a, const QImage& b, const QRect& area) {
        int differing = 0;
        // The sampled area is clipped to both images, so a pane rectangle that runs past either
        // grab cannot read outside it.
        const QRect r = area.intersected(a.rect()).intersected(b.rect());
        // Only every second pixel in each direction is compared, so the count is of sample points:
        // a 100 x 100 area offers 2500 of them, and the threshold of 200 used below needs roughly
        // 800 changed pixels.
        for (int y = r.top(); y <= r.bottom(); y += 2)
            for (int x = r.left(); x <= r.right(); x += 2)
                if (a.pixel(x, y) != b.pixel(x, y)) ++differing;
        return differing;
    }
};

TEST_P(ScreenshotPhotoStates, IndicatorsInPhotoReviewAndTheViewer) {
    const Size size = GetParam();
    {
        // A three-burst shoot is written to disk at a fixed capture time, and the launch points
        // the root path at that folder so the application reads these files.
        auto items = writeShoot(shootFolder(), testing::threeBursts(), test::utc(2026, 5, 1, 7, 30));
        launch(items, testing::analysedBirdShoot(items), [this](SelvaneSettings& s) { s.rootPath = shootFolder().string(); });
        show(size);
        // An opened burst is needed for Photo Review to show a main photo at all.
        ASSERT_TRUE(workspace().bursts().position().state().openedBurstID);
        // The canvas has no meta-object of its own: found by its name.
    auto* canvas = dynamic_cast<PrimaryPhotoCanvas*>(named("dovi.import.primary-photo-viewport"));
        ASSERT_NE(canvas, nullptr);
        // The canvas is visible with its placeholder hidden once the photo is drawn, so the plain
        // grab after this is the baseline the marked grabs are compared against.
        ASSERT_TRUE(settleUntil([&] { return canvas->isVisible() && canvas->placeholder()->isHidden(); }));
        pastFades();
        const QImage plain = grab(QStringLiteral("review-plain"), size);
        // Each 'o' advances the indicator layer: the first press gives focus labels and the second
        // gives boxes, as the asserts check.
        press('o');
        ASSERT_EQ(canvas->aiIndicators()->content(), Content::focusCallouts);
        const QImage labels = grab(QStringLiteral("review-focus-labels"), size);
        press('o');
        ASSERT_EQ(canvas->aiIndicators()->content(), Content::detectionMarks);
        const QImage boxes = grab(QStringLiteral("review-boxes"), size);
        // Grabs are in device pixels, so window coordinates are scaled by this ratio: a
        // 2560-pixel-wide grab of a 1280-wide window gives 2.0.
        const qreal ratio = boxes.width() / static_cast<qreal>(window().width());
        // The photo viewport's top-left is mapped into window coordinates and scaled, giving the
        // pane in grab pixels.
        const QRect pane(canvas->viewport()->mapTo(&window(), QPoint()) * ratio, canvas->viewport()->size() * ratio);
        EXPECT_GT(differingPixels(plain, labels, pane), 200) << "the focus labels are drawn over the photo";
        EXPECT_GT(differingPixels(plain, boxes, pane), 200) << "the boxes are drawn over the photo";
        // The layout check runs on the canvas with the boxes shown.
        EXPECT_TRUE(screenshot::layoutProblems(dumpWidgets(canvas), canvas->size()).empty());
        // A third press moves the layer on from boxes, so that a single press in the viewer gives
        // focus labels again, as asserted there.
        press('o');

        // The viewer opened on the photo Photo Review shows.
    ViewerActions::openViewer(workspace().culling(), *canvas->shownItem(), std::nullopt, std::nullopt, {});
    settle();
        auto* viewer = window().findChild<ImportViewer*>();
        ASSERT_NE(viewer, nullptr);
        ASSERT_TRUE(settleUntil([&] {
        // The test clock is advanced on each poll so the viewer's timed loading can finish.
        time.advance(std::chrono::milliseconds(50));
        return viewer->isVisible() && viewer->viewport()->hasImage(); }));
        pastFades();
        const QImage viewerPlain = grab(QStringLiteral("viewer-plain"), size);
        press('o');
        ASSERT_EQ(viewer->aiIndicators()->content(), Content::focusCallouts);
        const QImage viewerLabels = grab(QStringLiteral("viewer-focus-labels"), size);
        press('o');
        ASSERT_EQ(viewer->aiIndicators()->content(), Content::detectionMarks);
        const QImage viewerBoxes = grab(QStringLiteral("viewer-boxes"), size);
        // The ratio from the review grabs is reused, since the same window is grabbed.
        const QRect viewerPane(viewer->viewport()->mapTo(&window(), QPoint()) * ratio, viewer->viewport()->size() * ratio);
        EXPECT_GT(differingPixels(viewerPlain, viewerLabels, viewerPane), 200);
        EXPECT_GT(differingPixels(viewerPlain, viewerBoxes, viewerPane), 200);
    }
}

TEST_P(ScreenshotPhotoStates, NoPreviewCardInBestShots) {
    const Size size = GetParam();
    {
        auto items = writeShoot(shootFolder(), testing::threeBursts(), test::utc(2026, 5, 1, 7, 30));
        // Emptying this file makes its card fail to load a preview.
        test::writeBytes(items[0].url, {});  // the first burst's strongest photo: a zero-byte JPEG
        launch(items, testing::analysedShoot(items), [this](SelvaneSettings& s) { s.rootPath = shootFolder().string(); });
        show(size);
        workspace().toolbarActions().showBestShotsSurface();
        // The test clock moves 2.6 s ahead so timed work started by the surface switch can run
        // before settling.
        time.advance(std::chrono::milliseconds(2600));
        settle();
        ASSERT_TRUE(workspace().model().isBestShotsSurface());
        auto* grid = window().findChild<BestShotsGridView*>();
        ASSERT_NE(grid, nullptr);
        auto* delegate = dynamic_cast<BestShotCardDelegate*>(grid->itemDelegate());
        ASSERT_NE(delegate, nullptr);
        const auto& model = grid->gridModel();
        auto cardOf = [&](int r) {
            return model.index(r).data(BestShotsGridModel::CardRole).value<ImportBestShotThumbnailCard>();
        };
        int row = -1;
        // If no card carries the emptied item, row stays -1 and the assert below stops the test.
        for (int r = 0; r < model.rowCount(); ++r)
            if (cardOf(r).item.id == items[0].id) row = r;
        ASSERT_GE(row, 0);
        EXPECT_TRUE(settleUntil([&] {
            time.advance(std::chrono::milliseconds(50));
            // A forced repaint lets the delegate try the card again, which is how its placeholder
            // comes to read "Preview unavailable".
            grid->viewport()->repaint();
            return delegate->placeholderFor(cardOf(row)).label == "Preview unavailable";
        }));
        pastFades();
        grab(QStringLiteral("best-shots-no-preview"), size);
    }
}

// Each size becomes its own test instance, named for example "1280x800".
INSTANTIATE_TEST_SUITE_P(ScreenshotSizes, ScreenshotPhotoStates, ::testing::ValuesIn(sizes),
                         [](const ::testing::TestParamInfo<Size>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
}  // namespace photo_states_screenshot_test
}  // namespace kelvora
