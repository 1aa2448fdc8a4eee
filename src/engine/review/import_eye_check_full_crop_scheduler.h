#pragma once
// The two lanes eye-check crop renders run on: an interactive lane for the
// crop the photographer is looking at and a prefetch lane for crops preheated
// ahead of need, so preheating never delays what is on screen. Each lane
// starts its operations highest priority first. Thread-safe.

#include "base/priority_pool.h"

namespace kelvora {

class ImportEyeCheckFullCropScheduler {
public:
    enum class Lane { interactive, prefetch };

    // Operation queue priorities: `load` asks at very high, `preheat` at low.
    static constexpr int veryHighPriority = 8;
    static constexpr int lowPriority = -4;

    // Counts below 1 run one operation at a time.
    ImportEyeCheckFullCropScheduler(int interactiveMaxConcurrentOperationCount,
                                    int prefetchMaxConcurrentOperationCount);

    PriorityPool& interactiveQueue() { return interactive_; }
    PriorityPool& prefetchQueue() { return prefetch_; }
    PriorityPool& queue(Lane lane) { return lane == Lane::interactive ? interactive_ : prefetch_; }

private:
    PriorityPool interactive_;
    PriorityPool prefetch_;
};

}  // namespace kelvora
