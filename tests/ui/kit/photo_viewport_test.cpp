// The photo pane offscreen with a 4000 x 3000 fake photo in a 1000 x 600
// pane (fit scale 0.2: an 800 x 600 frame with 100-point margins left and
// right) and a ManualScheduler: double clicks, marquees, pans, commands,
// the zoom animation, snapshots and what is painted.
#include <QCoreApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "base/date.h"
#include "base/scheduler.h"
#include "engine/core/photo_viewport_geometry.h"
#include "support/ui_time_driver.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/style.h"
#include "ui/kit/ui_scheduler.h"
#include "workspace/culling/culling_state.h"

namespace kelvora {
namespace photo_viewport_test {
namespace {

using namespace std::chrono_literals;
using P = PhotoZoomPreset;
namespace G = PhotoViewportGeometry;

constexpr int paneWidth = 1000;
constexpr int paneHeight = 600;
const PhotoViewportSize photoSize{4000, 3000};
const PhotoViewportSize paneSize{paneWidth, paneHeight};

const QImage& photo() {
    static const QImage image = [] {
        QImage i(4000, 3000, QImage::Format_RGB32);
        i.fill(QColor(40, 120, 200));
        return i;
    }();
    return image;
}

// The view point over a normalised image point at fit.
QPointF atFit(double x, double y) { return {100 + 800 * x, 600 * y}; }

PhotoViewportCommand command(PhotoViewportCommand::Action action) { return {Uuid::random(), std::move(action)}; }

void expectCenter(PhotoViewportPoint actual, PhotoViewportPoint expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

class PhotoViewportTest : public ::testing::Test {
protected:
    ManualScheduler scheduler;
    ScopedUiScheduler scopedScheduler{scheduler};
    UiTimeDriver time{scheduler};
    std::unique_ptr<PhotoViewport> pane;
    std::vector<PhotoViewportTransform> writes;
    std::vector<std::optional<PhotoViewportSnapshot>> snapshots;
    std::vector<Uuid> consumed;
    int activations = 0;

    void build(bool show = true, bool withImage = true) {
        pane = std::make_unique<PhotoViewport>();
        pane->resize(paneWidth, paneHeight);
        QObject::connect(pane.get(), &PhotoViewport::transformChanged,
                         [this](const PhotoViewportTransform& t) { writes.push_back(t); });
        QObject::connect(pane.get(), &PhotoViewport::snapshotChanged,
                         [this](const std::optional<PhotoViewportSnapshot>& s) { snapshots.push_back(s); });
        QObject::connect(pane.get(), &PhotoViewport::commandConsumed, [this](const Uuid& id) { consumed.push_back(id); });
        QObject::connect(pane.get(), &PhotoViewport::activated, [this] { ++activations; });
        if (withImage) pane->setImage(photo());
        if (show) {
            pane->show();
            UiTimeDriver::drain();
        }
    }
    void settle() { time.advance(PhotoViewport::animationDuration + 40ms); }
    void send(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers modifiers = {}) {
        QMouseEvent event(type, at, pane->mapToGlobal(at), button, buttons, modifiers);
        QCoreApplication::sendEvent(pane.get(), &event);
    }
    void hover(QPointF at, Qt::KeyboardModifiers modifiers = {}) {
        send(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, modifiers);
    }
    void press(QPointF at, Qt::KeyboardModifiers modifiers = {}) {
        send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, modifiers);
    }
    void moveHeld(QPointF at, Qt::KeyboardModifiers modifiers = {}) {
        send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, modifiers);
    }
    void release(QPointF at, Qt::KeyboardModifiers modifiers = {}) {
        send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, modifiers);
    }
    void click(QPointF at) {
        press(at);
        release(at);
    }
    void doubleClick(QPointF at) {
        click(at);
        send(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
        release(at);
    }
    void drag(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = {}) {
        press(from, modifiers);
        moveHeld((from + to) / 2, modifiers);
        moveHeld(to, modifiers);
        release(to, modifiers);
    }
    void send(PhotoViewportCommand::Action action) { pane->setCommand(command(std::move(action))); }
    void goTo(PhotoViewportTransform transform) {
        send(PhotoViewportCommand::SetTransform{transform});
        settle();
    }
    // The layout the stored transform gives when no animation runs.
    PhotoViewportSnapshot restingLayout() const {
        return G::metrics(pane->transform(), std::nullopt, photoSize, paneSize).snapshot();
    }
};

TEST_F(PhotoViewportTest, DoubleClickAtFitZoomsToHundredAroundThePointAndBack) {
    struct Case {
        double x, y;
        PhotoViewportPoint centre;
    };
    // At 100 % the centre is kept within 0.125...0.875 and 0.1...0.9.
    for (const Case& c : {Case{0.3, 0.4, {0.3, 0.4}}, Case{0.02, 0.98, {0.125, 0.9}}}) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        build();
        doubleClick(atFit(c.x, c.y));
        // The target is stored at once, while the animation still runs.
        EXPECT_EQ(pane->transform(), (PhotoViewportTransform{P::hundred, c.centre, false}));
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back(), pane->transform());
        EXPECT_TRUE(pane->isAnimating());
        EXPECT_LT(pane->snapshot()->displayScale, 1.0);
        settle();
        EXPECT_FALSE(pane->isAnimating());
        EXPECT_EQ(pane->snapshot()->displayScale, 1.0);
        expectCenter(pane->snapshot()->center, c.centre);

