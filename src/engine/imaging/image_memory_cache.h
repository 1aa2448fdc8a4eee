#pragma once
// ImageMemoryCache: the one process-wide cache of decoded, downsampled images
// that every photo surface, preload and crop render decodes through.
//
// Images are cached per file (its standardised path: absolute, "." and ".."
// resolved, links not followed) and per requested maximum pixel size; a
// request for size r is also answered by a cached decode of size s with
// r <= s <= ceil(1.5 r). The cache is bounded by a byte budget (4 bytes per
// pixel), evicts least recently used entries, decodes each key at most once at
// a time however many threads ask (single flight), warms itself on request on
// a dedicated pool of two threads, and trims itself when the system runs low
// on memory (MemAvailable polled every 2 s through the Scheduler).
//
// Every member function may be called from any thread. `loadImage` blocks for
// a decode and belongs on background threads; the rest never decode.
// Failures are absent results: nothing is reported or retried here.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/scheduler.h"
#include "base/thread_pool.h"
#include "engine/imaging/image.h"

namespace kelvora {

struct ImageMemoryCacheSnapshot {
    std::int64_t limitBytes = 0;
    std::int64_t currentCostBytes = 0;
    std::int64_t imageCount = 0;
    std::int64_t preheatingCount = 0;
    friend bool operator==(const ImageMemoryCacheSnapshot&, const ImageMemoryCacheSnapshot&) = default;
};

struct ImageMemoryPreheatSummary {
    std::int64_t requestedCount = 0;
    std::int64_t cachedCount = 0;
    std::int64_t scheduledCount = 0;
    std::int64_t inFlightCount = 0;
    friend bool operator==(const ImageMemoryPreheatSummary&, const ImageMemoryPreheatSummary&) = default;
};

// One reading of /proc/meminfo, in bytes.
struct SystemMemoryReading {
    std::int64_t availableBytes = 0;
    std::int64_t totalBytes = 0;
};

class ImageMemoryCache {
public:
    // Decodes a file into an image that fits within the size (the longer
    // side), upright by the file's own orientation plus a registered one.
    using ThumbnailDecoder = std::function<std::optional<Image>(const std::filesystem::path&, int maxPixelSize)>;
    // The second way: the whole file at full size, no orientation applied.
    using WholeFileDecoder = std::function<std::optional<Image>(const std::filesystem::path&)>;
    using MemoryReader = std::function<std::optional<SystemMemoryReading>()>;

    struct Dependencies {
        std::int64_t physicalMemoryBytes = 0;  // 0: read from the system
        ThumbnailDecoder thumbnailDecoder{};    // empty: the photo decoders
        WholeFileDecoder wholeFileDecoder{};    // empty: the lenient photo decoder
        Scheduler* scheduler = nullptr;         // none: no memory-pressure polling
        MemoryReader readMemory{};              // empty: /proc/meminfo
        // Called by a load that waits for another load's decode of the same
        // key, before it waits (tests count the loads sharing one flight).
        std::function<void()> joinedFlight{};
    };

    // The automatic limit: 2 % of physical memory, within [128 MiB, 256 MiB].
    static constexpr std::int64_t minimumAutomaticLimitBytes = 134217728;
    static constexpr std::int64_t maximumAutomaticLimitBytes = 268435456;
    static constexpr std::int64_t memoryPressureTargetCapBytes = 100663296;
    static constexpr std::int64_t gigabyte = 1073741824;
    static std::int64_t automaticLimitBytes(std::int64_t physicalMemoryBytes);

    // Polling of the memory-pressure reading.
    static constexpr std::chrono::seconds memoryPollInterval{2};

    // The process-wide cache over the real decoders, the system scheduler and
    // /proc/meminfo; created on first use, never destroyed.
    static ImageMemoryCache& shared();
    // A second process-wide cache, same rules and automatic budget, for
    // full-size decodes (the 12,000-pixel loads of crop renders and focus
    // views): one such image can outweigh hundreds of thumbnails, so it must
    // never push the thumbnails and previews out of `shared()`. Created on
    // first use, never destroyed.
    static ImageMemoryCache& fullSizeImages();

    explicit ImageMemoryCache(Dependencies dependencies);
    // Stops polling; preheats still queued skip their decodes. Must not run on
    // the preheat pool.
    ~ImageMemoryCache();
    ImageMemoryCache(const ImageMemoryCache&) = delete;
    ImageMemoryCache& operator=(const ImageMemoryCache&) = delete;

