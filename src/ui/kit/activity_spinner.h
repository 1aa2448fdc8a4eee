#pragma once
// ActivitySpinner: the small indeterminate progress indicator (16 points,
// eight spokes in the window text colour, the brightest one stepping round
// every 80 ms on the window's Scheduler while it is shown, so tests and
// screenshots can drive or stop time). Main thread only.

#include <memory>

#include <QWidget>

namespace kelvora {

class MainThreadTimer;

class ActivitySpinner : public QWidget {
public:
    static constexpr int side = 16;
    static constexpr int spokes = 8;

    explicit ActivitySpinner(QWidget* parent = nullptr);
    ~ActivitySpinner() override;

    // The spoke drawn brightest, 0...spokes - 1 (tests).
    int phase() const { return phase_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::unique_ptr<MainThreadTimer> beat_;
    int phase_ = 0;
};

}  // namespace kelvora
