/*
 * Schedules RAW preview work for the process. `previewWorkLane` turns a view's priority into a
 * lane, and the limiter counts slots per lane, queueing requests that do not fit and resuming them
 * when a slot frees or a waiter is promoted. The registry merges requests for one (url, cache key)
 * into a single task and asks the limiter for a slot. A granted slot posts the work to the lane
 * pool, and the finished job releases its slot before handing the result to every collected
 * completion. Grant callbacks and completions always run after the relevant lock is dropped.
 */
#include "engine/sources/import_preview_work.h"

#include <algorithm>

#include "engine/sources/raw_thumbnail_cache.h"
#include "engine/sources/source_keys.h"

namespace kelvora {

// userInitiated, high and medium all map to interactive.
ImportPreviewWorkLane previewWorkLane(ImportTaskPriority priority) {
    return priority == ImportTaskPriority::utility || priority == ImportTaskPriority::background
               ? ImportPreviewWorkLane::prefetch
               : ImportPreviewWorkLane::interactive;
}

std::size_t ImportPreviewWorkKeyHash::operator()(const ImportPreviewWorkKey& key) const {
    std::size_t seed = std::hash<std::string>{}(key.url.native());
    // An absent cache key mixes in a fixed constant instead of a string hash, so (url, none) still
    // hashes.
    const std::size_t cacheKey = key.sourceCacheKey ? std::hash<std::string>{}(*key.sourceCacheKey) : 0x9e3779b9u;
    return seed ^ (cacheKey + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// ---- Limiter

void ImportPreviewConcurrencyLimiter::acquire(const ImportPreviewWorkKey& key, ImportPreviewWorkLane lane,
                                              Granted onGranted) {
    {
        std::lock_guard lock(mutex_);
        const bool prefetch = lane == ImportPreviewWorkLane::prefetch;
        // Only the counts are checked, not the queue. With 5 active, 2 of them prefetch, a new
        // prefetch request queues while a new interactive one is granted (6 active).
        if (activeTotal_ >= totalLimit || (prefetch && activePrefetch_ >= prefetchLimit)) {
            waiters_.push_back(Waiter{key, lane, std::move(onGranted)});
            return;
        }
        ++activeTotal_;
        if (prefetch) ++activePrefetch_;
    }
    // Runs outside the lock, so the callback may call back into the limiter without deadlocking.
    onGranted(lane);
}

void ImportPreviewConcurrencyLimiter::release(ImportPreviewWorkLane lane) {
    Resumed resumed;
    {
        std::lock_guard lock(mutex_);
        // Clamped at 0, so a release without a matching grant cannot drive the counts negative.
        activeTotal_ = std::max(0, activeTotal_ - 1);
        if (lane == ImportPreviewWorkLane::prefetch) activePrefetch_ = std::max(0, activePrefetch_ - 1);
        // Grants are decided under the lock; their callbacks are collected and run only after it
        // is released.
        resumed = resumeAvailableWaitersLocked();
    }
    run(std::move(resumed));
}

void ImportPreviewConcurrencyLimiter::promote(const ImportPreviewWorkKey& key) {
    Resumed resumed;
    {
        std::lock_guard lock(mutex_);
        auto waiter = std::ranges::find(waiters_, key, &Waiter::key);
        // Only the oldest waiter for the key is looked at. A task that already holds a slot has no
        // waiter, so this returns without change.
        if (waiter == waiters_.end() || waiter->lane == ImportPreviewWorkLane::interactive) return;
        waiter->lane = ImportPreviewWorkLane::interactive;
        // Promotion can free a waiter held by the prefetch limit. With 2 active, both prefetch,
        // the promoted waiter is granted as interactive: total becomes 3 and prefetch stays 2.
        resumed = resumeAvailableWaitersLocked();
    }
    run(std::move(resumed));
}

ImportPreviewConcurrencyLimiter::Resumed ImportPreviewConcurrencyLimiter::resumeAvailableWaitersLocked() {
    Resumed resumed;
    while (activeTotal_ < totalLimit) {
        // Interactive waiters come first. The deque keeps arrival order, so each lane is served
        // oldest first.
        auto picked = std::ranges::find(waiters_, ImportPreviewWorkLane::interactive, &Waiter::lane);
        if (picked == waiters_.end()) {
            // The prefetch limit is checked only when no interactive waiter is left; if it is
            // reached, nothing else can start.
            if (activePrefetch_ >= prefetchLimit) break;
            picked = std::ranges::find(waiters_, ImportPreviewWorkLane::prefetch, &Waiter::lane);
            if (picked == waiters_.end()) break;
        }
        ++activeTotal_;
        if (picked->lane == ImportPreviewWorkLane::prefetch) ++activePrefetch_;
        resumed.emplace_back(std::move(picked->onGranted), picked->lane);
        waiters_.erase(picked);
    }
    return resumed;
}

void ImportPreviewConcurrencyLimiter::run(Resumed resumed) {
    for (auto& [granted, lane] : resumed) granted(lane);
}

int ImportPreviewConcurrencyLimiter::activeTotal() const {
    std::lock_guard lock(mutex_);
    return activeTotal_;
}

int ImportPreviewConcurrencyLimiter::activePrefetch() const {
    std::lock_guard lock(mutex_);
    return activePrefetch_;
}

std::size_t ImportPreviewConcurrencyLimiter::waitingCount() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

// ---- Registry

ImportPreviewWorkRegistry::ImportPreviewWorkRegistry(Work work)
    : work_(std::move(work)), lanes_(std::make_unique<ThreadPool>("preview-lane", laneThreads, ThreadPriority::utility)) {}

// The pool is joined here, before the other members go, because running jobs still call `limiter_`
// and `finish`.
ImportPreviewWorkRegistry::~ImportPreviewWorkRegistry() { lanes_.reset(); }

ImportPreviewWorkRegistry& ImportPreviewWorkRegistry::shared() {
    // Allocated and never deleted, so static destruction never tears it down.
    static auto* registry = new ImportPreviewWorkRegistry(&ImportPreviewWorkRegistry::thumbnailWork);
    return *registry;
}

std::optional<std::filesystem::path> ImportPreviewWorkRegistry::thumbnailWork(const ImportPreviewWorkKey& key,
                                                                            const std::filesystem::path& cacheURL) {
    auto currentKey = [&] {
        // Without a source cache key, the key is derived from the file each time this is called.
        return key.sourceCacheKey ? *key.sourceCacheKey : ImportScannerStatics::cacheRevisionKeyForExistingURL(key.url);
    };
    if (auto cached = ImportScannerStatics::cachedPreviewURL(key.url, cacheURL, currentKey())) return cached;
    // Computed again: the file may have changed since the lookup.
    const std::string preparationKey = currentKey();
    return ImportScannerStatics::prepareRawPreview(key.url, cacheURL, preparationKey);
}

std::size_t ImportPreviewWorkRegistry::activeTaskCount() const {
    std::lock_guard lock(mutex_);
    return activeTasks_.size();
}

void ImportPreviewWorkRegistry::preview(const std::filesystem::path& url, const std::filesystem::path& cacheURL,
                                        const std::optional<std::string>& sourceCacheKey,
                                        ImportTaskPriority priority, Completion completion) {
    const ImportPreviewWorkLane lane = previewWorkLane(priority);
    ImportPreviewWorkKey key{url, sourceCacheKey};
    bool joined = false;
    {
        std::lock_guard lock(mutex_);
        // Only the first requester inserts the task; later ones just append their completion.
        auto [task, inserted] = activeTasks_.try_emplace(key);
        task->second.push_back(std::move(completion));
        joined = !inserted;
    }
    if (joined) {
        // A queued request for the photo moves to the interactive lane; a
        // running one is simply shared.
        if (lane == ImportPreviewWorkLane::interactive) limiter_.promote(key);
        return;
    }
    // A granted slot becomes a job on the lane pool; the pool has as many
    // threads as the limiter grants slots, so a job never waits for a thread.
    limiter_.acquire(key, lane, [this, key, cacheURL](ImportPreviewWorkLane granted) {
        // `granted` is the lane counted at grant time, which is interactive after a promotion.
        // Releasing that lane keeps the per-lane counts balanced.
        lanes_->post([this, key, cacheURL, granted] {
            std::optional<std::filesystem::path> result = work_(key, cacheURL);
            // The slot is released before the completions run, so a waiter can start while results
            // are delivered.
            limiter_.release(granted);
            finish(key, std::move(result));
        });
    });
}

void ImportPreviewWorkRegistry::finish(const ImportPreviewWorkKey& key, std::optional<std::filesystem::path> result) {
    std::vector<Completion> completions;
    {
        std::lock_guard lock(mutex_);
        auto task = activeTasks_.find(key);
        if (task == activeTasks_.end()) return;
        completions = std::move(task->second);
        activeTasks_.erase(task);
    }
    // The entry is already erased and the lock dropped, so a completion that requests the same
    // photo starts a new task.
    for (auto& completion : completions) completion(result);
}

}  // namespace kelvora
