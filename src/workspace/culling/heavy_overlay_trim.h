#pragma once
// The image-cache trim after a heavy overlay (the full-screen viewer, the
// compare view) closes: those fill the shared memory image cache with large
// images, so closing one brings the cache back to its memory-pressure
// target (a quarter of its limit, at most 96 MiB).

namespace kelvora {

class Executor;
class ImageMemoryCache;

// Posts one `trimForMemoryPressure()` of `cache` to `pool` and returns at
// once; the eviction runs on the pool under the cache's own lock. Two quick
// closes post two trims, which is harmless: both evict to the same target.
// Any thread; `cache` must outlive the posted task.
void trimImageCacheAfterHeavyOverlay(Executor& pool, ImageMemoryCache& cache);
// The same on the utility pool for the process's shared cache.
void trimImageCacheAfterHeavyOverlay();

}  // namespace kelvora
