// The viewer with its Moment strip on a real X server, over a Moment of six
// real bird photos: the strip at the left (with the EXIF section), at the
// bottom, and hidden with its show button, in 1280 x 800 and 1600 x 1000
// windows. Skipped when the setup cache lacks the bird photos.
#include <QApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/imaging/image_memory_cache.h"
#include "screenshot/screenshot_support.h"
#include "screenshot/viewer_bird_shoot.h"
#include "support/temp_dir.h"
#include "support/ui_time_driver.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/kit/widget_dump.h"
#include "ui/viewer/import_viewer.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"

namespace kelvora {
namespace moment_strip_screenshot_test {
namespace {

using namespace std::chrono_literals;

// Writes six bird photos, then for each of two window sizes builds a viewer session over them as
// one Moment and grabs three screenshots: strip at the left, at the bottom after a move, and
// hidden. The strip placement lives in a local variable the session reads and writes through two
// callbacks. The environment is assembled by hand, so decodes and EXIF reads run on the manual
// pool and the EXIF summaries are made up from each file's name. A settle lambda advances time,
// runs both executors and pumps Qt events before every grab, and each grab checks the dumped
// layout.
TEST(ScreenshotMomentStrip, LeftBottomAndHiddenOverBirdPhotos) {
    test::ScopedTempDir temp;
    const auto shots = screenshot::writeBirdShoot(
        temp.path(), {"heron_greatblue", "owl", "magpie", "blackbird", "pigeon", "lark"});
    if (shots.empty()) GTEST_SKIP() << "the bird photos are not in the setup cache (tools/fetch-bird-photos)";

    // Every object is rebuilt per size, so placement changes from the first pass never reach the
    // second.
    for (const auto& [width, height] : {std::pair{1280, 800}, std::pair{1600, 1000}}) {
        SCOPED_TRACE(width);
        // Screenshot names end in this suffix, for example "strip-left-1280x800".
        const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
        ManualScheduler scheduler;
        ScopedUiScheduler scoped(scheduler);
        UiTimeDriver time(scheduler);
        ManualExecutor pool, exifLane;
        testing::FakeScannerView scanner;
        ImportViewerSidebarContext context(ImportViewerSidebarContext::Options{
            .exifLane = &exifLane,
            .readExif = [](const std::string&) { return std::optional<PhotoExifSummary>{}; },
            .scheduler = &scheduler});
        ImageMemoryCache cache(ImageMemoryCache::Dependencies{});

        std::vector<ImportMediaItem> items;
        ImportAIAnalysesByID analyses;
        for (const auto& shot : shots) {
            items.push_back(shot.item);
            // Analyses are keyed by item id, the same key the scanner looks them up by.
            analyses[shot.item.id] = shot.analysis;
        }
        // Rating the third photo puts a rated item into the strip.
        items[2].rating = 3;  // a keeper
        scanner.setItems(items);
        scanner.setAIAnalyses(analyses);

        ImportStackStripPlacement placement = ImportStackStripPlacement::left;
        ViewerInputs inputs;
        // The viewer opens on the second photo while the Moment's representative is the first, so
        // the two differ.
        inputs.item = items[1];
        inputs.items = items;
        ImportBurstStack moment;
        moment.id = "moment-2";
        moment.index = 1;
        moment.items = items;
        moment.representativeItem = items[0];
        inputs.stackContext = moment;
        // The sixth photo is marked left out of the Moment.
        inputs.stackLeftOutIDs = {items[5].id};
        // Both lambdas capture placement by reference; it is declared earlier in the same scope,
        // so it outlives the session that calls them.
        inputs.stackStripPlacement = [&placement] { return placement; };
        inputs.setStackStripPlacement = [&placement](ImportStackStripPlacement value) { placement = value; };
        ViewerImagePipeline::Environment env;
        env.loaders = {.cache = &cache, .scheduler = &scheduler, .decodePool = &pool};
        env.scheduler = &scheduler;
        env.preparationPool = &pool;
        // The seconds come from characters 6 and 7 of the file's stem, so a stem of "abcdefgh"
        // gives "gh"; substr throws std::out_of_range when the stem is shorter than 6 characters.
        env.readExif = [](const std::filesystem::path& url) {
            PhotoExifSummary summary;
            summary.capturedAt = "2026-05-14 06:42:" + url.stem().string().substr(6, 2);
            summary.camera = "Canon EOS R5";
            summary.lens = "RF100-500mm F4.5-7.1 L IS USM";
            summary.iso = "1600";
            summary.aperture = "f/7.1";
            summary.shutter = "1/2000";
            summary.focalLength = "500.0 mm";
            summary.dimensions = "1800 x 1200";
            return std::optional<PhotoExifSummary>(summary);
        };
        env.exifPool = &pool;
        env.memoryCache = &cache;
        // Preheat and prefetch do nothing, so no extra decodes are queued beyond those the settle
        // rounds run.
        env.preheatImages = [](const std::vector<std::filesystem::path>&, int) {};
        env.prefetchFullPreviews = [](const std::vector<ImportMediaItem>&, int) {};
        ViewerSession session(scanner, context, inputs, env);

        ImportViewer viewer;
        viewer.setWindowTitle(QStringLiteral("Kelvora viewer"));
        viewer.resize(width, height);
        viewer.setSession(&session);
        viewer.show();
        session.appear();
        // Decodes on the manual pool and the thumbnails' background decodes.
        auto settle = [&] {
            for (int round = 0; round < 10; ++round) {
                time.advance(60ms);
                pool.runAll();
                exifLane.runAll();
                UiTimeDriver::drain();
                QThread::msleep(30);
                QApplication::processEvents();
            }
            // A final step past the viewport animation with a 40 ms margin, then a refresh, so the
            // grab sees the finished frame.
            time.advance(PhotoViewport::animationDuration + 40ms);
            viewer.refresh();
        };
        settle();
        ASSERT_TRUE(viewer.viewport()->hasImage());

        // Each grab settles first, so a change made just before it has reached the widgets when
        // the image is taken.
        const auto grab = [&](const QString& name) {
            settle();
            const QImage image = screenshot::showAndGrab(viewer, QStringLiteral("viewer"), name + "-" + size);
            // Inside a lambda a failed ASSERT only returns from the lambda; the test still goes on
            // to the arrangement check.
            ASSERT_FALSE(image.isNull());
            const auto problems = screenshot::layoutProblems(dumpWidgets(&viewer), viewer.size());
            EXPECT_TRUE(problems.empty()) << name.toStdString() << ": "
                                          << (problems.empty() ? std::string() : problems.front());
        };
        grab(QStringLiteral("strip-left"));
        EXPECT_EQ(viewer.arrangement(), ImportViewer::Arrangement::stripLeft);

        // Changing the variable notifies nothing by itself; the new value is only seen through the
        // getter lambda, and the arrangement is checked after the move and the settle in the next
        // grab.
        placement = ImportStackStripPlacement::bottom;
        session.move(2);
        grab(QStringLiteral("strip-bottom"));
        EXPECT_EQ(viewer.arrangement(), ImportViewer::Arrangement::stripBottom);

        // With the strip hidden, the viewport is expected to stand alone.
        session.setShowStackStrip(false);
        grab(QStringLiteral("strip-hidden"));
        EXPECT_EQ(viewer.arrangement(), ImportViewer::Arrangement::viewportAlone);

        // The session is detached before the viewer hides, so the viewer no longer refers to it
        // when the pass's locals are destroyed.
        session.disappear();
        viewer.setSession(nullptr);
        viewer.hide();
    }
}

}  // namespace
}  // namespace moment_strip_screenshot_test
}  // namespace kelvora