    // Memory only; never decodes. A hit counts as a use.
    std::optional<Image> image(const std::filesystem::path& url, int maxPixelSize);
    // From memory, else decodes now (or waits for another caller's decode of
    // the same key) and caches the result. Blocks; background threads only.
    std::optional<Image> loadImage(const std::filesystem::path& url, int maxPixelSize);
    // `loadImage` for the photo a viewer shows: from now until the next such
    // call (or `clearOnScreenImage`) the entry answering it is never evicted
    // to make room for another insertion, such as a prefetch. Memory-pressure
    // trims and a lower limit may still evict it.
    std::optional<Image> loadOnScreenImage(const std::filesystem::path& url, int maxPixelSize);
    void clearOnScreenImage();
    // Schedules background decodes of the URLs not yet cached, in order, until
    // the cost reaches 85 % of the limit; returns at once.
    ImageMemoryPreheatSummary preheatImages(const std::vector<std::filesystem::path>& urls, int maxPixelSize);

    // Sets the limit to min(automatic, 1..3 GiB) and evicts down to it.
    void configure(double memoryLimitGB);
    void applyAutomaticLimit();
    // Evicts down to `memoryPressureTrimTarget` of the configured limit.
    void trimForMemoryPressure();
    // The cost a memory-pressure trim evicts down to: a quarter of
    // `limitBytes` (integer division), never below 0 nor above 96 MiB. Pure.
    static std::int64_t memoryPressureTrimTarget(std::int64_t limitBytes);
    // Empties the cache; the limit stays, running decodes still insert.
    void removeAll();
    ImageMemoryCacheSnapshot snapshot() const;

    // The key of a request: the standardised path, "#", the size in decimal.
    static std::string cacheKey(const std::filesystem::path& url, int maxPixelSize);

private:
    // Entries live in slots with stable indices; a use appends a mark
    // (slot, generation) and gives the slot that generation, so older marks of
    // the slot become stale without being searched for. Generations are never
    // reused, so a mark can never match a slot refilled later.
    struct Slot {
        Image image;
        std::string sourcePath;
        int maxPixelSize = 0;
        std::int64_t cost = 0;
        std::int64_t generation = -1;  // -1: free
    };
    struct Mark {
        std::uint32_t slot = 0;
        std::int64_t generation = 0;
    };
    // The sizes cached for one file, ascending, with their slots.
    using SizeSlots = std::vector<std::pair<int, std::uint32_t>>;
    class MemoryPressureMonitor;

    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    std::optional<Image> lookupLocked(std::string_view sourcePath, int maxPixelSize);
    std::optional<Image> decode(const std::filesystem::path& url, int maxPixelSize);
    void insert(Image image, const std::string& sourcePath, int maxPixelSize);
    void markRecentlyUsedLocked(std::uint32_t slot);
    void evictLocked(std::int64_t target, std::optional<std::uint32_t> protectedSlot,
                     std::optional<std::uint32_t> onScreenSlot = std::nullopt);
    // The slot answering the on-screen request without counting a use; none when not cached.
    std::optional<std::uint32_t> onScreenSlotLocked() const;
    void removeSlotLocked(std::uint32_t slot);
    void compactMarksIfNeededLocked();
    bool isLive(const Mark& mark) const { return slots_[mark.slot].generation == mark.generation; }

    Dependencies deps_;
    std::int64_t automaticLimit_ = 0;

    mutable std::mutex preheatMutex_;
    std::unordered_set<std::string> preheatingKeys_;

    mutable std::mutex storageMutex_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> freeSlots_;
    std::size_t entryCount_ = 0;
    // For each source path, its cached sizes (never empty).
    std::unordered_map<std::string, SizeSlots, PathHash, std::equal_to<>> sizesBySourcePath_;
    std::vector<Mark> lruMarks_;
    std::size_t lruHead_ = 0;
    std::int64_t nextGeneration_ = 0;
    std::int64_t limitBytes_ = 0;
    std::int64_t currentCostBytes_ = 0;
    // The viewer's current request: standardised path and size (empty path: none).
    std::string onScreenPath_;
    int onScreenSize_ = 0;

    std::mutex loadingMutex_;
    std::unordered_map<std::string, std::shared_future<void>> loading_;

    std::shared_ptr<std::atomic<bool>> closing_;
    std::shared_ptr<MemoryPressureMonitor> monitor_;
    // Last: joined first on destruction, while the state above is alive.
    std::unique_ptr<ThreadPool> preheatPool_;
};

}  // namespace kelvora
