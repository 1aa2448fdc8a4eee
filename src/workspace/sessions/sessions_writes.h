#pragma once
// The writes of the sessions table outside the slice's own members: only this
// folder includes this header, so only this folder writes the fields.

#include "workspace/sessions/sessions_state.h"

namespace kelvora {

KELVORA_WORKSPACE_STATE_WRITER(Sessions)

}  // namespace kelvora
