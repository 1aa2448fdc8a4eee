#pragma once
// ShortcutCoach: after the photographer used a Photo Review feature with the
// mouse, a short toast names the key that does the same ("Tip: press" the
// key "next time" and what it does). It keeps `shortcutCoachToast`,
// `shortcutCoachLastShownAt` and `shortcutCoachDismissTask` of the
// guidance state; the toast view draws the record.
//
// Rules: nothing is shown (and nothing recorded) while the full-screen
// viewer, a compare or the onboarding tour is open; a toast of one action
// is shown at most once in 30 seconds (read from the injected clock, per
// action, for the life of the workspace); a new toast replaces the one on
// screen and restarts the 3.2 s dismissal (a task of the injected
// scheduler, hopping to the main thread); the key of the toast's own action
// hides it at once. The coach-marks switch of the help menu is not read.
//
// Main thread only. The guidance slice, the clock and the scheduler must
// outlive the coach; destroying it cancels the pending dismissal.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kelvora {

class Clock;
class Scheduler;
class GuidanceSlice;

class ShortcutCoach {
public:
    static constexpr std::chrono::milliseconds dismissDelay{3200};
    static constexpr double repeatLimitSeconds = 30;
    // How the toast view animates a change of the toast: showing, replacing
    // and the timed dismissal ease over 0.22 s, the early hide over 0.18 s.
    static constexpr std::chrono::milliseconds showAnimation{220};
    static constexpr std::chrono::milliseconds earlyHideAnimation{180};

    ShortcutCoach(GuidanceSlice& guidance, const Clock& clock, Scheduler& scheduler);
    ~ShortcutCoach();
    ShortcutCoach(const ShortcutCoach&) = delete;
    ShortcutCoach& operator=(const ShortcutCoach&) = delete;

    void showShortcutCoach(const std::string& action, const std::string& keyTitle, const std::string& detail);
    // The key handler used the shortcut of `action`: hides a toast of exactly
    // that action; never touches the 30 s limit.
    void noteShortcutUsed(const std::string& action);
    // The animation of the last change of `shortcutCoachToast`.
    std::chrono::milliseconds lastTransitionDuration() const { return lastTransition_; }

    // The toast's widest extent for a viewport: its width less 44, kept
    // within 220...620 points.
    static double maximumToastWidth(double viewportWidth);

private:
    void dismissAfterDelay(std::uint64_t generation);

    GuidanceSlice& guidance_;
    const Clock& clock_;
    Scheduler& scheduler_;
    std::uint64_t generation_ = 0;
    std::chrono::milliseconds lastTransition_ = showAnimation;
    // Lets a dismissal posted to the main thread find out that the coach is gone.
    std::shared_ptr<ShortcutCoach*> alive_;
};

}  // namespace kelvora
