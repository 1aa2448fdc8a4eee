// The full-screen viewer's wheel and keys offscreen: synthetic wheel events
// over the photo pane step photos or zoom; arrows with the keypad flag reach
// the key table as plain arrows; a key the table passes reaches the focused
// viewer's fallback.
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/imaging/image_memory_cache.h"
#include "support/viewer_environment.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/viewer/import_viewer.h"
#include "ui/viewer/viewer_wheel_catcher.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"

namespace kelvora {
namespace viewer_wheel_test {
namespace {

using testing::FakeScannerView;
using Path = std::filesystem::path;

class ViewerWheel : public ::testing::Test {
protected:
    ManualScheduler scheduler;
    ScopedUiScheduler scopedScheduler{scheduler};
    ManualExecutor pool;
    FakeScannerView scanner;
    ImportViewerSidebarContext context{ImportViewerSidebarContext::Options{
        .exifLane = &pool,
        .readExif = [](const std::string&) { return std::optional<PhotoExifSummary>{}; },
        .scheduler = &scheduler}};
    ImageMemoryCache cache{ImageMemoryCache::Dependencies{
        .thumbnailDecoder = [](const Path&, int) { return Image::allocate(60, 40, Image::Format::rgb8); }}};
    std::vector<ImportMediaItem> photos;
    std::unique_ptr<ViewerSession> session;
    ImportViewer viewer;

    void SetUp() override {
        for (int i = 0; i < 10; ++i) {
            ImportMediaItem item;
            item.url = Path("/shoot") / ("p" + std::to_string(i) + ".jpg");
            item.id = item.url;
            photos.push_back(item);
        }
        scanner.setItems(photos);
        ViewerInputs inputs;
        inputs.item = photos[4];
        inputs.items = photos;
        ViewerImagePipeline::Environment env = test_support::inertViewerEnvironment(cache, scheduler, pool);
        session = std::make_unique<ViewerSession>(scanner, context, std::move(inputs), env);
        session->appear();
        viewer.setSession(session.get());
        viewer.resize(1280, 800);
        viewer.show();
    }
    void TearDown() override {
        viewer.setSession(nullptr);
        session->disappear();
    }

    void wheel(QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QPoint pixels = {},
               Qt::ScrollPhase phase = Qt::NoScrollPhase) {
        PhotoViewport* pane = viewer.viewport();
        const QPointF at(pane->width() / 2.0, pane->height() / 2.0);
        QWheelEvent event(at, pane->mapToGlobal(at), pixels, angle, Qt::NoButton, modifiers, phase, false);
        QCoreApplication::sendEvent(pane, &event);
    }
    std::string shown() const { return session->currentItem().id.stem().string(); }
    std::optional<PhotoZoomPreset> presetSent() const {
        if (!context.command()) return std::nullopt;
        const auto* set = std::get_if<PhotoViewportCommand::SetPreset>(&context.command()->action);
        return set ? std::optional(set->preset) : std::nullopt;
    }
};

TEST_F(ViewerWheel, ANotchIsOnePhotoAndSmallStepsAddUp) {
    wheel({0, -120});
    EXPECT_EQ(shown(), "p5") << "a notch down: the next photo";
    wheel({0, 120});
    EXPECT_EQ(shown(), "p4");
    // Eight 15° events of a high-resolution wheel make one step.
    for (int i = 0; i < 7; ++i) wheel({0, -15});
    EXPECT_EQ(shown(), "p4");
    wheel({0, -15});
    EXPECT_EQ(shown(), "p5");
    // A touchpad flick: pixels add up, at most three photos an event; its momentum is swallowed.
    wheel({0, -400}, Qt::NoModifier, {0, -400}, Qt::ScrollUpdate);
    EXPECT_EQ(shown(), "p8");
    wheel({0, -400}, Qt::NoModifier, {0, -400}, Qt::ScrollMomentum);
    EXPECT_EQ(shown(), "p8");
    // Zero deltas and Shift (read like a plain wheel) do what they say.
    wheel({0, 0});
    EXPECT_EQ(shown(), "p8");
    wheel({0, -120}, Qt::ShiftModifier);
    EXPECT_EQ(shown(), "p9");
    wheel({0, -120});
    EXPECT_EQ(shown(), "p9") << "no step past the last photo";
    EXPECT_FALSE(context.command()) << "no zoom";
}

TEST_F(ViewerWheel, CtrlOrAltZoomsOnePresetANotch) {
    wheel({0, 120}, Qt::ControlModifier);
    EXPECT_EQ(presetSent(), PhotoZoomPresets::next(PhotoZoomPreset::fit, 1)) << "Ctrl with a notch up: one in";
    EXPECT_EQ(shown(), "p4");

    PhotoViewportTransform at100;
    at100.preset = PhotoZoomPreset::hundred;
    context.setTransform(at100);
    // Qt turns Alt+wheel horizontal: (-120, 0) is Alt with a notch down.
    wheel({-120, 0}, Qt::AltModifier);
    EXPECT_EQ(presetSent(), PhotoZoomPresets::next(PhotoZoomPreset::hundred, -1));
    EXPECT_EQ(shown(), "p4");

    // Half notches add up to one preset; a zero delta does nothing.
    context.setCommand(std::nullopt);
    wheel({0, 60}, Qt::ControlModifier);
    EXPECT_FALSE(context.command());
    wheel({0, 0}, Qt::ControlModifier);
    EXPECT_FALSE(context.command());
    wheel({0, 60}, Qt::ControlModifier);
    EXPECT_EQ(presetSent(), PhotoZoomPresets::next(PhotoZoomPreset::hundred, 1));
}

TEST_F(ViewerWheel, KeypadArrowsCountAsPlainArrowsThroughTheMonitor) {
    viewer.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&viewer));
    auto press = [&](int key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent down(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(viewer.windowHandle(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers);
        QCoreApplication::sendEvent(viewer.windowHandle(), &up);
    };
    press(Qt::Key_Down, Qt::KeypadModifier);
    EXPECT_EQ(shown(), "p5");
    press(Qt::Key_Right, Qt::KeypadModifier | Qt::GroupSwitchModifier);
    EXPECT_EQ(shown(), "p6");
    // Shift+Up passes the key-down table; the focused viewer's fallback,
    // which ignores modifiers, still steps back.
    press(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(shown(), "p5");
    // Ctrl+P passes both tables: no keeper mark.
    press(Qt::Key_P, Qt::ControlModifier);
    EXPECT_FALSE(scanner.items()[5].isPicked);
}

}  // namespace
}  // namespace viewer_wheel_test
}  // namespace kelvora
