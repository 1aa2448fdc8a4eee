/*
 * Posts the image cache's memory-pressure trim to a work pool, so closing a heavy overlay never
 * evicts on the calling thread.
 */
#include "workspace/culling/heavy_overlay_trim.h"

#include "base/executor.h"
#include "base/work_pools.h"
#include "engine/imaging/image_memory_cache.h"

namespace kelvora {

void trimImageCacheAfterHeavyOverlay(Executor& pool, ImageMemoryCache& cache) {
    pool.post([&cache] { cache.trimForMemoryPressure(); });
}

void trimImageCacheAfterHeavyOverlay() { trimImageCacheAfterHeavyOverlay(utilityPool(), ImageMemoryCache::shared()); }

}  // namespace kelvora
