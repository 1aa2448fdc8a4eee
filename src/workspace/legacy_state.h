#pragma once
// The state store of the fields no slice holds yet (workspace_state.h).

#include <utility>

#include "base/work_pools.h"
#include "workspace/workspace_state.h"

namespace kelvora {

// The fields no slice holds yet. The flushed copy may hold the last
// reference to a replaced burst list (20,000 summaries after a big scan),
// or to ids read in place from one: a replaced copy is freed on a worker.
class WorkspaceLegacyState final : public WorkspaceSliceState<WorkspaceField> {
public:
    using WorkspaceSliceState::WorkspaceSliceState;

private:
    void commitFlushed(std::size_t field) override {
        auto& flushed = flushedStateForCommit();
        if (static_cast<WorkspaceField>(field) == WorkspaceField::openedBurstNavigationSummaries) {
            auto replaced = std::exchange(flushed.openedBurstNavigationSummaries, {});
            WorkspaceSliceState::commitFlushed(field);
            if (replaced && replaced.use_count() == 1 && replaced != flushed.openedBurstNavigationSummaries)
                backgroundPool().post([replaced = std::move(replaced)] {});
            return;
        }
        if (static_cast<WorkspaceField>(field) == WorkspaceField::openedBurstNavigationIDs) {
            auto replaced = std::exchange(flushed.openedBurstNavigationIDs, {});
            WorkspaceSliceState::commitFlushed(field);
            if (!replaced.empty()) backgroundPool().post([replaced = std::move(replaced)] {});
            return;
        }
        WorkspaceSliceState::commitFlushed(field);
    }
};

}  // namespace kelvora
