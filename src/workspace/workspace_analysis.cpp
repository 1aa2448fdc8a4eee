/*
 * Keeps what `attach` receives (collaborators, hooks, scheduler) and builds the orchestrator from
 * them only on the first `orchestrator()` call, handing it the stored hooks.
 */
#include "workspace/workspace_analysis.h"

#include <utility>

namespace kelvora {

WorkspaceAnalysis::~WorkspaceAnalysis() = default;

void WorkspaceAnalysis::attach(AnalysisOrchestrator::Collaborators collaborators, AnalysisOrchestrator::Hooks hooks,
                               Scheduler& scheduler) {
    collaborators_.emplace(std::move(collaborators));
    hooks_ = std::move(hooks);
    scheduler_ = &scheduler;
}

AnalysisOrchestrator& WorkspaceAnalysis::orchestrator() {
    if (!orchestrator_) {
        // Dereferences the stored collaborators and scheduler, so `attach` must have run before
        // the first call.
        orchestrator_ = std::make_unique<AnalysisOrchestrator>(*collaborators_, *scheduler_);
        orchestrator_->setHooks(hooks_);
    }
    return *orchestrator_;
}

}  // namespace kelvora
