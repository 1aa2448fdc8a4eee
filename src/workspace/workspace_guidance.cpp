// The controller's guidance collaborators, made on first use, and the seams
// through which the keys reach them.
#include "workspace/quickstart_practice.h"
#include "workspace/shortcut_coach.h"
#include "workspace/workspace_action_seams.h"
#include "workspace/workspace_controller.h"

namespace kelvora {

// Created on the first call and kept by the controller from then on; the first seam that calls
// this is enough to build it.
QuickstartPractice& WorkspaceController::quickstartPractice() {
    if (!quickstartPractice_) quickstartPractice_ = std::make_unique<QuickstartPractice>(*this);
    return *quickstartPractice_;
}

ShortcutCoach& WorkspaceController::shortcutCoach() {
    // The coach takes its clock from the controller's scheduler, so an injected scheduler also
    // supplies the coach's time.
    if (!shortcutCoach_) shortcutCoach_ = std::make_unique<ShortcutCoach>(*this, scheduler().clock(), scheduler());
    return *shortcutCoach_;
}

// Each seam traces its own name, then forwards to the collaborator; the lambdas capture this, so
// the seams must not outlive the controller.
void WorkspaceController::installGuidanceSeams(WorkspaceActionSeams& seams) {
    // Built, and still traced (as the lifecycle's built operations are).
    seams.noteShortcutUsed = [this](const std::string& action) {
        trace("noteShortcutUsed");
        shortcutCoach().noteShortcutUsed(action);
    };
    seams.showShortcutCoach = [this](const std::string& action, const std::string& keyTitle,
                                     const std::string& detail) {
        trace("showShortcutCoach");
        shortcutCoach().showShortcutCoach(action, keyTitle, detail);
    };
    seams.markQuickstartAction = [this](ImportQuickstartStep step) {
        trace("markQuickstartAction");
        quickstartPractice().markQuickstartAction(step);
    };
    seams.markPracticeKeeper = [this](const std::optional<ImportPhotoID>& id) {
        trace("markPracticeKeeper");
        quickstartPractice().markPracticeKeeper(id);
    };
}

}  // namespace kelvora
