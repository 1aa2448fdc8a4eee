#pragma once
// The writes of the position table outside the slice's own members: only this
// folder includes this header, so only this folder writes the fields.

#include "workspace/position/position_state.h"

namespace kelvora {

KELVORA_WORKSPACE_STATE_WRITER(Position)

}  // namespace kelvora
