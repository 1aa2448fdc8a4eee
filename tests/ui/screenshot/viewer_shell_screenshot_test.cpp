// The full-screen viewer on a real X server, in 1280 x 800 and 1600 x 1000
// windows, over two generated photos written as JPEG files and decoded by
// the real decoders: a portrait green card shown first, then the test chart
// stepped to. At fit the chart is centred with black margins and nothing of
// the card is left; at 100 % the chart's full-size decode is drawn one pixel
// per point.
#include <QPainter>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/imaging/image_memory_cache.h"
#include "screenshot/screenshot_support.h"
#include "support/temp_dir.h"
#include "support/ui_time_driver.h"
#include "support/viewer_environment.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/kit/widget_dump.h"
#include "ui/viewer/import_viewer.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"

namespace kelvora {
namespace viewer_shell_screenshot_test {
namespace {

using namespace std::chrono_literals;

// A window size to test, with the suffix added to the screenshot names so that each size is saved
// to its own file.
struct Window {
    int width, height;
    const char* suffix;
};

// Sets both url and id to the file path, so the same value can serve as the item shown and as an
// entry in the session's list.
ImportMediaItem photoAt(const std::filesystem::path& path) {
    ImportMediaItem item;
    item.url = path;
    item.id = path;
    return item;
}

// Drives the real image pipeline with manual time and manual pools, so every decode and animation
// runs only when settle() lets it run.
TEST(ScreenshotViewerShell, ChartAtFitAfterAnotherPhotoThenAtHundredPercent) {
    test::ScopedTempDir temp;
    const auto chartPath = temp.path() / "chart.jpg";
    const auto cardPath = temp.path() / "card.jpg";
    // The chart is saved as a JPEG at quality 92. If the save fails the test stops, because
    // without a file on disk there is nothing for the decoders to read.
    ASSERT_TRUE(screenshot::testChart().save(QString::fromStdString(chartPath.string()), "JPEG", 92));
    {
        // A solid 1500 x 2000 portrait in the same RGB (40, 200, 60) that the green check searches
        // for later. If one of the two colours changes, the other must change with it.
        QImage card(1500, 2000, QImage::Format_RGB32);
        card.fill(QColor(40, 200, 60));
        ASSERT_TRUE(card.save(QString::fromStdString(cardPath.string()), "JPEG", 92));
    }
    const auto card = photoAt(cardPath), chart = photoAt(chartPath);

    // Every window size gets its own scheduler, executors, cache, session and viewer inside the
    // loop, so the second pass starts with none of the first pass's decodes or state.
    for (const Window& w : {Window{1280, 800, "1280"}, Window{1600, 1000, "1600"}}) {
        SCOPED_TRACE(w.width);
        ManualScheduler scheduler;
        ScopedUiScheduler scoped(scheduler);
        UiTimeDriver time(scheduler);
        // Both executors hold queued work until runAll is called. Only the pool is ever run, so
        // anything posted to the EXIF lane stays queued.
        ManualExecutor pool, exifLane;
        testing::FakeScannerView scanner;
        ImportViewerSidebarContext context(ImportViewerSidebarContext::Options{
            .exifLane = &exifLane,
            .readExif = [](const std::string&) { return std::optional<PhotoExifSummary>{}; },
            .scheduler = &scheduler});
        ImageMemoryCache cache(ImageMemoryCache::Dependencies{});
        ViewerInputs inputs;
        // The card is shown first and the chart is already in the list, so stepping to it is a
        // plain change of the current item.
        inputs.item = card;
        inputs.items = {card, chart};
        // The pipeline environment shares this pass's cache, scheduler and pool, so settle() moves
        // its decodes along.
        ViewerImagePipeline::Environment env = test_support::inertViewerEnvironment(cache, scheduler, pool);
        ViewerSession session(scanner, context, inputs, env);

        ImportViewer viewer;
        viewer.setWindowTitle(QStringLiteral("Kelvora viewer"));
        viewer.resize(w.width, w.height);
        viewer.setSession(&session);
        viewer.show();
        session.appear();
        // Runs eight rounds, each one advancing 40 ms, running the pooled decodes and draining the
        // UI queue, so work posted by a finished decode gets its turn in a later round. It then
        // advances past the viewport's animation so that any fade or zoom has ended. In all this
        // is 320 ms plus animationDuration plus 40 ms.
        auto settle = [&] {
            for (int round = 0; round < 8; ++round) {
                time.advance(40ms);
                pool.runAll();
                UiTimeDriver::drain();
            }
            time.advance(PhotoViewport::animationDuration + 40ms);
        };
        settle();
        // The card must be on screen before stepping. Otherwise the missing green could not show
        // that the chart replaced it.
        ASSERT_TRUE(viewer.viewport()->hasImage());

        inputs.item = chart;
        session.setInputs(inputs);
        settle();
        const QImage fit = screenshot::showAndGrab(viewer, QStringLiteral("viewer"), QStringLiteral("shell-fit-") + w.suffix);
        ASSERT_FALSE(fit.isNull());
        const auto problems = screenshot::layoutProblems(dumpWidgets(&viewer), viewer.size());
        EXPECT_TRUE(problems.empty()) << (problems.empty() ? std::string() : problems.front());
        // The 4:3 chart fills the pane's height, centred: black margins left
        // and right, nothing green anywhere.
        const qreal ratio = fit.width() / static_cast<qreal>(viewer.width());
        // The pane in window coordinates (it lies below the header).
        const QRect pane(viewer.viewport()->mapTo(&viewer, QPoint(0, 0)), viewer.viewport()->size());
        // The chart's drawn width at full pane height. For example, a 1280 x 740 pane gives a
        // frame width of lround(986.67) = 987 and a margin of (1280 - 987) / 2 = 146 on each side.
        const int frameWidth = static_cast<int>(std::lround(pane.height() * 4.0 / 3.0));
        const int margin = (pane.width() - frameWidth) / 2;
        // Converts a rect in window points to grabbed-image pixels, truncating each value, because
        // the grab can be larger than the widget by ratio.
        auto device = [ratio](const QRect& r) {
            return QRect(static_cast<int>(r.x() * ratio), static_cast<int>(r.y() * ratio),
                         static_cast<int>(r.width() * ratio), static_cast<int>(r.height() * ratio));
        };
        // The left margin, inset 4 px at the sides and 20 px at the top and bottom so the chart's
        // edge stays out of the sample. More than 99 % of it must be black within a tolerance of
        // 8.
        EXPECT_GT(screenshot::shareOfColour(fit, device(QRect(pane.left() + 4, pane.top() + 20, margin - 8, pane.height() - 40)),
                                            Qt::black, 8),
                  0.99);
        // The right margin strip starts 4 px inside the margin that ends at the pane's right edge.
        EXPECT_GT(screenshot::shareOfColour(fit, device(QRect(pane.right() - margin + 4, pane.top() + 20, margin - 8,
                                                              pane.height() - 40)),
                                            Qt::black, 8),
                  0.99);
        // Allows tolerance 30 around the card's green across the whole pane, so that JPEG shifts
        // still count as the card.
        EXPECT_LT(screenshot::shareOfColour(fit, device(pane), QColor(40, 200, 60), 30), 0.001)
            << "nothing of the previous photo";
        // A mean luminance strictly between 40 and 250 at the centre means chart content is drawn
        // there, not a blank black or white field.
        EXPECT_LT(screenshot::meanLuminance(fit, device(QRect(pane.center() - QPoint(50, 50), QSize(100, 100)))), 250);
        EXPECT_GT(screenshot::meanLuminance(fit, device(QRect(pane.center() - QPoint(50, 50), QSize(100, 100)))), 40);

        PhotoViewportTransform hundred;
        hundred.preset = PhotoZoomPreset::hundred;
        // The zoom is set on the sidebar context rather than on the viewer, and the session picks
        // it up from there.
        context.setTransform(hundred);
        settle();
        ASSERT_TRUE(session.pipeline().currentFullPreviewImage());
        // Expects 4000 pixels wide, the full-size decode rather than a scaled preview.
        EXPECT_EQ(session.pipeline().currentFullPreviewImage()->width(), 4000) << "the full-size decode";
        const auto drawn = viewer.viewport()->lastDrawnImage();
        // The source width matching the target width within one point is what makes the display
        // one pixel per point.
        EXPECT_NEAR(drawn.sourceRect.width(), drawn.target.width(), 1.0) << "one pixel per point";
        const QImage full = screenshot::showAndGrab(viewer, QStringLiteral("viewer"), QStringLiteral("shell-100-") + w.suffix);
        ASSERT_FALSE(full.isNull());
        // The session is released and detached before the loop's locals are destroyed, so the
        // viewer no longer points at it.
        session.disappear();
        viewer.setSession(nullptr);
        viewer.hide();
    }
}

}  // namespace
}  // namespace viewer_shell_screenshot_test
}  // namespace kelvora
