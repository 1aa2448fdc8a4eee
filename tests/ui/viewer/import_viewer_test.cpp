// The full-screen viewer offscreen: its three content arrangements with and
// without a Moment, and the photo pane bound to the sidebar context.
#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/imaging/image_memory_cache.h"
#include "support/ui_time_driver.h"
#include "support/viewer_environment.h"
#include "ui/app/import_view_fixture.h"
#include "ui/app/import_viewer_overlay.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/viewer/import_viewer.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/culling/viewer_actions.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace import_viewer_test {
namespace {

using testing::FakeScannerView;

// Builds a photo under /shoot whose id is its own path, so two photos differ only by file name and
// id comparisons are path comparisons.
ImportMediaItem photo(const std::string& name) {
    ImportMediaItem item;
    item.url = std::filesystem::path("/shoot") / name;
    item.id = item.url;
    return item;
}

// Nothing runs on its own here: the scheduler and both executors are manual, so timers and decodes
// wait until a test advances or drains them. ScopedUiScheduler installs the manual scheduler for
// UI code for the fixture's lifetime.
class ImportViewerTest : public ::testing::Test {
protected:
    ManualScheduler scheduler;
    ScopedUiScheduler scopedScheduler{scheduler};
    ManualExecutor pool;
    ManualExecutor exifLane;
    FakeScannerView scanner;
    // The EXIF reader always yields no summary, so the sidebar context never has EXIF to show.
    ImportViewerSidebarContext context{ImportViewerSidebarContext::Options{
        .exifLane = &exifLane,
        .readExif = [](const std::string&) { return std::optional<PhotoExifSummary>{}; },
        .scheduler = &scheduler}};
    // Any thumbnail request decodes to a 60 x 40 rgb8 image, whatever path or size is asked for.
    ImageMemoryCache cache{ImageMemoryCache::Dependencies{
        .thumbnailDecoder = [](const std::filesystem::path&, int) { return Image::allocate(60, 40, Image::Format::rgb8); }}};
    // The stored strip placement that each session reads and writes through its callbacks; a test
    // sets it before building the session.
    ImportStackStripPlacement placement = ImportStackStripPlacement::left;

