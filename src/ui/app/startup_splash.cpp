#include "ui/app/startup_splash.h"

#include <cmath>
#include <utility>

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "engine/runtime/build_info.h"
#include "engine/runtime/file_log.h"
#include "ui/app/kelvora_main_window.h"
#include "ui/kit/app_brand_icon.h"
#include "ui/kit/style.h"
#include "ui/kit/ui_scheduler.h"

namespace kelvora {

std::optional<SplashScreenGeometry> splashScreen(const std::vector<SplashScreenGeometry>& screens,
                                                 const std::optional<SplashScreenGeometry>& primary) {
    for (const auto& screen : screens)
        if (screen.frame.topLeft() == QPoint(0, 0)) return screen;
    if (!screens.empty()) return screens.front();
    return primary;
}

QRect splashFrame(const QRect& availableGeometry) {
    const double midX = availableGeometry.x() + availableGeometry.width() / 2.0;
    const double midY = availableGeometry.y() + availableGeometry.height() / 2.0;
    return QRect(static_cast<int>(std::lround(midX - splashWidth / 2.0)),
                 static_cast<int>(std::lround(midY - splashHeight / 2.0)), splashWidth, splashHeight);
}

StartupSplashView::StartupSplashView(QWidget* parent) : QWidget(parent) {
    setFixedSize(splashWidth, splashHeight);
    setAttribute(Qt::WA_TranslucentBackground);
}

void StartupSplashView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(0, 0, splashWidth, splashHeight);
    QPainterPath clip;
    clip.addRoundedRect(bounds, 8, 8);
    painter.setClipPath(clip);
    painter.fillRect(bounds, style::colors::ink());

    // The brand panel, 282 wide below the 2-point line.
    const QRectF brand(0, 2, 282, splashHeight - 2);
    painter.fillRect(brand, style::srgb(0.064, 0.079, 0.087));
    QPainterPath facet;
    facet.moveTo(brand.left() + 0.18 * brand.width(), brand.top());
    facet.lineTo(brand.right(), brand.top() + 0.22 * brand.height());
    facet.lineTo(brand.right(), brand.bottom());
    facet.lineTo(brand.left() + 0.42 * brand.width(), brand.bottom());
    facet.closeSubpath();
    painter.fillPath(facet, QColor(255, 255, 255, 9));
    QColor tealLine = style::colors::teal();
    tealLine.setAlphaF(0.26);
    painter.setPen(QPen(tealLine, 1));
    painter.drawLine(QPointF(brand.left(), brand.top() + 0.74 * brand.height()),
                     QPointF(brand.right(), brand.top() + 0.42 * brand.height()));

    // Icon tile and the brand mark.
    const QRectF tile(30, 32, 150, 150);
    QPainterPath tilePath;
    tilePath.addRoundedRect(tile, 28, 28);
    painter.fillPath(tilePath, QColor(0, 0, 0, 46));
    painter.setPen(QPen(QColor(255, 255, 255, 41), 1));
    painter.drawPath(tilePath);
    AppBrandIcon::paint(painter, QRectF(tile.center() - QPointF(59, 59), QSizeF(118, 118)),
                        AppBrandIcon::Asset::logoMark, AppBrandImages::shared(), Qt::white);

