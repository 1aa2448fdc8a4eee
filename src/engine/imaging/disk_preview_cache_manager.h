#pragma once
// DiskPreviewCacheManager keeps the two generated-preview folders of the cache
// root ("ImportPreviews", the scanner's RAW thumbnails, and the full-preview
// cache folder) within one budget: files not used for longer than the policy's
// age go first, then the least recently used ones until the total fits the
// size. "Used" is the later of a file's access and modification times; readers
// of cached previews `touch` them, writers `touch` and `scheduleCleanup`.
//
// Cleanups run one at a time on the manager's serial queue, at most once every
// 120 seconds unless forced, and leave a snapshot for the settings window.
// Nothing is reported: folders that cannot be opened are skipped and files
// that cannot be removed stay (and still count).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/date.h"
#include "base/executor.h"

namespace kelvora {

struct DiskPreviewCachePolicy {
    double maxSizeGB = 10.0;       // in units of 2^30 bytes
    std::int64_t maxAgeDays = 15;  // files unused for longer are removed

    friend bool operator==(const DiskPreviewCachePolicy&, const DiskPreviewCachePolicy&) = default;
};

struct DiskPreviewCacheSnapshot {
    std::int64_t limitBytes = 10737418240;  // maxSizeGB × 2^30, truncated
    std::int64_t currentBytes = 0;          // after the last cleanup
    std::int64_t fileCount = 0;
    std::int64_t removedFileCount = 0;      // by the last cleanup or complete clearing
    std::int64_t maxAgeDays = 15;
    bool isCleaning = false;
    std::optional<Date> lastCleanedAt;      // start of the last cleanup, or the clearing

    friend bool operator==(const DiskPreviewCacheSnapshot&, const DiskPreviewCacheSnapshot&) = default;
};

class DiskPreviewCacheManager : public std::enable_shared_from_this<DiskPreviewCacheManager> {
public:
    static constexpr std::int64_t bytesPerGB = 1073741824;  // 2^30
    static constexpr double secondsPerDay = 86400;
    static constexpr double minimumSecondsBetweenCleanups = 120;
    // Leftovers of an interrupted extraction (hidden temporaries, batch
    // working folders) older than this are removed by every cleanup; no
    // extraction runs this long.
    static constexpr double leftoverAgeSeconds = 3600;

    // What a manager runs on. The shared instance uses the system clock, a
    // serial queue of its own and `cacheDirectories()`.
    struct Dependencies {
        const Clock* clock = nullptr;
        Executor* queue = nullptr;  // must run tasks one at a time
        std::function<std::vector<std::filesystem::path>()> directories;
    };

    // The process-wide instance, created on first use, never released.
    static DiskPreviewCacheManager& shared();
    // A separate instance (tests). The work items it queues hold it weakly.
    static std::shared_ptr<DiskPreviewCacheManager> create(Dependencies dependencies);

    // Stores the policy and schedules an unforced cleanup. Any thread.
    void configure(const DiskPreviewCachePolicy& policy);
    // 15 days; 10 % of the cache volume's free capacity in whole gigabytes,
    // held between 4 and 10 (10 when the capacity cannot be read).
    static DiskPreviewCachePolicy automaticPolicy();
    static DiskPreviewCachePolicy automaticPolicy(std::optional<double> availableCapacityGB);
    // Free capacity (for unprivileged use) of the first cache folder's volume
    // (of its nearest existing ancestor while it does not exist yet), in
    // units of 2^30 bytes; none when it cannot be read.
    static std::optional<double> availableCacheVolumeCapacityGB();

    // Queues a cleanup unless one is queued or running (even when forced) or,
    // without force, the last one ended less than 120 s ago. Any thread.
    void scheduleCleanup(bool force);
    // Records that the cache-clearing action emptied the folders. Any thread.
    void noteAllCachesCleared(std::int64_t removedFileCount);
    DiskPreviewCacheSnapshot snapshot() const;

    // Whether the URL (standardised) lies inside one of the folders. No lock.
    bool isManagedCacheURL(const std::filesystem::path& url) const;
    // Sets the file's access time to now (modification time kept), only for a
    // regular file with one link inside one of the folders (path compared
    // unchanged). Caller's thread; failures are ignored.
    void touch(const std::filesystem::path& url) const;

    // First the leftovers of interrupted extractions older than an hour; then
    // the age pass and the size pass over the regular files (one link) of the
    // folders, which are created when missing. A preview and its provenance
    // side file are used, and removed, as one. Blocks on the file system.
    static DiskPreviewCacheSnapshot prune(const std::vector<std::filesystem::path>& directories,
                                          const DiskPreviewCachePolicy& policy, Date now);

    // The runtime cache folder "ImportPreviews", then the full-preview folder.
    static std::vector<std::filesystem::path> cacheDirectories();

    explicit DiskPreviewCacheManager(Dependencies dependencies);

private:
    Dependencies deps_;
    mutable std::mutex lock_;
    DiskPreviewCachePolicy policy_;
    bool cleaning_ = false;
    std::optional<Date> lastCleanup_;
    DiskPreviewCacheSnapshot snapshotStorage_;
};

}  // namespace kelvora
