/*
 * Plans the overview workflow's selection steps from the overview's burst summaries and runs them
 * one at a time through the driver's step recorder. runUiProbeOverviewWorkflow reads the repeat
 * count and settle time from the probe configuration, plans a single pass with
 * uiProbeOverviewWorkflowPass, and hands both to a shared OverviewChain. The chain gives the
 * recorder its `perform` action and a continuation that holds a shared pointer to the chain, so
 * the chain stays alive from one step to the next. When every repetition has run, `finish` clears
 * the in-progress flag and schedules the driver's continuation.
 */
#include "uiprobe/ui_probe_overview_workflow.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "engine/core/modifier_flags.h"
#include "uiprobe/ui_probe_driver.h"
#include "uiprobe/ui_probe_step_recorder.h"
#include "uiprobe/ui_probe_step_runner.h"
#include "workspace/position/burst_selection.h"
#include "workspace/probe/probe_state.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_model.h"
#include "workspace/workspace_review_status.h"
#include "workspace/position/review_position.h"

namespace kelvora {

namespace {

// The pass's steps one after another, `repetitions` times (counted, so a
// large repeat count costs no memory). A step whose settle is 0 finishes
// inside `record`; the loop takes the next one then instead of nesting.
class OverviewChain : public std::enable_shared_from_this<OverviewChain> {
public:
    OverviewChain(UiProbeDriver& driver, std::vector<UiProbeOverviewStep> pass, std::int64_t repetitions,
                  std::chrono::nanoseconds settle)
        : driver_(driver), pass_(std::move(pass)), repetitions_(repetitions), settle_(settle) {}

    void advance() { loop_.run([this] { startNextStep(); }); }

private:
    // When `next_` passes the last step, the pass wraps and the repetition count rises. With a
    // 5-step pass and 2 repetitions, after step 5 `next_` becomes 0 and `repetition_` becomes 1;
    // after step 10 `repetition_` is 2 and the chain finishes.
    void startNextStep() {
        if (next_ == pass_.size()) {
            next_ = 0;
            ++repetition_;
        }
        // An empty pass finishes at once, without recording any step.
        if (repetition_ >= repetitions_ || pass_.empty()) {
            finish();
            return;
        }
        // `step` refers into `pass_`, which is never changed after construction, so the reference
        // held by the perform lambda points at the same step for as long as the chain exists.
        const UiProbeOverviewStep& step = pass_[next_++];
        driver_.stepRecorder().record(
            UiProbeStepFlavour::overview, step.action, repetition_, settle_, [this, &step] { perform(step); },
            [self = shared_from_this()] { self->advance(); });
    }

    // Visible-burst steps select through the review status helper; every other step selects its
    // own burst id with no modifier flags.
    void perform(const UiProbeOverviewStep& step) {
        WorkspaceController& controller = driver_.controller();
        if (step.selectsVisibleBursts)
            ImportReviewStatus::selectVisibleBursts(controller);
        else
            controller.position().burstSelection().selectBurst(step.burstID, ModifierFlags{});
    }
    void finish() {
        driver_.mutateState([](ImportUIScrollProbeState& s) { s.uiScrollProbeOverviewWorkflowInProgress = false; });
        driver_.scheduleContinuation(0);
    }

    UiProbeDriver& driver_;
    std::vector<UiProbeOverviewStep> pass_;
    std::int64_t repetitions_;
    std::chrono::nanoseconds settle_;
    // The number of passes already completed; it is also the repetition number recorded with each
    // step.
    std::int64_t repetition_ = 0;
    // The index in `pass_` of the step to record next.
    std::size_t next_ = 0;
    UiProbeStepLoop loop_;
};

}  // namespace

std::vector<UiProbeOverviewStep> uiProbeOverviewWorkflowPass(const std::vector<ImportBurstSummary>& list,
                                                            const ImportBurstSummary& target) {
    const auto n = static_cast<std::int64_t>(list.size());
    // The target's position comes from its id first, then from its burst index, then defaults to
    // 0. When neither matches, the select steps still use `target.id`.
    const auto position = [&]() -> std::int64_t {
        auto found = std::find_if(list.begin(), list.end(), [&](const auto& b) { return b.id == target.id; });
        if (found == list.end())
            found = std::find_if(list.begin(), list.end(), [&](const auto& b) { return b.index == target.index; });
        return found == list.end() ? 0 : static_cast<std::int64_t>(found - list.begin());
    }();
    // Neighbours are clamped to the list, and a clamped neighbour that equals the target is
    // dropped further down. With n = 5 and position 4: next = min(4, 5) = 4, so there is no next
    // step, and previous = 3. With n = 1, both neighbours are 0 and the pass has only 4 steps.
    const std::int64_t next = n == 0 ? 0 : std::min(n - 1, position + 1);
    const std::int64_t previous = n == 0 ? 0 : std::max<std::int64_t>(0, position - 1);
    const auto idAt = [&](std::int64_t i) { return list[static_cast<std::size_t>(i)].id; };

    std::vector<UiProbeOverviewStep> pass;
    pass.push_back({"select_target_burst", false, target.id});
    if (n > 0 && next != position) pass.push_back({"select_next_burst", false, idAt(next)});
    if (n > 0 && previous != position) pass.push_back({"select_previous_burst", false, idAt(previous)});
    pass.push_back({"select_target_burst_again", false, target.id});
    pass.push_back({"select_visible_bursts", true, {}});
    pass.push_back({"restore_target_burst_selection", false, target.id});
    return pass;
}

void runUiProbeOverviewWorkflow(UiProbeDriver& driver, const ImportBurstSummary& target) {
    WorkspaceController& controller = driver.controller();
    controller.scanner().setStatus("UI overview probe exercising burst selection...");
    const auto& configuration = controller.probe().configuration();
    // Without a configuration, the workflow runs 1 repetition with a 180 ms settle. A configured
    // count below 1 is raised to 1 when the chain is made.
    const std::int64_t repetitions = configuration ? configuration->overviewWorkflowRepeatCount : 1;
    const std::int64_t settle = configuration ? configuration->workflowActionSettleMilliseconds : 180;
    auto pass = uiProbeOverviewWorkflowPass(controller.model().burstSummaries(), target);
    std::make_shared<OverviewChain>(driver, std::move(pass), std::max<std::int64_t>(1, repetitions),
                                    uiProbeSettleOfMilliseconds(settle))
        ->advance();
}

}  // namespace kelvora
