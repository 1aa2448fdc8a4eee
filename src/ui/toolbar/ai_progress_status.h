#pragma once
// AIProgressStatusLabel ("dovi.import.ai-progress"): the live AI progress
// label, "AI " followed by the analysis request's progress line, with the
// symbol "brain.head.profile", caption semibold in the secondary colour with
// digits of one width, and the help "Kelvora is automatically scoring the
// active session photos.". While it is active and on screen it redraws its
// text once a second (a repeating timer on the workspace's scheduler that
// runs only then). The toolbar's review actions and the Best Shots empty
// state show it. "On screen" means shown within its window: a label on a
// hidden page stops its timer. Main thread only; the toolbar actions must
// outlive it.

#include <QToolButton>

#include "base/main_thread_timer.h"

namespace kelvora {

class ToolbarActions;

class AIProgressStatusLabel final : public QToolButton {
public:
    explicit AIProgressStatusLabel(ToolbarActions& toolbar, QWidget* parent = nullptr);

    // Active: the label shows and follows the progress; inactive: hidden.
    void setActive(bool active);
    bool isActive() const { return active_; }
    // Reads the progress line now.
    void refreshText();
    bool isTimerActive() const { return timer_.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void followTimer();

    ToolbarActions& toolbar_;
    MainThreadTimer timer_;
    bool active_ = true;
};

}  // namespace kelvora
