/*
 * Shows and hides a widget through an opacity effect driven by a ScheduledAnimation. setVisible
 * chooses between an immediate change and a fade, fadeTo feeds each animation step to apply, and
 * finishFadeOut hides the widget at the end of a fade-out. fadingOut_ and wasTransparentForMouse_
 * are shared between these paths: while fading out, the widget ignores mouse input, and each path
 * that leaves the fade-out restores the saved attribute.
 */
#include "ui/kit/opacity_fade.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

#include "ui/kit/scheduled_animation.h"
#include "ui/kit/ui_scheduler.h"

namespace kelvora {

OpacityFade::OpacityFade(QWidget& widget, std::chrono::milliseconds duration)
    : widget_(widget),
      duration_(duration),
      effect_(new QGraphicsOpacityEffect(&widget)),
      animation_(std::make_unique<ScheduledAnimation>(uiScheduler())) {
    effect_->setOpacity(1.0);
    // The effect stays off until a value below 1 is applied, so a fully shown widget paints
    // without it.
    effect_->setEnabled(false);
    widget_.setGraphicsEffect(effect_);
}

OpacityFade::~OpacityFade() = default;

double OpacityFade::opacity() const { return widget_.isHidden() ? 0.0 : opacity_; }

bool OpacityFade::isShowing() const { return !widget_.isHidden() && !fadingOut_; }

void OpacityFade::setVisible(bool visible) {
    if (visible) {
        if (!widget_.isHidden() && !fadingOut_) return;  // shown already
        // A widget caught mid fade-out resumes from where it is; at 0.4 it fades back up from 0.4
        // rather than from 0.
        const double from = widget_.isHidden() ? 0.0 : opacity();
        if (fadingOut_) {
            fadingOut_ = false;
            widget_.setAttribute(Qt::WA_TransparentForMouseEvents, wasTransparentForMouse_);
        }
        widget_.QWidget::setVisible(true);
        // isVisible is false while an ancestor is hidden; then no fade runs and the opacity goes
        // to 1 at once.
        if (animated_ && widget_.isVisible()) {
            fadeTo(from, 1.0);
        } else {
            animation_->stop();
            apply(1.0);
        }
        return;
    }
    if (widget_.isHidden()) {
        widget_.QWidget::setVisible(false);
        return;
    }
    if (fadingOut_) return;
    if (!animated_ || !widget_.isVisible()) {
        finishFadeOut();
        return;
    }
    // What it shows stays while it fades; clicks go through to what lies below.
    fadingOut_ = true;
    wasTransparentForMouse_ = widget_.testAttribute(Qt::WA_TransparentForMouseEvents);
    widget_.setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // The fade-out starts from the current opacity, so a fade-in cut short at 0.7 fades down from
    // 0.7.
    fadeTo(opacity(), 0.0);
}

void OpacityFade::fadeTo(double from, double to) {
    animation_->start(
        from, to, duration_, [this](double value) { apply(value); }, ScheduledAnimation::Easing::easeInOut,
        [this, to] {
            if (to <= 0) finishFadeOut();
        });
}

void OpacityFade::apply(double value) {
    opacity_ = value;
    effect_->setOpacity(value);
    effect_->setEnabled(value < 1.0);
}

void OpacityFade::finishFadeOut() {
    animation_->stop();
    if (fadingOut_) {
        fadingOut_ = false;
        widget_.setAttribute(Qt::WA_TransparentForMouseEvents, wasTransparentForMouse_);
    }
    widget_.QWidget::setVisible(false);
    // The hidden widget is left at opacity 1 with the effect off; the next animated show starts
    // its fade from 0 because the widget is hidden.
    apply(1.0);
}

}  // namespace kelvora
