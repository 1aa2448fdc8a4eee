#pragma once
// The state store of the fields no slice holds yet (workspace_state.h).

#include "workspace/workspace_state.h"

namespace kelvora {

class WorkspaceLegacyState final : public WorkspaceSliceState<WorkspaceField> {
public:
    using WorkspaceSliceState::WorkspaceSliceState;
};

}  // namespace kelvora
