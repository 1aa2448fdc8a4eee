/*
 * Backs the toolbar's guide button with the workspace model: the constructor forwards each
 * workspace flush and each settings change as `changed`, and `read` asks the model for a fresh
 * guide on every call, so nothing is cached between signals.
 */
#include "workspace/toolbar/workflow_guide.h"

#include <utility>

#include "workspace/change_flush.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_model.h"

namespace kelvora {

WorkflowGuide::WorkflowGuide(const WorkspaceModel& model, SelvaneSettingsStore& store, WorkspaceChangeFlush& flush,
                             std::function<void()> performNextStep, QObject* parent)
    : QObject(parent), model_(model), performNextStep_(std::move(performNextStep)) {
    connect(&flush, &WorkspaceChangeFlush::changed, this, &WorkflowGuide::changed);
    connect(&store, &SelvaneSettingsStore::settingsChanged, this, &WorkflowGuide::changed);
}

WorkflowGuide::Reading WorkflowGuide::read() const {
    const auto guide = model_.workflowGuide();
    return {model_.workflowGuideToolbarTitle(guide), guide.systemImage, guide.isEnabled, guide.detail};
}

void WorkflowGuide::performNextStep() const {
    // An empty callback leaves the button doing nothing instead of throwing.
    if (performNextStep_) performNextStep_();
}

}  // namespace kelvora
