/*
 * Chooses where the start-up splash goes, paints it, and runs its short life. The controller
 * creates a single translucent, frameless view, fades it in, and grows its accent bar and progress
 * fill on animations driven by the scheduler. After the display time it fades the view out and
 * deletes it. window_ holds the panel while it is shown; dismissal moves it to fading_ until the
 * fade-out ends, so keepAbove can still raise it. Screen lookup, logging and the scheduler come
 * through Dependencies, with defaults that read QGuiApplication, the build-info log and the UI
 * scheduler.
 */
#include "ui/app/startup_splash.h"

#include <algorithm>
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
#include "ui/kit/icons.h"
#include "ui/kit/style.h"
#include "ui/kit/ui_scheduler.h"

namespace kelvora {

std::optional<SplashScreenGeometry> splashScreen(const std::vector<SplashScreenGeometry>& screens,
                                                 const std::optional<SplashScreenGeometry>& primary) {
    // Returns the first screen whose frame starts at the origin. For screens at (-1920, 0) and (0,
    // 0), the second one is chosen.
    for (const auto& screen : screens)
        if (screen.frame.topLeft() == QPoint(0, 0)) return screen;
    if (!screens.empty()) return screens.front();
    // Reached only when the list is empty; the result may still be nullopt if there is no primary
    // screen either.
    return primary;
}

QRect splashFrame(const QRect& availableGeometry) {
    // The midpoints are kept as doubles so that halves survive until lround. For an available area
    // of (0, 25, 1440, 875): midY is 462.5, y = lround(263.5) = 264 and x = 370, which gives the
    // frame (370, 264, 700, 398).
    const double midX = availableGeometry.x() + availableGeometry.width() / 2.0;
    const double midY = availableGeometry.y() + availableGeometry.height() / 2.0;
    return QRect(static_cast<int>(std::lround(midX - splashWidth / 2.0)),
                 static_cast<int>(std::lround(midY - splashHeight / 2.0)), splashWidth, splashHeight);
}

StartupSplashView::StartupSplashView(QWidget* parent) : QWidget(parent) {
    setFixedSize(splashWidth, splashHeight);
    // A translucent background lets the corners outside the rounded clip stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
}

void StartupSplashView::setBars(double accentWidth, double progressFraction) {
    accentWidth_ = accentWidth;
    // Only the fraction is clamped, to the range 0 to 1; the accent width is stored as given.
    // update() schedules a repaint with the new values.
    progressFraction_ = std::clamp(progressFraction, 0.0, 1.0);
    update();
}

void StartupSplashView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(0, 0, splashWidth, splashHeight);
    QPainterPath clip;
    clip.addRoundedRect(bounds, 8, 8);
    // Everything painted from here until clipping is switched off stays inside the rounded
    // rectangle with radius 8.
    painter.setClipPath(clip);
    painter.fillRect(bounds, style::colors::ink());

    // The brand panel, 282 wide below the 2-point line.
    const QRectF brand(0, 2, 282, splashHeight - 2);
    painter.fillRect(brand, style::srgb(0.064, 0.079, 0.087));
    QPainterPath facet;
    // The facet's corners are fractions of the brand panel (282 by 396): the top point sits at x
    // of about 50.8, the right edge is reached at y of about 89.1, and the bottom point sits at x
    // of about 118.4.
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
    // The 118-point mark is centred in the 150-point tile: the centre (105, 107) minus 59 gives an
    // origin of (46, 48).
    AppBrandIcon::paint(painter, QRectF(tile.center() - QPointF(59, 59), QSizeF(118, 118)),
                        AppBrandIcon::Asset::logoMark, AppBrandImages::shared(), Qt::white);

