// The viewer's overlays on a real X server at 1280 x 800 and 1600 x 1000:
// a RAW photo (picked, three stars) shown at fit from its preview JPEG with
// a burst toast; then zoomed while its full-size preview is still prepared
// ("Loading preview..." in the centre, "Preparing preview" bottom leading);
// and a photo whose preview is still decoding (the empty state alone).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/imaging/image_memory_cache.h"
#include "screenshot/screenshot_support.h"
#include "support/temp_dir.h"
#include "support/ui_time_driver.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/kit/widget_dump.h"
#include "ui/viewer/import_viewer.h"
#include "ui/viewer/viewer_overlays.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"

namespace kelvora {
namespace viewer_overlays_screenshot_test {
namespace {

using namespace std::chrono_literals;
using Path = std::filesystem::path;

// One window size and the suffix used in that size's screenshot names.
struct Window {
    int width, height;
    const char* suffix;
};

TEST(ScreenshotViewerOverlays, BadgeToastPreviewStatusAndEmptyState) {
    test::ScopedTempDir temp;
    const auto chartPath = temp.path() / "chart.jpg";
    const auto secondPath = temp.path() / "second.jpg";
    // Both JPEGs come from the same test chart, saved at quality 92 and 80; the RAW item's url is
    // a .CR3 path that is never written, and only its preview JPEG exists.
    ASSERT_TRUE(screenshot::testChart().save(QString::fromStdString(chartPath.string()), "JPEG", 92));
    ASSERT_TRUE(screenshot::testChart().save(QString::fromStdString(secondPath.string()), "JPEG", 80));
    ImportMediaItem raw;
    raw.url = temp.path() / "IMG_0412.CR3";
    raw.id = raw.url;
    raw.previewURL = chartPath;
    // Picked with three stars, so the state badge has something to show.
    raw.isPicked = true;
    raw.rating = 3;
    ImportMediaItem waiting;
    waiting.url = temp.path() / "IMG_0413.jpg";
    waiting.id = waiting.url;
    waiting.previewURL = secondPath;

    // Each size builds fresh objects, so nothing from the 1280 pass reaches the 1600 one.
    for (const Window& w : {Window{1280, 800, "1280"}, Window{1600, 1000, "1600"}}) {
        SCOPED_TRACE(w.width);
        ManualScheduler scheduler;
        ScopedUiScheduler scoped(scheduler);
        UiTimeDriver time(scheduler);
        // The RAW preparation waits on its own pool, never run here.
        ManualExecutor pool, exifLane, preparations;
        testing::FakeScannerView scanner;
        scanner.setItems({raw, waiting});
        ImportViewerSidebarContext context(ImportViewerSidebarContext::Options{
            .exifLane = &exifLane,
            .readExif = [](const std::string&) { return std::optional<PhotoExifSummary>{}; },
            .scheduler = &scheduler});
        ImageMemoryCache cache(ImageMemoryCache::Dependencies{});
        ViewerInputs inputs;
        inputs.item = raw;
        inputs.items = {raw, waiting};
        inputs.burstTitle = "Grey heron, 12 photos";
        inputs.usesMomentNavigation = true;
        // The environment is built by hand: decodes and EXIF reads both run on `pool`,
        // prepareFullPreview returns no path, and the preheat and prefetch hooks do nothing.
        ViewerImagePipeline::Environment env;
        env.loaders = {.cache = &cache, .scheduler = &scheduler, .decodePool = &pool};
        env.scheduler = &scheduler;
        env.preparationPool = &preparations;
        env.readExif = [](const Path&) { return std::optional<PhotoExifSummary>{}; };
        env.exifPool = &pool;
        env.memoryCache = &cache;
        env.prepareFullPreview = [](const ImportMediaItem&) { return std::optional<Path>{}; };
        env.preheatImages = [](const std::vector<Path>&, int) {};
        env.prefetchFullPreviews = [](const std::vector<ImportMediaItem>&, int) {};
        // Held in a unique_ptr so the second scene can replace it with a new session over the same
        // scanner, context and environment.
        auto session = std::make_unique<ViewerSession>(scanner, context, inputs, env);

        ImportViewer viewer;
        viewer.setWindowTitle(QStringLiteral("Kelvora viewer"));
        viewer.resize(w.width, w.height);
        viewer.setSession(session.get());
        viewer.show();
        session->appear();
        // Eight rounds of 40 ms of fake time, each running `pool` and draining UI time, then one
        // advance past the animation duration plus 40 ms; unlike the focus test, there is no real
        // sleep and no Qt event processing.
        auto settle = [&] {
            for (int round = 0; round < 8; ++round) {
                time.advance(40ms);
                pool.runAll();
                UiTimeDriver::drain();
            }
            time.advance(PhotoViewport::animationDuration + 40ms);
        };
        settle();
        ASSERT_TRUE(viewer.viewport()->hasImage());
        ViewerOverlays& overlays = *viewer.overlays();

        session->setNavigationToast(ImportViewerNavigationToast{
            .title = "Next burst", .detail = "Moment 1 · 12 photos", .systemImage = "arrow.right.circle.fill"});
        settle();
        EXPECT_TRUE(overlays.navigationToast()->isVisible());
        EXPECT_FALSE(overlays.emptyState()->isVisible());
        const QImage fit = screenshot::showAndGrab(viewer, QStringLiteral("viewer"),
                                                   QStringLiteral("overlays-fit-") + w.suffix);
        ASSERT_FALSE(fit.isNull());

        // The zoom is set on the shared context, not on the session, so it has to be reset before
        // the second session starts.
        PhotoViewportTransform hundred;
        hundred.preset = PhotoZoomPreset::hundred;
        context.setTransform(hundred);
        settle();
        EXPECT_TRUE(overlays.fullPreviewStatus()->isVisible());
        EXPECT_TRUE(overlays.stateBadge()->isVisible());
        // At 100 % the empty state is expected to show alongside the image, together with the
        // preview status and the badge.
        EXPECT_TRUE(overlays.emptyState()->isVisible());
        const QImage zoomed = screenshot::showAndGrab(viewer, QStringLiteral("viewer"),
                                                      QStringLiteral("overlays-") + w.suffix);
        ASSERT_FALSE(zoomed.isNull());
        auto problems = screenshot::layoutProblems(dumpWidgets(&viewer), viewer.size());
        EXPECT_TRUE(problems.empty()) << (problems.empty() ? std::string() : problems.front());

        // Detaching first means that when the unique_ptr is reassigned below, the old session is
        // destroyed while the viewer no longer points to it.
        session->disappear();
        viewer.setSession(nullptr);

        // Another photo, nothing of it decoded yet (its decode waits).
        context.setTransform(PhotoViewportTransform{});
        inputs.item = waiting;
        inputs.burstTitle.reset();
        inputs.usesMomentNavigation = false;
        session = std::make_unique<ViewerSession>(scanner, context, inputs, env);
        viewer.setSession(session.get());
        session->appear();
        // Only 20 ms pass and `pool` is not run, so the decode of second.jpg stays queued and the
        // empty state is read while nothing is decoded.
        time.advance(20ms);
        UiTimeDriver::drain();
        EXPECT_EQ(session->emptyStateText(), "Loading preview...");
        const QImage empty = screenshot::showAndGrab(viewer, QStringLiteral("viewer"),
                                                     QStringLiteral("empty-state-") + w.suffix);
        ASSERT_FALSE(empty.isNull());
        EXPECT_TRUE(overlays.emptyState()->isVisible());
        // `problems` is reused, and only the first problem is printed on failure.
        problems = screenshot::layoutProblems(dumpWidgets(&viewer), viewer.size());
        EXPECT_TRUE(problems.empty()) << (problems.empty() ? std::string() : problems.front());
        session->disappear();
        viewer.setSession(nullptr);
        viewer.hide();
    }
}

}  // namespace
}  // namespace viewer_overlays_screenshot_test
}  // namespace kelvora
