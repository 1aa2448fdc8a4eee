#include "screenshot/screenshot_support.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "support/ui_time_driver.h"

namespace kelvora::screenshot {

QImage showAndGrab(QWidget& window, const QString& suite, const QString& name) {
    window.show();
    window.raise();
    window.activateWindow();
    // Waiting for the X server to map the window is not waiting for a timer.
    if (!QTest::qWaitForWindowExposed(&window)) return {};
    UiTimeDriver::drain();
    window.repaint();
    UiTimeDriver::drain();
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    const QPixmap grabbed = screen->grabWindow(window.winId());
    const QString folder = QStringLiteral(KELVORA_SCREENSHOT_DIR) + QLatin1Char('/') + suite;
    QDir().mkpath(folder);
    grabbed.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    return grabbed.toImage().convertToFormat(QImage::Format_RGB32);
}

double meanLuminance(const QImage& image, const QRect& area) {
    const QRect r = area.intersected(image.rect());
    if (r.isEmpty()) return 0;
    double sum = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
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
            if (std::abs(qRed(p) - colour.red()) <= tolerance && std::abs(qGreen(p) - colour.green()) <= tolerance &&
                std::abs(qBlue(p) - colour.blue()) <= tolerance) {
                ++matching;
            }
        }
    }
    return static_cast<double>(matching) / (static_cast<double>(r.width()) * r.height());
}

std::vector<std::string> layoutProblems(const nlohmann::ordered_json& dump, const QSize& window) {
    struct Control {
        std::string name;
        QRect rect;
    };
    std::vector<Control> controls;
    for (const auto& entry : dump) {
        if (!entry.value("visible", false)) continue;
        const auto& g = entry["geometry"];
        controls.push_back({entry["objectName"].get<std::string>(),
                            QRect(g[0].get<int>(), g[1].get<int>(), g[2].get<int>(), g[3].get<int>())});
    }
    std::vector<std::string> problems;
    const QRect bounds(QPoint(0, 0), window);
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (!bounds.contains(controls[i].rect)) problems.push_back(controls[i].name + " lies outside the window");
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            const QRect& a = controls[i].rect;
            const QRect& b = controls[j].rect;
            // One inside the other is nesting (a group and its controls), not overlap.
            if (a.contains(b) || b.contains(a)) continue;
            if (a.intersects(b)) problems.push_back(controls[i].name + " overlaps " + controls[j].name);
        }
    }
    return problems;
}

}  // namespace kelvora::screenshot