        doubleClick(atFit(0.9, 0.1));
        EXPECT_EQ(pane->transform(), G::fitTransform());
        settle();
        EXPECT_EQ(*pane->snapshot(), restingLayout());
        // Each double click: its first click and the double click itself.
        EXPECT_EQ(activations, 4);
        writes.clear();
        activations = 0;
    }
}

TEST_F(PhotoViewportTest, ToggleZoomCentresTheLastHoverPointElseThePaneCentre) {
    build();
    send(PhotoViewportCommand::ToggleZoom{});
    settle();
    EXPECT_EQ(pane->transform(), (PhotoViewportTransform{P::hundred, {0.5, 0.5}, false}));
    send(PhotoViewportCommand::ToggleZoom{});
    settle();
    EXPECT_EQ(pane->transform(), G::fitTransform());

    // The last point seen counts even after the pointer left the pane.
    hover(atFit(0.2, 0.3));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(pane.get(), &leave);
    send(PhotoViewportCommand::ToggleZoom{});
    settle();
    EXPECT_EQ(pane->transform().preset, P::hundred);
    expectCenter(pane->transform().center, {0.2, 0.3});
}

TEST_F(PhotoViewportTest, MarqueeZoomsOnlyWhenLargerThanTwentyPointsAndOverTheImage) {
    struct Case {
        const char* what;
        QPointF from, to;
        std::optional<P> preset;
    };
    // The fill scale of a mark w x h at fit is min(1000 / (w / 0.2), 600 / (h / 0.2)).
    const std::vector<Case> cases{
        {"20 x 40", {300, 200}, {320, 240}, std::nullopt},
        {"21 x 21", {300, 200}, {321, 221}, P::hundred},
        {"in the empty margin", {10, 100}, {90, 300}, std::nullopt},
        {"fill scale 0.3", {150, 100}, {150 + 2000.0 / 3, 300}, P::fifty},
        {"fill scale 1.7", {300, 200}, {300 + 200.0 / 1.7, 250}, P::hundred},
    };
    build();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        goTo(G::fitTransform());
        writes.clear();
        press(c.from);
        moveHeld(c.to);
        // The marquee is drawn while marking: white outline over the photo.
        ASSERT_TRUE(pane->marqueeRect());
        EXPECT_EQ(*pane->marqueeRect(), QRectF(c.from, c.to).normalized());
        const QImage shown = pane->grab().toImage();
        EXPECT_EQ(shown.pixelColor(pane->marqueeRect()->topLeft().toPoint() + QPoint(5, 0)), QColor(Qt::white));
        release(c.to);
        EXPECT_FALSE(pane->marqueeRect());
        if (!c.preset) {
            EXPECT_TRUE(writes.empty());
            EXPECT_EQ(pane->transform(), G::fitTransform());
            continue;
        }
        const auto expected = G::zoomToSelection(G::fitTransform(),
                                                 {std::min(c.from.x(), c.to.x()), std::min(c.from.y(), c.to.y()),
                                                  std::abs(c.to.x() - c.from.x()), std::abs(c.to.y() - c.from.y())},
                                                 photoSize, paneSize);
        ASSERT_TRUE(expected);
        EXPECT_EQ(pane->transform().preset, *c.preset);
        EXPECT_EQ(pane->transform(), *expected);
    }
}

