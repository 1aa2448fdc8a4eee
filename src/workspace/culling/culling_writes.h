#pragma once
// The writes of the culling table outside the slice's own members. Only
// this folder includes this header, and Photo Review's main-photo loaders
// (photo_review/primary_photo_*), which fill the main photo's fields; so
// only they write the fields.

#include "workspace/culling/culling_state.h"

namespace kelvora {

KELVORA_WORKSPACE_STATE_WRITER(Culling)

}  // namespace kelvora