    // Builds a session on photos a and b, starting at a. With withMoment both photos form one
    // stack, so the session has a Moment; without it there is no stack context. The placement
    // callbacks capture this, so the session must not outlive the fixture.
    std::unique_ptr<ViewerSession> makeSession(bool withMoment) {
        const auto a = photo("a.jpg"), b = photo("b.jpg");
        ViewerInputs inputs;
        inputs.item = a;
        inputs.items = {a, b};
        if (withMoment) {
            ImportBurstStack moment;
            moment.id = "moment";
            moment.items = inputs.items;
            inputs.stackContext = moment;
        }
        inputs.stackStripPlacement = [this] { return placement; };
        inputs.setStackStripPlacement = [this](ImportStackStripPlacement value) { placement = value; };
        ViewerImagePipeline::Environment env = test_support::inertViewerEnvironment(cache, scheduler, pool);
        return std::make_unique<ViewerSession>(scanner, context, std::move(inputs), env);
    }
};

// Table-driven: each case builds its own session and viewer and checks the arrangement, the strip
// slot's size and side, and the show-button slot.
TEST_F(ImportViewerTest, ArrangesTheStripSlotOrTheShowButtonSlotByMomentStripAndPlacement) {
    struct Case {
        const char* name;
        bool moment;
        bool showStrip;
        ImportStackStripPlacement placement;
        ImportViewer::Arrangement arrangement;
        bool showButton;
    };
    using A = ImportViewer::Arrangement;
    using P = ImportStackStripPlacement;
    // Only a Moment with its strip shown gives a strip arrangement. The show button appears only
    // for a Moment whose strip is hidden. Without a Moment, neither placement nor the strip flag
    // changes anything.
    const Case cases[] = {
        {"moment, strip left", true, true, P::left, A::stripLeft, false},
        {"moment, strip bottom", true, true, P::bottom, A::stripBottom, false},
        {"moment, strip hidden, left", true, false, P::left, A::viewportAlone, true},
        {"moment, strip hidden, bottom", true, false, P::bottom, A::viewportAlone, true},
        {"no moment, strip shown", false, true, P::left, A::viewportAlone, false},
        {"no moment, strip hidden", false, false, P::bottom, A::viewportAlone, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before makeSession so the new session's placement getter reads this case's value.
        placement = c.placement;
        auto session = makeSession(c.moment);
        session->appear();
        session->setShowStackStrip(c.showStrip);
        ImportViewer viewer;
        viewer.resize(1280, 800);
        viewer.setSession(session.get());
        viewer.show();
        // Events run first so showing and sizing take effect, then refresh makes the viewer
        // re-read the session before the geometry is measured.
        QApplication::processEvents();
        viewer.refresh();

        ASSERT_EQ(viewer.objectName(), "dovi.import.viewer");
        EXPECT_EQ(viewer.arrangement(), c.arrangement);
        auto* strip = viewer.findChild<QWidget*>("dovi.import.viewer.stack-strip-slot");
        auto* show = viewer.findChild<QWidget*>("dovi.import.viewer.stack-strip-show-slot");
        ASSERT_TRUE(strip && show);
        // Geometry is relative to the pane's parent; the strip checks compare edges against it.
        const QRect pane = viewer.viewport()->geometry();
        switch (c.arrangement) {
            case A::stripLeft:
                EXPECT_TRUE(strip->isVisible());
                // A left strip is 228 px wide and ends before the pane starts.
                EXPECT_EQ(strip->width(), 228);
                EXPECT_LT(strip->geometry().right(), pane.left()) << "the strip, then the pane";
                break;
            case A::stripBottom:
                EXPECT_TRUE(strip->isVisible());
                // A bottom strip is 184 px tall, lies below the pane and leaves the pane the full
                // 1280 px width.
                EXPECT_EQ(strip->height(), 184);
                EXPECT_GT(strip->geometry().top(), pane.bottom()) << "the pane, then the strip";
                EXPECT_EQ(pane.width(), 1280);
                break;
            case A::viewportAlone:
                EXPECT_FALSE(strip->isVisible());
                EXPECT_EQ(pane.width(), 1280);
                break;
        }
        EXPECT_EQ(show->isVisible(), c.showButton);
        if (c.showButton) {
            // The slot holds the strip's show button.
            ASSERT_TRUE(show->findChild<QWidget*>("dovi.import.viewer.stack-strip.show"));
            // A one-pixel resize forces another layout pass before the show slot is measured. The
            // left check still uses the pane rectangle captured before the resize, whose left edge
            // the height change does not move.
            viewer.resize(1280, 801);
            QApplication::processEvents();
            if (c.placement == P::left) {
                // Left placement: the button sits 12 px in from the pane's left edge.
                EXPECT_EQ(show->geometry().left(), pane.left() + 12);
            } else {
                // Bottom placement: flush with the pane's left edge, with its bottom 12 px above
                // the pane's bottom.
                EXPECT_EQ(show->geometry().left(), pane.left());
                EXPECT_EQ(viewer.viewport()->geometry().bottom() - show->geometry().bottom(), 12);
            }
        }
        // Unbinds the session before this iteration's viewer and session are destroyed.
        viewer.setSession(nullptr);
    }
}

TEST_F(ImportViewerTest, ThePaneFollowsTheSidebarContextAndShowsTheSessionsImage) {
    auto session = makeSession(false);
    session->appear();
    ImportViewer viewer;
    viewer.resize(1280, 800);
    viewer.setSession(session.get());
    viewer.show();
    // The preview decodes after its start delay.
    scheduler.advance(std::chrono::milliseconds(20));
    // The executor is manual, so the decode happens only here; the two event passes then let its
    // result reach the pane.
    pool.runAll();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_TRUE(viewer.viewport()->hasImage());
    // A zoom written into the context reaches the pane; the pane's own zoom the context.
    PhotoViewportTransform hundred;
    hundred.preset = PhotoZoomPreset::hundred;
    // Writes the zoom into the context only; the pane must pick it up through the binding.
    context.setTransform(hundred);
    QApplication::processEvents();
    EXPECT_EQ(viewer.viewport()->transform().preset, PhotoZoomPreset::hundred);
    PhotoViewportTransform fitAgain;
    // The signal is emitted by hand so the pane-to-context direction runs through
    // transformChanged. The check below relies on a default transform's preset being fit.
    viewer.viewport()->setTransform(fitAgain);
    emit viewer.viewport()->transformChanged(fitAgain);
    EXPECT_EQ(context.transform().preset, PhotoZoomPreset::fit);
    viewer.setSession(nullptr);
    // Unbinding the session also clears the pane's image.
    EXPECT_FALSE(viewer.viewport()->hasImage());
}

// Runs the whole import view harness, so Escape travels through the real window and the workspace
// state rather than through the viewer alone.
TEST(ImportViewerOverlayTest, EscapeClosesOnceWithOneTrimAndThePhotoLastShownSelected) {
    ManualScheduler contextTime;
    ManualExecutor exifLane, pool;
    ImportViewerSidebarContext context(ImportViewerSidebarContext::Options{
        .exifLane = &exifLane,
        .readExif = [](const std::string&) { return std::optional<PhotoExifSummary>{}; },
        .scheduler = &contextTime});
    // The cache has default dependencies; the environment below routes decoding, preparation and
    // EXIF onto the one manual pool, which this test never runs.
    ImageMemoryCache cache{ImageMemoryCache::Dependencies{}};
    ViewerImagePipeline::Environment env;
    env.loaders = {.cache = &cache, .scheduler = &contextTime, .decodePool = &pool};
    env.scheduler = &contextTime;
    env.preparationPool = &pool;
    env.readExif = [](const std::filesystem::path&) { return std::optional<PhotoExifSummary>{}; };
    env.exifPool = &pool;
    env.memoryCache = &cache;
    env.preheatImages = [](const std::vector<std::filesystem::path>&, int) {};
    // Counts image-cache trims; closing the viewer is expected to trim exactly once.
    int trims = 0;
    ImportView::Dependencies dependencies;
    dependencies.trimImageCache = [&trims] { ++trims; };
    testing::ImportViewHarness h(std::move(dependencies), &context);
    const auto a = photo("a.jpg"), b = photo("b.jpg");
    h.scanner.setItems({a, b});
    auto* overlay = new ImportViewerOverlay(*h.controller, *h.view, env);
    h.window.resize(1280, 800);
    h.window.show();
    h.window.activateWindow();
    // Keys are sent to the window's handle below, so the window must be active before any are
    // pressed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&h.window));
    // Flushes the controller, then drains UI timers; used after every change so state and widgets
    // have caught up before checks.
    auto settle = [&] {
        h.controller->flush();
        UiTimeDriver::drain();
    };
    settle();

    // Opens the viewer through the workspace's culling actions; the overlay is expected to create
    // the session from that state.
    ViewerActions::openViewer(h.controller->culling(), a, std::nullopt, std::nullopt, {});
    settle();
    ASSERT_TRUE(overlay->session());
    ASSERT_TRUE(overlay->viewer()->isVisible());
    EXPECT_EQ(overlay->viewer()->session(), overlay->session());
    // The workspace moves the viewer to b; the session follows its inputs.
    WorkspaceStateTestAccess::set<CullingField::viewerItem>(h.controller->culling(), b);
    settle();
    ASSERT_EQ(overlay->session()->currentItem().id, b.id);

    // Press and release both go to the QWindow, the way a key from the platform would arrive.
    auto press = [&](int key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(h.window.windowHandle(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(h.window.windowHandle(), &up);
    };
    press(Qt::Key_Escape);
    settle();
    // After Escape the workspace has no viewer item, and the selection and scanner both hold b,
    // the photo last shown, not a, the one opened.
    EXPECT_FALSE(h.controller->culling().state().viewerItem);
    EXPECT_FALSE(overlay->session()) << "the presentation ended";
    EXPECT_FALSE(overlay->viewer()->isVisible());
    EXPECT_EQ(trims, 1);
    EXPECT_EQ(h.scanner.selectedID(), b.id);
    EXPECT_EQ(h.controller->position().state().selectedPhotoIDs, ImportPhotoIDSet{b.id});
    EXPECT_TRUE(h.controller->position().state().importHasFocus);
    // A second Escape reaches the workspace's keys, not a closed viewer.
    press(Qt::Key_Escape);
    settle();
    // The trim count stays at one, so the second Escape did not close the viewer again.
    EXPECT_EQ(trims, 1);
}

}  // namespace
}  // namespace import_viewer_test
}  // namespace kelvora