    QFont title = style::font(style::TextStyle::title2);
    title.setPixelSize(34);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(30, splashHeight - 110, 240, 44), Qt::AlignLeft | Qt::AlignBottom,
                     QString::fromStdString(BuildInfo::appName()));
    QFont subtitle = style::font(style::TextStyle::body);
    subtitle.setWeight(QFont::DemiBold);
    painter.setFont(subtitle);
    painter.setPen(QColor(255, 255, 255, 184));
    painter.drawText(QRectF(30, splashHeight - 62, 240, 20), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Wildlife photo culling"));
    // The accent bar at its full width.
    painter.fillRect(QRectF(30, splashHeight - 24, 224, 4), style::colors::teal());

    // The content panel: header, divider, the three status rows and the progress bar.
    const double left = 282 + 32;
    const double width = splashWidth - left - 32;
    AppBrandIcon::paint(painter, QRectF(left, 32, 54, 54), AppBrandIcon::Asset::tarselEye, AppBrandImages::shared(),
                        Qt::white);
    QFont heading = style::font(style::TextStyle::title2);
    heading.setPixelSize(20);
    heading.setWeight(QFont::DemiBold);
    painter.setFont(heading);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(left + 68, 36, width - 68, 26), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Starting ") + QString::fromStdString(BuildInfo::appName()));
    QFont badge = style::font(style::TextStyle::caption);
    badge.setBold(true);
    painter.setFont(badge);
    const QRectF badgeRect(left + width - 40, 44, 40, 20);
    QPainterPath capsule;
    capsule.addRoundedRect(badgeRect, 10, 10);
    painter.fillPath(capsule, style::colors::gold());
    painter.setPen(style::colors::ink());
    painter.drawText(badgeRect, Qt::AlignCenter, QStringLiteral("PRO"));
    painter.fillRect(QRectF(left, 108, width, 1), QColor(255, 255, 255, 36));

    const char* rows[3][2] = {{"Review workspace", "High-volume culling surface"},
                              {"Zuzazade Zidev", "Subject, head, and eye checks"},
                              {"Media pipeline", "Source scan and previews"}};
    double y = 128;
    for (const auto& row : rows) {
        QFont rowTitle = style::font(style::TextStyle::body);
        rowTitle.setWeight(QFont::DemiBold);
        painter.setFont(rowTitle);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(left, y, width, 20), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(row[0]));
        painter.setFont(style::font(style::TextStyle::caption));
        painter.setPen(QColor(255, 255, 255, 138));
        painter.drawText(QRectF(left, y + 20, width, 16), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(row[1]));
        y += 52;
    }
    // The progress bar, full, in gold.
    QPainterPath track;
    track.addRoundedRect(QRectF(left, splashHeight - 40, width, 6), 3, 3);
    painter.fillPath(track, QColor(255, 255, 255, 26));
    painter.fillPath(track, style::colors::gold());

    // The teal-to-gold line on top.
    QLinearGradient gradient(0, 0, splashWidth, 0);
    gradient.setColorAt(0, style::colors::teal());
    gradient.setColorAt(1, style::colors::gold());
    painter.fillRect(QRectF(0, 0, splashWidth, 2), gradient);

    painter.setClipping(false);
    painter.setPen(QPen(QColor(255, 255, 255, 41), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

StartupSplashWindowController::StartupSplashWindowController(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      closeTimer_(dependencies_.scheduler ? *dependencies_.scheduler : uiScheduler()) {
    auto toGeometry = [](QScreen* screen) {
        return SplashScreenGeometry{screen->geometry(), screen->availableGeometry()};
    };
    if (!dependencies_.screens)
        dependencies_.screens = [toGeometry] {
            std::vector<SplashScreenGeometry> screens;
            for (QScreen* screen : QGuiApplication::screens()) screens.push_back(toGeometry(screen));
            return screens;
        };
    if (!dependencies_.primary)
        dependencies_.primary = [toGeometry]() -> std::optional<SplashScreenGeometry> {
            if (QScreen* screen = QGuiApplication::primaryScreen()) return toGeometry(screen);
            return std::nullopt;
        };
}

StartupSplashWindowController::~StartupSplashWindowController() { delete window_.data(); }

void StartupSplashWindowController::log(std::string line) const {
    if (dependencies_.log)
        dependencies_.log(std::move(line));
    else
        BuildInfo::appendLog(std::move(line));
}

void StartupSplashWindowController::presentIfAppropriate() {
    if (dependencies_.isUIProbeLaunch || didPresent_) return;
    didPresent_ = true;
    const auto screen = splashScreen(dependencies_.screens(), dependencies_.primary());
    const QRect frame = screen ? splashFrame(screen->availableGeometry) : QRect(0, 0, splashWidth, splashHeight);
    log("Startup splash presented frame=" + frameText(frame) +
        " primaryFrame=" + (screen ? frameText(screen->frame) : std::string("nil")) +
        " primaryVisibleFrame=" + (screen ? frameText(screen->availableGeometry) : std::string("nil")));
    auto* view = new StartupSplashView();
    view->setObjectName(splashObjectName);
    view->setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowDoesNotAcceptFocus);
    view->setAttribute(Qt::WA_ShowWithoutActivating);
    view->move(frame.topLeft());
    window_ = view;
    view->show();
    closeTimer_.startSingleShot(displayDuration, [this] { dismiss(); });
}

void StartupSplashWindowController::dismiss() {
    closeTimer_.stop();
    if (!window_) return;
    QWidget* window = window_;
    window_ = nullptr;
    log("Startup splash dismissed");
    window->close();
    window->deleteLater();
}

}  // namespace kelvora
