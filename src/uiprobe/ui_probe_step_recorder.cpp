/*
 * Runs and records one probe step. record stops any pending settle timer, times the body
 * synchronously, then finishes the step either at once or after the settle delay, and calls done.
 * finishStep turns three uptime readings into timings, captures a snapshot, describes the
 * workspace by flavour and appends the summary to that flavour's list. The single settle_ timer is
 * shared: starting a step before the previous one settles drops that step's record and its done.
 */
#include "uiprobe/ui_probe_step_recorder.h"

#include <algorithm>
#include <utility>

#include "uiprobe/ui_probe_driver.h"
#include "uiprobe/ui_probe_monitor.h"
#include "uiprobe/ui_probe_snapshots.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/position/photo_selection.h"
#include "workspace/probe/probe_state.h"
#include "workspace/probe/ui_scroll_probe.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_model.h"
#include "workspace/position/review_position.h"

namespace kelvora {

namespace {

// Overview and best-shots steps have their own lists; workflow and any other value fall through to
// the workflow list.
std::vector<ImportUIWorkflowProbeStepSummary>& stepsOf(ImportUIScrollProbeState& state, UiProbeStepFlavour flavour) {
    switch (flavour) {
    case UiProbeStepFlavour::overview: return state.uiScrollProbeOverviewWorkflowSteps;
    case UiProbeStepFlavour::bestShots: return state.uiScrollProbeBestShotsWorkflowSteps;
    case UiProbeStepFlavour::workflow: break;
    }
    return state.uiScrollProbeWorkflowSteps;
}

// Returns the first burst whose id matches, or null; the pointer points into the given vector.
const ImportBurstSummary* burstWithID(const std::vector<ImportBurstSummary>& bursts, const std::string& id) {
    const auto found = std::find_if(bursts.begin(), bursts.end(), [&](const auto& burst) { return burst.id == id; });
    return found == bursts.end() ? nullptr : &*found;
}

// The opened burst's title. A title depends only on the burst's index and
// photo count, so the kept snapshot of the opened burst answers without
// rebuilding its photos' current records.
std::optional<std::string> openedBurstTitle(const WorkspaceModel& model, const PositionState& bursts) {
    // Without an opened ID there is no title even if a snapshot is kept. The snapshot answers only
    // when its id matches; otherwise the model's opened burst answers, if there is one.
    if (!bursts.openedBurstID) return std::nullopt;
    if (bursts.openedBurstSnapshot && bursts.openedBurstSnapshot->id == *bursts.openedBurstID)
        return bursts.openedBurstSnapshot->title();
    if (const auto opened = model.openedBurst()) return opened->title();
    return std::nullopt;
}

}  // namespace

std::string_view uiProbeStepSnapshotPrefix(UiProbeStepFlavour flavour) {
    switch (flavour) {
    case UiProbeStepFlavour::overview: return "overview";
    case UiProbeStepFlavour::bestShots: return "best-shots";
    case UiProbeStepFlavour::workflow: break;
    }
    return "workflow";
}

// Negative settle times clamp to 0; for example, -5 ms gives 0, and the step then finishes inside
// record.
std::chrono::nanoseconds uiProbeSettleOfMilliseconds(std::int64_t milliseconds) {
    return UIScrollProbe::delayOfMilliseconds(std::max<std::int64_t>(0, milliseconds));
}

UiProbeStepRecorder::UiProbeStepRecorder(UiProbeDriver& driver) : driver_(driver), settle_(driver.scheduler()) {}

void UiProbeStepRecorder::record(UiProbeStepFlavour flavour, std::string action, std::int64_t repetition,
                                 std::chrono::nanoseconds settle, const std::function<void()>& body,
                                 std::function<void()> done) {
    // Stopping first drops a step that is still settling: its finishStep and done never run.
    settle_.stop();
    const std::uint64_t started = driver_.uptime();
    if (body) body();
    const std::uint64_t mutationEnded = driver_.uptime();
    // With no settle time, the record is written and done runs before record returns.
    if (settle <= std::chrono::nanoseconds{0}) {
        finishStep(flavour, action, repetition, std::chrono::nanoseconds{0}, started, mutationEnded);
        if (done) done();
        return;
    }
    // The finish's inputs are captured by value, with action and done moved in; this is captured
    // so the timer calls back into this recorder.
    settle_.startSingleShot(settle, [this, flavour, action = std::move(action), repetition, settle, started,
                                     mutationEnded, done = std::move(done)] {
        finishStep(flavour, action, repetition, settle, started, mutationEnded);
        if (done) done();
    });
}

void UiProbeStepRecorder::finishStep(UiProbeStepFlavour flavour, const std::string& action, std::int64_t repetition,
                                     std::chrono::nanoseconds settle, std::uint64_t startedNs,
                                     std::uint64_t mutationEndedNs) {
    const std::uint64_t endedNs = driver_.uptime();
    const UiProbeMonitor& monitor = driver_.monitor();
    // Gives a signed span rounded to milliseconds; a to earlier than from gives a negative value
    // instead of an unsigned wrap.
    const auto span = [](std::uint64_t from, std::uint64_t to) {
        return roundedMilliseconds(to >= from ? static_cast<std::int64_t>(to - from)
                                              : -static_cast<std::int64_t>(from - to));
    };
    ImportUIWorkflowProbeStepSummary step;
    step.repetition = repetition;
    step.action = action;
    step.startedElapsedMilliseconds = monitor.elapsedMilliseconds(startedNs);
    step.mutationEndedElapsedMilliseconds = monitor.elapsedMilliseconds(mutationEndedNs);
    step.endedElapsedMilliseconds = monitor.elapsedMilliseconds(endedNs);
    // Integer division truncates: a settle of 180 ms gives 180, and 1.9 ms gives 1.
    step.settleMilliseconds = static_cast<std::int64_t>(settle.count() / 1'000'000);
    step.mutationMilliseconds = span(startedNs, mutationEndedNs);
    step.durationMilliseconds = span(startedNs, endedNs);
    // Lag is the time beyond the requested settle, floored at 0: a settle of 180 and a duration of
    // 214 give 34.
    step.lagMilliseconds = std::max<std::int64_t>(0, step.durationMilliseconds - step.settleMilliseconds);

    // endedNs is read before this capture, so rendering and encoding do not count in the step's
    // duration. The label looks like workflow-next_burst-2.
    driver_.snapshots().captureSnapshot(std::string(uiProbeStepSnapshotPrefix(flavour)) + "-" + action + "-" +
                                            std::to_string(repetition),
                                        action, repetition);

    auto description = describe(flavour);
    step.burstTitle = std::move(description.burstTitle);
    step.filename = std::move(description.filename);
    step.visiblePhotoCount = description.visiblePhotoCount;
    step.startedAt = monitor.dateAt(startedNs).iso8601WithFractionalSeconds();
    step.mutationEndedAt = monitor.dateAt(mutationEndedNs).iso8601WithFractionalSeconds();
    step.endedAt = monitor.dateAt(endedNs).iso8601WithFractionalSeconds();
    // The sequence comes from the flavour's own list inside the mutation, so each list numbers its
    // steps from 0 on its own.
    driver_.mutateState([&](ImportUIScrollProbeState& state) {
        auto& steps = stepsOf(state, flavour);
        step.sequence = static_cast<std::int64_t>(steps.size());
        steps.push_back(std::move(step));
    });
}

// Reads the controller's current state, so it describes the workspace after the body and any
// settle time.
UiProbeStepRecorder::Description UiProbeStepRecorder::describe(UiProbeStepFlavour flavour) const {
    WorkspaceController& controller = driver_.controller();
    const WorkspaceModel& model = controller.model();
    const auto& bursts = controller.position().state();
    Description description;
    const auto selectedFilename = [&]() -> std::optional<std::string> {
        const auto selected = controller.position().photos().selectedItem();
        if (!selected) return std::nullopt;
        return selected->url.filename().string();
    };
    switch (flavour) {
    // Overview uses the selected burst from the model's burst summaries; the count is that burst's
    // item count, and no file name is set.
    case UiProbeStepFlavour::overview: {
        const ImportBurstSummary* selected =
            bursts.selectedBurstID ? burstWithID(model.burstSummaries(), *bursts.selectedBurstID) : nullptr;
        description.burstTitle = selected ? selected->title() : "No selected burst";
        description.visiblePhotoCount = selected ? static_cast<std::int64_t>(selected->items.size()) : 0;
        return description;
    }
    // Best shots uses the opened burst's title; otherwise the selected burst, looked up first in
    // the primary review summaries and then in all summaries; otherwise "Best Shots".
    case UiProbeStepFlavour::bestShots: {
        if (auto opened = openedBurstTitle(model, bursts)) {
            description.burstTitle = std::move(*opened);
        } else {
            const ImportBurstSummary* selected = nullptr;
            if (bursts.selectedBurstID) {
                selected = burstWithID(model.primaryReviewBurstSummaries(), *bursts.selectedBurstID);
                if (!selected) selected = burstWithID(model.allBurstSummaries(), *bursts.selectedBurstID);
            }
            description.burstTitle = selected ? selected->title() : "Best Shots";
        }
        description.filename = selectedFilename();
        description.visiblePhotoCount = static_cast<std::int64_t>(model.visibleItems().size());
        return description;
    }
    case UiProbeStepFlavour::workflow: break;
    }
    // Workflow falls back to any kept snapshot's title, even one whose id does not match; the
    // visible count stays 0 unless openedBurstTitle found a title.
    auto opened = openedBurstTitle(model, bursts);
    if (opened)
        description.burstTitle = std::move(*opened);
    else if (bursts.openedBurstSnapshot)
        description.burstTitle = bursts.openedBurstSnapshot->title();
    else
        description.burstTitle = "No open burst";
    description.filename = selectedFilename();
    description.visiblePhotoCount = opened ? static_cast<std::int64_t>(model.visibleItems().size()) : 0;
    return description;
}

}  // namespace kelvora
