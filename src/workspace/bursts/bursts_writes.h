#pragma once
// The writes of the bursts table outside the slice's own members: only this
// folder includes this header, so only this folder writes the fields.

#include "workspace/bursts/bursts_state.h"

namespace kelvora {

KELVORA_WORKSPACE_STATE_WRITER(Bursts)

}  // namespace kelvora
