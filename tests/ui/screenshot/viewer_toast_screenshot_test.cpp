// The viewer's burst toast on a real X server at 1280 x 800 and 1600 x 1000:
// Ctrl+Right crosses into the next burst (the workspace's answer stubbed),
// the viewer shows that burst's first Moment and "Next burst" with
// "Burst 4 · Moment 1 · 12 photos"; the toast goes 1.7 s later.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "engine/imaging/image_memory_cache.h"
#include "screenshot/screenshot_support.h"
#include "support/temp_dir.h"
#include "support/ui_time_driver.h"
#include "support/viewer_environment.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/kit/widget_dump.h"
#include "ui/viewer/import_viewer.h"
#include "ui/viewer/viewer_overlays.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"

namespace kelvora {
namespace viewer_toast_screenshot_test {
namespace {

using namespace std::chrono_literals;
using Path = std::filesystem::path;

// A window size to test, with its screenshot-name suffix.
struct Window {
    int width, height;
    const char* suffix;
};

TEST(ScreenshotViewerToast, NextBurstAfterACrossing) {
    test::ScopedTempDir temp;
    const auto chartPath = temp.path() / "chart.jpg";
    ASSERT_TRUE(screenshot::testChart().save(QString::fromStdString(chartPath.string()), "JPEG", 92));
    // Only the chart file is written. Both items point their previewURL at it, while their own url
    // files never exist.
    ImportMediaItem first;
    first.url = temp.path() / "IMG_0398.jpg";
    first.id = first.url;
    first.previewURL = chartPath;
    // next is copied from first, so it keeps the same chart preview and changes only its url and
    // id.
    ImportMediaItem next = first;
    next.url = temp.path() / "IMG_0412.jpg";
    next.id = next.url;

    for (const Window& w : {Window{1280, 800, "1280"}, Window{1600, 1000, "1600"}}) {
        SCOPED_TRACE(w.width);
        ManualScheduler scheduler;
        ScopedUiScheduler scoped(scheduler);
        UiTimeDriver time(scheduler);
        ManualExecutor pool, exifLane;
        testing::FakeScannerView scanner;
        // The scanner lists both photos, but the viewer's inputs start with the first one alone.
        scanner.setItems({first, next});
        ImportViewerSidebarContext context(ImportViewerSidebarContext::Options{
            .exifLane = &exifLane,
            .readExif = [](const std::string&) { return std::optional<PhotoExifSummary>{}; },
            .scheduler = &scheduler});
        ImageMemoryCache cache(ImageMemoryCache::Dependencies{});
        ViewerInputs inputs;
        inputs.item = first;
        inputs.items = {first};
        inputs.burstTitle = "Burst 3";
        // With Moment navigation on, the key press is answered by the callback below, which acts
        // as the workspace.
        inputs.usesMomentNavigation = true;
        // Answers any direction with the next photo and a crossing into "Burst 4", "Moment 1", 12
        // photos. The direction it was given is passed back unchanged.
        inputs.onMoveToAdjacentBurst = [&](int direction) {
            ImportViewerMomentNavigationResult result;
            result.item = next;
            result.items = {next};
            result.burstCrossing = ImportViewerBurstCrossing{
                .direction = direction, .burstTitle = "Burst 4", .momentTitle = "Moment 1", .photoCount = 12};
            return std::optional(result);
        };
        ViewerImagePipeline::Environment env = test_support::inertViewerEnvironment(cache, scheduler, pool);
        // No full preview is ever prepared, so the viewer draws only the chart preview.
        env.prepareFullPreview = [](const ImportMediaItem&) { return std::optional<Path>{}; };
        auto session = std::make_unique<ViewerSession>(scanner, context, inputs, env);

        ImportViewer viewer;
        viewer.setWindowTitle(QStringLiteral("Kelvora viewer"));
        viewer.resize(w.width, w.height);
        viewer.setSession(session.get());
        viewer.show();
        session->appear();
        auto settle = [&] {
            for (int round = 0; round < 8; ++round) {
                time.advance(40ms);
                pool.runAll();
                UiTimeDriver::drain();
            }
            time.advance(PhotoViewport::animationDuration + 40ms);
        };
        settle();

        // Ctrl+Right is sent as right with the command modifier. The session must report the key
        // as handled.
        ASSERT_TRUE(session->handleViewerKey(DoviKey::right(), ModifierFlags{.command = true}));
        // The workspace hands the new burst's inputs after its flush.
        inputs.item = next;
        inputs.items = {next};
        inputs.burstTitle = "Burst 4";
        session->setInputs(inputs);
        settle();
        ASSERT_TRUE(viewer.viewport()->hasImage());
        ViewerOverlays& overlays = *viewer.overlays();
        ASSERT_TRUE(session->navigationToast());
        // The toast's detail joins the burst, the Moment and the photo count with " · "
        // separators.
        EXPECT_EQ(session->navigationToast()->detail, "Burst 4 · Moment 1 · 12 photos");
        EXPECT_TRUE(overlays.navigationToast()->isVisible());
        const QImage shot = screenshot::showAndGrab(viewer, QStringLiteral("viewer"),
                                                    QStringLiteral("toast-") + w.suffix);
        ASSERT_FALSE(shot.isNull());
        const auto problems = screenshot::layoutProblems(dumpWidgets(&viewer), viewer.size());
        EXPECT_TRUE(problems.empty()) << (problems.empty() ? std::string() : problems.front());

        // Advancing by exactly the toast's duration and draining lets its timer fire. settle()
        // then finishes any hiding animation before the checks.
        time.advance(ViewerSession::navigationToastDuration);
        UiTimeDriver::drain();
        settle();
        EXPECT_FALSE(session->navigationToast());
        EXPECT_FALSE(overlays.navigationToast()->isVisible());
        // The session is released and detached before the heap session and the viewer are
        // destroyed at the end of the pass.
        session->disappear();
        viewer.setSession(nullptr);
        viewer.hide();
    }
}

}  // namespace
}  // namespace viewer_toast_screenshot_test
}  // namespace kelvora
