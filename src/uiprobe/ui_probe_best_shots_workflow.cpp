/*
 * Drives the probe's Best Shots pass as a chain of asynchronous steps. The step table, the card
 * choice and the plan are pure functions, and `UiProbeBestShotsActions` turns each step into
 * keyboard, toolbar or burst calls on the controller. A shared `BestShotsRun` holds the pass's
 * position. At the start of each repetition it fetches the cards, picks the chosen card and builds
 * the steps. It then hands each step to the step runner with two continuations: one to perform the
 * step and one to start the next. `finished` runs once, when the repetitions are done or a
 * repetition finds no cards.
 */
#include "uiprobe/ui_probe_best_shots_workflow.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "engine/core/shared_enumerations.h"
#include "uiprobe/ui_probe_driver.h"
#include "uiprobe/ui_probe_step_recorder.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/import_view_values.h"
#include "workspace/probe/probe_state.h"
#include "workspace/scanner_view.h"
#include "workspace/toolbar/toolbar_actions.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_model.h"

namespace kelvora {

using Kind = UiProbeBestShotsStepKind;

// The chosen card is the repetition plus one, capped at the last card. With 5 cards, repetition 0
// gives 1, repetition 3 gives 4 and repetition 10 gives 4. A negative repetition counts as 0, and
// a single card always gives 0.
std::size_t uiProbeBestShotsCardIndex(std::size_t count, std::int64_t repetition) {
    if (count == 0) return 0;
    const auto next = static_cast<std::size_t>(std::max<std::int64_t>(0, repetition)) + 1;
    return std::min(count - 1, next);
}

// With 5 cards and repetition 0, s is 1, so both neighbours exist and there are nine steps. With
// one card, s is 0 and neither neighbour exists, leaving seven steps.
std::vector<UiProbeBestShotsStep> uiProbeBestShotsSteps(std::size_t count, std::int64_t repetition) {
    if (count == 0) return {};
    const std::size_t s = uiProbeBestShotsCardIndex(count, repetition);
    std::vector<UiProbeBestShotsStep> steps{{"select_best_shot", Kind::focusCard, s}};
    if (s + 1 < count) steps.push_back({"select_next_best_shot", Kind::focusCard, s + 1});
    if (s > 0) steps.push_back({"select_previous_best_shot", Kind::focusCard, s - 1});
    steps.push_back({"sort_score", Kind::sortScore, s});
    steps.push_back({"sort_burst_score", Kind::sortBurstScore, s});
    steps.push_back({"limit_top3", Kind::limitTop3, s});
    steps.push_back({"limit_top1", Kind::limitTop1, s});
    steps.push_back({"open_photo_review", Kind::openCard, s});
    steps.push_back({"close_photo_review", Kind::closeCard, s});
    return steps;
}

// Without a configuration the plan keeps its defaults of 1 repetition and 180 ms. Values below the
// minimums are raised to 1 and 0.
UiProbeBestShotsPlan uiProbeBestShotsPlan(const std::optional<ImportUIScrollProbeConfiguration>& configuration) {
    UiProbeBestShotsPlan plan;
    if (!configuration) return plan;
    plan.repetitions = std::max<std::int64_t>(1, configuration->bestShotsWorkflowRepeatCount);
    plan.settleMilliseconds = std::max<std::int64_t>(0, configuration->workflowActionSettleMilliseconds);
    return plan;
}

// The passed-in list is used while a scan runs, or when the model yields no cards.
std::vector<ImportBestShotCandidate> UiProbeBestShotsActions::candidates(
    const std::vector<ImportBestShotCandidate>& passedIn) const {
    if (!controller_.scanner().isScanning()) {
        const auto& fresh = controller_.model().bestShotsCandidates().makeBestShotCandidates();
        if (!fresh.empty()) return fresh;
    }
    return passedIn;
}

// A focus step whose card index is outside `cards` is skipped. Open uses `chosen`, the copy taken
// at the repetition's start, not a fresh read of `cards`.
void UiProbeBestShotsActions::perform(const UiProbeBestShotsStep& step,
                                      const std::vector<ImportBestShotCandidate>& cards,
                                      const ImportBestShotCandidate& chosen) {
    KeyboardActions& keys = controller_.culling().keyboardActions();
    ToolbarActions& toolbar = controller_.toolbarActions();
    switch (step.kind) {
    case Kind::focusCard:
        if (step.card < cards.size()) keys.focusBestShotCandidate(cards[step.card], std::nullopt);
        break;
    case Kind::sortScore:
        toolbar.setBestShotsSortOrder(ImportBestShotsSortOrder::score);
        break;
    case Kind::sortBurstScore:
        toolbar.setBestShotsSortOrder(ImportBestShotsSortOrder::burstAndScore);
        break;
    case Kind::limitTop3:
        toolbar.setBestShotsLimit(ImportBestShotsLimit::top3);
        break;
    case Kind::limitTop1:
        toolbar.setBestShotsLimit(ImportBestShotsLimit::top1);
        break;
    case Kind::openCard:
        keys.openBestShotCandidate(chosen);
        break;
    case Kind::closeCard:
        controller_.bursts().opening().closeBurst(ImportReviewSurfaceMode::bestShots);
        break;
    }
}

namespace {

// The pass's position, kept alive by the step continuations. A step that
// ends before `step` returns continues the loop here (no nesting).
struct BestShotsRun : std::enable_shared_from_this<BestShotsRun> {
    BestShotsRun(WorkspaceController& controller, UiProbeStepRunner step, std::vector<ImportBestShotCandidate> passedIn,
                 std::function<void()> finished)
        : actions(controller),
          step(std::move(step)),
          passedIn(std::move(passedIn)),
          finished(std::move(finished)),
          plan(uiProbeBestShotsPlan(controller.probe().configuration())) {}

