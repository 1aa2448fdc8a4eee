#pragma once
// The catalog of the import workspace's controls as an automated agent sees
// them: each control's accessibility identifier, screen area, label, purpose
// and whether it changes culling state, may be pressed while testing on a
// photographer's real card, or needs a person. The QA probe judges it and
// reports it. Constant data; any thread.

#include <string>
#include <vector>

namespace kelvora {

struct DoviAgentControlDescriptor {
    std::string identifier;
    std::string surface;
    std::string label;
    std::string purpose;
    bool mutatesCullingState = false;
    bool allowedForRealPhotoSmokeTests = false;
    bool requiresHumanConfirmation = false;
    bool operator==(const DoviAgentControlDescriptor&) const = default;
};

namespace DoviAgentControlCatalog {

// The 74 controls in report order: 62 read-only rows an agent may press,
// then 12 mutating rows only a person may trigger. Built once.
const std::vector<DoviAgentControlDescriptor>& importCullControls();

}  // namespace DoviAgentControlCatalog

}  // namespace kelvora
