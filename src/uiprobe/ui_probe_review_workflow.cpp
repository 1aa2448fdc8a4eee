/*
 * Plans and runs the review workflow: a list of named actions repeated a configured number of
 * times, then three closing actions, each run as one step through a UiProbeStepRunner.
 * uiProbeReviewPlan starts from the default actions and takes the configured actions, repeat count
 * and settle time when they are present. ReviewRun walks the plan and then the closing list, and
 * rebuilds its action context at the start of each repetition. UiProbeReviewActions turns each
 * action name into controller calls. Rating and pick actions save a snapshot of the photo's
 * culling state into the context, so the matching restore actions that follow can put it back. The
 * driver overload records steps with the workflow flavour, then clears the in-progress flag and
 * finishes the run.
 */
#include "uiprobe/ui_probe_review_workflow.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "engine/core/modifier_flags.h"
#include "uiprobe/ui_probe_driver.h"
#include "uiprobe/ui_probe_step_recorder.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/compare_marks.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/position/photo_selection.h"
#include "workspace/culling/viewer_actions.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/photo_review/primary_photo_focus.h"
#include "workspace/probe/probe_state.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_model.h"
#include "workspace/workspace_screens.h"
#include "workspace/position/review_position.h"

namespace kelvora {

namespace Action = UiProbeReviewAction;

// Each change in the defaults is followed by its undo: rate and restore, pick and restore, open
// and close. Running a pass therefore leaves the culling state and the screens as they were.
const std::vector<std::string>& uiProbeReviewDefaultActions() {
    static const std::vector<std::string> actions{
        std::string(Action::selectPhoto),          std::string(Action::movePhotoNext),
        std::string(Action::movePhotoPrevious),    std::string(Action::ratePhoto3AndAdvance),
        std::string(Action::restoreRatingCulling), std::string(Action::togglePickAndAdvance),
        std::string(Action::restorePickCulling),   std::string(Action::openViewer),
        std::string(Action::closeViewer),          std::string(Action::openCompare),
        std::string(Action::closeCompare),
    };
    return actions;
}

// These run once, after every repetition, and are recorded with repetition 0.
const std::vector<std::string>& uiProbeReviewClosingActions() {
    static const std::vector<std::string> actions{std::string(Action::nextBurst), std::string(Action::previousBurst),
                                                  std::string(Action::closeBurst)};
    return actions;
}

// Configured values are clamped: a repeat count of 0 becomes 1, and a settle of -5 becomes 0. An
// empty configured action list keeps the defaults.
UiProbeReviewPlan uiProbeReviewPlan(const std::optional<ImportUIScrollProbeConfiguration>& configuration) {
    UiProbeReviewPlan plan;
    plan.actions = uiProbeReviewDefaultActions();
    if (!configuration) return plan;
    if (!configuration->workflowActions.empty()) plan.actions = configuration->workflowActions;
    plan.repetitions = std::max<std::int64_t>(1, configuration->workflowRepeatCount);
    plan.settleMilliseconds = std::max<std::int64_t>(0, configuration->workflowActionSettleMilliseconds);
    return plan;
}

// Repetition r starts from visible photo r, capped at the last one. With 3 visible photos,
// repetition 5 gives index 2 and repetition -1 gives 0; with no visible photos the result is
// empty.
std::optional<std::size_t> uiProbeReviewFirstItemIndex(std::int64_t repetition, std::size_t visibleCount) {
    if (visibleCount == 0) return std::nullopt;
    return std::min(static_cast<std::size_t>(std::max<std::int64_t>(0, repetition)), visibleCount - 1);
}

ImportUIWorkflowProbeActionContext UiProbeReviewActions::makeContext(std::int64_t repetition) const {
    ImportUIWorkflowProbeActionContext context;
    const auto& visible = controller_.model().visibleItems();
    // With no visible photos, `firstItem` stays empty, so selectPhoto does nothing.
    if (const auto index = uiProbeReviewFirstItemIndex(repetition, visible.size())) context.firstItem = visible[*index];
    return context;
}

std::optional<ImportMediaItem> UiProbeReviewActions::actedOnPhoto(
    const ImportUIWorkflowProbeActionContext& context) const {
    // The currently selected photo wins over the repetition's first photo.
    if (auto selected = controller_.position().photos().selectedItem()) return selected;
    return context.firstItem;
}

void UiProbeReviewActions::restore(const ImportCullingStateSnapshots& snapshot, const std::optional<ImportPhotoID>& id,
                                   std::string_view label) {
    ScannerView& scanner = controller_.scanner();
    if (!snapshot.empty()) {
        // The paused feedback value is held until the restore is done.
        const auto pause = scanner.pauseDecisionFeedback();
        scanner.restoreCullingState(snapshot, std::string(label));
    }
    // After restoring, the photo is reselected from the grid, so the selection matches the state
    // before the change. This happens even when the snapshot was empty.
    if (id) controller_.position().photos().selectThumbnail(*id, ModifierFlags{}, ImportPhotoSelectionOrigin::grid);
}

void UiProbeReviewActions::perform(std::string_view action, ImportUIWorkflowProbeActionContext& context) {
    CullingSlice& culling = controller_.culling();
    KeyboardActions& keys = culling.keyboardActions();
    ScannerView& scanner = controller_.scanner();
    const auto focus = [&](std::optional<ImportPrimaryPhotoFocusKind> kind) {
        controller_.screens().primaryPhotoFocus().setPrimaryPhotoFocusMode(kind, false, std::nullopt);
    };

    // Actions are matched by name. A name that matches nothing only writes a status line with the
    // skipped prefix.
    if (action == Action::selectPhoto) {
        if (context.firstItem)
            culling.position().photos().selectThumbnail(context.firstItem->id, ModifierFlags{},
                                                     ImportPhotoSelectionOrigin::grid);
    } else if (action == Action::movePhotoNext) {
        keys.moveSelectionByKeyboard(1);
    } else if (action == Action::movePhotoPrevious) {
        keys.moveSelectionByKeyboard(-1);
    } else if (action == Action::focusMainSubject) {
        focus(ImportPrimaryPhotoFocusKind::subject);
    } else if (action == Action::focusMainEye) {
        focus(ImportPrimaryPhotoFocusKind::eye);
    } else if (action == Action::focusMainFull) {
        focus(std::nullopt);
    } else if (action == Action::nextBurst) {
        keys.moveOpenedBurst(1, false);
    } else if (action == Action::previousBurst) {
        // A step back opens the previous burst (source "open") and marks
        // both quickstart steps; at the first burst nothing happens.
        keys.moveOpenedBurst(-1, false);
    } else if (action == Action::ratePhoto3AndAdvance) {
        const auto photo = actedOnPhoto(context);
        if (!photo) return;
        // The snapshot covers only this photo and is taken before the rating changes;
        // restoreRatingCulling later hands it back.
        context.ratingRestoreItemID = photo->id;
        context.ratingRestoreSnapshot = scanner.cullingStateSnapshots({photo->id});
        // The pause is held to the end of this branch, so it covers the rating change.
        const auto pause = scanner.pauseDecisionFeedback();
        keys.setRatingAndAdvance(3);
    } else if (action == Action::restoreRatingCulling) {
        restore(context.ratingRestoreSnapshot, context.ratingRestoreItemID, ratingLabel);
    } else if (action == Action::togglePickAndAdvance) {
        const auto photo = actedOnPhoto(context);
        if (!photo) return;
        // The same scheme as rating: the pick state is captured before togglePick, for
        // restorePickCulling to use.
        context.pickRestoreItemID = photo->id;
        context.pickRestoreSnapshot = scanner.cullingStateSnapshots({photo->id});
        const auto pause = scanner.pauseDecisionFeedback();
        keys.togglePick(photo->id);
    } else if (action == Action::restorePickCulling) {
        restore(context.pickRestoreSnapshot, context.pickRestoreItemID, pickLabel);
    } else if (action == Action::openViewer) {
        if (const auto photo = actedOnPhoto(context)) openPhotoOrStackViewer(*photo);
    } else if (action == Action::closeViewer) {
        closeViewerFromImportContext();
    } else if (action == Action::openCompare) {
        // Compare opens on the compare pair as it stands now.
        culling.setCompareSelection(culling.compare().comparePair());
    } else if (action == Action::closeCompare) {
        culling.setCompareSelection(std::nullopt);
        // Closing compare hands keyboard focus back to the grid position.
        culling.position().setKeyboardFocus(true);
    } else {
        scanner.setStatus(std::string(skippedStatusPrefix) + std::string(action) + ".");
    }
}

void UiProbeReviewActions::performClosing(std::string_view action, ImportUIWorkflowProbeActionContext& context) {
    // Back to Best Shots when the burst was opened from there, else Photo Review.
    if (action == Action::closeBurst) {
        controller_.bursts().opening().closeBurst(std::nullopt);
        return;
    }
    perform(action, context);
}

// When the photo represents a display stack, that stack is made active first. The photo is then
// selected alone, with immediate visual delivery, and scrolled into view as a navigation.
void UiProbeReviewActions::openPhotoOrStackViewer(const ImportMediaItem& item) {
    const auto stacks = controller_.model().openedBurstValues().openedBurstDisplayStackByRepresentativeID();
    if (const auto found = stacks.find(item.id); found != stacks.end())
        controller_.bursts().setActiveOpenedBurstStackID(found->second.id);
    CullingSlice& culling = controller_.culling();
    culling.position().photos().selectSinglePhoto(item.id, ImportSelectionVisualDelivery::immediate, true);
    culling.position().requestPhotoSelectionScroll(item.id, ImportPhotoSelectionOrigin::navigation);
    controller_.scanner().setStatus(std::string(KeyboardActions::photoDetailsStatus));
}

void UiProbeReviewActions::closeViewerFromImportContext() {
    ViewerActions::clearViewerState(controller_.culling());
    controller_.position().setKeyboardFocus(true);
}

namespace {

// The pass's position and context, kept alive by the step continuations.
// A step that ends before `step` returns (no settle time) continues the
// loop here instead of nesting one call per step.
struct ReviewRun : std::enable_shared_from_this<ReviewRun> {
    ReviewRun(WorkspaceController& controller, UiProbeStepRunner step, std::function<void()> finished)
        : actions(controller),
          step(std::move(step)),
          finished(std::move(finished)),
          plan(uiProbeReviewPlan(controller.probe().configuration())) {}

