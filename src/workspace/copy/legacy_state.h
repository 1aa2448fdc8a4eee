#pragma once
// The state store of the Copy Keepers values and the other fields no slice
// holds yet (workspace_state.h); the copy run (copy_keepers_run.h) writes it.

#include "workspace/workspace_state.h"

namespace kelvora {

class WorkspaceLegacyState final : public WorkspaceSliceState<WorkspaceField> {
public:
    using WorkspaceSliceState::WorkspaceSliceState;

    // Verbs of the screens and session controls; the copy run writes the rest.
    void setShowsCopyDetails(bool shows) { set<WorkspaceField::showImportCopyDetails>(shows); }
    void clearCopySummary() { set<WorkspaceField::importSummary>(std::nullopt); }
};

}  // namespace kelvora
