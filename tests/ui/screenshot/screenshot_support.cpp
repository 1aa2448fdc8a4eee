/*
 * Test helpers that put a widget on the screen, capture it as the X server shows it, and then
 * measure the capture. showAndGrab maps the window and drains UiTimeDriver both before and after a
 * forced repaint. It then grabs the window by its id from the screen and saves a PNG under the
 * build-time screenshot folder. Its RGB32 result feeds meanLuminance and shareOfColour, which scan
 * a rectangle clipped to the image. layoutProblems reads the JSON entries of a widget dump, while
 * testChart and imageOf build synthetic pictures in the engine's RGBA form. waitUntil pumps the
 * event loop for tests that wait on loading that happens elsewhere.
 */
#include "screenshot/screenshot_support.h"

#include <cstring>

#include <QDir>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "support/ui_time_driver.h"
#include "ui/kit/style.h"

namespace kelvora::screenshot {

QImage showAndGrab(QWidget& window, const QString& suite, const QString& name) {
    window.show();
    window.raise();
    window.activateWindow();
    // Waiting for the X server to map the window is not waiting for a timer.
    if (!QTest::qWaitForWindowExposed(&window)) return {};
    // The driver is drained on both sides of the forced repaint, so whatever it runs before or
    // because of the repaint has settled before the grab.
    UiTimeDriver::drain();
    window.repaint();
    UiTimeDriver::drain();
    // A window not yet tied to a screen falls back to the primary screen.
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    // Grabbing from the screen by window id captures what the server shows, rather than what the
    // widget would paint into an offscreen pixmap.
    const QPixmap grabbed = screen->grabWindow(window.winId());
    const QString folder = QStringLiteral(KELVORA_SCREENSHOT_DIR) + QLatin1Char('/') + suite;
    // mkpath creates every missing level and succeeds when the folder already exists; the save
    // result is not checked, so the image is returned either way.
    QDir().mkpath(folder);
    grabbed.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    // Converting to RGB32 gives the measuring helpers one pixel layout whatever the screen depth;
    // an empty grab yields a null image.
    return grabbed.toImage().convertToFormat(QImage::Format_RGB32);
}

double meanLuminance(const QImage& image, const QRect& area) {
    // Clipping keeps pixel() inside the image; an area wholly outside returns 0 instead of
    // dividing by zero.
    const QRect r = area.intersected(image.rect());
    if (r.isEmpty()) return 0;
    double sum = 0;
    // QRect bottom() and right() are inclusive, hence <=; a 10 x 4 area visits 40 pixels, matching
    // the width*height divisor.
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Rec. 601 weights sum to 1, so pure white gives 255 and pure green alone gives
            // 0.587*255 = 149.685.
            sum += 0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p);
        }
    }
    return sum / (static_cast<double>(r.width()) * r.height());
}

double shareOfColour(const QImage& image, const QRect& area, const QColor& colour, int tolerance) {
    const QRect r = area.intersected(image.rect());
    if (r.isEmpty()) return 0;
    long matching = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Each channel must be within tolerance on its own (a box, not a distance), and alpha
            // is ignored: with tolerance 6, target (30,70,150) matches (36,64,150) but not
            // (37,70,150).
            if (std::abs(qRed(p) - colour.red()) <= tolerance && std::abs(qGreen(p) - colour.green()) <= tolerance &&
                std::abs(qBlue(p) - colour.blue()) <= tolerance) {
                ++matching;
            }
        }
    }
    // The share uses the clipped area: 50 matching pixels in a 10 x 10 area give 0.5.
    return static_cast<double>(matching) / (static_cast<double>(r.width()) * r.height());
}

