#pragma once
// OpacityFade: lets a widget come and go with an opacity fade instead of at
// once. The widget's own setVisible override hands the request here:
// shown, it appears at once and fades in from clear (from where it is when
// it was fading out); asked to hide, it keeps what it shows, lets every
// click through and fades out, and hides at the end (shown again meanwhile,
// it fades back in). Not on screen, or with the animation off, it shows and
// hides at once. The fade runs through an opacity effect that is on only
// while fading (so a shown widget paints as usual) and in steps of the
// window's Scheduler (tests move time instead of waiting).
//
// Meant for small widgets (a card, a floating footer): the effect renders
// the widget off screen on every step. Main thread only; the widget owns
// the fade and must outlive it.

#include <chrono>
#include <memory>

class QGraphicsOpacityEffect;
class QWidget;

namespace kelvora {

class ScheduledAnimation;

class OpacityFade {
public:
    static constexpr std::chrono::milliseconds defaultDuration{220};

    explicit OpacityFade(QWidget& widget, std::chrono::milliseconds duration = defaultDuration);
    ~OpacityFade();
    OpacityFade(const OpacityFade&) = delete;
    OpacityFade& operator=(const OpacityFade&) = delete;

    // What the widget's setVisible override calls (it calls QWidget's own
    // setVisible through here).
    void setVisible(bool visible);
    // Off: shows and hides at once (screenshots).
    void setAnimated(bool animated) { animated_ = animated; }
    // The widget's opacity: 0 hidden, 1 shown, between while fading.
    double opacity() const;
    bool isFadingOut() const { return fadingOut_; }
    // Whether the widget is shown or on its way in (not hidden, not fading out).
    bool isShowing() const;

private:
    void fadeTo(double from, double to);
    void apply(double value);
    void finishFadeOut();

    QWidget& widget_;
    std::chrono::milliseconds duration_;
    QGraphicsOpacityEffect* effect_;
    std::unique_ptr<ScheduledAnimation> animation_;
    double opacity_ = 1.0;
    bool fadingOut_ = false;
    bool animated_ = true;
    // Whether the widget let clicks through before its fade-out.
    bool wasTransparentForMouse_ = false;
};

}  // namespace kelvora
