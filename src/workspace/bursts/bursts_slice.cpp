#include "workspace/bursts/bursts_slice.h"

#include <utility>

#include "base/work_pools.h"
#include "engine/review/import_workspace_list_orders.h"

namespace kelvora {

BurstsSlice::BurstsSlice(WorkspaceChangeFlush& flush, Date now) : WorkspaceSliceState(flush, initialState(now)) {}

BurstsState BurstsSlice::initialState(Date now) {
    BurstsState state;
    const Date today = ImportWorkspaceListOrders::captureDayStart(now);
    state.rangeStart = today;
    state.rangeEnd = today;
    return state;
}

void BurstsSlice::commitFlushed(std::size_t field) {
    auto& flushed = flushedStateForCommit();
    if (static_cast<BurstsField>(field) == BurstsField::openedBurstNavigationSummaries) {
        auto replaced = std::exchange(flushed.openedBurstNavigationSummaries, {});
        WorkspaceSliceState::commitFlushed(field);
        if (replaced && replaced.use_count() == 1 && replaced != flushed.openedBurstNavigationSummaries)
            backgroundPool().post([replaced = std::move(replaced)] {});
        return;
    }
    if (static_cast<BurstsField>(field) == BurstsField::openedBurstNavigationIDs) {
        auto replaced = std::exchange(flushed.openedBurstNavigationIDs, {});
        WorkspaceSliceState::commitFlushed(field);
        if (!replaced.empty()) backgroundPool().post([replaced = std::move(replaced)] {});
        return;
    }
    WorkspaceSliceState::commitFlushed(field);
}

}  // namespace kelvora
