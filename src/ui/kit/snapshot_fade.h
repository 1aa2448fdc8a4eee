#pragma once
// SnapshotFade: a cross-fade for large layers that come and go at once. It
// is handed a picture of what was on screen before a change (a grab of the
// layer that was on top), lies over the new content and paints that picture
// from full opacity down to clear, then hides; the result on screen is the
// old content fading into the new one, at the cost of one grab and a
// picture drawn per step (no off-screen rendering of the live layers). It
// never takes the mouse, so the new content is usable at once. Steps run on
// the window's Scheduler (tests move time instead of waiting).
//
// Main thread only.

#include <chrono>
#include <memory>

#include <QPixmap>
#include <QWidget>

namespace kelvora {

class ScheduledAnimation;

class SnapshotFade final : public QWidget {
public:
    static constexpr std::chrono::milliseconds defaultDuration{220};

    explicit SnapshotFade(QWidget* parent, std::chrono::milliseconds duration = defaultDuration);
    ~SnapshotFade() override;

    // Shows `picture` over the parent's whole area and fades it out; a new
    // start replaces a running one.
    void start(const QPixmap& picture);
    // Stops and hides at once.
    void stop();
    bool isRunning() const;
    double opacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::chrono::milliseconds duration_;
    std::unique_ptr<ScheduledAnimation> animation_;
    QPixmap picture_;
    double opacity_ = 0.0;
};

}  // namespace kelvora
