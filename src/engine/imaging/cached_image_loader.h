#pragma once
// CachedImageLoader: how a view that shows one image at a time gets it. The
// view asks for a file; the loader publishes the memory cache's image at once
// when it is there, or decodes it in the background (after an optional start
// delay) and publishes it on the main thread, but only while that file is
// still the latest request. Superseded decodes are never cancelled: they
// finish and fill the cache.
//
// Ownership and threads: hold the loader by shared_ptr (use `create`); its
// background items hold it weakly, so a released loader publishes nothing and
// its not-yet-started items decode nothing. `load`, the published state and
// the observer belong to the main thread (the main-thread hook); decodes run
// on the decode pool, delays on the scheduler.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/imaging/image.h"

namespace kelvora {

class ImageMemoryCache;

class CachedImageLoader : public std::enable_shared_from_this<CachedImageLoader> {
public:
    struct Environment {
        ImageMemoryCache* cache = nullptr;  // none: ImageMemoryCache::shared()
        Scheduler* scheduler = nullptr;     // none: the system scheduler
        Executor* decodePool = nullptr;     // none: the loaders' own pool (max(4, cores) threads)
    };

    // A negative start delay is stored as 0.
    static std::shared_ptr<CachedImageLoader> create(int maxPixelSize, int startDelayMilliseconds,
                                                     Environment environment);
    static std::shared_ptr<CachedImageLoader> create(int maxPixelSize, int startDelayMilliseconds) {
        return create(maxPixelSize, startDelayMilliseconds, Environment{});
    }

    // Main thread. Requests `url` (none: show nothing, or keep the current
    // image when `keepCurrentImage`).
    void load(const std::optional<std::filesystem::path>& url, bool keepCurrentImage);

    // Published state; main thread only.
    const std::optional<Image>& image() const { return image_; }
    const std::optional<std::filesystem::path>& loadedURL() const { return loadedURL_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<std::filesystem::path>& failedURL() const { return failedURL_; }
    int maxPixelSize() const { return maxPixelSize_; }
    int startDelayMilliseconds() const { return startDelayMilliseconds_; }

    // Runs on the main thread after each call or result that changed the
    // published state (once per change set, not per field).
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

    // The shared pool the loaders decode on.
    static Executor& defaultDecodePool();

private:
    CachedImageLoader(int maxPixelSize, int startDelayMilliseconds, Environment environment);

    bool isCurrent(std::int64_t generation, const std::filesystem::path& url) const;
    void startDecode(std::int64_t generation, std::filesystem::path url, bool keepCurrentImage);
    void apply(std::int64_t generation, const std::filesystem::path& url, bool keepCurrentImage,
               std::optional<Image> decoded);
    void notify(bool changed);

    const int maxPixelSize_;
    const int startDelayMilliseconds_;
    Environment env_;

    std::optional<Image> image_;
    std::optional<std::filesystem::path> loadedURL_;
    bool isLoading_ = false;
    std::optional<std::filesystem::path> failedURL_;
    std::function<void()> observer_;

    mutable std::mutex stateMutex_;
    std::optional<std::filesystem::path> requestedURL_;
    std::int64_t generation_ = 0;
};

}  // namespace kelvora
