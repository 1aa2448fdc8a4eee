/*
 * Implements the slice's lazy helper getters and its GuidanceActions by plain delegation. The
 * state base is built from the core's flush() and a default GuidanceState, and each helper holds a
 * reference back to this slice.
 */
#include "workspace/guidance/guidance_slice.h"

#include "base/scheduler.h"
#include "workspace/guidance/quickstart_practice.h"
#include "workspace/guidance/shortcut_coach.h"
#include "workspace/guidance/tour_logic.h"
#include "workspace/workspace_core.h"

namespace kelvora {

GuidanceSlice::GuidanceSlice(Host host)
    : WorkspaceSliceState(host.core.flush(), GuidanceState{}), host_(std::move(host)) {}

// The coach goes first (declared last): it cancels its pending dismissal
// through this slice's state, which outlives it.
GuidanceSlice::~GuidanceSlice() = default;

TourLogic& GuidanceSlice::tourLogic() {
    // Built on the first request and then reused, so every caller shares one TourLogic bound to
    // this slice.
    if (!tourLogic_) tourLogic_ = std::make_unique<TourLogic>(*this);
    return *tourLogic_;
}

QuickstartPractice& GuidanceSlice::quickstartPractice() {
    if (!quickstartPractice_) quickstartPractice_ = std::make_unique<QuickstartPractice>(*this);
    return *quickstartPractice_;
}

ShortcutCoach& GuidanceSlice::shortcutCoach() {
    if (!shortcutCoach_) {
        // The coach's clock and its scheduler both come from the core's single scheduler.
        Scheduler& scheduler = host_.core.scheduler();
        shortcutCoach_ = std::make_unique<ShortcutCoach>(*this, scheduler.clock(), scheduler);
    }
    return *shortcutCoach_;
}

void GuidanceSlice::noteShortcutUsed(const std::string& action) {
    // The trace entry is written before the helper is created or called, so it is recorded even
    // when the helper then refuses or does nothing.
    host_.core.trace("noteShortcutUsed");
    shortcutCoach().noteShortcutUsed(action);
}

void GuidanceSlice::markQuickstartAction(ImportQuickstartStep step) {
    host_.core.trace("markQuickstartAction");
    quickstartPractice().markQuickstartAction(step);
}

void GuidanceSlice::markPracticeKeeper(const std::optional<ImportPhotoID>& id) {
    host_.core.trace("markPracticeKeeper");
    quickstartPractice().markPracticeKeeper(id);
}

void GuidanceSlice::showShortcutCoach(const std::string& action, const std::string& keyTitle,
                                      const std::string& detail) {
    host_.core.trace("showShortcutCoach");
    shortcutCoach().showShortcutCoach(action, keyTitle, detail);
}

// The tour entry points delegate without a trace entry.
void GuidanceSlice::maybeStartMiniTour(ImportOnboardingTourKind kind) { tourLogic().maybeStartMiniTour(kind); }

void GuidanceSlice::startImportTour(std::optional<ImportOnboardingTourKind> kind, bool automatic) {
    tourLogic().startImportTour(kind, automatic);
}

}  // namespace kelvora