    void next() { loop.run([this] { startNextStep(); }); }

    void startNextStep() {
        // Each continuation holds `self`, which keeps the run alive between steps.
        const auto self = shared_from_this();
        // A `while` is used so an empty action list skips straight through every repetition. With
        // 11 actions and 2 repetitions there are 22 steps, then the closing ones.
        while (repetition < plan.repetitions && actionIndex == plan.actions.size()) {
            ++repetition;
            actionIndex = 0;
        }
        if (repetition < plan.repetitions) {
            // Rebuilding the context at a repetition's start also drops the previous repetition's
            // restore snapshots, so a restore only undoes a change made earlier in the same pass.
            if (actionIndex == 0) context = actions.makeContext(repetition);
            // The action is copied, because the step lambdas capture it and outlive this call.
            const std::string action = plan.actions[actionIndex++];
            step(action, repetition, plan.settleMilliseconds,
                 [self, action] { self->actions.perform(action, self->context); }, [self] { self->next(); });
            return;
        }
        const auto& closing = uiProbeReviewClosingActions();
        if (closingIndex < closing.size()) {
            const std::string action = closing[closingIndex++];
            step(action, 0, plan.settleMilliseconds,
                 [self, action] { self->actions.performClosing(action, self->context); }, [self] { self->next(); });
            return;
        }
        // `finished` is emptied before it is called, so reaching this point again cannot call it
        // twice.
        if (finished) std::exchange(finished, {})();
    }

    UiProbeReviewActions actions;
    UiProbeStepRunner step;
    std::function<void()> finished;
    UiProbeReviewPlan plan;
    ImportUIWorkflowProbeActionContext context;
    std::int64_t repetition = 0;
    std::size_t actionIndex = 0;
    std::size_t closingIndex = 0;
    UiProbeStepLoop loop;
};

}  // namespace

void runUIProbeReviewWorkflow(WorkspaceController& controller, UiProbeStepRunner step, std::function<void()> finished) {
    controller.scanner().setStatus(std::string(UiProbeReviewActions::startStatus));
    std::make_shared<ReviewRun>(controller, std::move(step), std::move(finished))->next();
}

void runUIProbeReviewWorkflow(UiProbeDriver& driver) {
    // `driver` is captured by reference in the finishing callback.
    runUIProbeReviewWorkflow(driver.controller(), uiProbeStepRunner(driver.stepRecorder(), UiProbeStepFlavour::workflow),
                             [&driver] {
                                 driver.mutateState(
                                     [](ImportUIScrollProbeState& s) { s.uiScrollProbeWorkflowInProgress = false; });
                                 driver.finish(std::nullopt);
                             });
}

}  // namespace kelvora
