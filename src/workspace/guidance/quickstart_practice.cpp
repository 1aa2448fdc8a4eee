/*
 * Runs the practice against the guidance slice's quickstartState, reaching other parts only
 * through the slice's Host: the scanner, the bursts and culling slices, and the user defaults.
 * Actions tick the current step through markQuickstartAction, advanceQuickstart moves on only
 * after that tick, and finishing or stopping resets the state to its defaults.
 */
#include "workspace/guidance/quickstart_practice.h"

#include <algorithm>
#include <string>

#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/guidance/guidance_slice.h"
#include "workspace/guidance/guidance_writes.h"
#include "workspace/guidance/shortcut_coach.h"
#include "workspace/workspace_core.h"
#include "workspace/scanner_view.h"
#include "workspace/position/review_position.h"

namespace kelvora {

namespace {

using F = GuidanceField;
using Step = ImportQuickstartStep;

}  // namespace

// Every message, refusals included, becomes the scanner's status line; the view is copied into a
// std::string for it.
void QuickstartPractice::setStatus(std::string_view status) { guidance_.host().core.scanner().setStatus(std::string(status)); }

// Gives keyboard focus back to the workspace through the culling slice's review position.
void QuickstartPractice::focusWorkspace() { guidance_.host().culling.position().setKeyboardFocus(true); }

ImportQuickstartStep QuickstartPractice::quickstartNextStep(ImportQuickstartStep step) {
    // The +1 relies on the enum's declaration order being the practice order; advanceBurst and
    // complete are mapped explicitly, so the cast never runs past the last step.
    if (step == Step::complete || step == Step::advanceBurst) return Step::complete;
    return static_cast<Step>(static_cast<int>(step) + 1);
}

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
    // An empty scanner list leaves nothing to practise on, so only the status and the source
    // chooser happen and the practice state is untouched.
    if (guidance_.host().core.scanner().list().empty()) {
        setStatus(noPhotosStatus);
        guidance_.host().chooseSource();
        return;
    }
    // What would cover Photo Review closes first: the opening below refuses
    // to open a burst behind the Review & Export screen.
    writesTo(guidance_).set<F::showImportTour>(false);
    guidance_.host().bursts.setShowsReviewExport(false);
    guidance_.host().culling.setCompareSelection(std::nullopt);
    guidance_.host().culling.closeViewerItem();
    guidance_.host().bursts.setReviewSurfaceMode(ImportReviewSurfaceMode::photoReview);
    // Passes force and not allowDuringScan; the opened burst read below is whatever this leaves
    // open, possibly none.
    guidance_.host().ensurePrimaryPhotoReviewOpened(true, false);

    // Built from defaults, so an earlier run's step, marks and reviewed bursts are discarded; the
    // burst opened above counts as reviewed at once.
    ImportQuickstartState practice;
    practice.isActive = true;
    if (const auto& opened = guidance_.host().bursts.position().state().openedBurstID) practice.reviewedBurstIDs.insert(*opened);
    writesTo(guidance_).set<F::quickstartState>(std::move(practice));
    setStatus(startedStatus);
    // A new run writes the dismissed flag back to false and leaves the completed flag alone.
    guidance_.host().core.userDefaults().setImportQuickstartDismissed(false);
    focusWorkspace();
}

void QuickstartPractice::markQuickstartAction(ImportQuickstartStep step) {
    const auto& current = guidance_.state().quickstartState;
    if (!current.isActive) return;
    const auto& opened = guidance_.host().bursts.position().state().openedBurstID;
    // Example: burst B is opened and not yet reviewed, the step is movePhoto, and markKeeper is
    // reported; B is added and no step completes.
    const bool addsBurst = opened && !current.reviewedBurstIDs.contains(*opened);
    const bool completes = current.step == step && !current.completedSteps.contains(step);
    if (!addsBurst && !completes) return;
    writesTo(guidance_).update<F::quickstartState>([&](ImportQuickstartState& practice) {
        if (addsBurst) practice.reviewedBurstIDs.insert(*opened);
        if (completes) practice.completedSteps.insert(step);
    });
}

