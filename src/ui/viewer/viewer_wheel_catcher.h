#pragma once
// ViewerWheelCatcher: the full-screen viewer's scroll wheel over the photo
// pane. Every wheel event over the pane (or the overlays on it) stops here,
// so nothing behind the viewer scrolls.
// - Alt or Ctrl held: zoom, one preset per 120 of angle (positive in,
//   negative out), added up in its own accumulator, at most 3 presets per
//   event. Qt turns Alt+wheel horizontal, so with a modifier held the
//   horizontal delta is read when the vertical one is 0.
// - Otherwise photo steps through the kit's filmstrip wheel monitor: a full
//   notch is one photo, smaller angles and pixel deltas add up (120 of
//   angle or 42 px a photo, at most 3 per event), momentum is swallowed;
//   wheel down is the next photo. Each step is handed on as +1 or -1.
// A wheel event with zero deltas does nothing. Main thread only; parented
// to the pane.

#include <functional>

#include <QObject>

class QWheelEvent;
class QWidget;

namespace kelvora {

class OpenedBurstFilmstripScrollWheelMonitor;

class ViewerWheelCatcher final : public QObject {

public:
    static constexpr double anglePerPreset = 120;
    static constexpr int maximumPresetsPerEvent = 3;

    // `onStep(±1)` per photo step, `onZoom(±1)` per preset.
    ViewerWheelCatcher(QWidget& pane, std::function<void(int step)> onStep, std::function<void(int direction)> onZoom);

    // Handles one wheel event over the pane.
    void handle(const QWheelEvent& event);
    double accumulatedZoomDelta() const { return accumulatedZoomDelta_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& pane_;
    std::function<void(int)> onStep_;
    std::function<void(int)> onZoom_;
    OpenedBurstFilmstripScrollWheelMonitor* steps_;
    double accumulatedZoomDelta_ = 0;
};

}  // namespace kelvora