std::vector<std::string> layoutProblems(const nlohmann::ordered_json& dump, const QSize& window) {
    struct Control {
        std::string name;
        QRect rect;
    };
    std::vector<Control> controls;
    for (const auto& entry : dump) {
        // Entries without a visible key count as hidden; a visible entry must carry objectName and
        // a four-number geometry read as x, y, width, height.
        if (!entry.value("visible", false)) continue;
        const auto& g = entry["geometry"];
        controls.push_back({entry["objectName"].get<std::string>(),
                            QRect(g[0].get<int>(), g[1].get<int>(), g[2].get<int>(), g[3].get<int>())});
    }
    std::vector<std::string> problems;
    // The bounds start at the origin, so dump geometries are taken as the window's own
    // coordinates.
    const QRect bounds(QPoint(0, 0), window);
    // Each unordered pair is tested once because j starts after i, so n controls give n(n-1)/2
    // checks and an overlap is reported once, named in dump order.
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (!bounds.contains(controls[i].rect)) problems.push_back(controls[i].name + " lies outside the window");
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            const QRect& a = controls[i].rect;
            const QRect& b = controls[j].rect;
            // One inside the other is nesting (a group and its controls), not overlap.
            if (a.contains(b) || b.contains(a)) continue;
            // A QRect's right edge is x+width-1, so controls that only touch, such as x 0 width 10
            // beside x 10 width 10, do not count as overlapping.
            if (a.intersects(b)) problems.push_back(controls[i].name + " overlaps " + controls[j].name);
        }
    }
    return problems;
}

QImage testChart() {
    // The pixels start uninitialised and are all covered by the ramp fill.
    QImage chart(4000, 3000, QImage::Format_RGB32);
    QPainter painter(&chart);
    // The ramp runs along the diagonal: blue at the top-left corner, orange at the bottom-right.
    QLinearGradient ramp(0, 0, 4000, 3000);
    ramp.setColorAt(0, QColor(30, 70, 150));
    ramp.setColorAt(1, QColor(220, 130, 40));
    painter.fillRect(chart.rect(), ramp);
    // Lines at multiples of 500 are 6 pixels wide and nearly opaque, the rest 2 pixels and faint;
    // x reaches 4000 inclusive, so the far edge also gets a line, half of it outside the image.
    for (int x = 0; x <= 4000; x += 100) {
        painter.setPen(QPen(QColor(255, 255, 255, x % 500 == 0 ? 230 : 90), x % 500 == 0 ? 6 : 2));
        painter.drawLine(x, 0, x, 3000);
    }
    for (int y = 0; y <= 3000; y += 100) {
        painter.setPen(QPen(QColor(255, 255, 255, y % 500 == 0 ? 230 : 90), y % 500 == 0 ? 6 : 2));
        painter.drawLine(0, y, 4000, y);
    }
    QFont font(QString::fromLatin1(style::fontFamily));
    font.setPixelSize(40);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Labels sit only at the bold crossings, 8 columns by 6 rows, offset below and right of the
    // crossing; the one at 500,1000 reads "500,1000".
    for (int x = 0; x < 4000; x += 500)
        for (int y = 0; y < 3000; y += 500) painter.drawText(x + 14, y + 52, QStringLiteral("%1,%2").arg(x).arg(y));
    // Antialiasing is switched on only after the grid, so grid lines stay hard-edged and only the
    // rings are smoothed.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // Fourteen rings of radius 100 to 1400 around 2000,1500; radii 500 and 1000 are yellow, the
    // others near black, all 8 pixels wide.
    for (int r = 100; r <= 1400; r += 100) {
        painter.setPen(QPen(r % 500 == 0 ? QColor(250, 220, 60) : QColor(20, 20, 20), 8));
        painter.drawEllipse(QPointF(2000, 1500), r, r);
    }
    return chart;
}

Image imageOf(const QImage& picture) {
    // RGBA8888 keeps the bytes R, G, B, A in memory order on any byte order, so each scanline can
    // be copied into an rgba8 row as is.
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    auto image = *Image::allocate(rgba.width(), rgba.height(), Image::Format::rgba8);
    // Copying row by row lets each side keep its own row stride; only the width*4 pixel bytes of
    // each row are moved.
    for (int y = 0; y < rgba.height(); ++y) std::memcpy(image.mutableRow(y), rgba.constScanLine(y), rgba.width() * 4);
    return image;
}

bool waitUntil(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    // The budget is checked before each poll, so with 0 milliseconds done is never called and the
    // result is false.
    while (timer.elapsed() < milliseconds) {
        // Events are processed for up to 20 ms, then done is checked, then qWait(5) also processes
        // events; one pass can take about 25 ms plus the cost of done, so the time-out can overrun
        // by that much.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done()) return true;
        QTest::qWait(5);
    }
    return false;
}

}  // namespace kelvora::screenshot