bool QuickstartPractice::canAdvance() const {
    const auto& practice = guidance_.state().quickstartState;
    // The complete step has no action of its own, so the button is enabled there regardless of
    // completedSteps.
    return practice.step == Step::complete || practice.completedSteps.contains(practice.step);
}

void QuickstartPractice::advanceQuickstart() {
    const auto& practice = guidance_.state().quickstartState;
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
    writesTo(guidance_).update<F::quickstartState>([next](ImportQuickstartState& p) { p.step = next; });
    // The status shows the new step's instruction, or the complete message once the last step is
    // reached.
    setStatus(next == Step::complete ? reachedCompleteStatus : stepText(next).instruction);
    focusWorkspace();
}

void QuickstartPractice::finishQuickstart() {
    // Records a completed run, then drops every practice mark and reviewed burst through the reset
    // below.
    guidance_.host().core.userDefaults().setImportQuickstartCompleted(true);
    guidance_.host().core.userDefaults().setImportQuickstartDismissed(false);
    writesTo(guidance_).set<F::quickstartState>(ImportQuickstartState{});
    setStatus(finishedStatus);
    focusWorkspace();
}

void QuickstartPractice::stopQuickstart(bool markDismissed) {
    // The same reset as finishing, but the completed flag is not written; markDismissed is stored
    // as given, so false clears an earlier dismissal.
    writesTo(guidance_).set<F::quickstartState>(ImportQuickstartState{});
    guidance_.host().core.userDefaults().setImportQuickstartDismissed(markDismissed);
    setStatus(skippedStatus);
    focusWorkspace();
}

void QuickstartPractice::markPracticeKeeper(const std::optional<ImportPhotoID>& id) {
    if (!guidance_.state().quickstartState.isActive) return;
    // An explicit id wins, otherwise the scanner's selection is used; with neither, the status is
    // the only effect.
    const auto target = id ? id : guidance_.host().core.scanner().selectedID();
    if (!target) {
        setStatus(keeperNeedsPhotoStatus);
        return;
    }
    writesTo(guidance_).update<F::quickstartState>([&](ImportQuickstartState& practice) {
        // Keeping the two sets disjoint: a keeper leaves the rejects, and markPracticeRejected
        // does the reverse.
        practice.practiceKeeperIDs.insert(*target);
        practice.practiceRejectedIDs.erase(*target);
    });
    // Ticks markKeeper only when it is the current step; marks made at other steps still count in
    // the stats.
    markQuickstartAction(Step::markKeeper);
    setStatus(keeperMarkedStatus);
    focusWorkspace();
}

void QuickstartPractice::markPracticeRejected(const std::optional<ImportPhotoID>& id) {
    if (!guidance_.state().quickstartState.isActive) return;
    const auto target = id ? id : guidance_.host().core.scanner().selectedID();
    if (!target) {
        setStatus(rejectNeedsPhotoStatus);
        return;
    }
    writesTo(guidance_).update<F::quickstartState>([&](ImportQuickstartState& practice) {
        practice.practiceRejectedIDs.insert(*target);
        practice.practiceKeeperIDs.erase(*target);
    });
    markQuickstartAction(Step::rejectPhoto);
    setStatus(rejectMarkedStatus);
    focusWorkspace();
}

void QuickstartPractice::showShortcuts() {
    guidance_.shortcutCoach().showShortcutCoach("show_shortcuts", "Tab", "to show keyboard shortcuts");
    setStatus(showShortcutsStatus);
    // Reporting complete ticks it only while complete is the current step, and it may also add the
    // opened burst to the reviewed set.
    markQuickstartAction(Step::complete);
}

ImportQuickstartStats QuickstartPractice::quickstartStats() const {
    const auto& practice = guidance_.state().quickstartState;
    auto bursts = static_cast<std::int64_t>(practice.reviewedBurstIDs.size());
    // Example: no reviewed ids but a burst opened gives 1; three reviewed ids give 3 either way.
    if (guidance_.host().bursts.position().state().openedBurstID) bursts = std::max<std::int64_t>(bursts, 1);
    return {.bursts = bursts,
            .practiceKeepers = static_cast<std::int64_t>(practice.practiceKeeperIDs.size()),
            .practiceRejects = static_cast<std::int64_t>(practice.practiceRejectedIDs.size())};
}

}  // namespace kelvora
