#pragma once
// Two small bridges of the review rails.
//
// ImportThinRailScrollbars styles a rail's own scroll area: its scroll bars
// take a style of a small extent that never hides them by itself (no
// transient scroll bars), shown while the content overflows. Styling an
// already styled area changes nothing; a bar that lost the style gets it back.
//
// OpenedBurstFilmstripScrollWheelMonitor turns vertical wheel and trackpad
// movement over one widget (the filmstrip's viewport) into whole steps of
// -3...+3 handed to `onStep`; a negative vertical delta steps forward (+1).
// Precise deltas (`pixelDelta`) add up in an accumulator, one step per 42
// points, at most 3 steps per event, the remainder kept with its sign. A
// wheel event of a full notch (`angleDelta` of 120 or more, no pixel delta)
// is one step at once and resets the accumulator; smaller high-resolution
// angles add up, 120 to a step. Momentum events (the inertia after a flick)
// are swallowed without a step; mostly horizontal or zero vertical movement
// passes and resets the accumulator; events outside the widget pass
// untouched. Main thread only; the widget must outlive the monitor (it is
// parented to the widget).

#include <functional>

#include <QObject>

class QAbstractScrollArea;
class QWheelEvent;
class QWidget;

namespace kelvora {

namespace ImportThinRailScrollbars {

// The scroll bars' extent, in pixels.
inline constexpr int extent = 8;
// Styles `area`'s scroll bars; true when something changed.
bool apply(QAbstractScrollArea& area);
bool isStyled(const QAbstractScrollArea& area);

}  // namespace ImportThinRailScrollbars

class OpenedBurstFilmstripScrollWheelMonitor final : public QObject {
    Q_OBJECT

public:
    static constexpr double pointsPerStep = 42;
    static constexpr double anglePerNotch = 120;
    static constexpr int maximumSteps = 3;

    OpenedBurstFilmstripScrollWheelMonitor(QWidget& view, std::function<void(int step)> onStep);

    void setOnStep(std::function<void(int step)> onStep) { onStep_ = std::move(onStep); }
    double accumulatedVerticalDelta() const { return accumulatedVerticalDelta_; }

    // Handles one wheel event over the widget; true when it is swallowed.
    bool handle(const QWheelEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void step(int value) {
        if (onStep_) onStep_(value);
    }

    QWidget& view_;
    std::function<void(int)> onStep_;
    double accumulatedVerticalDelta_ = 0;
};

}  // namespace kelvora
