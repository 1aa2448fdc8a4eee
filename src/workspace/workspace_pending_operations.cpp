// Operations of later stages that the lifecycle table already calls. Each is
// a no-op that only reports its name to the trace until its stage is built;
// the stage that builds one replaces its definition here.
#include "workspace/bursts/burst_selection.h"
#include "workspace/workspace_controller.h"

namespace kelvora {

void WorkspaceController::selectBurst(const std::string& burstID) { burstSelection().selectBurst(burstID, {}); }

}  // namespace kelvora
