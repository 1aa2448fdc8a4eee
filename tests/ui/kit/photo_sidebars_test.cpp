// The inspector sections offscreen: the minimap (fitted rectangle, view
// frame, clicks and drags against a 4000 x 3000 photo), the zoom sidebar's
// picker and its commands, wired to a real photo pane, and the EXIF panel's
// three states, plain texts and two-line values.
#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "base/scheduler.h"
#include "engine/core/photo_viewport_geometry.h"
#include "support/ui_time_driver.h"
#include "ui/kit/activity_spinner.h"
#include "ui/kit/photo_exif_sidebar.h"
#include "ui/kit/photo_minimap.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/photo_zoom_sidebar.h"
#include "ui/kit/ui_scheduler.h"

namespace kelvora {
namespace photo_sidebars_test {
namespace {

using namespace std::chrono_literals;
using P = PhotoZoomPreset;

const QImage& photo() {
    // Built once on first use and shared by every test, so the 4000 x 3000 fill happens only once.
    static const QImage image = [] {
        QImage i(4000, 3000, QImage::Format_RGB32);
        i.fill(QColor(40, 120, 200));
        return i;
    }();
    return image;
}

// A 1000 x 600 pane at 100 % centred on `centre`: display 4000 x 3000.
PhotoViewportSnapshot hundredSnapshot(PhotoViewportPoint centre) {
    PhotoViewportTransform t{P::hundred, centre, false};
    // At 100 % the pane sees 1000 / 4000 = 0.25 of the photo's width and 600 / 3000 = 0.2 of its
    // height.
    return PhotoViewportGeometry::metrics(t, std::nullopt, {4000, 3000}, {1000, 600}).snapshot();
}

void sendMouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    // The global position is mapped from the widget, and sendEvent delivers synchronously, so the
    // handlers have run when it returns.
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// ------------------------------------------------------------ minimap

class PhotoMiniMapTest : public ::testing::Test {
protected:
    PhotoMiniMapTest() {
        // Every test's map is 200 wide and mapHeight high, with the shared photo as its image.
        map.resize(200, PhotoMiniMap::mapHeight);
        map.setImage(photo());
        // Records each transform the map emits; a test that expects no write checks that this list
        // stays empty.
        QObject::connect(&map, &PhotoMiniMap::transformChanged,
                         [this](const PhotoViewportTransform& t) { writes.push_back(t); });
    }
    void press(QPointF at) { sendMouse(&map, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
    void moveHeld(QPointF at) { sendMouse(&map, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
    void release(QPointF at) { sendMouse(&map, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }
    // A click is a press and a release at the same point, with no move between them.
    void click(QPointF at) {
        press(at);
        release(at);
    }

    PhotoMiniMap map;
    std::vector<PhotoViewportTransform> writes;
};

TEST_F(PhotoMiniMapTest, FitsTheImageAndFramesTheVisiblePart) {
    // 4000 x 3000 in 200 x 112: scale 112 / 3000, centred horizontally.
    const QRectF r = PhotoMiniMap::fittedImageRect({4000, 3000}, {200, 112});
    EXPECT_NEAR(r.height(), 112, 1e-9);
    // The fitted width is 4000 x 112 / 3000 = 149.3, so the left margin is (200 - 149.3) / 2 =
    // 25.3 on each side.
    EXPECT_NEAR(r.width(), 4000 * 112.0 / 3000, 1e-9);
    EXPECT_NEAR(r.left(), (200 - r.width()) / 2, 1e-9);
    EXPECT_NEAR(r.top(), 0, 1e-9);
    // An empty image size divides by 1, never by 0.
    EXPECT_EQ(PhotoMiniMap::fittedImageRect({0, 0}, {200, 112}), QRectF(100, 56, 0, 0));
    EXPECT_EQ(PhotoMiniMap::pixelSize(photo()), QSizeF(4000, 3000));

    // Without a snapshot the frame covers the whole thumbnail.
    EXPECT_EQ(map.viewFrame(), map.imageRect());
    EXPECT_EQ(map.imageRect(), r);

    // With one, the frame is the visible rectangle: a quarter by a fifth.
    map.setSnapshot(hundredSnapshot({0.3, 0.6}));
    // The frame's size is the visible fraction of the fitted rect, and its centre is the
    // snapshot's centre mapped into that rect.
    const QRectF frame = map.viewFrame();
    EXPECT_NEAR(frame.width(), 0.25 * r.width(), 1e-9);
    EXPECT_NEAR(frame.height(), 0.2 * r.height(), 1e-9);
    EXPECT_NEAR(frame.center().x(), r.left() + 0.3 * r.width(), 1e-9);
    EXPECT_NEAR(frame.center().y(), r.top() + 0.6 * r.height(), 1e-9);
}

TEST_F(PhotoMiniMapTest, ClickAtFitOrWithoutASnapshotChangesNothing) {
    // At fit the whole photo is visible, and without a snapshot there is no frame to move, so
    // neither click writes. The setTransform calls add nothing to writes either, and the stored
    // transform stays as it was set.
    map.setTransform({P::fit, {0.5, 0.5}, false});
    map.setSnapshot(hundredSnapshot({0.5, 0.5}));
    click({60, 30});
    map.setTransform({P::hundred, {0.5, 0.5}, false});
    map.setSnapshot(std::nullopt);
    click({60, 30});
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(map.transform(), (PhotoViewportTransform{P::hundred, {0.5, 0.5}, false}));
}

TEST_F(PhotoMiniMapTest, ClickMovesTheCentreClampedAndKeepsPresetAndMargins) {
    map.setTransform({P::hundred, {0.5, 0.5}, true});
    map.setSnapshot(hundredSnapshot({0.5, 0.5}));
    const QRectF r = map.imageRect();
    struct Case {
        const char* name;
        QPointF at;
        PhotoViewportPoint centre;
    };
    // At 100 % in a 1000 x 600 pane the centre stays within 0.125...0.875
    // and 0.1...0.9.
    const std::vector<Case> cases = {
        {"inside", {r.left() + 0.4 * r.width(), r.top() + 0.7 * r.height()}, {0.4, 0.7}},
        {"black band on the left", {3, 56}, {0.125, 0.5}},
        {"black band on the right, bottom edge", {198, 111.9}, {0.875, 0.9}},
        {"beyond the top-left corner", {-40, -40}, {0.125, 0.1}},
    };
    // The image rect runs from 25.3 to 174.7 across and from 0 to 112 down. x = 3 lies left of the
    // photo and clamps to 0.125, and y = 56 is the middle; the point 198, 111.9 lies right of the
    // photo and near its bottom, clamping to 0.875 and 0.9. Each click writes once and keeps the
    // preset and allowsEmptyMargins.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writes.clear();
        click(c.at);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].preset, P::hundred);
        EXPECT_TRUE(writes[0].allowsEmptyMargins);
        EXPECT_NEAR(writes[0].center.x, c.centre.x, 1e-3);
        EXPECT_NEAR(writes[0].center.y, c.centre.y, 1e-3);
    }
}

TEST_F(PhotoMiniMapTest, DragWritesTheCentreOncePerMove) {
    map.setTransform({P::hundred, {0.5, 0.5}, false});
    map.setSnapshot(hundredSnapshot({0.5, 0.5}));
    const QRectF r = map.imageRect();
    auto at = [&](double x) { return QPointF(r.left() + x * r.width(), r.top() + 0.5 * r.height()); };
    // The press writes 0.3 and each held move writes one more centre; the release and the unheld
    // move write none, giving four. The snapshot stays centred throughout, so each written centre
    // is the pointer's own fraction across the image rect.
    press(at(0.3));
    moveHeld(at(0.4));
    moveHeld(at(0.5));
    moveHeld(at(0.6));
    release(at(0.6));
    // A move without the button held is no drag.
    sendMouse(&map, QEvent::MouseMove, at(0.7), Qt::NoButton, Qt::NoButton);
    ASSERT_EQ(writes.size(), 4u);
    for (std::size_t k = 0; k < writes.size(); ++k) EXPECT_NEAR(writes[k].center.x, 0.3 + 0.1 * k, 1e-9);
}

// The minimap drives a real pane: its centre write is the pane's transform,
// and the pane's next snapshot puts the frame where the click was.
TEST(PhotoMiniMapSeamTest, MovesARealPaneAndFollowsItsSnapshot) {
    ManualScheduler scheduler;
    // Installs the manual scheduler as the UI scheduler, so timed work such as the pane's
    // animation advances only when time.advance is called.
    ScopedUiScheduler scoped(scheduler);
    UiTimeDriver time(scheduler);
    PhotoViewport pane;
    pane.resize(1000, 600);
    pane.setImage(photo());
    pane.show();
    PhotoZoomSidebar sidebar;
    sidebar.resize(260, 200);
    sidebar.setImage(photo());
    sidebar.show();
    int commands = 0;
    // The pane reports its transform and snapshot to the sidebar, the sidebar's commands and
    // transform writes go to the pane, and a consumed command is cleared from the pane.
    QObject::connect(&pane, &PhotoViewport::transformChanged,
                     [&](const PhotoViewportTransform& t) { sidebar.setTransform(t); });
    QObject::connect(&pane, &PhotoViewport::snapshotChanged,
                     [&](const std::optional<PhotoViewportSnapshot>& s) { sidebar.setSnapshot(s); });
    QObject::connect(&pane, &PhotoViewport::commandConsumed, [&](const Uuid&) { pane.setCommand(std::nullopt); });
    QObject::connect(&sidebar, &PhotoZoomSidebar::commandChanged, [&](const PhotoViewportCommand& c) {
        ++commands;
        pane.setCommand(c);
    });
    QObject::connect(&sidebar, &PhotoZoomSidebar::transformChanged,
                     [&](const PhotoViewportTransform& t) { pane.setTransform(t); });
    UiTimeDriver::drain();

    sidebar.setZoomSelection(P::hundred);
    // Runs the animation to its end with 40 ms to spare, so the pane's transform has settled at
    // 100 %.
    time.advance(PhotoViewport::animationDuration + 40ms);
    EXPECT_EQ(commands, 1);
    EXPECT_EQ(pane.transform().preset, P::hundred);
    EXPECT_EQ(sidebar.picker()->currentText(), QStringLiteral("100%"));

    PhotoMiniMap* map = sidebar.miniMap();
    ASSERT_TRUE(map->isVisible());
    const QRectF r = map->imageRect();
    // The press alone sends the centre through the sidebar's transform signal to the pane, and the
    // pane's snapshot comes back to the map synchronously, so the frame is checked without
    // advancing time.
    sendMouse(map, QEvent::MouseButtonPress, QPointF(r.left() + 0.3 * r.width(), r.top() + 0.4 * r.height()),
              Qt::LeftButton, Qt::LeftButton);
    EXPECT_NEAR(pane.transform().center.x, 0.3, 1e-9);
    EXPECT_NEAR(pane.transform().center.y, 0.4, 1e-9);
    EXPECT_FALSE(pane.isAnimating()) << "a direct write, not an animated command";
    ASSERT_TRUE(pane.snapshot());
    EXPECT_NEAR(map->viewFrame().center().x(), r.left() + 0.3 * r.width(), 1e-9);
    EXPECT_NEAR(map->viewFrame().center().y(), r.top() + 0.4 * r.height(), 1e-9);
}

// ------------------------------------------------------------ zoom sidebar

TEST(PhotoZoomSidebarTest, PickerListsThePresetsAndShowsTheStoredOne) {
    PhotoZoomSidebar sidebar;
    // The picker is found by its object name and must be the same widget the sidebar hands out.
    QComboBox* picker = sidebar.findChild<QComboBox*>(QStringLiteral("dovi.import.zoom-picker"));
    ASSERT_EQ(picker, sidebar.picker());
    EXPECT_EQ(picker->width(), PhotoZoomSidebar::pickerWidth);
    QStringList titles;
    for (int k = 0; k < picker->count(); ++k) titles << picker->itemText(k);
    // Seven presets from Fit to 200 %; a new sidebar shows Fit until a transform arrives.
    EXPECT_EQ(titles, (QStringList{"Fit", "25%", "50%", "65%", "75%", "100%", "200%"}));
    EXPECT_EQ(picker->currentText(), QStringLiteral("Fit"));
    sidebar.setTransform({P::sixtyFive, {0.4, 0.4}, false});
    EXPECT_EQ(picker->currentText(), QStringLiteral("65%"));
    EXPECT_EQ(sidebar.zoomSelection(), P::sixtyFive);
    auto* caption = sidebar.findChild<QLabel*>(QStringLiteral("dovi.import.zoom-caption"));
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->text(), QStringLiteral("Zoom"));

    // The minimap is there only with an image.
    sidebar.show();
    EXPECT_FALSE(sidebar.miniMap()->isVisible());
    sidebar.setImage(photo());
    EXPECT_TRUE(sidebar.miniMap()->isVisible());
    EXPECT_EQ(sidebar.miniMap()->height(), PhotoMiniMap::mapHeight);
    sidebar.setImage(QImage());
    EXPECT_FALSE(sidebar.miniMap()->isVisible());
}

TEST(PhotoZoomSidebarTest, Choosing200PercentSendsExactlyOneCommand) {
    PhotoZoomSidebar sidebar;
    sidebar.resize(260, 60);
    sidebar.show();
    std::vector<PhotoViewportCommand> commands;
    std::vector<PhotoViewportTransform> transforms;
    QObject::connect(&sidebar, &PhotoZoomSidebar::commandChanged,
                     [&](const PhotoViewportCommand& c) { commands.push_back(c); });
    QObject::connect(&sidebar, &PhotoZoomSidebar::transformChanged,
                     [&](const PhotoViewportTransform& t) { transforms.push_back(t); });
    QComboBox* picker = sidebar.picker();
    // Chooses 200 % as a user would: it opens the popup and clicks the seventh row, at index 6.
    picker->showPopup();
    QAbstractItemView* list = picker->view();
    const QRect entry = list->visualRect(list->model()->index(6, 0));
    ASSERT_FALSE(entry.isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, entry.center());
    UiTimeDriver::drain();

    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].action, PhotoViewportCommand::Action(PhotoViewportCommand::SetPreset{P::twoHundred}));
    EXPECT_TRUE(transforms.empty()) << "the picker never writes the transform";
    // Until the pane's new transform comes back, the picker shows the stored preset.
    EXPECT_EQ(picker->currentText(), QStringLiteral("Fit"));
    sidebar.setTransform({P::twoHundred, {0.5, 0.5}, false});
    EXPECT_EQ(picker->currentText(), QStringLiteral("200%"));

