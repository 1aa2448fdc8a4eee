#pragma once
// The pipeline probe ("--import-pipeline-probe"): headless and read-only for
// the source, it scans a folder, prepares RAW previews, decodes display
// images cold and hot, and walks the photos with a look-ahead window over a
// bounded memory cache, timing every photo and stage. Synchronous, on the
// caller's thread, one photo and one stage at a time.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/command_line_options.h"
#include "engine/imaging/image.h"

namespace kelvora::ImportPipelineProbe {

struct Options {
    std::filesystem::path sourceURL;
    std::optional<std::int64_t> limit;
    std::int64_t offset = 0;
    std::int64_t navigationWindow = 24;
    std::int64_t maxPixelSize = 1800;
    std::optional<double> cacheLimitGB;
    std::optional<std::filesystem::path> fullPreviewCacheURL;
    ImportPipelineProbeRawPreviewMode rawPreviewMode = ImportPipelineProbeRawPreviewMode::thumbnail;
    bool includeItems = false;
};

struct Timings {
    double scanSeconds = 0;
    double previewSeconds = 0;
    double coldDecodeSeconds = 0;
    double hotDecodeSeconds = 0;
    double navigationSeconds = 0;
    double totalSeconds = 0;
    bool operator==(const Timings&) const = default;
};

struct Rates {
    std::optional<double> scanPhotosPerSecond;
    std::optional<double> previewPhotosPerSecond;
    std::optional<double> coldDecodePhotosPerSecond;
    std::optional<double> hotDecodePhotosPerSecond;
    std::optional<double> navigationPhotosPerSecond;
    bool operator==(const Rates&) const = default;
};

struct BurstSummary {
    std::int64_t groupCount = 0;
    std::int64_t burstCount = 0;
    std::int64_t largeBurstCount = 0;
    std::int64_t singlePhotoCount = 0;
    std::int64_t burstPhotoCount = 0;
    std::int64_t largestBurstSize = 0;
    std::int64_t estimatedTopFiveReviewPhotoCount = 0;
    std::optional<double> estimatedReviewReductionPercent;
    bool operator==(const BurstSummary&) const = default;
};

struct CacheSummary {
    double memoryLimitMB = 0;
    double memoryUsedMB = 0;
    std::int64_t memoryImageCount = 0;
    std::int64_t memoryPreheatingCount = 0;
    std::string rawThumbnailCachePath;
    std::string fullPreviewCachePath;
    bool operator==(const CacheSummary&) const = default;
};

struct ItemSummary {
    std::string filename;
    std::string path;
    bool isRaw = false;
    std::string previewStatus;
    bool rawPreviewWasReadyBefore = false;
    std::optional<double> previewDurationSeconds;
    std::optional<double> coldDecodeDurationSeconds;
    std::optional<double> hotDecodeDurationSeconds;
    std::optional<double> navigationDurationSeconds;
    std::optional<bool> coldDecodeSucceeded;
    std::optional<bool> hotDecodeSucceeded;
    std::optional<bool> navigationMissedMemoryCache;
    double totalMeasuredSeconds = 0;
    bool operator==(const ItemSummary&) const = default;
};

struct Summary {
    std::string sourcePath;
    std::int64_t scannedPhotoCount = 0;
    std::int64_t selectedPhotoCount = 0;
    std::int64_t rawPhotoCount = 0;
    std::int64_t nonRawPhotoCount = 0;
    std::int64_t selectedRawPhotoCount = 0;
    std::int64_t selectedNonRawPhotoCount = 0;
    std::int64_t rawPreviewReadyBeforeCount = 0;
    std::int64_t rawPreviewReadyAfterCount = 0;
    std::int64_t rawPreviewFailedCount = 0;
    std::int64_t coldDecodeFailedCount = 0;
    std::int64_t hotDecodeFailedCount = 0;
    std::int64_t navigationMissCount = 0;
    std::int64_t navigationWindow = 0;
    std::int64_t maxPixelSize = 0;
    std::string rawPreviewMode;
    Timings timings;
    Rates rates;
    BurstSummary burstSummary;
    CacheSummary cache;
    std::vector<std::string> safety;
    std::vector<ItemSummary> slowestItems;
    std::optional<std::vector<ItemSummary>> items;
    // Sub-folders of the source that could not be read.
    std::int64_t unreadableFolderCount = 0;
    // Lines for standard error when the source gave nothing to probe (not in the report).
    std::vector<std::string> notes;
    bool operator==(const Summary&) const = default;
};

nlohmann::json toJson(const Summary& summary);

// The image cache's budget in bytes: 2 GiB without a value (and for a value
// that is not a number); else the value rounded half away from zero, 1 GiB
// for 1 or less, at most 3 GiB.
std::int64_t imageCacheLimitBytes(std::optional<double> cacheLimitGB);

// The probe's own memory cache of decoded display images: a hash map plus a
// recency list, O(1) per lookup and mark. One thread; no lock.
class ImageCache {
public:
    explicit ImageCache(std::optional<double> cacheLimitGB) : limitBytes_(imageCacheLimitBytes(cacheLimitGB)) {}

    static std::string key(const std::filesystem::path& displayURL, std::int64_t maxPixelSize);

    bool contains(const std::string& key) const { return entries_.contains(key); }
    void markRecentlyUsed(const std::string& key);
    void insert(Image image, const std::filesystem::path& displayURL, std::int64_t maxPixelSize);
    void evictIfNeeded(const std::optional<std::string>& protecting);
    void removeAll();

    std::int64_t limitBytes() const { return limitBytes_; }
    std::int64_t currentCostBytes() const { return currentCostBytes_; }
    std::size_t count() const { return entries_.size(); }
    // Keys, least recently used first.
    std::vector<std::string> keysInUseOrder() const { return {lruKeys_.begin(), lruKeys_.end()}; }

private:
    struct Entry {
        Image image;
        std::int64_t cost = 1;
        std::list<std::string>::iterator position;
    };
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> lruKeys_;
    std::int64_t currentCostBytes_ = 0;
    std::int64_t limitBytes_;
};

// The display image at review size: the file decoded so its long side is at
// most `maxPixelSize`, turned by its own orientation and then by the one
// registered for it. None for a non-positive size or an undecodable file.
std::optional<Image> loadDownsampledImage(const std::filesystem::path& url, std::int64_t maxPixelSize);

using Progress = std::function<void(std::string_view)>;

// The whole run, inside the full-preview cache redirection when a folder is
// given. Errors: the missing source ("Source folder or file not found: …")
// and a refused redirection.
std::expected<Summary, std::string> run(const Options& options, const Progress& progress);

}  // namespace kelvora::ImportPipelineProbe
