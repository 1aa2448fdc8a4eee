#pragma once
// The writes of the legacy table (the Copy Keepers fields) outside its
// store's own members: only this folder includes this header, so only this
// folder writes the fields.

#include "workspace/workspace_state.h"

namespace kelvora {

KELVORA_WORKSPACE_STATE_WRITER(Workspace)

}  // namespace kelvora
