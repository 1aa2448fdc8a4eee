#pragma once
// Keeping top-level windows on the screen they open on: the pure geometry
// (fitting a window's content so that its frame, title bar included, lies
// wholly in a screen's available geometry; centring; finding the screen a
// frame opens on) and `ScreenFit`, which applies it to a window before it is
// shown and once more when the window system first frames it (the title
// bar's height is known only then). The main window, the detached review
// window and the settings window use it. Main thread only for the window
// part; the geometry is pure.

#include <functional>
#include <optional>
#include <vector>

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

class QWidget;

namespace kelvora {

// The content geometry of a window whose content is `content` and whose
// frame adds `frameMargins` (title bar and borders; zero before the window
// system has framed it), placed on a screen with the `available` geometry:
// the frame shrunk to the available size (the content never below
// `minimumSize` unless the screen itself is smaller), kept where it lies
// when it fits wholly, otherwise moved the least distance onto the screen,
// so the title bar is never above the available top.
QRect fittedContentGeometry(const QRect& content, const QMargins& frameMargins, const QSize& minimumSize,
                            const QRect& available);
// The content geometry whose frame is centred in `available` (halves to the
// top left), before any fitting.
QRect centredContentGeometry(const QSize& contentSize, const QMargins& frameMargins, const QRect& available);
// The available geometry a frame opens on: the one of `availableGeometries`
// holding its centre, else the one it overlaps most, else `primary`.
std::optional<QRect> availableGeometryFor(const QRect& frame, const std::vector<QRect>& availableGeometries,
                                          const std::optional<QRect>& primary);


// The available geometries of the screens, the primary's first (none: no screen).
using AvailableGeometries = std::function<std::vector<QRect>()>;
// QGuiApplication's screens, the primary first.
std::vector<QRect> applicationAvailableGeometries();

// Fits one top-level window to the screen it lies on (the first of the
// available geometries, the primary, when it lies on none): now, with the
// frame margins the window has now, and once more the first time the shown
// window reports a frame larger than its content. The content keeps at
// least the window's minimum size unless the screen is smaller; a maximized
// or full-screen window is left alone. Owned by the window (a child object).
class ScreenFit final : public QObject {
public:
    // `screens` empty: QGuiApplication's.
    explicit ScreenFit(QWidget& window, AvailableGeometries screens = {});
    // Fits now; returns whether the geometry changed.
    bool fit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    AvailableGeometries screens_;
    bool fitWhenFramed_ = true;
};

}  // namespace kelvora
