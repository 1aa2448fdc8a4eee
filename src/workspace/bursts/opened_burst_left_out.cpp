/*
 * Toggles the opened burst's Not prioritized section using the model's shortlist and left-out
 * lists, compacted the way the display shows them. It flips `showOpenedBurstLeftOut`, may move the
 * selection through the position's photo selection, and writes the status line. It then syncs the
 * secondary inspector and hands keyboard focus to the workspace.
 */
#include "workspace/bursts/opened_burst_left_out.h"

#include "engine/core/import_secondary_review_mode.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/bursts/bursts_writes.h"
#include "workspace/position/photo_selection.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/shortcut_key_title.h"
#include "workspace/workspace_model.h"
#include "workspace/position/review_position.h"

namespace kelvora {

std::string OpenedBurstLeftOut::minimizedStatus(const std::string& storedToggleKey) {
    // The key part is the display title of the stored toggle key, formatted as help texts show it.
    return "Not prioritized minimized. Press " + importShortcutKeyTitle(storedToggleKey) +
           " to expand lower-ranked photos.";
}

void OpenedBurstLeftOut::toggleOpenedBurstLeftOutVisibility() {
    const WorkspaceModel& model = c_.model;
    const auto burst = model.openedBurst();
    if (!burst || !model.scoreTools().burstScoreToolsEnabled(*burst)) return;
    const auto shortlist = model.openedBurstValues().compactedOpenedBurstDisplayItems(model.openedBurstValues().openedBurstShortlistItems());
    const auto leftOut = model.openedBurstValues().compactedOpenedBurstDisplayItems(model.openedBurstValues().openedBurstLeftOutItems());
    // Counted even when the toggle then does nothing, because both lists were already compacted.
    compactions_ += 2;
    if (shortlist.empty() || leftOut.empty()) return;

    // The old value decides the branch below: true means this toggle minimises.
    const bool wasVisible = c_.bursts.state().showOpenedBurstLeftOut;
    writesTo(c_.bursts).set<BurstsField::showOpenedBurstLeftOut>(!wasVisible);

    auto& scanner = model.scanner();
    if (wasVisible) {
        // The current photo is hidden with the section: the best suggestion takes its place.
        const auto& current = scanner.selectedID();
        // The check uses the uncompacted left-out id set, so a hidden moment member that is
        // current also moves the selection.
        if (current && model.openedBurstValues().openedBurstLeftOutIDSet().contains(*current)) {
            const ImportPhotoID first = shortlist.front().id;
            // Selects the first compacted shortlist photo immediately, then requests a
            // navigation-origin scroll so the rails centre on it.
            c_.bursts.position().photos().selectSinglePhoto(first, ImportSelectionVisualDelivery::immediate, true);
            c_.bursts.position().requestPhotoSelectionScroll(first, ImportPhotoSelectionOrigin::navigation);
        }
        scanner.setStatus(minimizedStatus(model.store().settings().importShortcutToggleNotPrioritized));
    } else {
        scanner.setStatus(std::string(visibleStatus));
    }

    const auto& windowState = c_.bursts.position().hooks().secondaryReviewWindowState;
    const auto window = windowState ? windowState() : ImportSecondaryReviewWindowState{};
    const bool inspects = window.isWindowOpen && window.mode == ImportSecondaryReviewMode::burstInspector;
    // A forced sync runs only when the window is open in burst-inspector mode and the workspace
    // supplied the hook.
    if (inspects && c_.syncSecondaryReviewContext) c_.syncSecondaryReviewContext(true);
    c_.bursts.position().setKeyboardFocus(true);
}

}  // namespace kelvora