    QFont title = style::font(style::TextStyle::title2);
    title.setPixelSize(34);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(Qt::white);
    // The title box ends at y 332 and is bottom-aligned, so the name sits just above the subtitle
    // at y 336.
    painter.drawText(QRectF(30, splashHeight - 110, 240, 44), Qt::AlignLeft | Qt::AlignBottom,
                     QString::fromStdString(BuildInfo::appName()));
    QFont subtitle = style::font(style::TextStyle::body);
    subtitle.setWeight(QFont::DemiBold);
    painter.setFont(subtitle);
    painter.setPen(QColor(255, 255, 255, 184));
    painter.drawText(QRectF(30, splashHeight - 62, 240, 20), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Wildlife photo culling"));
    // The accent bar.
    painter.fillRect(QRectF(30, splashHeight - 24, accentWidth_, 4), style::colors::teal());

    // The content panel: header, divider, the three status rows and the progress bar.
    const double left = 282 + 32;
    // The content panel starts at x 314 and is 354 wide, leaving a 32-point margin on the right.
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
    // The badge is flush with the right edge of the content panel, at x 628.
    const QRectF badgeRect(left + width - 40, 44, 40, 20);
    QPainterPath capsule;
    capsule.addRoundedRect(badgeRect, 10, 10);
    painter.fillPath(capsule, style::colors::gold());
    painter.setPen(style::colors::ink());
    painter.drawText(badgeRect, Qt::AlignCenter, QStringLiteral("PRO"));
    painter.fillRect(QRectF(left, 108, width, 1), QColor(255, 255, 255, 36));

    // The version line under the heading, as the update check reports it.
    QFont version = style::font(style::TextStyle::caption);
    version.setPixelSize(12);
    version.setWeight(QFont::Medium);
    painter.setFont(version);
    painter.setPen(QColor(255, 255, 255, 138));
    painter.drawText(QRectF(left + 68, 63, width - 68, 18), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Version %1  Build %2")
                         .arg(QString::fromUtf8(BuildInfo::appVersion().data(), BuildInfo::appVersion().size()),
                              QString::fromUtf8(BuildInfo::buildNumber().data(), BuildInfo::buildNumber().size())));

    struct StatusRow {
        const char* icon;
        const char* title;
        const char* detail;
    };
    const StatusRow rows[3] = {{"camera.viewfinder", "Review workspace", "High-volume culling surface"},
                               {"scope", "Zuzazade Zidev", "Subject, head, and eye checks"},
                               {"externaldrive", "Media pipeline", "Source scan and previews"}};
    // The rows start at y 128 and are 52 apart, so they land at 128, 180 and 232, all above the
    // progress bar.
    double y = 128;
    for (const auto& row : rows) {
        // The symbol in teal on a faint 30 x 30 tile.
        QPainterPath tile;
        tile.addRoundedRect(QRectF(left, y + 3, 30, 30), 7, 7);
        painter.fillPath(tile, QColor(255, 255, 255, 18));
        painter.drawPixmap(QRectF(left + 7, y + 10, 16, 16),
                           iconPixmap(QString::fromUtf8(row.icon), 16, devicePixelRatioF(), style::colors::teal()),
                           QRectF());
        const double textLeft = left + 42;
        QFont rowTitle = style::font(style::TextStyle::body);
        rowTitle.setWeight(QFont::DemiBold);
        painter.setFont(rowTitle);
        painter.setPen(QColor(255, 255, 255, 235));
        painter.drawText(QRectF(textLeft, y, width - 42, 20), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromUtf8(row.title));
        painter.setFont(style::font(style::TextStyle::caption));
        painter.setPen(QColor(255, 255, 255, 128));
        painter.drawText(QRectF(textLeft, y + 20, width - 42, 16), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromUtf8(row.detail));
        y += 52;
    }
    // The progress bar, a gold fill over a faint track, and its caption below.
    const double barTop = splashHeight - 30 - 16 - 8 - 5;
    QPainterPath track;
    track.addRoundedRect(QRectF(left, barTop, width, 5), 2.5, 2.5);
    painter.fillPath(track, QColor(255, 255, 255, 26));
    QPainterPath fill;
    // The fill is at least 5 wide, so a rounded stub shows even at zero progress. At the start
    // fraction of 0.18 it is about 63.7 wide.
    fill.addRoundedRect(QRectF(left, barTop, std::max(5.0, width * progressFraction_), 5), 2.5, 2.5);
    painter.fillPath(fill, style::colors::gold());
    painter.setFont(version);
    painter.setPen(QColor(255, 255, 255, 148));
    painter.drawText(QRectF(left, barTop + 13, width, 16), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Preparing ") + QString::fromStdString(BuildInfo::appName()));

    // The teal-to-gold line on top.
    QLinearGradient gradient(0, 0, splashWidth, 0);
    gradient.setColorAt(0, style::colors::teal());
    gradient.setColorAt(1, style::colors::gold());
    painter.fillRect(QRectF(0, 0, splashWidth, 2), gradient);

    // The border is drawn without the clip, inset by half the pen width, so its antialiased
    // 1-point stroke is not cut by the rounded clip path.
    painter.setClipping(false);
    painter.setPen(QPen(QColor(255, 255, 255, 41), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// Every timer and animation takes scheduler(), which reads dependencies_. This works only because
// dependencies_ is declared before them in the class and so is initialised first.
StartupSplashWindowController::StartupSplashWindowController(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      closeTimer_(scheduler()),
      accentDelayTimer_(scheduler()),
      opacity_(scheduler()),
      accent_(scheduler()),
      progress_(scheduler()) {
    auto toGeometry = [](QScreen* screen) {
        return SplashScreenGeometry{screen->geometry(), screen->availableGeometry()};
    };
    // Defaults are filled in only for screen functions the caller left empty; functions the caller
    // supplied are kept.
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

// Deletes the panel whether it is shown or fading. A QPointer reads null once its widget has been
// deleted, and deleting null does nothing.
StartupSplashWindowController::~StartupSplashWindowController() {
    delete window_.data();
    delete fading_.data();
}

Scheduler& StartupSplashWindowController::scheduler() const {
    // Falls back to the UI scheduler when none was injected.
    return dependencies_.scheduler ? *dependencies_.scheduler : uiScheduler();
}

void StartupSplashWindowController::log(std::string line) const {
    // The injected log takes priority; otherwise the line goes to the build-info log.
    if (dependencies_.log)
        dependencies_.log(std::move(line));
    else
        BuildInfo::appendLog(std::move(line));
}

void StartupSplashWindowController::presentIfAppropriate() {
    // Shows at most once per controller, and never on a probe launch. The flag is set before
    // anything else, so a repeat call returns at once.
    if (dependencies_.isUIProbeLaunch || didPresent_) return;
    didPresent_ = true;
    const auto screen = splashScreen(dependencies_.screens(), dependencies_.primary());
    // With no screen at all, the panel is placed at the origin at its fixed size.
    const QRect frame = screen ? splashFrame(screen->availableGeometry) : QRect(0, 0, splashWidth, splashHeight);
    log("Startup splash presented frame=" + frameText(frame) +
        " primaryFrame=" + (screen ? frameText(screen->frame) : std::string("nil")) +
        " primaryVisibleFrame=" + (screen ? frameText(screen->availableGeometry) : std::string("nil")));
    auto* view = new StartupSplashView();
    view->setObjectName(splashObjectName);
    // Together with WA_ShowWithoutActivating, these flags keep the panel on top without taking
    // focus away from the main window.
    view->setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowDoesNotAcceptFocus);
    view->setAttribute(Qt::WA_ShowWithoutActivating);
    view->move(frame.topLeft());
    // The panel starts fully transparent with short bars; the animations below bring them up. A
    // view made directly keeps its full-length defaults.
    view->setWindowOpacity(0);
    view->setBars(StartupSplashView::accentStartWidth, StartupSplashView::progressStartFraction);
    // window_ is set before show() so that keepAbove and dismiss can find the panel as soon as it
    // is visible.
    window_ = view;
    view->show();
    // The display time counts from here; the fade-in and the bars run inside it.
    opacity_.start(0, 1, fadeDuration, [view](double alpha) { view->setWindowOpacity(alpha); },
                   ScheduledAnimation::Easing::easeOut);
    // Each bar's callback reads the other bar's current value, so the two animations do not
    // overwrite each other's bar.
    progress_.start(StartupSplashView::progressStartFraction, 1, progressDuration,
                    [view](double fraction) { view->setBars(view->accentWidth(), fraction); });
    // The accent bar starts growing at 80 ms and finishes at 700 ms; the progress fill ends at
    // 1150 ms. Both finish well inside the 1600 ms display time.
    accentDelayTimer_.startSingleShot(accentDelay, [this, view] {
        accent_.start(StartupSplashView::accentStartWidth, StartupSplashView::accentFullWidth, accentDuration,
                      [view](double width) { view->setBars(width, view->progressFraction()); },
                      ScheduledAnimation::Easing::easeOut);
    });
    // When the display time ends, the splash dismisses itself; the captured this requires the
    // controller to outlive the timer.
    closeTimer_.startSingleShot(displayDuration, [this] { dismiss(); });
}

void StartupSplashWindowController::keepAbove() {
    if (window_) window_->raise();
    if (fading_) fading_->raise();
}

void StartupSplashWindowController::dismiss() {
    // The close timer is stopped first, so an early dismiss is not repeated when the timer would
    // have fired.
    closeTimer_.stop();
    // Returns if there was never a panel or dismissal has already started, which makes a second
    // call do nothing.
    if (!window_) return;
    StartupSplashView* window = window_;
    window_ = nullptr;
    log("Startup splash dismissed");
    accentDelayTimer_.stop();
    accent_.stop();
    progress_.stop();
    // From here the panel is reachable only through fading_. The fade starts from its current
    // opacity, so an early dismissal during the fade-in fades out from the level it had reached.
    fading_ = window;
    opacity_.start(window->windowOpacity(), 0, fadeDuration,
                   [window](double alpha) { window->setWindowOpacity(alpha); }, ScheduledAnimation::Easing::easeIn,
                   [this] {
                       // fading_ is taken and cleared first. It reads null if the panel was
                       // already deleted, for example by the destructor, in which case there is
                       // nothing to close.
                       QWidget* closing = fading_;
                       fading_ = nullptr;
                       if (!closing) return;
                       closing->close();
                       // deleteLater defers the deletion to the event loop, outside this animation
                       // callback.
                       closing->deleteLater();
                   });
}

}  // namespace kelvora
