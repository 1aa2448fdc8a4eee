#pragma once
// The start-up splash: a frameless 700 x 398 panel, on top, that takes no
// focus and does not activate, centred in the available geometry of the
// screen whose origin is (0, 0) (else the first screen, else the primary),
// shown once per process for 1.6 s and never on a UI-probe launch.
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QRect>
#include <QWidget>

#include "base/main_thread_timer.h"

namespace kelvora {

inline constexpr int splashWidth = 700;
inline constexpr int splashHeight = 398;
inline constexpr const char* splashObjectName = "kelvora.startupSplash";

struct SplashScreenGeometry {
    QRect frame;
    QRect availableGeometry;
};

// The screen the splash goes on: the first whose frame starts at (0, 0),
// else the first, else `primary`.
std::optional<SplashScreenGeometry> splashScreen(const std::vector<SplashScreenGeometry>& screens,
                                                 const std::optional<SplashScreenGeometry>& primary);
// The panel's frame, centred in the available geometry (halves rounded away from zero).
QRect splashFrame(const QRect& availableGeometry);

// The painted content: ink background, a teal-to-gold line on top, the brand
// panel on the left and the start-up texts on the right.
class StartupSplashView final : public QWidget {
    Q_OBJECT

public:
    explicit StartupSplashView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class StartupSplashWindowController final {
public:
    static constexpr std::chrono::milliseconds displayDuration{1600};

    struct Dependencies {
        bool isUIProbeLaunch = false;
        std::function<void(std::string)> log;
        Scheduler* scheduler = nullptr;
        // The screens; defaults read QGuiApplication.
        std::function<std::vector<SplashScreenGeometry>()> screens;
        std::function<std::optional<SplashScreenGeometry>()> primary;
    };

    explicit StartupSplashWindowController(Dependencies dependencies);
    ~StartupSplashWindowController();

    void presentIfAppropriate();
    void dismiss();
    QWidget* window() const { return window_; }

private:
    void log(std::string line) const;

    Dependencies dependencies_;
    bool didPresent_ = false;
    QPointer<QWidget> window_;
    MainThreadTimer closeTimer_;
};

}  // namespace kelvora