TEST_F(PhotoViewportTest, DragsWhileZoomedPanOrMarkWithShiftAndSmallMovesStartNothing) {
    build();
    goTo({P::hundred, {0.5, 0.5}, false});
    hover({500, 300});
    EXPECT_EQ(pane->cursor().shape(), Qt::OpenHandCursor);

    // Under 8 points from the press: no drag; the release is a click.
    writes.clear();
    press({500, 300});
    moveHeld({505, 305});  // 7.07 points
    EXPECT_FALSE(pane->marqueeRect());
    EXPECT_EQ(activations, 0);
    release({505, 305});
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(activations, 1);

    // Shift-drag marks, with the arrow cursor, and moves nothing while marking.
    activations = 0;
    press({400, 200}, Qt::ShiftModifier);
    moveHeld({600, 400}, Qt::ShiftModifier);
    EXPECT_TRUE(pane->marqueeRect());
    EXPECT_EQ(pane->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(writes.empty());
    release({600, 400}, Qt::ShiftModifier);
    // 200 x 200 points at 100 % fill the pane at 3.0: capped at 100 %.
    EXPECT_EQ(pane->transform().preset, P::hundred);
    settle();

    // A plain drag pans point for point with the closed hand, one write and
    // one activation per move, and stops at the clamp.
    goTo({P::hundred, {0.5, 0.5}, false});
    writes.clear();
    activations = 0;
    press({500, 300});
    moveHeld({600, 240});
    EXPECT_EQ(pane->cursor().shape(), Qt::ClosedHandCursor);
    expectCenter(pane->transform().center, {0.5 - 100.0 / 4000, 0.5 + 60.0 / 3000});
    moveHeld({500 + 5000, 300 - 5000});
    release({500 + 5000, 300 - 5000});
    EXPECT_EQ(writes.size(), 2u);
    EXPECT_EQ(activations, 2);
    expectCenter(pane->transform().center, {0.125, 0.9});
    EXPECT_EQ(pane->cursor().shape(), Qt::OpenHandCursor);
}

TEST_F(PhotoViewportTest, CommandsKeepOrPlaceTheCentreAsAsked) {
    build();
    // setPreset keeps the centre, clamped for the new size.
    goTo({P::hundred, {0.9, 0.9}, false});
    expectCenter(pane->transform().center, {0.875, 0.9});
    goTo({P::hundred, {0.9, 0.9}, true});
    send(PhotoViewportCommand::SetPreset{P::fifty});
    settle();
    EXPECT_EQ(pane->transform(), (PhotoViewportTransform{P::fifty, {0.75, 0.8}, false}));

    // Empty margins: centre (0, 0) puts the top-left corner at the pane's
    // centre, and the first pan snaps to the clamped position.
    goTo({P::hundred, {0, 0}, true});
    EXPECT_EQ(pane->transform(), (PhotoViewportTransform{P::hundred, {0, 0}, true}));
    EXPECT_EQ(pane->metrics()->imageFrame, (PhotoViewportRect{500, 300, 4000, 3000}));
    press({500, 300});
    moveHeld({508, 300});
    EXPECT_EQ(pane->transform(), (PhotoViewportTransform{P::hundred, {0.125, 0.1}, false}));
    release({508, 300});

    // The same transform at fit is shown and stored as the centred fit.
    goTo({P::fit, {0, 0}, true});
    EXPECT_EQ(pane->transform(), G::fitTransform());
    EXPECT_EQ(*pane->snapshot(), restingLayout());
}

TEST_F(PhotoViewportTest, EachCommandIdAppliesOnceAndIsReported) {
    build();
    const auto first = command(PhotoViewportCommand::ToggleZoom{});
    const auto second = command(PhotoViewportCommand::ToggleZoom{});
    pane->setCommand(first);
    settle();
    pane->setCommand(first);  // the owner has not emptied its slot yet
    settle();
    EXPECT_EQ(pane->transform().preset, P::hundred);
    pane->setCommand(second);
    settle();
    EXPECT_EQ(pane->transform(), G::fitTransform());
    EXPECT_EQ(consumed, (std::vector<Uuid>{first.id, second.id}));
}

TEST_F(PhotoViewportTest, ACommandSentBeforeTheFirstShowIsAppliedOnShow) {
    build(/*show=*/false);
    send(PhotoViewportCommand::SetPreset{P::hundred});
    EXPECT_TRUE(consumed.empty());
    EXPECT_EQ(pane->transform(), G::fitTransform());
    EXPECT_TRUE(snapshots.empty()) << "nothing is reported before the pane is shown";
    pane->show();
    UiTimeDriver::drain();
    EXPECT_EQ(consumed.size(), 1u);
    EXPECT_EQ(pane->transform(), (PhotoViewportTransform{P::hundred, {0.5, 0.5}, false}));
    ASSERT_FALSE(snapshots.empty());
    EXPECT_EQ(snapshots.front()->displayScale, 0.2) << "first the layout on appearance";

    // Hidden again: the command waits; an emptied slot drops it.
    pane->hide();
    send(PhotoViewportCommand::SetPreset{P::fifty});
    pane->setCommand(std::nullopt);
    pane->show();
    UiTimeDriver::drain();
    EXPECT_EQ(consumed.size(), 1u);
    EXPECT_EQ(pane->transform().preset, P::hundred);
}

TEST_F(PhotoViewportTest, AnimationStepsReportTheShownStateAndEndOnTheTarget) {
    build();
    ASSERT_EQ(snapshots.size(), 1u) << "once when shown";
    snapshots.clear();
    doubleClick(atFit(0.3, 0.4));
    settle();
    EXPECT_GE(snapshots.size(), 2u);
    EXPECT_LE(snapshots.size(), 11u);
    EXPECT_EQ(*snapshots.back(), restingLayout());
    for (std::size_t i = 1; i < snapshots.size(); ++i) {
        EXPECT_NE(snapshots[i], snapshots[i - 1]) << "only distinct layouts are reported";
        EXPECT_GE(snapshots[i]->displayScale, snapshots[i - 1]->displayScale);
    }

    // A new zoom mid-animation starts from the shown state: no jump.
    doubleClick(atFit(0.5, 0.5));  // back to fit
    time.advance(48ms);
    const auto shown = *pane->snapshot();
    EXPECT_GT(shown.displayScale, 0.2);
    EXPECT_LT(shown.displayScale, 1.0);
    snapshots.clear();
    send(PhotoViewportCommand::SetPreset{P::hundred});
    EXPECT_EQ(*pane->snapshot(), shown);
    EXPECT_TRUE(snapshots.empty());
    time.advance(16ms);
    EXPECT_GT(pane->snapshot()->displayScale, shown.displayScale);
    settle();
    EXPECT_EQ(*pane->snapshot(), restingLayout());

    // A change under 0.001 is written at once, not animated.
    goTo({P::hundred, {0.3, 0.4}, false});
    writes.clear();
    send(PhotoViewportCommand::SetTransform{{P::hundred, {0.3005, 0.4005}, false}});
    EXPECT_FALSE(pane->isAnimating());
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes.back(), (PhotoViewportTransform{P::hundred, {0.3005, 0.4005}, false}));
    EXPECT_EQ(*pane->snapshot(), restingLayout());
}

