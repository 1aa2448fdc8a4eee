#pragma once
// WorkspaceAnalysis: the workspace's analysis scheduling and what the
// photographer asked to analyse. It holds the progress tracker (the one
// request record the status strip, the background tasks strip and the
// toolbar show; every change of the scanner's run record updates it) and
// the orchestrator that asks the scanner for runs and pauses them
// (analysis_orchestrator.h), made on first use once `attach` gave it its
// collaborators.
//
// Main thread only. The clock and the attached collaborators must outlive it.

#include <memory>
#include <optional>

#include "workspace/analysis_orchestrator.h"
#include "workspace/analysis_request_progress.h"

namespace kelvora {

class Clock;

class WorkspaceAnalysis {
public:
    explicit WorkspaceAnalysis(const Clock& clock) : progress_(clock) {}
    ~WorkspaceAnalysis();
    WorkspaceAnalysis(const WorkspaceAnalysis&) = delete;
    WorkspaceAnalysis& operator=(const WorkspaceAnalysis&) = delete;

    // Once, before the orchestrator is asked for.
    void attach(AnalysisOrchestrator::Collaborators collaborators, AnalysisOrchestrator::Hooks hooks,
                Scheduler& scheduler);

    // Drops the orchestrator (its owner goes before what it reads).
    void detach() { orchestrator_.reset(); }

    AnalysisOrchestrator& orchestrator();
    // The orchestrator when it was made (the scanner's changes reach only a made one).
    AnalysisOrchestrator* madeOrchestrator() { return orchestrator_.get(); }

    const ImportAnalysisRequestProgress& requestProgress() const { return progress_.progress(); }
    AnalysisRequestProgressTracker& progressTracker() { return progress_; }

private:
    AnalysisRequestProgressTracker progress_;
    std::optional<AnalysisOrchestrator::Collaborators> collaborators_;
    AnalysisOrchestrator::Hooks hooks_;
    Scheduler* scheduler_ = nullptr;
    std::unique_ptr<AnalysisOrchestrator> orchestrator_;
};

}  // namespace kelvora
