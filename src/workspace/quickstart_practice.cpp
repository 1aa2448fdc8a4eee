/*
 * Runs the quickstart practice tour on top of the workspace controller. startQuickstart closes
 * covering screens, opens Photo Review and stores a fresh active ImportQuickstartState. The keep,
 * reject and shortcut actions record completed steps and reviewed bursts through
 * markQuickstartAction. advanceQuickstart moves one step forward only after the current step is
 * completed. finishQuickstart and stopQuickstart reset the state and write the completed or
 * dismissed flags to user defaults. Every path reports through the scanner's status line, and most
 * of them then give keyboard focus back to the workspace.
 */
#include "workspace/quickstart_practice.h"

#include <algorithm>
#include <string>

#include "workspace/shortcut_coach.h"
#include "workspace/workspace_controller.h"

namespace kelvora {

namespace {

using F = WorkspaceField;
using Step = ImportQuickstartStep;

}  // namespace

void QuickstartPractice::setStatus(std::string_view status) { controller_.scanner().setStatus(std::string(status)); }

void QuickstartPractice::focusWorkspace() { controller_.culling().set<CullingField::importHasFocus>(true); }

// Any other step becomes the enum value one above it, so the tour follows the enum's declared
// order. advanceBurst and complete both lead to complete, which ends the sequence.
ImportQuickstartStep QuickstartPractice::quickstartNextStep(ImportQuickstartStep step) {
    if (step == Step::complete || step == Step::advanceBurst) return Step::complete;
    return static_cast<Step>(static_cast<int>(step) + 1);
}

// Gives each step a title and an instruction; the empty result after the switch only covers a
// value outside the enum.
ImportQuickstartStepText QuickstartPractice::stepText(ImportQuickstartStep step) {
    switch (step) {
        case Step::movePhoto:
            return {"Move to the next photo", "Press Right or Left to move inside the selected Burst."};
        case Step::moveBurst: return {"Move to the next Burst", "Press Down or Up to change Bursts."};
        case Step::compareTop:
            return {"Compare the top picks", "Open Compare top to inspect the strongest candidates."};
        case Step::markKeeper: return {"Mark this as a keeper", "Use Keep to mark one practice keeper."};
        case Step::rejectPhoto:
            return {"Reject this practice photo", "Use Reject Practice to hide one temporary practice photo."};
        case Step::togglePhotoFilter:
            return {"Try a photo filter", "Turn on Top 3 or Worst photos and watch only the second rail change."};
        case Step::advanceBurst:
            return {"Advance to the next Burst", "Move to another Burst after making a decision."};
        case Step::complete: return {"Quickstart complete", "Start real review when you are ready."};
    }
    return {};
}

void QuickstartPractice::startQuickstart() {
    // With no scanned photos there is nothing to practise on, so the tour does not start and the
    // source chooser opens instead.
    if (controller_.scanner().list().empty()) {
        setStatus(noPhotosStatus);
        controller_.chooseSource();
        return;
    }
    // What would cover Photo Review closes first: the opening below refuses
    // to open a burst behind the Review & Export screen.
    controller_.set<F::showImportTour>(false);
    controller_.bursts().set<BurstsField::showReviewExportScreen>(false);
    controller_.culling().set<CullingField::compareSelection>(std::nullopt);
    controller_.culling().set<CullingField::viewerItem>(std::nullopt);
    controller_.bursts().set<BurstsField::reviewSurfaceMode>(ImportReviewSurfaceMode::photoReview);
    // Photo Review opens before the practice state is built, so the burst it opens, if any, is
    // counted as the first reviewed burst.
    controller_.ensurePrimaryPhotoReviewOpenedIfNeeded(true, false);

    ImportQuickstartState practice;
    practice.isActive = true;
    if (const auto& opened = controller_.bursts().state().openedBurstID) practice.reviewedBurstIDs.insert(*opened);
    controller_.set<F::quickstartState>(std::move(practice));
    setStatus(startedStatus);
    // Starting again clears an earlier dismissal.
    controller_.userDefaults().setImportQuickstartDismissed(false);
    focusWorkspace();
}

// Records nothing outside an active tour. One call can both add the opened burst, when it is new,
// and complete `step`, when it is the current step and not yet done. When neither applies it
// returns without writing, so no change is sent. For example, marking a keeper while the step is
// movePhoto only adds the burst.
void QuickstartPractice::markQuickstartAction(ImportQuickstartStep step) {
    const auto& current = controller_.state().quickstartState;
    if (!current.isActive) return;
    const auto& opened = controller_.bursts().state().openedBurstID;
    const bool addsBurst = opened && !current.reviewedBurstIDs.contains(*opened);
    const bool completes = current.step == step && !current.completedSteps.contains(step);
    if (!addsBurst && !completes) return;
    controller_.update<F::quickstartState>([&](ImportQuickstartState& practice) {
        if (addsBurst) practice.reviewedBurstIDs.insert(*opened);
        if (completes) practice.completedSteps.insert(step);
    });
}

// The complete step can always be advanced from, and advanceQuickstart turns that into finishing
// the tour.
bool QuickstartPractice::canAdvance() const {
    const auto& practice = controller_.state().quickstartState;
    return practice.step == Step::complete || practice.completedSteps.contains(practice.step);
}

void QuickstartPractice::advanceQuickstart() {
    const auto& practice = controller_.state().quickstartState;
    if (!practice.isActive) return;
    if (!canAdvance()) {
        setStatus(tooEarlyStatus);
        return;
    }
    if (practice.step == Step::complete) {
        finishQuickstart();
        return;
    }
    const Step next = quickstartNextStep(practice.step);
    controller_.update<F::quickstartState>([next](ImportQuickstartState& p) { p.step = next; });
    // Reaching complete shows its own status rather than the complete step's instruction.
    setStatus(next == Step::complete ? reachedCompleteStatus : stepText(next).instruction);
    focusWorkspace();
}

// Finishing records completion and clears any dismissal before the state is reset to its default
// value.
void QuickstartPractice::finishQuickstart() {
    controller_.userDefaults().setImportQuickstartCompleted(true);
    controller_.userDefaults().setImportQuickstartDismissed(false);
    controller_.set<F::quickstartState>(ImportQuickstartState{});
    setStatus(finishedStatus);
    focusWorkspace();
}

// Stopping resets the state the same way but writes only the dismissed flag, as given, and leaves
// the completed flag untouched.
void QuickstartPractice::stopQuickstart(bool markDismissed) {
    controller_.set<F::quickstartState>(ImportQuickstartState{});
    controller_.userDefaults().setImportQuickstartDismissed(markDismissed);
    setStatus(skippedStatus);
    focusWorkspace();
}

// With no id, the scanner's selected photo is used. Nothing is recorded when neither gives a
// photo.
void QuickstartPractice::markPracticeKeeper(const std::optional<ImportPhotoID>& id) {
    if (!controller_.state().quickstartState.isActive) return;
    const auto target = id ? id : controller_.scanner().selectedID();
    if (!target) {
        setStatus(keeperNeedsPhotoStatus);
        return;
    }
    // A photo is a practice keeper or a practice reject, never both, so marking it here removes it
    // from the reject set.
    controller_.update<F::quickstartState>([&](ImportQuickstartState& practice) {
        practice.practiceKeeperIDs.insert(*target);
        practice.practiceRejectedIDs.erase(*target);
    });
    markQuickstartAction(Step::markKeeper);
    setStatus(keeperMarkedStatus);
    focusWorkspace();
}

void QuickstartPractice::markPracticeRejected(const std::optional<ImportPhotoID>& id) {
    if (!controller_.state().quickstartState.isActive) return;
    // As with keepers, the selected photo stands in for a missing id, and the photo leaves the
    // keeper set.
    const auto target = id ? id : controller_.scanner().selectedID();
    if (!target) {
        setStatus(rejectNeedsPhotoStatus);
        return;
    }
    controller_.update<F::quickstartState>([&](ImportQuickstartState& practice) {
        practice.practiceRejectedIDs.insert(*target);
        practice.practiceKeeperIDs.erase(*target);
    });
    markQuickstartAction(Step::rejectPhoto);
    setStatus(rejectMarkedStatus);
    focusWorkspace();
}

void QuickstartPractice::showShortcuts() {
    controller_.shortcutCoach().showShortcutCoach("show_shortcuts", "Tab", "to show keyboard shortcuts");
    setStatus(showShortcutsStatus);
    // Counts only when the tour is already on the complete step, though it may still add the
    // opened burst. The coach and the status are shown whether or not a tour is active.
    markQuickstartAction(Step::complete);
}

// Reports at least one burst while a burst is open, even before markQuickstartAction adds it. For
// example, 0 reviewed IDs with a burst open give 1, and 3 IDs give 3.
ImportQuickstartStats QuickstartPractice::quickstartStats() const {
    const auto& practice = controller_.state().quickstartState;
    auto bursts = static_cast<std::int64_t>(practice.reviewedBurstIDs.size());
    if (controller_.bursts().state().openedBurstID) bursts = std::max<std::int64_t>(bursts, 1);
    return {.bursts = bursts,
            .practiceKeepers = static_cast<std::int64_t>(practice.practiceKeeperIDs.size()),
            .practiceRejects = static_cast<std::int64_t>(practice.practiceRejectedIDs.size())};
}

}  // namespace kelvora
