/*
 * Shows a keyboard-shortcut toast in the guidance state and hides it again, either after a delay
 * or as soon as the user presses that toast's own shortcut. showShortcutCoach checks the gates,
 * records the time and stores the toast, then dismissAfterDelay schedules a task whose callback
 * hops to the main thread. A generation counter and a shared pointer that is cleared on
 * destruction let that late callback notice a newer toast, an early hide or a destroyed coach.
 * lastTransition_ holds the animation the view should use for the latest change.
 */
#include "workspace/guidance/shortcut_coach.h"

#include <algorithm>

#include "base/clock.h"
#include "base/main_thread.h"
#include "base/scheduler.h"
#include "engine/core/selvane_settings.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/guidance/guidance_slice.h"
#include "workspace/guidance/guidance_writes.h"

namespace kelvora {

namespace {
using F = GuidanceField;
}  // namespace

ShortcutCoach::ShortcutCoach(GuidanceSlice& guidance, const Clock& clock, Scheduler& scheduler)
    : guidance_(guidance), clock_(clock), scheduler_(scheduler), alive_(std::make_shared<ShortcutCoach*>(this)) {}

ShortcutCoach::~ShortcutCoach() {
    *alive_ = nullptr;
    // Nulling the shared pointer makes dismissals already posted to the main thread bail out;
    // cancelling stops one whose delay has not yet run.
    if (const auto& task = guidance_.state().shortcutCoachDismissTask) task->cancel();
}

// Example: a 300-point viewport gives 256; 200 gives 156, which is raised to 220; 1000 gives 956,
// which is lowered to 620.
double ShortcutCoach::maximumToastWidth(double viewportWidth) { return std::clamp(viewportWidth - 44.0, 220.0, 620.0); }

void ShortcutCoach::showShortcutCoach(const std::string& action, const std::string& keyTitle,
                                      const std::string& detail) {
    const auto& state = guidance_.state();
    const auto& culling = guidance_.host().culling.state();
    // Returns before the time is recorded, so a blocked toast does not start the 30 s limit.
    if (culling.viewerItem || culling.compareSelection || state.showImportTour)
        return;
    const Date now = clock_.now();
    if (const auto found = state.shortcutCoachLastShownAt.find(action); found != state.shortcutCoachLastShownAt.end()) {
        // The limit is kept per action, so a toast for another action can still replace this one
        // right away.
        if (now.secondsSince(found->second) < repeatLimitSeconds) return;
    }
    writesTo(guidance_).update<F::shortcutCoachLastShownAt>(
        [&](ImportShortcutCoachShownTimes& times) { times[action] = now; });
    lastTransition_ = showAnimation;
    writesTo(guidance_).set<F::shortcutCoachToast>(
        ImportShortcutCoachToast{.action = action, .keyTitle = keyTitle, .detail = detail});
    if (const auto& previous = state.shortcutCoachDismissTask) previous->cancel();
    // The old task is cancelled before the new one is stored. The generation is raised first, so a
    // dismissal already posted to the main thread also stands down.
    dismissAfterDelay(++generation_);
}

void ShortcutCoach::dismissAfterDelay(std::uint64_t generation) {
    auto scheduled = scheduler_.scheduleAfter(
        dismissDelay, [alive = std::weak_ptr<ShortcutCoach*>(alive_), generation] {
            postToMainThread([alive, generation] {
                const auto owner = alive.lock();
                if (!owner || !*owner) return;
                ShortcutCoach& coach = **owner;
                // A newer toast or an early hide took over while this hopped here.
                if (generation != coach.generation_) return;
                const auto& task = coach.guidance_.state().shortcutCoachDismissTask;
                if (!task || task->isCancelled()) return;
                coach.lastTransition_ = showAnimation;
                writesTo(coach.guidance_).set<F::shortcutCoachToast>(std::nullopt);
                writesTo(coach.guidance_).set<F::shortcutCoachDismissTask>(std::nullopt);
            });
        });
    writesTo(guidance_).set<F::shortcutCoachDismissTask>(ImportViewTaskHandle(std::move(scheduled)));
}

void ShortcutCoach::noteShortcutUsed(const std::string& action) {
    const auto& state = guidance_.state();
    if (!state.shortcutCoachToast || state.shortcutCoachToast->action != action) return;
    ++generation_;
    lastTransition_ = earlyHideAnimation;
    writesTo(guidance_).set<F::shortcutCoachToast>(std::nullopt);
    if (const auto& task = state.shortcutCoachDismissTask) task->cancel();
    writesTo(guidance_).set<F::shortcutCoachDismissTask>(std::nullopt);
}

}  // namespace kelvora
