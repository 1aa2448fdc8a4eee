#pragma once
// The writes of the guidance table outside the slice's own members: only this
// folder includes this header, so only this folder writes the fields.

#include "workspace/guidance/guidance_state.h"

namespace kelvora {

KELVORA_WORKSPACE_STATE_WRITER(Guidance)

}  // namespace kelvora
