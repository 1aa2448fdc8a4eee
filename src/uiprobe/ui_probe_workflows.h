#pragma once
// UiProbeWorkflows: the parts of a probe run the driver calls out to: the
// four readiness waits and the three scripted workflows. The defaults are
// the driver's waits (ui_probe_waits.h), the overview workflow
// (ui_probe_overview_workflow.h) and the probe's review and Best Shots
// passes (ui_probe_review_workflow.h, ui_probe_best_shots_workflow.h),
// which end the run.
//
// Main thread only.

#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "workspace/probe/probe_records.h"

namespace kelvora {

class UiProbeDriver;

// What a wait tells the continuation: stop here (the wait scheduled its
// next poll or ended the run) or go on.
enum class UiProbeWaitOutcome { stop, goOn };

class UiProbeWorkflows {
public:
    virtual ~UiProbeWorkflows() = default;

    virtual UiProbeWaitOutcome waitForOverviewThumbnails(UiProbeDriver& driver,
                                                         const ImportUIScrollProbeConfiguration& configuration);
    virtual UiProbeWaitOutcome waitForAnalysis(UiProbeDriver& driver,
                                               const ImportUIScrollProbeConfiguration& configuration);
    virtual UiProbeWaitOutcome waitForMoments(UiProbeDriver& driver,
                                              const ImportUIScrollProbeConfiguration& configuration);
    virtual UiProbeWaitOutcome waitForThumbnails(UiProbeDriver& driver,
                                                 const ImportUIScrollProbeConfiguration& configuration);

    virtual void runOverviewWorkflow(UiProbeDriver& driver, const ImportBurstSummary& target);
    virtual void runReviewWorkflow(UiProbeDriver& driver);
    virtual void runBestShotsWorkflow(UiProbeDriver& driver, const std::vector<ImportBestShotCandidate>& candidates);
};

}  // namespace kelvora
