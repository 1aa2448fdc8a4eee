/*
 * Computes window geometry within a screen's available area and applies it to one window.
 * fittedContentGeometry first sizes the content and then slides the frame onto the screen, while
 * availableGeometryFor picks the screen. ScreenFit::fit reads the window's current content and
 * frame, derives the margins from them and runs both steps. The event filter calls fit once more
 * on the first Show, Move or Resize in which the frame differs from the content, then turns itself
 * off.
 */
#include "ui/kit/screen_fit.h"

#include <algorithm>

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace kelvora {

QRect fittedContentGeometry(const QRect& content, const QMargins& frameMargins, const QSize& minimumSize,
                            const QRect& available) {
    const int marginWidth = frameMargins.left() + frameMargins.right();
    const int marginHeight = frameMargins.top() + frameMargins.bottom();
    // The content never below the minimum, unless the screen itself is smaller.
    const auto fit = [](int size, int minimum, int room) { return std::max(std::min(size, room), std::min(minimum, room)); };
    // At least 1, so a tiny or negative room never yields an empty window.
    const int width = std::max(1, fit(content.width(), minimumSize.width(), available.width() - marginWidth));
    const int height = std::max(1, fit(content.height(), minimumSize.height(), available.height() - marginHeight));
    const int frameWidth = width + marginWidth;
    const int frameHeight = height + marginHeight;
    // The frame moved the least distance that puts it wholly on the screen;
    // where it is larger (a screen below the minimum), its top left stays on it.
    const auto place = [](int start, int size, int low, int room) {
        // Example: start 1800 and size 400 on a screen spanning 0 to 1920 give min(1800, 1520) =
        // 1520. When the size exceeds the room, the max with low keeps the start at the screen's
        // edge.
        return std::max(low, std::min(start, low + room - size));
    };
    const int frameX = place(content.x() - frameMargins.left(), frameWidth, available.x(), available.width());
    const int frameY = place(content.y() - frameMargins.top(), frameHeight, available.y(), available.height());
    return QRect(frameX + frameMargins.left(), frameY + frameMargins.top(), width, height);
}

QRect centredContentGeometry(const QSize& contentSize, const QMargins& frameMargins, const QRect& available) {
    const int frameWidth = contentSize.width() + frameMargins.left() + frameMargins.right();
    const int frameHeight = contentSize.height() + frameMargins.top() + frameMargins.bottom();
    // A frame larger than the screen gets a negative offset: a 1200-wide frame in 1000 starts 100
    // before the available left.
    const int frameX = available.x() + (available.width() - frameWidth) / 2;
    const int frameY = available.y() + (available.height() - frameHeight) / 2;
    return QRect(QPoint(frameX + frameMargins.left(), frameY + frameMargins.top()), contentSize);
}

std::optional<QRect> availableGeometryFor(const QRect& frame, const std::vector<QRect>& availableGeometries,
                                          const std::optional<QRect>& primary) {
    const QPoint centre = frame.center();
    // The first geometry holding the centre wins, so the list order decides between overlapping
    // screens.
    for (const QRect& available : availableGeometries)
        if (available.contains(centre)) return available;
    std::optional<QRect> best;
    long long bestArea = 0;
    for (const QRect& available : availableGeometries) {
        const QRect shared = available.intersected(frame);
        // The area is computed in long long so that large rectangles cannot overflow int.
        const long long area = shared.isEmpty() ? 0 : static_cast<long long>(shared.width()) * shared.height();
        if (area > bestArea) {
            bestArea = area;
            best = available;
        }
    }
    // A frame that touches no screen at all falls back to primary, which fit passes in as the
    // first geometry.
    return best ? best : primary;
}

std::vector<QRect> applicationAvailableGeometries() {
    std::vector<QRect> rects;
    QScreen* primary = QGuiApplication::primaryScreen();
    // The primary goes first, so screens.front() in fit is the primary.
    if (primary) rects.push_back(primary->availableGeometry());
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary) rects.push_back(screen->availableGeometry());
    return rects;
}

ScreenFit::ScreenFit(QWidget& window, AvailableGeometries screens)
    : QObject(&window), window_(&window), screens_(screens ? std::move(screens) : AvailableGeometries(applicationAvailableGeometries)) {
    window.installEventFilter(this);
}

bool ScreenFit::fit() {
    QWidget* window = window_.data();
    // A maximized or full-screen window is left where it is, and a destroyed window is skipped.
    if (!window || (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) return false;
    const std::vector<QRect> screens = screens_();
    if (screens.empty()) return false;
    const QRect content = window->geometry();
    const QRect frame = window->frameGeometry();
    const QMargins margins(content.left() - frame.left(), content.top() - frame.top(), frame.right() - content.right(),
                           frame.bottom() - content.bottom());
    const std::optional<QRect> available = availableGeometryFor(frame, screens, screens.front());
    if (!available) return false;
    const QRect fitted = fittedContentGeometry(content, margins, window->minimumSize(), *available);
    // An unchanged fit returns here without calling setGeometry.
    if (fitted == content) return false;
    window->setGeometry(fitted);
    return true;
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && fitWhenFramed_) {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Move:
            case QEvent::Resize:
                // Before the window system frames a shown window its frame
                // equals its content; the first real frame is fitted once more.
                if (window_->isVisible() && window_->frameGeometry() != window_->geometry()) {
                    // Cleared before fit() so that events sent by fit's setGeometry do not enter
                    // this branch again.
                    fitWhenFramed_ = false;
                    fit();
                }
                break;
            default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace kelvora
