#pragma once
// BurstsSlice: the bursts part of the workspace state (bursts_state.h): the
// filters and review surfaces, the opened burst and its display, its
// keep-rule draft, the burst selection, Review & Export, Best Shots, the
// analysis scheduling and the rail layout. The collaborators that open,
// move through and group bursts write it through its setters.
//
// Main thread only. The flush must outlive the slice.

#include <cstddef>

#include "base/date.h"
#include "workspace/bursts/bursts_state.h"

namespace kelvora {

class BurstsSlice final : public WorkspaceSliceState<BurstsField> {
public:
    // `now` is the time the workspace was made: the date range starts at its local day.
    BurstsSlice(WorkspaceChangeFlush& flush, Date now);

    // The defaults, with the date range at the local day of `now`.
    static BurstsState initialState(Date now);

private:
    // The flushed copy may hold the last reference to a replaced burst list
    // (20,000 summaries after a big scan), or to ids read in place from one:
    // a replaced copy is freed on a worker.
    void commitFlushed(std::size_t field) override;
};

}  // namespace kelvora
