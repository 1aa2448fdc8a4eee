/*
 * Keeps decoded images in memory under a key of standardised source path plus requested longest
 * side, bounded by an estimated byte cost and evicted least recently used first. loadImage checks
 * the cache, then lets exactly one caller per key decode while later callers wait on a shared
 * future and look the result up again. Entries live in a vector of slots reused through a free
 * list; each path maps to a size-sorted list of slots, and recency is an append-only queue of
 * marks stamped with generations, so outdated marks are skipped rather than removed. A memory
 * pressure monitor polls through the scheduler and trims, and preheatImages feeds loadImage from a
 * two-thread pool. storageMutex_ guards the entries, loadingMutex_ the decodes in flight and
 * preheatMutex_ the preheat keys.
 */
#include "engine/imaging/image_memory_cache.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "engine/imaging/image_display_orientation.h"
#include "engine/imaging/image_orientation_registry.h"
#include "engine/imaging/photo_decoder.h"

namespace kelvora {

namespace {

constexpr std::size_t kPreheatThreads = 2;
// Consumed marks tolerated at the head of the queue before it is compacted; also the slack allowed
// for stale marks over twice the entry count.
constexpr std::size_t kConsumedMarksBeforeCompaction = 512;

// Zero when sysconf cannot tell; automaticLimitBytes then clamps that to its minimum.
std::int64_t systemPhysicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::int64_t>(pages) * static_cast<std::int64_t>(pageSize);
}

// MemAvailable and MemTotal of /proc/meminfo (stated in kB).
std::optional<SystemMemoryReading> readProcMeminfo() {
    std::ifstream in("/proc/meminfo");
    if (!in) return std::nullopt;
    SystemMemoryReading reading;
    bool haveAvailable = false, haveTotal = false;
    std::string line;
    // Reading stops as soon as both fields are found. For example "MemTotal: 16384000 kB" gives
    // 16,777,216,000 bytes.
    while (std::getline(in, line) && !(haveAvailable && haveTotal)) {
        std::istringstream fields(line);
        std::string name;
        std::int64_t kilobytes = 0;
        // Lines that are not a name followed by a number are skipped.
        if (!(fields >> name >> kilobytes)) continue;
        if (name == "MemAvailable:") {
            reading.availableBytes = kilobytes * 1024;
            haveAvailable = true;
        } else if (name == "MemTotal:") {
            reading.totalBytes = kilobytes * 1024;
            haveTotal = true;
        }
    }
    // Absent when either field is missing or the total is not positive; poll then leaves the
    // monitor state as it is.
    if (!haveAvailable || !haveTotal || reading.totalBytes <= 0) return std::nullopt;
    return reading;
}

// Decode at the requested size, turned by the file's own orientation, then by
// a registered one on top (previews the application wrote itself).
std::optional<Image> decodeThumbnail(const std::filesystem::path& url, int maxPixelSize) {
    // A non-positive size skips this decoder, so decode() goes straight to the whole-file decoder.
    if (maxPixelSize <= 0) return std::nullopt;
    auto image = photo_decoder::decodePhotoFile(url, {.maxPixelSize = maxPixelSize});
    if (!image) return std::nullopt;
    Image upright = applying(metadataOrientation(url), *image);
    if (auto registered = ImageOrientationRegistry::shared().registeredOrientation(url))
        upright = applying(*registered, upright);
    return upright;
}

std::optional<Image> decodeWholeFile(const std::filesystem::path& url) {
    return photo_decoder::decodePhotoFileFallback(url, {});
}

// Four bytes per pixel whatever the format, at least 1: a 1000 x 800 image costs 3,200,000.
std::int64_t costOf(const Image& image) {
    const std::int64_t pixels = std::max<std::int64_t>(1, std::int64_t{image.width()} * image.height());
    return std::max<std::int64_t>(1, 4 * pixels);
}

}  // namespace