TEST_F(PhotoViewportTest, PaintsOnlyTheVisiblePartStraightFromTheImageGiven) {
    build();
    QImage preview(1000, 750, QImage::Format_RGB32);
    preview.fill(QColor(200, 80, 40));
    pane->setImage(photo(), std::nullopt, preview);
    using Source = PhotoViewport::DrawnImage::Source;

    // Fit (an 800-point frame): the preview, smoothly.
    QImage shown = pane->grab().toImage();
    auto drawn = pane->lastDrawnImage();
    EXPECT_EQ(drawn.source, Source::lowResolution);
    EXPECT_EQ(drawn.cacheKey, preview.cacheKey());
    EXPECT_EQ(drawn.target, QRectF(100, 0, 800, 600));
    EXPECT_TRUE(drawn.smooth);
    EXPECT_EQ(shown.pixelColor(50, 300), QColor(Qt::black)) << "the margin";
    EXPECT_EQ(shown.pixelColor(500, 300), QColor(200, 80, 40));

    // Mid-animation: fast; at 100 %: the full image, only the pane's part.
    doubleClick(atFit(0.3, 0.4));
    time.advance(80ms);
    pane->grab();
    EXPECT_FALSE(pane->lastDrawnImage().smooth);
    settle();
    shown = pane->grab().toImage();
    drawn = pane->lastDrawnImage();
    EXPECT_EQ(drawn.source, Source::image);
    EXPECT_EQ(drawn.cacheKey, photo().cacheKey());
    EXPECT_EQ(drawn.target, QRectF(0, 0, 1000, 600));
    EXPECT_EQ(drawn.sourceRect, QRectF(700, 900, 1000, 600));
    EXPECT_FALSE(drawn.smooth);
    EXPECT_EQ(shown.pixelColor(500, 300), QColor(40, 120, 200));

    // A stand-in of another aspect for a known full size: laid out by the
    // full size, drawn aspect-fit (not stretched) and smoothly.
    QImage standIn(2000, 1000, QImage::Format_RGB32);
    standIn.fill(Qt::green);
    pane->setImage(standIn, photoSize);
    goTo(G::fitTransform());
    pane->grab();
    drawn = pane->lastDrawnImage();
    EXPECT_EQ(drawn.target, QRectF(100, 100, 800, 400));
    EXPECT_TRUE(drawn.smooth);
    EXPECT_EQ(pane->snapshot()->imageSize, photoSize);

    // The active border: 3 points of accent inside the edge.
    pane->setActive(true);
    shown = pane->grab().toImage();
    const QColor accent = style::accent(pane->palette());
    for (int inset : {0, 2}) EXPECT_EQ(shown.pixelColor(inset, 300), accent) << inset;
    EXPECT_NE(shown.pixelColor(3, 300), accent);
}

