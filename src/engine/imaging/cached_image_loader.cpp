/*
 * Turns each view request into published image state. `load` takes a new generation under the
 * mutex and answers at once from the memory cache when it can. Otherwise it starts a decode,
 * directly or after the delay, which posts work to the decode pool and then posts the result back
 * to the main thread. There `apply` keeps the result only if `isCurrent` still matches that
 * generation and path. The generation and requested path are the only state shared across threads
 * and are touched only under `stateMutex_`; the published fields change on the main thread, and
 * each path ends in one `notify` of whether any of them changed.
 */
#include "engine/imaging/cached_image_loader.h"

#include <algorithm>
#include <thread>

#include "base/main_thread.h"
#include "base/thread_pool.h"
#include "engine/imaging/image_memory_cache.h"

namespace kelvora {

namespace {

// Compares by shared pixels rather than by value: two absent images are equal, and an absent and a
// present one never are.
bool sameImage(const std::optional<Image>& a, const std::optional<Image>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || a->sharesPixelsWith(*b);
}

// Assigns and reports whether the value changed.
template <typename T>
bool assign(T& field, const T& value) {
    // Equal values leave the field untouched and return false, so callers can OR the results of
    // several assignments and notify once.
    if (field == value) return false;
    field = value;
    return true;
}

bool assignImage(std::optional<Image>& field, const std::optional<Image>& value) {
    if (sameImage(field, value)) return false;
    field = value;
    return true;
}

}  // namespace

// Created once and never destroyed, so it outlives every loader and every item still posted to it.
Executor& CachedImageLoader::defaultDecodePool() {
    // Its own pool, so decodes blocked on another caller's single flight
    // starve no other work.
    static ThreadPool* pool =
        new ThreadPool("image-loader", std::max<std::size_t>(4, std::thread::hardware_concurrency()));
    return *pool;
}

// Built with `new` rather than `make_shared` because the constructor is private; owning the loader
// by `shared_ptr` is what makes the later `weak_from_this` calls work.
std::shared_ptr<CachedImageLoader> CachedImageLoader::create(int maxPixelSize, int startDelayMilliseconds,
                                                             Environment environment) {
    return std::shared_ptr<CachedImageLoader>(
        new CachedImageLoader(maxPixelSize, startDelayMilliseconds, environment));
}

// Missing environment parts fall back to shared defaults, so `env_` has no null member after
// construction.
CachedImageLoader::CachedImageLoader(int maxPixelSize, int startDelayMilliseconds, Environment environment)
    : maxPixelSize_(maxPixelSize), startDelayMilliseconds_(std::max(0, startDelayMilliseconds)), env_(environment) {
    if (!env_.cache) env_.cache = &ImageMemoryCache::shared();
    if (!env_.scheduler) env_.scheduler = &systemScheduler();
    if (!env_.decodePool) env_.decodePool = &defaultDecodePool();
}

void CachedImageLoader::load(const std::optional<std::filesystem::path>& url, bool keepCurrentImage) {
    // Fast path: the image shown is the one asked for.
    if (url && url == loadedURL_ && image_ && failedURL_ != url) {
        // The shown image also becomes the current request, so an older
        // request still decoding cannot land over it later.
        {
            std::lock_guard lock(stateMutex_);
            requestedURL_ = url;
            // Bumping the generation makes `isCurrent` fail for every decode already in flight,
            // including one for this same path.
            ++generation_;
        }
        notify(assign(isLoading_, false));
        return;
    }

    std::int64_t generation = 0;
    {
        std::lock_guard lock(stateMutex_);
        requestedURL_ = url;
        generation = ++generation_;
    }
    // Each new request clears the failure mark; `apply` sets it again only if this request's
    // decode fails.
    bool changed = assign(failedURL_, std::optional<std::filesystem::path>{});

    // A null request has still taken a new generation above, so any pending decode is dropped when
    // it arrives.
    if (!url) {
        if (!keepCurrentImage) {
            changed |= assignImage(image_, std::nullopt);
            changed |= assign(loadedURL_, std::optional<std::filesystem::path>{});
        }
        changed |= assign(isLoading_, false);
        notify(changed);
        return;
    }

    // A cache hit is published synchronously and starts no decode.
    if (auto hit = env_.cache->image(*url, maxPixelSize_)) {
        changed |= assignImage(image_, hit);
        changed |= assign(loadedURL_, url);
        changed |= assign(isLoading_, false);
        notify(changed);
        return;
    }

    // With `keepCurrentImage` the old image stays published while `isLoading_` is true.
    if (!keepCurrentImage) changed |= assignImage(image_, std::nullopt);
    changed |= assign(isLoading_, true);
    notify(changed);

    // The delay was clamped to at least 0, so this branch means no delay at all.
    if (startDelayMilliseconds_ < 1) {
        startDecode(generation, *url, keepCurrentImage);
        return;
    }
    // The timer holds only a weak reference, so a loader released before it fires starts nothing.
    // A request superseded during the delay is then dropped by `startDecode`'s own check.
    std::weak_ptr<CachedImageLoader> weak = weak_from_this();
    env_.scheduler->scheduleAfter(std::chrono::milliseconds(startDelayMilliseconds_),
                                  [weak, generation, target = *url, keepCurrentImage] {
                                      if (auto self = weak.lock()) self->startDecode(generation, target, keepCurrentImage);
                                  });
}

void CachedImageLoader::startDecode(std::int64_t generation, std::filesystem::path url, bool keepCurrentImage) {
    std::weak_ptr<CachedImageLoader> weak = weak_from_this();
    // The item holds a strong reference only long enough to copy `env_.cache` and `maxPixelSize_`,
    // so the slow load itself never keeps the loader alive.
    env_.decodePool->post([weak, generation, url = std::move(url), keepCurrentImage] {
        ImageMemoryCache* cache = nullptr;
        int size = 0;
        {
            auto self = weak.lock();
            // A superseded request decodes nothing.
            if (!self || !self->isCurrent(generation, url)) return;
            cache = self->env_.cache;
            size = self->maxPixelSize_;
        }
        // Runs without the lock or the loader; a request superseded meanwhile still finishes here
        // and its result is discarded in `apply`.
        std::optional<Image> decoded = cache->loadImage(url, size);
        postToMainThread([weak, generation, url, keepCurrentImage, decoded = std::move(decoded)]() mutable {
            if (auto self = weak.lock()) self->apply(generation, url, keepCurrentImage, std::move(decoded));
        });
    });
}

void CachedImageLoader::apply(std::int64_t generation, const std::filesystem::path& url, bool keepCurrentImage,
                              std::optional<Image> decoded) {
    // Checked again on the main thread, because a newer `load` may have run while the decode was
    // in progress.
    if (!isCurrent(generation, url)) return;
    bool changed = assign(isLoading_, false);
    if (decoded) {
        changed |= assignImage(image_, decoded);
        changed |= assign(loadedURL_, std::optional<std::filesystem::path>{url});
    } else {
        // A failure with `keepCurrentImage` leaves the previous image and its `loadedURL_`
        // published alongside `failedURL_`.
        changed |= assign(failedURL_, std::optional<std::filesystem::path>{url});
        if (!keepCurrentImage) {
            changed |= assignImage(image_, std::nullopt);
            changed |= assign(loadedURL_, std::optional<std::filesystem::path>{});
        }
    }
    notify(changed);
}

bool CachedImageLoader::isCurrent(std::int64_t generation, const std::filesystem::path& url) const {
    // Called from pool threads and from the main thread, hence the lock.
    std::lock_guard lock(stateMutex_);
    return generation == generation_ && requestedURL_ == url;
}

void CachedImageLoader::notify(bool changed) {
    if (changed && observer_) observer_();
}

}  // namespace kelvora