    // Every step, including the first, starts through the loop rather than being called directly.
    void next() { loop.run([this] { startNextStep(); }); }

    // `self` and the continuations' captures keep the run alive while a step is pending. The first
    // call has zero steps, so it falls into the repetition setup; `started` keeps that first entry
    // from counting as a finished repetition. With 2 repetitions, the run goes through repetitions
    // 0 and 1, and the entry after repetition 1 raises the count to 2 and ends.
    void startNextStep() {
        const auto self = shared_from_this();
        if (stepIndex == steps.size()) {
            if (started) ++repetition;
            started = true;
            if (repetition >= plan.repetitions) return end();
            cards = actions.candidates(passedIn);
            if (cards.empty()) return end();
            chosen = cards[uiProbeBestShotsCardIndex(cards.size(), repetition)];
            steps = uiProbeBestShotsSteps(cards.size(), repetition);
            stepIndex = 0;
        }
        // The step is copied and the index advanced before the runner is called, so a continuation
        // that fires immediately sees the next index.
        const UiProbeBestShotsStep current = steps[stepIndex++];
        step(current.action, repetition, plan.settleMilliseconds,
             [self, current] { self->actions.perform(current, self->cards, self->chosen); }, [self] { self->next(); });
    }
    // Swapping `finished` out leaves it empty, so a second `end` does nothing.
    void end() {
        if (finished) std::exchange(finished, {})();
    }

    UiProbeBestShotsActions actions;
    UiProbeStepRunner step;
    std::vector<ImportBestShotCandidate> passedIn;
    std::function<void()> finished;
    UiProbeBestShotsPlan plan;
    std::vector<ImportBestShotCandidate> cards;
    ImportBestShotCandidate chosen;
    std::vector<UiProbeBestShotsStep> steps;
    std::size_t stepIndex = 0;
    std::int64_t repetition = 0;
    bool started = false;
    UiProbeStepLoop loop;
};

}  // namespace

void runUIProbeBestShotsWorkflow(WorkspaceController& controller, UiProbeStepRunner step,
                                 std::vector<ImportBestShotCandidate> passedIn, std::function<void()> finished) {
    controller.scanner().setStatus(std::string(UiProbeBestShotsActions::startStatus));
    // No one holds the run after this call except the continuations it hands out.
    std::make_shared<BestShotsRun>(controller, std::move(step), std::move(passedIn), std::move(finished))->next();
}

// On finish it clears the in-progress flag in the probe state, then finishes the driver without an
// error.
void runUIProbeBestShotsWorkflow(UiProbeDriver& driver, std::vector<ImportBestShotCandidate> passedIn) {
    runUIProbeBestShotsWorkflow(driver.controller(),
                                uiProbeStepRunner(driver.stepRecorder(), UiProbeStepFlavour::bestShots),
                                std::move(passedIn), [&driver] {
                                    driver.mutateState([](ImportUIScrollProbeState& s) {
                                        s.uiScrollProbeBestShotsWorkflowInProgress = false;
                                    });
                                    driver.finish(std::nullopt);
                                });
}

}  // namespace kelvora
