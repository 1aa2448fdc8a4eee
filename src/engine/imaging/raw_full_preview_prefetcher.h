#pragma once
// RawFullPreviewPrefetcher: has the photos around the viewer's current one
// made ready in the background. Each accepted photo is preloaded
// (`preloadFullPreviews`: its RAW preview prepared, then decoded into the
// memory cache at the requested size) on a dedicated pool of
// two threads, so at most two preloads run at once. At most 24 photos are
// scheduled or running, and no more than fit in half the memory cache's limit
// at the requested size (estimated as a 3:2 photo at 4 bytes a pixel), so a
// prefetch never pushes the photos it just prepared out again; requests
// beyond that, and requests for photos already scheduled, are dropped rather
// than queued. Photos are taken in the order given: callers list the nearest
// first (`prefetchAround` does that from a position in a list).
//
// `prefetch` may be called from any thread and returns at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/thread_pool.h"
#include "engine/core/import_media_item.h"

namespace kelvora {

class ImageMemoryCache;

class RawFullPreviewPrefetcher {
public:
    using Preload = std::function<void(const std::vector<ImportMediaItem>&, int maxPixelSize)>;

    static constexpr std::size_t maxScheduledItems = 24;
    static constexpr std::size_t preloadsAtOnce = 2;
    // Photos per preload: 4 below this size, else 1.
    static constexpr int singlePhotoPreloadSize = 12000;

    // The process-wide prefetcher over the real preload; never destroyed.
    static RawFullPreviewPrefetcher& shared();

    // `preload` empty: `preloadFullPreviews` into `cache`
    // (none: the shared cache). `cache` also sets the budget; with a given
    // `preload` and no `cache` only the count of 24 applies.
    explicit RawFullPreviewPrefetcher(Preload preload = {}, ImageMemoryCache* cache = nullptr);
    // Waits for the preloads already accepted.
    ~RawFullPreviewPrefetcher();
    RawFullPreviewPrefetcher(const RawFullPreviewPrefetcher&) = delete;
    RawFullPreviewPrefetcher& operator=(const RawFullPreviewPrefetcher&) = delete;

    void prefetch(const std::vector<ImportMediaItem>& items, int maxPixelSize);
    // Prefetches the photos of `photos` around position `current` (not the
    // current one itself), nearest first: the next, the previous, the second
    // next, and so on.
    void prefetchAround(const std::vector<ImportMediaItem>& photos, std::size_t current, int maxPixelSize);

    // How many photos at the size fit in half of a cache limit (at least 0).
    static std::size_t budgetCount(std::int64_t cacheLimitBytes, int maxPixelSize);

    // Photos scheduled or being preloaded.
    std::size_t scheduledCount() const;

    // The schedule key of a photo: its URL's path, "#", the size.
    static std::string scheduleKey(const ImportMediaItem& item, int maxPixelSize);

    // The preload itself: makes sure each item has its full preview in the
    // RawFullPreviewCache (missing RAW previews in one exiftool batch where
    // their stems allow, the rest one by one), then decodes each RAW item's
    // preview, or each other item's own file, into the memory cache (none:
    // the shared one) at `maxPixelSize`. RAW items without a preview are
    // skipped. Blocks for the preparations and decodes; background threads.
    static void preloadFullPreviews(const std::vector<ImportMediaItem>& items, int maxPixelSize);
    static void preloadFullPreviews(const std::vector<ImportMediaItem>& items, int maxPixelSize,
                                    ImageMemoryCache& cache);

private:
    Preload preload_;
    ImageMemoryCache* budgetCache_ = nullptr;
    mutable std::mutex mutex_;
    std::set<std::string> scheduled_;
    // Last: joined first on destruction.
    std::unique_ptr<ThreadPool> pool_;
};

}  // namespace kelvora
