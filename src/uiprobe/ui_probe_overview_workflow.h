#pragma once
// The probe's overview workflow: it moves through the burst overview as a
// photographer does — selects the target burst, steps to its next and
// previous neighbours and back, selects every visible burst and restores
// the single selection — each action as one recorded step (overview
// flavour, see ui_probe_step_recorder.h), repeated as configured. The
// overview list is read once, when the workflow starts; the indices refer
// to that list for every repetition. Then the workflow clears its
// in-progress flag and continues the run at once. It never ends the run.
//
// Main thread only; the driver outlives the workflow (its recorder drops a
// settling step when it goes).

#include <cstdint>
#include <string>
#include <vector>

#include "engine/analysis/import_burst_summary.h"

namespace kelvora {

class UiProbeDriver;

// One planned step: select the burst `burstID`, or every visible burst.
struct UiProbeOverviewStep {
    std::string action;
    bool selectsVisibleBursts = false;
    std::string burstID;
    bool operator==(const UiProbeOverviewStep&) const = default;
};

// The steps of one pass over `list` for `target` (every repetition runs the
// same pass): the target's position is that of its id in the list, else of
// its burst index, else 0; a neighbour step runs only when the list is not
// empty and the neighbour differs from the target.
std::vector<UiProbeOverviewStep> uiProbeOverviewWorkflowPass(const std::vector<ImportBurstSummary>& list,
                                                            const ImportBurstSummary& target);

// Runs the workflow for `target` through the driver's step recorder.
void runUiProbeOverviewWorkflow(UiProbeDriver& driver, const ImportBurstSummary& target);

}  // namespace kelvora