    // Each choice is a new command, even for the same preset.
    sidebar.setZoomSelection(P::twoHundred);
    ASSERT_EQ(commands.size(), 2u);
    // Commands carry distinct ids, so the second choice of 200 % is a new command rather than a
    // repeat of the first.
    EXPECT_NE(commands[1].id, commands[0].id);
}

// ------------------------------------------------------------ EXIF sidebar

PhotoExifSummary fullSummary() {
    PhotoExifSummary s;
    s.capturedAt = "2024-05-01 07:30:12";
    s.camera = "Acme Falcon 7";
    // Markup, so that a label rendering rich text would show different text from the one stored.
    s.lens = "<b>Lens</b>";
    s.iso = "400";
    s.aperture = "f/5.6";
    s.shutter = "1/2000";
    s.focalLength = "400.0 mm";
    s.dimensions = "6000 x 4000";
    return s;
}

class PhotoExifSidebarTest : public ::testing::Test {
protected:
    PhotoExifSidebarTest() {
        sidebar.resize(240, 500);
        // Shown at 240 x 500 so that the visibility checks and label widths are real.
        sidebar.show();
    }
    QWidget* find(const char* name) const { return sidebar.findChild<QWidget*>(QString::fromLatin1(name)); }
    // False both for a missing child and for one that exists but is hidden.
    bool shown(const char* name) const {
        QWidget* w = find(name);
        return w && w->isVisible();
    }
    QStringList rowNames() const {
        QStringList names;
        // Only the direct children of the rows container, in child order, so the check sees the
        // row order and not the labels inside each row.
        for (QWidget* w : find("dovi.import.exif-rows")->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            names << w->objectName();
        return names;
    }
    QLabel* value(const char* row) const {
        return sidebar.findChild<QLabel*>(QStringLiteral("dovi.import.exif-row-%1-value").arg(QLatin1String(row)));
    }

    // Declared before the sidebar, so the scoped scheduler is in place when the sidebar is built
    // and, since members are destroyed in reverse, outlives it.
    ManualScheduler scheduler;
    ScopedUiScheduler scoped{scheduler};
    PhotoExifSidebar sidebar;
};

TEST_F(PhotoExifSidebarTest, ShowsRowsInOrderAsPlainText) {
    sidebar.set(QStringLiteral("<i>DSC_0001</i>.NEF"), fullSummary(), false);
    UiTimeDriver::drain();
    EXPECT_FALSE(shown("dovi.import.exif-loading"));
    EXPECT_FALSE(shown("dovi.import.exif-empty"));
    ASSERT_TRUE(shown("dovi.import.exif-rows"));
    EXPECT_EQ(rowNames(), (QStringList{"dovi.import.exif-row-date", "dovi.import.exif-row-camera",
                                       "dovi.import.exif-row-lens", "dovi.import.exif-row-iso",
                                       "dovi.import.exif-row-aperture", "dovi.import.exif-row-shutter",
                                       "dovi.import.exif-row-focal-length", "dovi.import.exif-row-dimensions"}));
    QLabel* lens = value("lens");
    ASSERT_TRUE(lens);
    EXPECT_EQ(lens->textFormat(), Qt::PlainText);
    EXPECT_EQ(lens->text(), QStringLiteral("<b>Lens</b>"));
    auto* filename = sidebar.findChild<QLabel*>(QStringLiteral("dovi.import.exif-filename"));
    EXPECT_EQ(filename->textFormat(), Qt::PlainText);
    EXPECT_EQ(filename->text(), QStringLiteral("<i>DSC_0001</i>.NEF"));
}

TEST_F(PhotoExifSidebarTest, LoadingShowsTheSpinnerEvenWithAnOlderSummary) {
    sidebar.set(QStringLiteral("a.jpg"), fullSummary(), true);
    UiTimeDriver::drain();
    EXPECT_TRUE(shown("dovi.import.exif-loading"));
    EXPECT_FALSE(shown("dovi.import.exif-rows"));
    EXPECT_FALSE(shown("dovi.import.exif-empty"));
    EXPECT_EQ(find("dovi.import.exif-loading")->x(), 10) << "at the leading edge";
    // It spins on the window's scheduler while shown.
    auto* spinner = static_cast<ActivitySpinner*>(find("dovi.import.exif-loading"));
    const int before = spinner->phase();
    // A temporary driver is enough because it only advances the fixture's scheduler; the changed
    // phase shows that the spinner's timer ran.
    UiTimeDriver(scheduler).advance(200ms);
    EXPECT_NE(spinner->phase(), before);

    // Ending the load shows the rows from the summary already given, without another set or drain.
    sidebar.setLoading(false);
    EXPECT_FALSE(shown("dovi.import.exif-loading"));
    EXPECT_TRUE(shown("dovi.import.exif-rows"));
}

TEST_F(PhotoExifSidebarTest, NoRowsShowNoExif) {
    PhotoExifSummary empty;
    // An all-default summary with the lens set to an empty string; like no summary at all, it
    // leaves no row to show.
    empty.lens = "";
    for (const std::optional<PhotoExifSummary>& summary : {std::optional<PhotoExifSummary>(), std::optional(empty)}) {
        SCOPED_TRACE(summary ? "all fields empty" : "no summary");
        // Each case starts from a full summary, so the check sees setSummary hide rows that were
        // shown.
        sidebar.set(QStringLiteral("a.jpg"), fullSummary(), false);
        sidebar.setSummary(summary);
        EXPECT_TRUE(shown("dovi.import.exif-empty"));
        EXPECT_FALSE(shown("dovi.import.exif-rows"));
        EXPECT_EQ(static_cast<QLabel*>(find("dovi.import.exif-empty"))->text(), QStringLiteral("No EXIF"));
    }
}

TEST_F(PhotoExifSidebarTest, ALongValueShowsAtMostTwoLinesElided) {
    PhotoExifSummary s = fullSummary();
    const QString longLens = QStringLiteral(
        "Acme Super Telephoto 150-600mm F5-6.3 DG OS HSM Sports Edition with Teleconverter Mount Adapter III");
    // Too long for two lines at this width, so the label must cut it; the ISO value stays short
    // for comparison.
    s.lens = longLens.toStdString();
    s.iso = "100";
    sidebar.set(QStringLiteral("a.jpg"), s, false);
    UiTimeDriver::drain();
    QLabel* lens = value("lens");
    ASSERT_TRUE(lens);
    const QStringList lines = lens->text().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("…")));
    // Each kept line fits the label, the second ends in an ellipsis, and the full text stays
    // reachable through the tooltip.
    for (const QString& line : lines) EXPECT_LE(lens->fontMetrics().horizontalAdvance(line), lens->width());
    EXPECT_TRUE(lens->toolTip().contains(QStringLiteral("Teleconverter Mount Adapter III")));
    EXPECT_GT(lens->height(), lens->fontMetrics().height());

    QLabel* iso = value("iso");
    EXPECT_EQ(iso->text(), QStringLiteral("100"));
    // A value that fits gets no tooltip and a shorter label than the two-line lens.
    EXPECT_TRUE(iso->toolTip().isEmpty());
    EXPECT_LT(iso->height(), lens->height());
}

}  // namespace
}  // namespace photo_sidebars_test
}  // namespace kelvora