TEST_F(PhotoViewportTest, WithoutAnImageOnlyClicksAndZoomFlipsCount) {
    build(true, /*withImage=*/false);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_FALSE(snapshots.front());
    const QImage shown = pane->grab().toImage();
    EXPECT_EQ(pane->lastDrawnImage().source, PhotoViewport::DrawnImage::Source::none);
    int lit = 0;
    for (int y = 300 - 28; y < 300 + 28; ++y)
        for (int x = 500 - 28; x < 500 + 28; ++x) lit += qGray(shown.pixel(x, y)) > 40 ? 1 : 0;
    EXPECT_GT(lit, 100) << "the placeholder symbol shows in the middle";
    EXPECT_EQ(shown.pixelColor(100, 100), QColor(Qt::black));
    // An owner that draws its own empty state turns the symbol off: the
    // middle is plain black.
    pane->setShowsPlaceholder(false);
    const QImage bare = pane->grab().toImage();
    int drawn = 0;
    for (int y = 300 - 28; y < 300 + 28; ++y)
        for (int x = 500 - 28; x < 500 + 28; ++x) drawn += bare.pixelColor(x, y) != QColor(Qt::black) ? 1 : 0;
    EXPECT_EQ(drawn, 0) << "no placeholder symbol once it is turned off";
    pane->setShowsPlaceholder(true);

    drag({300, 200}, {500, 400});
    EXPECT_EQ(activations, 0);
    EXPECT_FALSE(pane->marqueeRect());
    click({300, 200});
    EXPECT_EQ(activations, 1);
    doubleClick({10, 10});
    EXPECT_EQ(pane->transform(), (PhotoViewportTransform{P::hundred, {0.5, 0.5}, false}));
    EXPECT_FALSE(pane->isAnimating());
    send(PhotoViewportCommand::ToggleZoom{});
    EXPECT_EQ(pane->transform(), G::fitTransform());
    // Without an image a requested transform is stored as it is.
    send(PhotoViewportCommand::SetTransform{{P::twoHundred, {0.1, 0.2}, true}});
    EXPECT_EQ(pane->transform(), (PhotoViewportTransform{P::twoHundred, {0.1, 0.2}, true}));
    EXPECT_EQ(snapshots.size(), 1u);

    // An owner's centre that is not a number becomes the fit transform.
    writes.clear();
    pane->setTransform({P::hundred, {std::nan(""), 0.5}, false});
    EXPECT_EQ(pane->transform(), G::fitTransform());
    EXPECT_EQ(writes, (std::vector<PhotoViewportTransform>{G::fitTransform()}));

    // A pane of zero size: fit scale 0, nothing visible.
    PhotoViewport empty;
    empty.setImage(photo());
    empty.resize(0, 0);
    EXPECT_EQ(empty.snapshot()->displayScale, 0.0);
    EXPECT_EQ(empty.snapshot()->visibleRect, (PhotoViewportRect{}));
}

