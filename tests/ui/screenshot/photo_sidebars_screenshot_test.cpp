// The inspector sections beside a photo pane on a real X server, in 1280 x
// 800 and 1600 x 1000 windows: the pane at 100 % on the test chart, the zoom
// sidebar following it (picker at "100%", the minimap's frame in the accent
// colour round the visible part) and the EXIF sidebar with all eight rows
// and a lens name long enough to wrap and elide.
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/scheduler.h"
#include "screenshot/screenshot_support.h"
#include "support/ui_time_driver.h"
#include "ui/kit/photo_exif_sidebar.h"
#include "ui/kit/photo_minimap.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/photo_zoom_sidebar.h"
#include "ui/kit/style.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/kit/widget_dump.h"

namespace kelvora {
namespace photo_sidebars_screenshot_test {
namespace {

using namespace std::chrono_literals;

struct Window {
    int width, height;
    const char* suffix;
};

PhotoExifSummary summary() {
    PhotoExifSummary s;
    s.capturedAt = "2024-05-01 07:30:12";
    s.camera = "Acme Falcon 7";
    s.lens = "Acme Super Telephoto 150-600mm F5-6.3 DG OS HSM Sports Edition with Teleconverter Mount Adapter III";
    s.iso = "1600";
    s.aperture = "f/6.3";
    s.shutter = "1/3200";
    s.focalLength = "600.0 mm";
    s.dimensions = "4000 x 3000";
    return s;
}

TEST(ScreenshotViewportSidebars, PaneAtHundredBesideTheZoomAndExifSidebars) {
    const QImage chart = screenshot::testChart();
    for (const Window& w : {Window{1280, 800, ""}, Window{1600, 1000, "-1600x1000"}}) {
        SCOPED_TRACE(w.width);
        ManualScheduler scheduler;
        ScopedUiScheduler scoped(scheduler);
        UiTimeDriver time(scheduler);

        QWidget window;
        window.setObjectName(QStringLiteral("dovi.import.screenshot-sidebars"));
        window.setWindowTitle(QStringLiteral("Kelvora inspector sections"));
        window.resize(w.width, w.height);
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto* pane = new PhotoViewport(&window);
        row->addWidget(pane, 1);
        auto* inspector = new QWidget(&window);
        inspector->setObjectName(QStringLiteral("dovi.import.screenshot-inspector"));
        inspector->setFixedWidth(260);
        auto* column = new QVBoxLayout(inspector);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(12);
        // A darker backdrop than the sections' own surface, so their rounded
        // outlines show.
        const QColor surface = inspector->palette().color(QPalette::Window);
        QPalette backdrop = inspector->palette();
        backdrop.setColor(QPalette::Window, surface.darker(125));
        inspector->setPalette(backdrop);
        inspector->setAutoFillBackground(true);
        auto* zoom = new PhotoZoomSidebar(inspector);
        auto* exif = new PhotoExifSidebar(inspector);
        for (QWidget* section : {static_cast<QWidget*>(zoom), static_cast<QWidget*>(exif)}) {
            QPalette own = section->palette();
            own.setColor(QPalette::Window, surface);
            section->setPalette(own);
        }
        column->addWidget(zoom);
        column->addWidget(exif);
        column->addStretch();
        row->addWidget(inspector);

        // The owner's wiring: the pane's transform and snapshot feed the
        // sidebar; the sidebar's command and centre writes go to the pane.
        QObject::connect(pane, &PhotoViewport::transformChanged, zoom, &PhotoZoomSidebar::setTransform);
        QObject::connect(pane, &PhotoViewport::snapshotChanged, zoom, &PhotoZoomSidebar::setSnapshot);
        QObject::connect(pane, &PhotoViewport::commandConsumed, pane, [pane] { pane->setCommand(std::nullopt); });
        QObject::connect(zoom, &PhotoZoomSidebar::commandChanged, pane,
                         [pane](const PhotoViewportCommand& c) { pane->setCommand(c); });
        QObject::connect(zoom, &PhotoZoomSidebar::transformChanged, pane, &PhotoViewport::setTransform);
        pane->setImage(chart);
        zoom->setImage(chart);
        exif->set(QStringLiteral("DSC_0042.NEF"), summary(), false);

        window.show();
        UiTimeDriver::drain();
        pane->setTransform({PhotoZoomPreset::hundred, {0.45, 0.45}, false});
        zoom->setTransform(pane->transform());
        time.advance(PhotoViewport::animationDuration + 40ms);

        const QImage shot = screenshot::showAndGrab(window, QStringLiteral("viewport"),
                                                    QStringLiteral("sidebars") + QString::fromLatin1(w.suffix));
        ASSERT_FALSE(shot.isNull());
        EXPECT_EQ(zoom->picker()->currentText(), QStringLiteral("100%"));
        const auto problems = screenshot::layoutProblems(dumpWidgets(&window), window.size());
        EXPECT_TRUE(problems.empty()) << (problems.empty() ? std::string() : problems.front());

        // The minimap's view frame: its edges in the accent colour.
        const qreal ratio = shot.width() / static_cast<qreal>(window.width());
        PhotoMiniMap* map = zoom->miniMap();
        ASSERT_TRUE(map->isVisible());
        const QRectF frame = map->viewFrame().translated(map->mapTo(&window, QPoint(0, 0)));
        ASSERT_GT(frame.width(), 20);
        // The 2-point stroke straddles the frame's top edge: its best device row
        // there is the accent colour along the frame's width (corners left out).
        double best = 0;
        const int edge = static_cast<int>(std::lround(frame.top() * ratio));
        for (int y = edge - 2 * static_cast<int>(ratio); y <= edge + 2 * static_cast<int>(ratio); ++y) {
            const QRect row(static_cast<int>((frame.left() + 3) * ratio), y, static_cast<int>((frame.width() - 6) * ratio), 1);
            best = std::max(best, screenshot::shareOfColour(shot, row, style::accent(map->palette()), 24));
        }
        EXPECT_GT(best, 0.9);

        // All eight rows, the lens on two lines ending in an ellipsis.
        for (const char* name : {"date", "camera", "lens", "iso", "aperture", "shutter", "focal-length", "dimensions"}) {
            SCOPED_TRACE(name);
            QWidget* block = exif->findChild<QWidget*>(QStringLiteral("dovi.import.exif-row-") + QLatin1String(name));
            ASSERT_TRUE(block);
            EXPECT_TRUE(block->isVisible());
        }
        auto* lens = exif->findChild<QLabel*>(QStringLiteral("dovi.import.exif-row-lens-value"));
        ASSERT_TRUE(lens);
        EXPECT_EQ(lens->text().count(QLatin1Char('\n')), 1);
        EXPECT_TRUE(lens->text().endsWith(QStringLiteral("…")));
        window.hide();
    }
}

}  // namespace
}  // namespace photo_sidebars_screenshot_test
}  // namespace kelvora
