#include "workspace/sessions/sessions_slice.h"

#include "workspace/folder_access.h"
#include "workspace/sessions/session_discovery_flow.h"
#include "workspace/sessions/session_persist.h"
#include "workspace/workspace_core.h"

namespace kelvora {

SessionsSlice::SessionsSlice(Host host)
    : WorkspaceSliceState(host.core.flush(), SessionsState{}), host_(std::move(host)) {}

// The flow and the coordinator go first: their late completions check that
// they are alive, and their state, this slice's, outlives them.
SessionsSlice::~SessionsSlice() = default;

void SessionsSlice::setFolderAccess(std::unique_ptr<FolderAccess> access) { folderAccess_ = std::move(access); }

SelvaneSettingsStore& SessionsSlice::store() const { return host_.core.store(); }

SessionDiscoveryFlow& SessionsSlice::discovery() {
    if (!discovery_) {
        discovery_ = std::make_unique<SessionDiscoveryFlow>(*this);
        discovery_->setHooks(host_.discoveryHooks);
    }
    return *discovery_;
}

ImportSessionPersistCoordinator& SessionsSlice::persist() {
    if (!persist_)
        persist_ = std::make_unique<ImportSessionPersistCoordinator>(*this, host_.core.scheduler(), host_.restore);
    return *persist_;
}

}  // namespace kelvora
