/*
 * Runs photo preloads in the background. `prefetch` admits items under `mutex_` against the shared
 * `scheduled_` key set, capped by the count and the cache budget. It then posts them in chunks to
 * `pool_`. Each task runs `preload_` and only afterwards erases its keys, so a photo holds a slot
 * until its preload ends. Keys pair the path with the size, so one photo asked at two sizes takes
 * two slots.
 */
#include "engine/imaging/raw_full_preview_prefetcher.h"

#include <algorithm>
#include <cmath>

#include "engine/imaging/image_memory_cache.h"
#include "engine/imaging/raw_full_preview_cache.h"

namespace kelvora {

void RawFullPreviewPrefetcher::preloadFullPreviews(const std::vector<ImportMediaItem>& items, int maxPixelSize) {
    preloadFullPreviews(items, maxPixelSize, ImageMemoryCache::shared());
}

void RawFullPreviewPrefetcher::preloadFullPreviews(const std::vector<ImportMediaItem>& items, int maxPixelSize,
                                                   ImageMemoryCache& cache) {
    using Cache = RawFullPreviewCache;
    // Splits items into RAW and other items; only RAW items without a remembered preview are
    // prepared.
    std::vector<ImportMediaItem> rawItems, otherItems, missing;
    for (const auto& item : items) (Cache::isRawURL(item.url) ? rawItems : otherItems).push_back(item);
    for (const auto& item : rawItems)
        if (!Cache::rememberedFullPreviewURL(item)) missing.push_back(item);

    std::vector<std::filesystem::path> missingURLs;
    for (const auto& item : missing) missingURLs.push_back(item.url);
    // Photos sharing a stem are prepared one by one: in one exiftool batch
    // their outputs would share a file name.
    const auto duplicates = Cache::duplicateNameStems(missingURLs);
    std::vector<ImportMediaItem> batchable, singles;
    for (const auto& item : missing)
        (duplicates.contains(item.url.stem().string()) ? singles : batchable).push_back(item);

    // Results are ignored here: the later lookup of remembered previews decides which RAW items
    // get decoded, so failed preparations are simply skipped.
    if (!batchable.empty()) (void)Cache::extractJpegFromRawBatch(batchable);
    for (const auto& item : singles) (void)Cache::prepareFullPreviewArtifact(item);

    for (const auto& item : rawItems)
        if (auto preview = Cache::rememberedFullPreviewURL(item)) (void)cache.loadImage(*preview, maxPixelSize);
    for (const auto& item : otherItems) (void)cache.loadImage(item.url, maxPixelSize);
}

RawFullPreviewPrefetcher& RawFullPreviewPrefetcher::shared() {
    // Allocated and never deleted, so its pool is never torn down during static destruction.
    static RawFullPreviewPrefetcher* prefetcher = new RawFullPreviewPrefetcher();
    return *prefetcher;
}

RawFullPreviewPrefetcher::RawFullPreviewPrefetcher(Preload preload, ImageMemoryCache* cache)
    : preload_(std::move(preload)),
      budgetCache_(cache),
      pool_(std::make_unique<ThreadPool>("raw-prefetch", preloadsAtOnce, ThreadPriority::utility)) {
    // The default preload captures the cache pointer, not `this`, so it does not depend on the
    // prefetcher's members.
    if (!preload_) {
        if (!budgetCache_) budgetCache_ = &ImageMemoryCache::shared();
        preload_ = [cache = budgetCache_](const std::vector<ImportMediaItem>& items, int size) {
            preloadFullPreviews(items, size, *cache);
        };
    }
}

std::size_t RawFullPreviewPrefetcher::budgetCount(std::int64_t cacheLimitBytes, int maxPixelSize) {
    if (maxPixelSize <= 0 || cacheLimitBytes <= 0) return 0;
    const double side = maxPixelSize;
    // Cost of a 3:2 photo at 4 bytes a pixel. For example, at 3000 px the cost is 3000 × 2000 × 4
    // = 24,000,000 bytes, and a 1 GiB limit gives floor(536,870,912 / 24,000,000) = 22.
    const double estimatedCost = side * std::ceil(side * 2.0 / 3.0) * 4.0;
    return static_cast<std::size_t>(std::floor(static_cast<double>(cacheLimitBytes) / 2.0 / estimatedCost));
}

void RawFullPreviewPrefetcher::prefetchAround(const std::vector<ImportMediaItem>& photos, std::size_t current,
                                              int maxPixelSize) {
    if (current >= photos.size()) return;
    std::vector<ImportMediaItem> nearestFirst;
    nearestFirst.reserve(std::min(photos.size(), 2 * maxScheduledItems));
    // Alternates after and before the current index, stopping at twice the schedule cap or when
    // both ends are reached. For current 2 of 5 photos, the order is 3, 1, 4, 0.
    for (std::size_t distance = 1; nearestFirst.size() < 2 * maxScheduledItems; ++distance) {
        const bool after = current + distance < photos.size();
        const bool before = distance <= current;
        if (!after && !before) break;
        if (after) nearestFirst.push_back(photos[current + distance]);
        if (before) nearestFirst.push_back(photos[current - distance]);
    }
    prefetch(nearestFirst, maxPixelSize);
}

// Joins the pool before the other members go, since queued tasks use `preload_`, `mutex_` and
// `scheduled_`.
RawFullPreviewPrefetcher::~RawFullPreviewPrefetcher() { pool_.reset(); }

std::string RawFullPreviewPrefetcher::scheduleKey(const ImportMediaItem& item, int maxPixelSize) {
    return item.url.string() + "#" + std::to_string(maxPixelSize);
}

std::size_t RawFullPreviewPrefetcher::scheduledCount() const {
    std::lock_guard lock(mutex_);
    return scheduled_.size();
}

void RawFullPreviewPrefetcher::prefetch(const std::vector<ImportMediaItem>& items, int maxPixelSize) {
    std::size_t limit = maxScheduledItems;
    // The budget is reread from the cache on each call, so a changed limit applies to the next
    // request.
    if (budgetCache_) limit = std::min(limit, budgetCount(budgetCache_->snapshot().limitBytes, maxPixelSize));
    std::vector<ImportMediaItem> accepted;
    {
        std::lock_guard lock(mutex_);
        for (const auto& item : items) {
            // The limit counts keys still running from earlier calls; once it is reached, the rest
            // of the items are dropped. A budget of 0 admits nothing.
            if (scheduled_.size() >= limit) break;
            // A key already present is skipped without stopping the loop.
            if (scheduled_.insert(scheduleKey(item, maxPixelSize)).second) accepted.push_back(item);
        }
    }
    // Nine accepted photos below 12000 px become chunks of 4, 4 and 1; at or above that size, each
    // photo gets its own task.
    const std::size_t chunkSize = maxPixelSize < singlePhotoPreloadSize ? 4 : 1;
    for (std::size_t start = 0; start < accepted.size(); start += chunkSize) {
        const auto end = accepted.begin() + static_cast<std::ptrdiff_t>(std::min(accepted.size(), start + chunkSize));
        std::vector<ImportMediaItem> chunk(accepted.begin() + static_cast<std::ptrdiff_t>(start), end);
        pool_->post([this, chunk = std::move(chunk), maxPixelSize] {
            preload_(chunk, maxPixelSize);
            std::lock_guard lock(mutex_);
            for (const auto& item : chunk) scheduled_.erase(scheduleKey(item, maxPixelSize));
        });
    }
}

}  // namespace kelvora