// Polls the memory reading through the scheduler and trims the cache once
// each time available memory falls below 10 % of the total; re-armed when it
// rises above 15 %. Holds its cache by a pointer the cache clears on
// destruction, under the monitor's own lock.
class ImageMemoryCache::MemoryPressureMonitor : public std::enable_shared_from_this<MemoryPressureMonitor> {
public:
    MemoryPressureMonitor(ImageMemoryCache* cache, Scheduler& scheduler, MemoryReader reader)
        : cache_(cache), scheduler_(scheduler), reader_(std::move(reader)) {}

    void start() { scheduleNext(); }

    // Clearing cache_ under the monitor's lock makes a poll that is already running return before
    // touching a destroyed cache.
    void detach() {
        std::lock_guard lock(mutex_);
        cache_ = nullptr;
        next_.cancel();
    }

private:
    void scheduleNext() {
        // The scheduled task holds only a weak pointer, so a pending poll does nothing once the
        // monitor is gone.
        std::weak_ptr<MemoryPressureMonitor> weak = weak_from_this();
        auto task = scheduler_.scheduleAfter(memoryPollInterval, [weak] {
            if (auto self = weak.lock()) self->poll();
        });
        std::lock_guard lock(mutex_);
        // A detach that lands between scheduling and this lock leaves cache_ null, and the new
        // task is cancelled so polling stops.
        if (cache_) next_ = task;
        else task.cancel();
    }

    void poll() {
        // Read outside the lock, because the reader may block on file input.
        const auto reading = reader_();
        {
            std::lock_guard lock(mutex_);
            if (!cache_) return;
            // Hysteresis: with 8 % available and armed, the cache is trimmed once and disarmed; 12
            // % changes nothing; 16 % re-arms it.
            if (reading && reading->totalBytes > 0) {
                const double share = static_cast<double>(reading->availableBytes) / reading->totalBytes;
                if (armed_ && share < 0.10) {
                    armed_ = false;
                    // Called with the monitor's lock held; trimForMemoryPressure then takes
                    // storageMutex_, so the order is monitor lock first, storage lock second.
                    cache_->trimForMemoryPressure();
                } else if (!armed_ && share > 0.15) {
                    armed_ = true;
                }
            }
        }
        // Rescheduled after every poll, including polls where no reading was available.
        scheduleNext();
    }

    std::mutex mutex_;
    ImageMemoryCache* cache_;
    Scheduler& scheduler_;
    MemoryReader reader_;
    bool armed_ = true;
    ScheduledTask next_;
};

std::int64_t ImageMemoryCache::automaticLimitBytes(std::int64_t physicalMemoryBytes) {
    // Two percent of physical memory, then clamped to the automatic minimum and maximum.
    const auto share = static_cast<std::int64_t>(static_cast<double>(physicalMemoryBytes) * 0.02);
    return std::clamp(share, minimumAutomaticLimitBytes, maximumAutomaticLimitBytes);
}

ImageMemoryCache& ImageMemoryCache::shared() {
    // Allocated with new and never deleted, so this instance outlives every static destructor;
    // fullSizeImages is a separate instance with its own limit and monitor.
    static ImageMemoryCache* cache = new ImageMemoryCache(Dependencies{.scheduler = &systemScheduler()});
    return *cache;
}

ImageMemoryCache& ImageMemoryCache::fullSizeImages() {
    static ImageMemoryCache* cache = new ImageMemoryCache(Dependencies{.scheduler = &systemScheduler()});
    return *cache;
}

