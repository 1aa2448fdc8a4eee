#pragma once
// The probe's pass over Best Shots: per repetition, over a fresh list of
// cards, the keyboard focus on card s = min(n - 1, r + 1) and its
// neighbours, both sort orders, the top-3 and top-1 limits, then the card's
// burst opened in Photo Review and closed back to Best Shots. The step
// table and the card choice are plain functions; `perform` makes the calls
// a photographer's keys and menus make (keyboard actions, toolbar setters,
// the controller), never a widget.
//
// Main thread only. The controller outlives the steps.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/core/import_media_item.h"
#include "uiprobe/ui_probe_step_runner.h"
#include "workspace/probe/probe_records.h"

namespace kelvora {

class UiProbeDriver;
class WorkspaceController;

enum class UiProbeBestShotsStepKind { focusCard, sortScore, sortBurstScore, limitTop3, limitTop1, openCard, closeCard };

struct UiProbeBestShotsStep {
    std::string_view action;
    UiProbeBestShotsStepKind kind;
    // The card a focus step acts on, an index into the repetition's list.
    std::size_t card = 0;

    bool operator==(const UiProbeBestShotsStep&) const = default;
};

// The chosen card of repetition `repetition` over `count` cards (count > 0).
std::size_t uiProbeBestShotsCardIndex(std::size_t count, std::int64_t repetition);
// The steps of one repetition over `count` cards (none without cards):
// nine, less the neighbour that does not exist.
std::vector<UiProbeBestShotsStep> uiProbeBestShotsSteps(std::size_t count, std::int64_t repetition);

// Repetitions (at least 1) and settle time (at least 0; 180 ms without
// configuration), read once at the start of a run.
struct UiProbeBestShotsPlan {
    std::int64_t repetitions = 1;
    std::int64_t settleMilliseconds = 180;
};
UiProbeBestShotsPlan uiProbeBestShotsPlan(const std::optional<ImportUIScrollProbeConfiguration>& configuration);

class UiProbeBestShotsActions {
public:
    static constexpr std::string_view startStatus = "UI Best Shots probe exercising review actions...";

    explicit UiProbeBestShotsActions(WorkspaceController& controller) : controller_(controller) {}

    // A repetition's cards: computed afresh unless a scan runs or none can
    // be made, then `passedIn`.
    std::vector<ImportBestShotCandidate> candidates(const std::vector<ImportBestShotCandidate>& passedIn) const;
    // Runs one step over the repetition's cards; `chosen` is the copy of
    // card s taken at the repetition's start.
    void perform(const UiProbeBestShotsStep& step, const std::vector<ImportBestShotCandidate>& cards,
                 const ImportBestShotCandidate& chosen);

private:
    WorkspaceController& controller_;
};

// The whole pass: the start status, then per repetition a fresh list of
// cards and its steps through `step`, ending early when a repetition finds
// no card; then `finished`. The plan is read once, at the start.
void runUIProbeBestShotsWorkflow(WorkspaceController& controller, UiProbeStepRunner step,
                                 std::vector<ImportBestShotCandidate> passedIn, std::function<void()> finished);

// The pass of a probe run over the prepared cards: its steps in the run's
// Best Shots list; at the end the workflow is no longer in progress and the
// run finishes without error.
void runUIProbeBestShotsWorkflow(UiProbeDriver& driver, std::vector<ImportBestShotCandidate> passedIn);

}  // namespace kelvora
