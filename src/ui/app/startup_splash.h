#pragma once
// The start-up splash: a frameless 700 x 398 panel, on top, that takes no
// focus and does not activate, centred in the available geometry of the
// screen whose origin is (0, 0) (else the first screen, else the primary),
// shown once per process for 1.6 s and never on a UI-probe launch. Until it
// has faded out it stays above the main window: whoever brings the main
// window forward calls `keepAbove()` after it, since no stay-on-top hint
// holds where no window manager keeps it. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QRect>
#include <QWidget>

#include "base/main_thread_timer.h"
#include "ui/kit/scheduled_animation.h"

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
// panel on the left and the start-up texts on the right. The accent bar and
// the progress fill start short and grow once the panel is on screen; a view
// made on its own shows them grown.
class StartupSplashView final : public QWidget {
    Q_OBJECT

public:
    static constexpr double accentStartWidth = 34;
    static constexpr double accentFullWidth = 224;
    static constexpr double progressStartFraction = 0.18;

    explicit StartupSplashView(QWidget* parent = nullptr);

    // The accent bar's width in points and the progress fill's share of its track.
    void setBars(double accentWidth, double progressFraction);
    double accentWidth() const { return accentWidth_; }
    double progressFraction() const { return progressFraction_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double accentWidth_ = accentFullWidth;
    double progressFraction_ = 1.0;
};

class StartupSplashWindowController final {
public:
    static constexpr std::chrono::milliseconds displayDuration{1600};
    static constexpr std::chrono::milliseconds fadeDuration{180};
    static constexpr std::chrono::milliseconds accentDelay{80};
    static constexpr std::chrono::milliseconds accentDuration{620};
    static constexpr std::chrono::milliseconds progressDuration{1150};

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
    // Raises the panel (shown or fading) above the application's other
    // windows; nothing when none is on screen.
    void keepAbove();
    // Takes the splash down with a 0.18 s fade; the panel closes when the
    // fade ends. A second call, or one with nothing shown, does nothing.
    void dismiss();
    // The panel from presentation until dismissal begins.
    QWidget* window() const { return window_; }
    // The panel while it fades out, until it closes.
    QWidget* fadingWindow() const { return fading_; }

private:
    void log(std::string line) const;
    Scheduler& scheduler() const;

    Dependencies dependencies_;
    bool didPresent_ = false;
    QPointer<StartupSplashView> window_;
    QPointer<QWidget> fading_;
    MainThreadTimer closeTimer_;
    MainThreadTimer accentDelayTimer_;
    ScheduledAnimation opacity_;
    ScheduledAnimation accent_;
    ScheduledAnimation progress_;
};

}  // namespace kelvora