ImageMemoryCache::ImageMemoryCache(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      closing_(std::make_shared<std::atomic<bool>>(false)),
      preheatPool_(std::make_unique<ThreadPool>("image-preheat", kPreheatThreads)) {
    // Missing dependencies fall back to the system readers and decoders; without a scheduler no
    // monitor is created.
    if (deps_.physicalMemoryBytes <= 0) deps_.physicalMemoryBytes = systemPhysicalMemoryBytes();
    if (!deps_.thumbnailDecoder) deps_.thumbnailDecoder = decodeThumbnail;
    if (!deps_.wholeFileDecoder) deps_.wholeFileDecoder = decodeWholeFile;
    if (!deps_.readMemory) deps_.readMemory = readProcMeminfo;
    automaticLimit_ = automaticLimitBytes(deps_.physicalMemoryBytes);
    limitBytes_ = automaticLimit_;
    if (deps_.scheduler) {
        monitor_ = std::make_shared<MemoryPressureMonitor>(this, *deps_.scheduler, deps_.readMemory);
        monitor_->start();
    }
}

ImageMemoryCache::~ImageMemoryCache() {
    // closing_ is set before anything else is torn down, so preheat tasks that have not started
    // yet skip their work.
    closing_->store(true);
    if (monitor_) monitor_->detach();
    preheatPool_.reset();  // queued preheats see `closing_` and skip their decodes
}

namespace {

// The standardised path of a file: absolute, "." and ".." resolved, links
// not followed. Paths already in that form (the common case) skip the
// filesystem library's normalisation.
bool isStandardized(const std::string& text) {
    // True only for absolute paths with no "//", "." or ".." segment and no trailing slash:
    // "/a/b.jpg" passes, "/a/./b.jpg", "a/b" and "/" do not.
    return text.size() > 1 && text.front() == '/' && text.back() != '/' && text.find("//") == std::string::npos &&
           text.find("/./") == std::string::npos && text.find("/../") == std::string::npos &&
           !text.ends_with("/.") && !text.ends_with("/..");
}

std::string standardizedPath(const std::filesystem::path& url) {
    return isStandardized(url.native()) ? url.native() : ImageOrientationRegistry::standardizedKey(url);
}

}  // namespace

std::string ImageMemoryCache::cacheKey(const std::filesystem::path& url, int maxPixelSize) {
    // For example "/p/x.jpg" at 512 gives "/p/x.jpg#512".
    std::string key = standardizedPath(url);
    key += '#';
    key += std::to_string(maxPixelSize);
    return key;
}

std::optional<Image> ImageMemoryCache::image(const std::filesystem::path& url, int maxPixelSize) {
    if (isStandardized(url.native())) {
        std::lock_guard lock(storageMutex_);
        return lookupLocked(url.native(), maxPixelSize);
    }
    // Normalised before the lock is taken, so filesystem work never runs under storageMutex_.
    const std::string sourcePath = ImageOrientationRegistry::standardizedKey(url);
    std::lock_guard lock(storageMutex_);
    return lookupLocked(sourcePath, maxPixelSize);
}

std::optional<Image> ImageMemoryCache::lookupLocked(std::string_view sourcePath, int maxPixelSize) {
    auto sizes = sizesBySourcePath_.find(sourcePath);
    if (sizes == sizesBySourcePath_.end()) return std::nullopt;
    // The exact size, else the smallest cached size within the reuse window.
    const auto window = static_cast<std::int64_t>(std::ceil(static_cast<double>(maxPixelSize) * 1.5));
    auto it = std::ranges::lower_bound(sizes->second, maxPixelSize, {}, &SizeSlots::value_type::first);
    if (it == sizes->second.end() || it->first > window) return std::nullopt;
    // A hit counts as a use and appends a fresh recency mark.
    markRecentlyUsedLocked(it->second);
    return slots_[it->second].image;
}

std::optional<Image> ImageMemoryCache::loadImage(const std::filesystem::path& url, int maxPixelSize) {
    if (auto hit = image(url, maxPixelSize)) return hit;
    const std::string sourcePath = standardizedPath(url);
    const std::string key = sourcePath + '#' + std::to_string(maxPixelSize);

    // One promise per key; other callers share its future instead of starting a second decode.
    std::promise<void> done;
    std::shared_future<void> flight;
    bool shouldLoad = false;
    {
        std::lock_guard lock(loadingMutex_);
        auto found = loading_.find(key);
        if (found != loading_.end()) {
            flight = found->second;
        } else {
            flight = done.get_future().share();
            loading_.emplace(key, flight);
            shouldLoad = true;
        }
    }
    if (!shouldLoad) {
        // A waiter never decodes: it sees the loader's result, a reusable
        // larger decode, or nothing.
        if (deps_.joinedFlight) deps_.joinedFlight();
        // The waiter then looks up its own size, so it may get the loader's image, a larger
        // reusable one, or nothing when the decode failed or the entry was already evicted.
        flight.wait();
        std::lock_guard lock(storageMutex_);
        return lookupLocked(sourcePath, maxPixelSize);
    }

    // The decode runs with no lock held.
    std::optional<Image> decoded = decode(url, maxPixelSize);
    if (decoded) insert(*decoded, sourcePath, maxPixelSize);
    {
        std::lock_guard lock(loadingMutex_);
        // The key is erased before the promise is fulfilled, so a failed decode can be retried by
        // a later call.
        loading_.erase(key);
    }
    done.set_value();
    return decoded;
}

std::optional<Image> ImageMemoryCache::loadOnScreenImage(const std::filesystem::path& url, int maxPixelSize) {
    {
        std::lock_guard lock(storageMutex_);
        // Recorded before loading, so the insert that stores this image already spares it from
        // eviction.
        onScreenPath_ = standardizedPath(url);
        onScreenSize_ = maxPixelSize;
    }
    return loadImage(url, maxPixelSize);
}

void ImageMemoryCache::clearOnScreenImage() {
    std::lock_guard lock(storageMutex_);
    onScreenPath_.clear();
    onScreenSize_ = 0;
}

std::optional<std::uint32_t> ImageMemoryCache::onScreenSlotLocked() const {
    if (onScreenPath_.empty()) return std::nullopt;
    auto sizes = sizesBySourcePath_.find(onScreenPath_);
    if (sizes == sizesBySourcePath_.end()) return std::nullopt;
    // The same window rule as lookupLocked, so the slot spared here is the one an on-screen lookup
    // would hit.
    const auto window = static_cast<std::int64_t>(std::ceil(static_cast<double>(onScreenSize_) * 1.5));
    auto it = std::ranges::lower_bound(sizes->second, onScreenSize_, {}, &SizeSlots::value_type::first);
    if (it == sizes->second.end() || it->first > window) return std::nullopt;
    return it->second;
}

std::optional<Image> ImageMemoryCache::decode(const std::filesystem::path& url, int maxPixelSize) {
    if (auto thumbnail = deps_.thumbnailDecoder(url, maxPixelSize)) return thumbnail;
    auto whole = deps_.wholeFileDecoder(url);
    if (!whole) return std::nullopt;
    // A whole-file decode larger than the request is reduced to fit within it.
    if (maxPixelSize > 0 && std::max(whole->width(), whole->height()) > maxPixelSize) {
        // A failed reduction keeps the full image.
        if (auto reduced = photo_decoder::fitWithin(*whole, maxPixelSize)) return reduced;
    }
    return whole;
}

void ImageMemoryCache::insert(Image image, const std::string& sourcePath, int maxPixelSize) {
    // The cost is computed before the lock is taken.
    const std::int64_t cost = costOf(image);
    std::lock_guard lock(storageMutex_);
    SizeSlots& sizes = sizesBySourcePath_[sourcePath];
    auto it = std::ranges::lower_bound(sizes, maxPixelSize, {}, &SizeSlots::value_type::first);
    std::uint32_t slot = 0;
    // An existing entry for the same size is overwritten in place: its old cost is subtracted and
    // the entry count stays the same.
    if (it != sizes.end() && it->first == maxPixelSize) {
        // Replaces the entry of the same key.
        slot = it->second;
        currentCostBytes_ = std::max<std::int64_t>(0, currentCostBytes_ - slots_[slot].cost);
    } else {
        // Freed slot indices are reused before the vector grows.
        if (freeSlots_.empty()) {
            slot = static_cast<std::uint32_t>(slots_.size());
            slots_.emplace_back();
        } else {
            slot = freeSlots_.back();
            freeSlots_.pop_back();
        }
        sizes.insert(it, {maxPixelSize, slot});
        ++entryCount_;
    }
    slots_[slot] = Slot{std::move(image), sourcePath, maxPixelSize, cost, -1};
    currentCostBytes_ += cost;
    markRecentlyUsedLocked(slot);
    // The new entry survives its own insertion even when it alone exceeds the
    // limit: callers waiting for this decode look it up right afterwards.
    evictLocked(limitBytes_, slot, onScreenSlotLocked());
}

// Each use stamps the slot with a new generation, so every older mark for that slot stops being
// live.
void ImageMemoryCache::markRecentlyUsedLocked(std::uint32_t slot) {
    slots_[slot].generation = ++nextGeneration_;
    lruMarks_.push_back(Mark{slot, nextGeneration_});
    compactMarksIfNeededLocked();
}

void ImageMemoryCache::compactMarksIfNeededLocked() {
    // Drops the consumed prefix once it exceeds 512 and makes up more than half the queue: with a
    // head of 600 and 1000 marks, the first 600 go.
    if (lruHead_ > kConsumedMarksBeforeCompaction && lruMarks_.size() < 2 * lruHead_) {
        lruMarks_.erase(lruMarks_.begin(), lruMarks_.begin() + static_cast<std::ptrdiff_t>(lruHead_));
        lruHead_ = 0;
    }
    // Hits without evictions only append marks: keep just the live ones, in
    // order, once stale marks clearly outnumber the entries.
    if (lruMarks_.size() > 2 * entryCount_ + kConsumedMarksBeforeCompaction) {
        std::erase_if(lruMarks_, [&](const Mark& mark) { return !isLive(mark); });
        lruHead_ = 0;
    }
}

void ImageMemoryCache::evictLocked(std::int64_t target, std::optional<std::uint32_t> protectedSlot,
                                   std::optional<std::uint32_t> onScreenSlot) {
    std::vector<Mark> spared;
    // Marks are consumed oldest first until the cost is at or below the target or no marks are
    // left; stale marks are simply passed over.
    while (currentCostBytes_ > target && lruHead_ < lruMarks_.size()) {
        const Mark mark = lruMarks_[lruHead_++];
        if (!isLive(mark)) continue;
        if (mark.slot == protectedSlot || mark.slot == onScreenSlot) {
            // Keep a live mark for the spared entry so a later pass or a
            // memory-pressure trim can still evict it.
            spared.push_back(mark);
            continue;
        }
        removeSlotLocked(mark.slot);
    }
    if (lruHead_ > 0) {
        lruMarks_.erase(lruMarks_.begin(), lruMarks_.begin() + static_cast<std::ptrdiff_t>(lruHead_));
        lruHead_ = 0;
    }
    // Spared marks are re-appended at the tail, which ranks those entries as newest.
    lruMarks_.insert(lruMarks_.end(), spared.begin(), spared.end());
}

void ImageMemoryCache::removeSlotLocked(std::uint32_t slot) {
    Slot& entry = slots_[slot];
    currentCostBytes_ = std::max<std::int64_t>(0, currentCostBytes_ - entry.cost);
    // The slot is unlinked from its path's size list, and the path is dropped once it has no sizes
    // left.
    if (auto sizes = sizesBySourcePath_.find(entry.sourcePath); sizes != sizesBySourcePath_.end()) {
        std::erase_if(sizes->second, [&](const auto& sizeSlot) { return sizeSlot.second == slot; });
        if (sizes->second.empty()) sizesBySourcePath_.erase(sizes);
    }
    entry = Slot{};  // generation -1: every mark of the slot is stale
    freeSlots_.push_back(slot);
    --entryCount_;
}

ImageMemoryPreheatSummary ImageMemoryCache::preheatImages(const std::vector<std::filesystem::path>& urls,
                                                          int maxPixelSize) {
    ImageMemoryPreheatSummary summary;
    summary.requestedCount = static_cast<std::int64_t>(urls.size());
    for (const auto& url : urls) {
        {
            std::lock_guard lock(storageMutex_);
            // Preheating stops once the cost reaches 85 % of the limit: with a limit of
            // 1,000,000,000 bytes that point is 850,000,000.
            const auto threshold = static_cast<std::int64_t>(static_cast<double>(limitBytes_) * 0.85);
            if (currentCostBytes_ >= threshold) break;
        }
        if (image(url, maxPixelSize)) {
            ++summary.cachedCount;
            continue;
        }
        std::string key = cacheKey(url, maxPixelSize);
        {
            std::lock_guard lock(preheatMutex_);
            // A key already being preheated is counted as in flight and not posted again.
            if (!preheatingKeys_.insert(key).second) {
                ++summary.inFlightCount;
                continue;
            }
        }
        ++summary.scheduledCount;
        // The pool's two threads bound the preheat decodes running at once.
        preheatPool_->post([this, closing = closing_, url, maxPixelSize, key = std::move(key)] {
            if (closing->load()) return;
            (void)loadImage(url, maxPixelSize);
            std::lock_guard lock(preheatMutex_);
            preheatingKeys_.erase(key);
        });
    }
    return summary;
}

void ImageMemoryCache::configure(double memoryLimitGB) {
    const double rounded = std::round(memoryLimitGB);  // halves away from zero
    // Values up to 1 (0.4, for example) give one gigabyte; 2.5 rounds to 3 and gives three;
    // anything higher is capped at three. The result is never above the automatic limit and never
    // below 1 byte.
    const std::int64_t requested = rounded <= 1 ? gigabyte : static_cast<std::int64_t>(std::min(rounded, 3.0)) * gigabyte;
    std::lock_guard lock(storageMutex_);
    limitBytes_ = std::max<std::int64_t>(1, std::min(automaticLimit_, requested));
    // A lowered limit takes effect at once by evicting down to it.
    evictLocked(limitBytes_, std::nullopt);
}

void ImageMemoryCache::applyAutomaticLimit() {
    std::lock_guard lock(storageMutex_);
    limitBytes_ = automaticLimit_;
    evictLocked(limitBytes_, std::nullopt);
}

std::int64_t ImageMemoryCache::memoryPressureTrimTarget(std::int64_t limitBytes) {
    // A quarter of the limit, capped at memoryPressureTargetCapBytes: a limit of 800 MB trims to
    // 200 MB unless the cap is lower.
    return std::max<std::int64_t>(0, std::min(limitBytes / 4, memoryPressureTargetCapBytes));
}

void ImageMemoryCache::trimForMemoryPressure() {
    std::lock_guard lock(storageMutex_);
    evictLocked(memoryPressureTrimTarget(limitBytes_), std::nullopt);
}

void ImageMemoryCache::removeAll() {
    {
        std::lock_guard lock(preheatMutex_);
        preheatingKeys_.clear();
    }
    std::lock_guard lock(storageMutex_);
    slots_.clear();
    freeSlots_.clear();
    entryCount_ = 0;
    sizesBySourcePath_.clear();
    lruMarks_.clear();
    lruHead_ = 0;
    currentCostBytes_ = 0;
}

ImageMemoryCacheSnapshot ImageMemoryCache::snapshot() const {
    ImageMemoryCacheSnapshot snapshot;
    {
        // The preheat count and the storage figures are read under separate locks, so they may
        // come from slightly different moments.
        std::lock_guard lock(preheatMutex_);
        snapshot.preheatingCount = static_cast<std::int64_t>(preheatingKeys_.size());
    }
    std::lock_guard lock(storageMutex_);
    snapshot.limitBytes = limitBytes_;
    snapshot.currentCostBytes = currentCostBytes_;
    snapshot.imageCount = static_cast<std::int64_t>(entryCount_);
    return snapshot;
}

}  // namespace kelvora
