#pragma once
// Scheduling of RAW thumbnail work for the whole process: at most 8
// preparations at once, at most 2 of them for prefetching; work for photos on
// screen goes ahead of prefetch work, and a queued prefetch request for a
// photo that comes on screen is promoted; one task per photo and source cache
// key, whose result every requester of that photo and key shares.
//
// Threads: work runs on a fixed pool of 8 lane threads. A request that cannot
// start yet is an entry in the limiter's queue, never a blocked thread. Each
// requester's completion runs on the lane thread that finished the work;
// callers hop to the main thread themselves. Nothing is ever cancelled: a
// task runs to its end and requesters drop stale results.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/thread_pool.h"

namespace kelvora {

// The priority a view asks with; it only selects the lane.
enum class ImportTaskPriority { userInitiated, high, medium, utility, background };

enum class ImportPreviewWorkLane { interactive, prefetch };

// Utility and background ask for prefetch; everything else is interactive.
ImportPreviewWorkLane previewWorkLane(ImportTaskPriority priority);

struct ImportPreviewWorkKey {
    std::filesystem::path url;
    std::optional<std::string> sourceCacheKey;

    bool operator==(const ImportPreviewWorkKey&) const = default;
};

struct ImportPreviewWorkKeyHash {
    std::size_t operator()(const ImportPreviewWorkKey& key) const;
};

// Grants work slots: at most `totalLimit` at once, at most `prefetchLimit` of
// them on the prefetch lane. Admission does not look at the queue (a new
// interactive request starts while prefetch requests wait on their limit);
// waiters are resumed interactive first, each lane oldest first. Thread-safe;
// `onGranted` runs outside the limiter's lock, on the thread that granted the
// slot (the requester's, or the one releasing a slot).
class ImportPreviewConcurrencyLimiter {
public:
    using Granted = std::move_only_function<void(ImportPreviewWorkLane)>;

    static constexpr int totalLimit = 8;
    static constexpr int prefetchLimit = 2;

    // Grants a slot now (calling `onGranted` before returning) or queues the
    // request; the lane passed on is the waiter's lane when it is resumed
    // (interactive after a promotion).
    void acquire(const ImportPreviewWorkKey& key, ImportPreviewWorkLane lane, Granted onGranted);
    void release(ImportPreviewWorkLane lane);
    // The oldest waiter for the key turns interactive, keeping its place.
    void promote(const ImportPreviewWorkKey& key);

    int activeTotal() const;
    int activePrefetch() const;
    std::size_t waitingCount() const;

private:
    struct Waiter {
        ImportPreviewWorkKey key;
        ImportPreviewWorkLane lane;
        Granted onGranted;
    };
    using Resumed = std::vector<std::pair<Granted, ImportPreviewWorkLane>>;
    Resumed resumeAvailableWaitersLocked();
    static void run(Resumed resumed);

    mutable std::mutex mutex_;
    int activeTotal_ = 0;
    int activePrefetch_ = 0;
    std::deque<Waiter> waiters_;
};

class ImportPreviewWorkRegistry {
public:
    // The file work of one photo: the thumbnail URL for the key's photo in
    // the cache folder, or none.
    using Work = std::function<std::optional<std::filesystem::path>(const ImportPreviewWorkKey&,
                                                                   const std::filesystem::path& cacheURL)>;
    using Completion = std::move_only_function<void(std::optional<std::filesystem::path>)>;

    static constexpr std::size_t laneThreads = 8;

    // Tests give their own work; the process-wide registry does the real
    // thumbnail lookup and preparation.
    explicit ImportPreviewWorkRegistry(Work work);

    // The process-wide registry, running `thumbnailWork`. Never destroyed;
    // its lanes stop with the other pools at exit.
    static ImportPreviewWorkRegistry& shared();
    // The cached-thumbnail lookup, then the preparation. Without a source
    // cache key, each step computes the key from the file as it is then.
    static std::optional<std::filesystem::path> thumbnailWork(const ImportPreviewWorkKey& key,
                                                             const std::filesystem::path& cacheURL);
    // Waits for the work already started or queued.
    ~ImportPreviewWorkRegistry();
    ImportPreviewWorkRegistry(const ImportPreviewWorkRegistry&) = delete;
    ImportPreviewWorkRegistry& operator=(const ImportPreviewWorkRegistry&) = delete;

    // Joins the task running or queued for (url, key), promoting a queued one
    // when this request is interactive, or starts one. `completion` gets the
    // result on a lane thread. Any thread; never blocks.
    void preview(const std::filesystem::path& url, const std::filesystem::path& cacheURL,
                 const std::optional<std::string>& sourceCacheKey, ImportTaskPriority priority,
                 Completion completion);

    // Tasks registered (running or waiting for a slot).
    std::size_t activeTaskCount() const;
    const ImportPreviewConcurrencyLimiter& limiter() const { return limiter_; }

private:
    void finish(const ImportPreviewWorkKey& key, std::optional<std::filesystem::path> result);

    Work work_;
    ImportPreviewConcurrencyLimiter limiter_;
    mutable std::mutex mutex_;
    std::unordered_map<ImportPreviewWorkKey, std::vector<Completion>, ImportPreviewWorkKeyHash> activeTasks_;
    // Last: joined first on destruction.
    std::unique_ptr<ThreadPool> lanes_;
};

}  // namespace kelvora
