#include "engine/imaging/raw_full_preview_prefetcher.h"

#include "engine/imaging/image_memory_cache.h"
#include "engine/imaging/raw_full_preview_cache.h"

namespace kelvora {

void RawFullPreviewCache::preloadFullPreviews(const std::vector<ImportMediaItem>& items, int maxPixelSize) {
    preloadFullPreviews(items, maxPixelSize, ImageMemoryCache::shared());
}

void RawFullPreviewCache::preloadFullPreviews(const std::vector<ImportMediaItem>& items, int maxPixelSize,
                                              ImageMemoryCache& cache) {
    std::vector<ImportMediaItem> rawItems, otherItems, missing;
    for (const auto& item : items) (isRawURL(item.url) ? rawItems : otherItems).push_back(item);
    for (const auto& item : rawItems)
        if (!rememberedFullPreviewURL(item)) missing.push_back(item);

    std::vector<std::filesystem::path> missingURLs;
    for (const auto& item : missing) missingURLs.push_back(item.url);
    // Photos sharing a stem are prepared one by one: in one exiftool batch
    // their outputs would share a file name.
    const auto duplicates = duplicateNameStems(missingURLs);
    std::vector<ImportMediaItem> batchable, singles;
    for (const auto& item : missing)
        (duplicates.contains(item.url.stem().string()) ? singles : batchable).push_back(item);

    if (!batchable.empty()) (void)extractJpegFromRawBatch(batchable);
    for (const auto& item : singles) (void)prepareFullPreviewArtifact(item);

    for (const auto& item : rawItems)
        if (auto preview = rememberedFullPreviewURL(item)) (void)cache.loadImage(*preview, maxPixelSize);
    for (const auto& item : otherItems) (void)cache.loadImage(item.url, maxPixelSize);
}

RawFullPreviewPrefetcher& RawFullPreviewPrefetcher::shared() {
    static RawFullPreviewPrefetcher* prefetcher = new RawFullPreviewPrefetcher();
    return *prefetcher;
}

RawFullPreviewPrefetcher::RawFullPreviewPrefetcher(Preload preload)
    : preload_(std::move(preload)),
      pool_(std::make_unique<ThreadPool>("raw-prefetch", preloadsAtOnce)) {
    if (!preload_) {
        preload_ = [](const std::vector<ImportMediaItem>& items, int size) {
            RawFullPreviewCache::preloadFullPreviews(items, size);
        };
    }
}

RawFullPreviewPrefetcher::~RawFullPreviewPrefetcher() { pool_.reset(); }

std::string RawFullPreviewPrefetcher::scheduleKey(const ImportMediaItem& item, int maxPixelSize) {
    return item.url.string() + "#" + std::to_string(maxPixelSize);
}

std::size_t RawFullPreviewPrefetcher::scheduledCount() const {
    std::lock_guard lock(mutex_);
    return scheduled_.size();
}

void RawFullPreviewPrefetcher::prefetch(const std::vector<ImportMediaItem>& items, int maxPixelSize) {
    std::vector<ImportMediaItem> accepted;
    {
        std::lock_guard lock(mutex_);
        for (const auto& item : items) {
            if (scheduled_.size() >= maxScheduledItems) break;
            if (scheduled_.insert(scheduleKey(item, maxPixelSize)).second) accepted.push_back(item);
        }
    }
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
