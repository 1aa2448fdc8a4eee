#pragma once
// RawFullPreviewPrefetcher: has the photos around the viewer's current one
// made ready in the background. Each accepted photo is preloaded
// (RawFullPreviewCache::preloadFullPreviews: its RAW preview prepared, then
// decoded into the memory cache at the requested size) on a dedicated pool of
// two threads, so at most two preloads run at once. At most 24 photos are
// scheduled or running; requests beyond that, and requests for photos already
// scheduled, are dropped rather than queued.
//
// `prefetch` may be called from any thread and returns at once.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/thread_pool.h"
#include "engine/core/import_media_item.h"

namespace kelvora {

class RawFullPreviewPrefetcher {
public:
    using Preload = std::function<void(const std::vector<ImportMediaItem>&, int maxPixelSize)>;

    static constexpr std::size_t maxScheduledItems = 24;
    static constexpr std::size_t preloadsAtOnce = 2;
    // Photos per preload: 4 below this size, else 1.
    static constexpr int singlePhotoPreloadSize = 12000;

    // The process-wide prefetcher over the real preload; never destroyed.
    static RawFullPreviewPrefetcher& shared();

    // `preload` empty: RawFullPreviewCache::preloadFullPreviews.
    explicit RawFullPreviewPrefetcher(Preload preload = {});
    // Waits for the preloads already accepted.
    ~RawFullPreviewPrefetcher();
    RawFullPreviewPrefetcher(const RawFullPreviewPrefetcher&) = delete;
    RawFullPreviewPrefetcher& operator=(const RawFullPreviewPrefetcher&) = delete;

    void prefetch(const std::vector<ImportMediaItem>& items, int maxPixelSize);

    // Photos scheduled or being preloaded.
    std::size_t scheduledCount() const;

    // The schedule key of a photo: its URL's path, "#", the size.
    static std::string scheduleKey(const ImportMediaItem& item, int maxPixelSize);

private:
    Preload preload_;
    mutable std::mutex mutex_;
    std::set<std::string> scheduled_;
    // Last: joined first on destruction.
    std::unique_ptr<ThreadPool> pool_;
};

}  // namespace kelvora
