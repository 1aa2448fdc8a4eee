// The photo pane on a real X server with a generated 4000 x 3000 test chart,
// active, at fit and at 100 %, in 1280 x 800 and 1600 x 1000 windows: the
// chart is drawn where the layout says, the margins are black and the
// accent border runs round the whole pane.
#include <gtest/gtest.h>

#include <chrono>

#include "base/scheduler.h"
#include "screenshot/screenshot_support.h"
#include "support/ui_time_driver.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/style.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/kit/widget_dump.h"

namespace kelvora {
namespace photo_viewport_screenshot_test {
namespace {

using namespace std::chrono_literals;

struct Window {
    int width, height;
    const char* suffix;
};

TEST(ScreenshotPhotoViewport, ChartAtFitAndAtHundredWithTheActiveBorder) {
    const QImage chart = screenshot::testChart();
    for (const Window& w : {Window{1280, 800, ""}, Window{1600, 1000, "-1600x1000"}}) {
        SCOPED_TRACE(w.width);
        ManualScheduler scheduler;
        ScopedUiScheduler scoped(scheduler);
        UiTimeDriver time(scheduler);
        PhotoViewport pane;
        pane.setWindowTitle(QStringLiteral("Kelvora photo pane"));
        pane.resize(w.width, w.height);
        pane.setImage(chart);
        pane.setActive(true);

        const QImage fit = screenshot::showAndGrab(pane, QStringLiteral("viewport"),
                                                   QStringLiteral("fit") + QString::fromLatin1(w.suffix));
        ASSERT_FALSE(fit.isNull());
        const qreal ratio = fit.width() / static_cast<qreal>(pane.width());
        auto device = [&](const PhotoViewportRect& r) {
            return QRectF(r.x * ratio, r.y * ratio, r.width * ratio, r.height * ratio).toAlignedRect();
        };
        const QColor accent = style::accent(pane.palette());
        const auto border = [&](const QImage& shot) {
            const int inset = static_cast<int>(ratio);
            return QList<QRect>{QRect(0, 0, shot.width(), 2 * inset), QRect(0, shot.height() - 2 * inset, shot.width(), 2 * inset),
                                QRect(0, 0, 2 * inset, shot.height()), QRect(shot.width() - 2 * inset, 0, 2 * inset, shot.height())};
        };
        for (const QRect& edge : border(fit)) EXPECT_GT(screenshot::shareOfColour(fit, edge, accent, 10), 0.97);
        // The chart's frame (4:3 in a 16:10 pane) with black bands beside it.
        const PhotoViewportMetrics atFit = *pane.metrics();
        EXPECT_NEAR(atFit.imageFrame.height, w.height, 1e-9);
        const QRect frame = device(atFit.imageFrame);
        const QRect leftBand(4 * ratio, 4 * ratio, frame.left() - 8 * ratio, fit.height() - 8 * ratio);
        EXPECT_GT(screenshot::shareOfColour(fit, leftBand, Qt::black), 0.99);
        EXPECT_GT(screenshot::meanLuminance(fit, frame.adjusted(8, 8, -8, -8)), 60);
        EXPECT_TRUE(screenshot::layoutProblems(dumpWidgets(&pane), pane.size()).empty());

        // 100 % around the middle: one chart pixel per point, no margins.
        pane.setCommand(PhotoViewportCommand{Uuid::random(), PhotoViewportCommand::SetTransform{
                                                                 {PhotoZoomPreset::hundred, {0.45, 0.45}, false}}});
        time.advance(PhotoViewport::animationDuration + 40ms);
        const QImage hundred = screenshot::showAndGrab(pane, QStringLiteral("viewport"),
                                                       QStringLiteral("hundred") + QString::fromLatin1(w.suffix));
        ASSERT_FALSE(hundred.isNull());
        EXPECT_EQ(pane.snapshot()->displayScale, 1.0);
        for (const QRect& edge : border(hundred)) EXPECT_GT(screenshot::shareOfColour(hundred, edge, accent, 10), 0.97);
        const QRect inner = hundred.rect().adjusted(4 * ratio, 4 * ratio, -4 * ratio, -4 * ratio);
        EXPECT_LT(screenshot::shareOfColour(hundred, inner, Qt::black), 0.2) << "the chart fills the pane";
        pane.hide();
    }
}

}  // namespace
}  // namespace photo_viewport_screenshot_test
}  // namespace kelvora