// The pane against the workspace's fields for Photo Review's pane, wired as
// an owner does: writes go into the transform, the consumed command empties
// the slot, the snapshot is stored; a pane built again over the stored
// transform shows the same layout at once.
TEST_F(PhotoViewportTest, AnOwnerKeepsTheTransformCommandAndSnapshotInTheWorkspaceState) {
    CullingState state;
    auto wire = [&](PhotoViewport& p) {
        QObject::connect(&p, &PhotoViewport::transformChanged, [&](const PhotoViewportTransform& t) {
            state.primaryPhotoTransform = t;
            p.setTransform(state.primaryPhotoTransform);
        });
        QObject::connect(&p, &PhotoViewport::commandConsumed, [&](const Uuid&) {
            state.primaryPhotoCommand.reset();
            p.setCommand(state.primaryPhotoCommand);
        });
        QObject::connect(&p, &PhotoViewport::snapshotChanged,
                         [&](const std::optional<PhotoViewportSnapshot>& s) { state.primaryPhotoSnapshot = s; });
    };
    build(/*show=*/false);
    wire(*pane);
    pane->setTransform(state.primaryPhotoTransform);
    pane->show();
    UiTimeDriver::drain();
    state.primaryPhotoCommand = command(PhotoViewportCommand::SetPreset{P::twoHundred});
    pane->setCommand(state.primaryPhotoCommand);
    EXPECT_FALSE(state.primaryPhotoCommand);
    EXPECT_EQ(state.primaryPhotoTransform, (PhotoViewportTransform{P::twoHundred, {0.5, 0.5}, false}));
    drag({500, 300}, {400, 250});
    settle();
    EXPECT_EQ(state.primaryPhotoTransform, pane->transform());
    EXPECT_EQ(state.primaryPhotoSnapshot, pane->snapshot());
    EXPECT_EQ(*state.primaryPhotoSnapshot, restingLayout());

    const auto kept = state.primaryPhotoSnapshot;
    pane.reset();
    PhotoViewport rebuilt;
    rebuilt.resize(paneWidth, paneHeight);
    rebuilt.setImage(photo());
    rebuilt.setTransform(state.primaryPhotoTransform);
    EXPECT_FALSE(rebuilt.isAnimating());
    EXPECT_EQ(rebuilt.snapshot(), kept);
}

}  // namespace
}  // namespace photo_viewport_test
}  // namespace kelvora
