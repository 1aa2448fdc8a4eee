/*
 * Measures the import pipeline for a source folder or file. It scans the source, keeps a slice of
 * photos chosen by offset and limit, and prepares a preview for each RAW photo, either as a
 * thumbnail or as a full preview. It then times a cold decode and a hot decode of every display
 * image through one in-process LRU `ImageCache`, and walks the photos in order while preloading a
 * look-ahead window. Each `ItemResult` carries one photo's facts from stage to stage, and the
 * cache is emptied between stages so each stage starts from a known state. `run` wraps the whole
 * pass in the full-preview cache redirection and turns exceptions into error strings.
 */
#include "cli/import_pipeline_probe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "engine/analysis/import_ai_ranker.h"
#include "engine/core/import_media_item.h"
#include "engine/imaging/image_display_orientation.h"
#include "engine/imaging/image_orientation_registry.h"
#include "engine/imaging/photo_decoder.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/runtime/runtime_storage.h"
#include "engine/runtime/secure_directory.h"
#include "engine/sources/raw_thumbnail_cache.h"
#include "engine/sources/source_enumeration.h"

namespace kelvora::ImportPipelineProbe {

namespace {

using Clock = std::chrono::steady_clock;
// Used by `imageCacheLimitBytes`, which only ever returns 1, 2 or 3 of these.
constexpr std::int64_t gibibyte = std::int64_t{1} << 30;
// Divides the cache's byte counts into the report's MB figures.
constexpr double bytesPerMB = 1'048'576.0;
// The gap handed to `ImportAIRanker::burstGroups` when the report's burst counts are built.
constexpr double burstMaxGapSeconds = 2.0;
constexpr std::size_t slowestItemLimit = 10;
// The estimate assumes at most this many photos per group need review.
constexpr std::int64_t topFivePerBurst = 5;

// Elapsed time on the steady clock as fractional seconds, so wall-clock changes during a run
// cannot skew it.
double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// One selected photo's state, filled in stage by stage. The optionals stay empty until their stage
// has run for this photo, and `previewStatus` stays "pending" until the preview stage sets it.
struct ItemResult {
    ImportMediaItem item;
    bool isRaw = false;
    std::optional<std::filesystem::path> displayURL;
    std::string previewStatus = "pending";
    // Whether the preview for the current mode already existed before the run. It is found by
    // lookup only, without creating anything.
    bool rawPreviewWasReadyBefore = false;
    std::optional<double> previewDurationSeconds;
    std::optional<double> coldDecodeDurationSeconds;
    std::optional<double> hotDecodeDurationSeconds;
    std::optional<double> navigationDurationSeconds;
    std::optional<bool> coldDecodeSucceeded;
    std::optional<bool> hotDecodeSucceeded;
    std::optional<bool> navigationMissedMemoryCache;
};

// Builds one progress line with a 1-based position. For example, index 2 of 10 with outcome
// "cached" gives "preview 3/10 <filename> cached".
std::string stageLine(std::string_view stage, std::size_t index, std::size_t count, const ItemResult& result,
                      std::string_view outcome) {
    return std::string(stage) + " " + std::to_string(index + 1) + "/" + std::to_string(count) + " " +
           result.item.url.filename().string() + " " + std::string(outcome);
}

// Counts a cache hit as success and refreshes its recency, so a hot decode after a cold one
// usually measures a lookup, not a decode. Returns false when there is no display URL or when the
// downsampled load fails, and inserts nothing in that case.
bool decodeDisplayImage(const std::optional<std::filesystem::path>& url, std::int64_t maxPixelSize,
                        ImageCache& cache) {
    if (!url) return false;
    const std::string key = ImageCache::key(*url, maxPixelSize);
    if (cache.contains(key)) {
        cache.markRecentlyUsed(key);
        return true;
    }
    auto image = loadDownsampledImage(*url, maxPixelSize);
    if (!image) return false;
    cache.insert(std::move(*image), *url, maxPixelSize);
    return true;
}

// Touches or decodes entries `currentIndex` through `currentIndex + aheadCount`, clamped to the
// last result. With 10 results, index 2 and ahead 3 give 2..5; index 7 and ahead 5 give 7..9. A
// negative `aheadCount` becomes 0, so only the current photo is visited. The comparison `ahead >=
// last - start` avoids overflowing `start + ahead`.
void preloadNavigationWindow(const std::vector<ItemResult>& results, std::size_t currentIndex,
                             std::int64_t aheadCount, std::int64_t maxPixelSize, ImageCache& cache) {
    if (results.empty()) return;
    const std::size_t last = results.size() - 1;
    const std::size_t ahead = static_cast<std::size_t>(std::max<std::int64_t>(0, aheadCount));
    const std::size_t start = std::min(last, currentIndex);
    const std::size_t end = ahead >= last - start ? last : start + ahead;
    for (std::size_t i = start; i <= end; ++i) {
        const auto& url = results[i].displayURL;
        if (!url) continue;
        const std::string key = ImageCache::key(*url, maxPixelSize);
        if (cache.contains(key)) cache.markRecentlyUsed(key);
        else if (maxPixelSize > 0) (void)decodeDisplayImage(url, maxPixelSize, cache);
    }
}

// `totalMeasuredSeconds` adds only the stage durations that are present. Preview 0.1, cold 0.2,
// hot 0.01 and navigation 0.001 give 0.311. This is the key the slowest-items list sorts by.
ItemSummary itemSummary(const ItemResult& r) {
    ItemSummary s;
    s.filename = r.item.url.filename().string();
    s.path = r.item.url.string();
    s.isRaw = r.isRaw;
    s.previewStatus = r.previewStatus;
    s.rawPreviewWasReadyBefore = r.rawPreviewWasReadyBefore;
    s.previewDurationSeconds = r.previewDurationSeconds;
    s.coldDecodeDurationSeconds = r.coldDecodeDurationSeconds;
    s.hotDecodeDurationSeconds = r.hotDecodeDurationSeconds;
    s.navigationDurationSeconds = r.navigationDurationSeconds;
    s.coldDecodeSucceeded = r.coldDecodeSucceeded;
    s.hotDecodeSucceeded = r.hotDecodeSucceeded;
    s.navigationMissedMemoryCache = r.navigationMissedMemoryCache;
    for (const auto& d : {r.previewDurationSeconds, r.coldDecodeDurationSeconds, r.hotDecodeDurationSeconds,
                          r.navigationDurationSeconds})
        if (d) s.totalMeasuredSeconds += *d;
    return s;
}

// Every group adds to `groupCount`. A group of more than one photo counts as a burst, more than
// five as large, and exactly one as single. Groups of sizes 8, 1 and 3 over 12 items give 3
// groups, 2 bursts, 11 burst photos, 1 large, 1 single, a largest of 8, and a top-five estimate of
// 5+1+3=9.
BurstSummary burstSummary(const std::vector<ImportMediaItem>& items) {
    BurstSummary s;
    for (const auto& group : ImportAIRanker::burstGroups(items, burstMaxGapSeconds)) {
        const auto size = static_cast<std::int64_t>(group.size());
        ++s.groupCount;
        if (size > 1) ++s.burstCount, s.burstPhotoCount += size;
        if (size > 5) ++s.largeBurstCount;
        if (size == 1) ++s.singlePhotoCount;
        s.largestBurstSize = std::max(s.largestBurstSize, size);
        s.estimatedTopFiveReviewPhotoCount += std::min(size, topFivePerBurst);
    }
    // Stored as a fraction, not a percent: 1 - 9/12 = 0.25 in the example above. It is clamped at
    // 0 and left unset when there are no items.
    if (!items.empty())
        s.estimatedReviewReductionPercent =
            std::max(0.0, 1.0 - static_cast<double>(s.estimatedTopFiveReviewPhotoCount) /
                                    static_cast<double>(items.size()));
    return s;
}

// The `!(x > 0)` form also rejects NaN, so a zero, negative or NaN duration yields no rate instead
// of a division.
std::optional<double> rate(std::int64_t count, double stageSeconds) {
    if (!(stageSeconds > 0)) return std::nullopt;
    return static_cast<double>(count) / stageSeconds;
}

std::filesystem::path thumbnailCacheFolder() { return KelvoraRuntimeStorage::thumbnailCacheDirectory(); }

std::expected<Summary, std::string> runWithResolvedCache(const Options& options, const Progress& progress) {
    const auto runStart = Clock::now();
    // The one memory cache shared by the cold, hot and navigation stages; its figures are read
    // into the report at the end.
    ImageCache cache(options.cacheLimitGB);
    const auto thumbs = thumbnailCacheFolder();
    (void)KelvoraRuntimeStorage::secureDirectory(thumbs, true);  // a failure shows as failed thumbnails
    // Chooses between RAW thumbnails in `thumbs` and full previews, for both the ready-before
    // check and the preview stage.
    const bool thumbnailMode = options.rawPreviewMode == ImportPipelineProbeRawPreviewMode::thumbnail;

    // Scan and select.
    const auto scanStart = Clock::now();
    SourcePhotoListing listingFacts;
    // `listingFacts` collects listing details such as unreadable folders, later used for the
    // report's count and notes.
    auto scanned = scanItems(options.sourceURL, {}, VolumeNameRules::current(), &listingFacts);
    const auto scanEnd = Clock::now();
    if (!scanned) return std::unexpected(scanned.error().description());
    const auto& all = *scanned;
    // A negative offset is treated as 0, and an offset past the end gives an empty selection. With
    // 100 items, offset 95 and limit 10, skip is 95 and take is 5. A negative limit yields 0
    // photos.
    const std::size_t skip = std::min(all.size(), static_cast<std::size_t>(std::max<std::int64_t>(0, options.offset)));
    std::size_t take = all.size() - skip;
    if (options.limit) take = std::min(take, static_cast<std::size_t>(std::max<std::int64_t>(0, *options.limit)));

    // Ready before, without making anything.
    std::vector<ItemResult> results;
    results.reserve(take);
    // Keyed by item id string, so its size counts distinct ids that had a preview ready.
    std::unordered_set<std::string> readyBefore;
    for (std::size_t i = skip; i < skip + take; ++i) {
        ItemResult r;
        r.item = all[i];
        r.isRaw = RawFullPreviewCache::isRawURL(r.item.url);
        if (r.isRaw) {
            // Checks for an existing preview only; the preview stage below is where previews are
            // made.
            const bool ready = thumbnailMode ? ImportScannerStatics::cachedPreviewURL(r.item.url, thumbs,
                                                                                     r.item.cacheRevisionKey)
                                                   .has_value()
                                             : RawFullPreviewCache::rememberedFullPreviewURL(r.item).has_value();
            if (ready) readyBefore.insert(r.item.id.string());
        } else {
            // Non-RAW photos are decoded straight from their source file, so they need no preview
            // step.
            r.displayURL = r.item.url;
        }
        results.push_back(std::move(r));
    }
    // Set after the loop from the id set, so items sharing an id all read as ready if any of them
    // was.
    for (auto& r : results) r.rawPreviewWasReadyBefore = r.isRaw && readyBefore.contains(r.item.id.string());
    const std::size_t n = results.size();

    // Previews.
    const auto previewStart = Clock::now();
    // Non-RAW photos are still timed here, so their preview durations are near zero rather than
    // absent.
    for (std::size_t i = 0; i < n; ++i) {
        auto& r = results[i];
        const auto start = Clock::now();
        if (r.isRaw) {
            if (thumbnailMode) {
                r.displayURL =
                    ImportScannerStatics::cachedPreviewURL(r.item.url, thumbs, r.item.cacheRevisionKey);
                if (!r.displayURL)
                    r.displayURL =
                        ImportScannerStatics::prepareRawPreview(r.item.url, thumbs, r.item.cacheRevisionKey);
            } else {
                r.displayURL = RawFullPreviewCache::prepareFullPreview(r.item);
            }
        }
        r.previewDurationSeconds = seconds(start, Clock::now());
        // A RAW photo that ends without a preview failed, even when one was
        // there before the run.
        if (!r.isRaw) r.previewStatus = "source";
        else if (!r.displayURL) r.previewStatus = "failed";
        else if (r.rawPreviewWasReadyBefore) r.previewStatus = "cached";
        else r.previewStatus = thumbnailMode ? "thumbnail-generated" : "full-preview-generated";
        progress(stageLine("preview", i, n, r, r.previewStatus));
    }
    const auto previewEnd = Clock::now();
    // The preview stage does not fill this cache, but clearing it guarantees the cold stage starts
    // empty.
    cache.removeAll();

    // Cold, then hot decodes over what the cold stage left cached.
    auto decodeStage = [&](std::string_view name, auto durationField, auto succeededField) {
        const auto stageStart = Clock::now();
        for (std::size_t i = 0; i < n; ++i) {
            auto& r = results[i];
            const auto start = Clock::now();
            const bool ok = decodeDisplayImage(r.displayURL, options.maxPixelSize, cache);
            r.*durationField = seconds(start, Clock::now());
            r.*succeededField = ok;
            progress(stageLine(name, i, n, r, ok ? "ok" : "failed"));
        }
        return seconds(stageStart, Clock::now());
    };
    const double coldSeconds =
        decodeStage("cold-decode", &ItemResult::coldDecodeDurationSeconds, &ItemResult::coldDecodeSucceeded);
    const double hotSeconds =
        decodeStage("hot-decode", &ItemResult::hotDecodeDurationSeconds, &ItemResult::hotDecodeSucceeded);
    // Emptied again so navigation hits come only from its own look-ahead preloads.
    cache.removeAll();

    // Navigation with a look-ahead window.
    std::int64_t misses = 0;
    const auto navigationStart = Clock::now();
    // Warms the first window before timing any photo.
    if (n > 0) preloadNavigationWindow(results, 0, options.navigationWindow, options.maxPixelSize, cache);
    for (std::size_t i = 0; i < n; ++i) {
        auto& r = results[i];
        // Preloading sits inside the stage timer but before the per-item timer. The item's own
        // duration therefore measures only the lookup, or the fallback decode on a miss.
        preloadNavigationWindow(results, i, options.navigationWindow, options.maxPixelSize, cache);
        const auto start = Clock::now();
        // A photo with no display URL counts as a miss. On a miss the fallback decode's result is
        // ignored; only the miss is recorded.
        bool miss = true;
        if (r.displayURL) {
            const std::string key = ImageCache::key(*r.displayURL, options.maxPixelSize);
            if (cache.contains(key)) {
                cache.markRecentlyUsed(key);
                miss = false;
            } else {
                (void)decodeDisplayImage(r.displayURL, options.maxPixelSize, cache);
            }
        }
        r.navigationDurationSeconds = seconds(start, Clock::now());
        r.navigationMissedMemoryCache = miss;
        if (miss) ++misses;
        progress(stageLine("navigate", i, n, r, miss ? "miss" : "hit"));
    }
    const auto navigationEnd = Clock::now();

    // Counts.
    Summary s;
    s.sourcePath = options.sourceURL.string();
    s.scannedPhotoCount = static_cast<std::int64_t>(all.size());
    s.unreadableFolderCount = static_cast<std::int64_t>(listingFacts.unreadableFolderCount);
    s.notes = sourceListingNotes(options.sourceURL, listingFacts, all.size());
    s.selectedPhotoCount = static_cast<std::int64_t>(n);
    // Counted over every scanned photo, not only the selected slice.
    s.rawPhotoCount = std::ranges::count_if(all, [](const auto& item) { return RawFullPreviewCache::isRawURL(item.url); });
    s.nonRawPhotoCount = s.scannedPhotoCount - s.rawPhotoCount;
    for (const auto& r : results) {
        if (r.isRaw) ++s.selectedRawPhotoCount;
        if (r.isRaw && r.displayURL) ++s.rawPreviewReadyAfterCount;
        if (r.coldDecodeSucceeded == false) ++s.coldDecodeFailedCount;
        if (r.hotDecodeSucceeded == false) ++s.hotDecodeFailedCount;
    }
    s.selectedNonRawPhotoCount = s.selectedPhotoCount - s.selectedRawPhotoCount;
    s.rawPreviewReadyBeforeCount = static_cast<std::int64_t>(readyBefore.size());
    // Selected RAW photos that ended with no display URL, whether or not a preview existed before.
    s.rawPreviewFailedCount = s.selectedRawPhotoCount - s.rawPreviewReadyAfterCount;
    s.navigationMissCount = misses;
    // `totalSeconds` is taken here, so the report building below is not counted.
    s.timings = {.scanSeconds = seconds(scanStart, scanEnd),
                 .previewSeconds = seconds(previewStart, previewEnd),
                 .coldDecodeSeconds = coldSeconds,
                 .hotDecodeSeconds = hotSeconds,
                 .navigationSeconds = seconds(navigationStart, navigationEnd),
                 .totalSeconds = seconds(runStart, Clock::now())};

    s.navigationWindow = options.navigationWindow;
    s.maxPixelSize = options.maxPixelSize;
    s.rawPreviewMode = std::string(toString(options.rawPreviewMode));
    s.rates = {.scanPhotosPerSecond = rate(s.scannedPhotoCount, s.timings.scanSeconds),
               .previewPhotosPerSecond = rate(s.selectedPhotoCount, s.timings.previewSeconds),
               .coldDecodePhotosPerSecond = rate(s.selectedPhotoCount, s.timings.coldDecodeSeconds),
               .hotDecodePhotosPerSecond = rate(s.selectedPhotoCount, s.timings.hotDecodeSeconds),
               .navigationPhotosPerSecond = rate(s.selectedPhotoCount, s.timings.navigationSeconds)};
    s.burstSummary = burstSummary(all);
    // Read after navigation, so these figures describe what the navigation stage left in the
    // cache.
    s.cache = {.memoryLimitMB = static_cast<double>(cache.limitBytes()) / bytesPerMB,
               .memoryUsedMB = static_cast<double>(cache.currentCostBytes()) / bytesPerMB,
               .memoryImageCount = static_cast<std::int64_t>(cache.count()),
               .memoryPreheatingCount = 0,
               .rawThumbnailCachePath = thumbnailCacheFolder().string(),
               .fullPreviewCachePath = RawFullPreviewCache::fullPreviewCacheDirectory().string()};
    s.safety = {
        "Read-only for source photos: no source files are deleted, moved, imported, picked, rejected, rated, or "
        "written as XMP.",
        "May write internal RAW thumbnail, full-preview, and image-cache files only."};

    std::vector<ItemSummary> rows;
    rows.reserve(n);
    for (const auto& r : results) rows.push_back(itemSummary(r));
    // A stable descending sort keeps scan order among equal totals, then the list is cut to ten.
    // All rows are moved into `items` only when `includeItems` is set.
    s.slowestItems = rows;
    std::ranges::stable_sort(s.slowestItems, std::greater<>{}, &ItemSummary::totalMeasuredSeconds);
    if (s.slowestItems.size() > slowestItemLimit) s.slowestItems.resize(slowestItemLimit);
    if (options.includeItems) s.items = std::move(rows);
    return s;
}

// Absent optionals leave the key out entirely rather than writing null.
template <typename T>
void putOptional(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

// Path strings go through `json::encodePath`; everything else is written as-is.
nlohmann::json toJson(const ItemSummary& s) {
    nlohmann::json j = {{"filename", json::encodePath(s.filename)},
                        {"path", json::encodePath(s.path)},
                        {"isRaw", s.isRaw},
                        {"previewStatus", s.previewStatus},
                        {"rawPreviewWasReadyBefore", s.rawPreviewWasReadyBefore},
                        {"totalMeasuredSeconds", s.totalMeasuredSeconds}};
    putOptional(j, "previewDurationSeconds", s.previewDurationSeconds);
    putOptional(j, "coldDecodeDurationSeconds", s.coldDecodeDurationSeconds);
    putOptional(j, "hotDecodeDurationSeconds", s.hotDecodeDurationSeconds);
    putOptional(j, "navigationDurationSeconds", s.navigationDurationSeconds);
    putOptional(j, "coldDecodeSucceeded", s.coldDecodeSucceeded);
    putOptional(j, "hotDecodeSucceeded", s.hotDecodeSucceeded);
    putOptional(j, "navigationMissedMemoryCache", s.navigationMissedMemoryCache);
    return j;
}

}  // namespace

// No value or NaN gives 2 GiB. Otherwise the value is rounded and held to 1–3 GiB: 0, negative
// values or -inf give 1, 1.5 gives 2, 2.5 gives 3, and +inf gives 3.
std::int64_t imageCacheLimitBytes(std::optional<double> cacheLimitGB) {
    if (!cacheLimitGB || std::isnan(*cacheLimitGB)) return 2 * gibibyte;
    const double rounded = std::round(*cacheLimitGB);  // halves away from zero; infinities stay
    if (rounded <= 1) return gibibyte;
    return static_cast<std::int64_t>(std::min(rounded, 3.0)) * gibibyte;
}

// The same file at two pixel sizes makes two entries, e.g. "<path>#320" and "<path>#1024".
std::string ImageCache::key(const std::filesystem::path& displayURL, std::int64_t maxPixelSize) {
    return displayURL.string() + "#" + std::to_string(maxPixelSize);
}

// The list's front is the oldest entry and its back the most recent. An unknown key is a no-op.
void ImageCache::markRecentlyUsed(const std::string& key) {
    auto entry = entries_.find(key);
    if (entry == entries_.end()) return;
    lruKeys_.splice(lruKeys_.end(), lruKeys_, entry->second.position);
}

// Cost is estimated as 4 bytes per pixel with a floor of 1, so a 320×213 image costs 272,640.
// Replacing a key subtracts its old cost and moves it to the back before the new cost is added.
// Eviction then runs while protecting the key just written.
void ImageCache::insert(Image image, const std::filesystem::path& displayURL, std::int64_t maxPixelSize) {
    const std::string k = key(displayURL, maxPixelSize);
    const std::int64_t cost =
        std::max<std::int64_t>(1, std::int64_t{image.width()} * std::int64_t{image.height()} * 4);
    auto [entry, inserted] = entries_.try_emplace(k);
    if (inserted) {
        entry->second.position = lruKeys_.insert(lruKeys_.end(), k);
    } else {
        currentCostBytes_ = std::max<std::int64_t>(0, currentCostBytes_ - entry->second.cost);
        lruKeys_.splice(lruKeys_.end(), lruKeys_, entry->second.position);
    }
    entry->second.image = std::move(image);
    entry->second.cost = cost;
    currentCostBytes_ += cost;
    evictIfNeeded(k);
}

// Evicts from the front while over the limit. The protected key is rotated to the back instead of
// being dropped, and when it is the only entry left the loop stops. A single image larger than the
// limit therefore stays cached.
void ImageCache::evictIfNeeded(const std::optional<std::string>& protecting) {
    while (currentCostBytes_ > limitBytes_ && !lruKeys_.empty()) {
        const std::string oldest = lruKeys_.front();
        if (protecting && oldest == *protecting) {
            if (lruKeys_.size() == 1) return;
            lruKeys_.splice(lruKeys_.end(), lruKeys_, lruKeys_.begin());
            continue;
        }
        lruKeys_.pop_front();
        if (auto entry = entries_.find(oldest); entry != entries_.end()) {
            currentCostBytes_ = std::max<std::int64_t>(0, currentCostBytes_ - entry->second.cost);
            entries_.erase(entry);
        }
    }
}

// Clears both structures and the running cost together so they stay consistent.
void ImageCache::removeAll() {
    entries_.clear();
    lruKeys_.clear();
    currentCostBytes_ = 0;
}

// A non-positive size yields nothing, and a size above `int` range is clamped. The file's metadata
// orientation is applied first, then the registered orientation, which defaults to up.
std::optional<Image> loadDownsampledImage(const std::filesystem::path& url, std::int64_t maxPixelSize) {
    if (maxPixelSize <= 0) return std::nullopt;
    const int size = static_cast<int>(std::min<std::int64_t>(maxPixelSize, std::numeric_limits<int>::max()));
    auto image = photo_decoder::decodePhotoFile(url, {.maxPixelSize = size});
    if (!image) return std::nullopt;
    Image turned = applying(metadataOrientation(url), *image);
    const auto registered = ImageOrientationRegistry::shared().registeredOrientation(url);
    return applying(registered.value_or(ImageDisplayOrientation::up), turned);
}

// Rates and the reduction fraction appear only when present, and `items` only when the run kept
// them.
nlohmann::json toJson(const Summary& s) {
    nlohmann::json rates = nlohmann::json::object();
    putOptional(rates, "scanPhotosPerSecond", s.rates.scanPhotosPerSecond);
    putOptional(rates, "previewPhotosPerSecond", s.rates.previewPhotosPerSecond);
    putOptional(rates, "coldDecodePhotosPerSecond", s.rates.coldDecodePhotosPerSecond);
    putOptional(rates, "hotDecodePhotosPerSecond", s.rates.hotDecodePhotosPerSecond);
    putOptional(rates, "navigationPhotosPerSecond", s.rates.navigationPhotosPerSecond);
    const auto& b = s.burstSummary;
    nlohmann::json bursts = {{"groupCount", b.groupCount},
                             {"burstCount", b.burstCount},
                             {"largeBurstCount", b.largeBurstCount},
                             {"singlePhotoCount", b.singlePhotoCount},
                             {"burstPhotoCount", b.burstPhotoCount},
                             {"largestBurstSize", b.largestBurstSize},
                             {"estimatedTopFiveReviewPhotoCount", b.estimatedTopFiveReviewPhotoCount}};
    putOptional(bursts, "estimatedReviewReductionPercent", b.estimatedReviewReductionPercent);
    auto rows = [](const std::vector<ItemSummary>& list) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& row : list) array.push_back(toJson(row));
        return array;
    };
    nlohmann::json j = {
        {"sourcePath", json::encodePath(s.sourcePath)},
        {"scannedPhotoCount", s.scannedPhotoCount},
        {"unreadableFolderCount", s.unreadableFolderCount},
        {"selectedPhotoCount", s.selectedPhotoCount},
        {"rawPhotoCount", s.rawPhotoCount},
        {"nonRawPhotoCount", s.nonRawPhotoCount},
        {"selectedRawPhotoCount", s.selectedRawPhotoCount},
        {"selectedNonRawPhotoCount", s.selectedNonRawPhotoCount},
        {"rawPreviewReadyBeforeCount", s.rawPreviewReadyBeforeCount},
        {"rawPreviewReadyAfterCount", s.rawPreviewReadyAfterCount},
        {"rawPreviewFailedCount", s.rawPreviewFailedCount},
        {"coldDecodeFailedCount", s.coldDecodeFailedCount},
        {"hotDecodeFailedCount", s.hotDecodeFailedCount},
        {"navigationMissCount", s.navigationMissCount},
        {"navigationWindow", s.navigationWindow},
        {"maxPixelSize", s.maxPixelSize},
        {"rawPreviewMode", s.rawPreviewMode},
        {"timings",
         {{"scanSeconds", s.timings.scanSeconds},
          {"previewSeconds", s.timings.previewSeconds},
          {"coldDecodeSeconds", s.timings.coldDecodeSeconds},
          {"hotDecodeSeconds", s.timings.hotDecodeSeconds},
          {"navigationSeconds", s.timings.navigationSeconds},
          {"totalSeconds", s.timings.totalSeconds}}},
        {"rates", rates},
        {"burstSummary", bursts},
        {"cache",
         {{"memoryLimitMB", s.cache.memoryLimitMB},
          {"memoryUsedMB", s.cache.memoryUsedMB},
          {"memoryImageCount", s.cache.memoryImageCount},
          {"memoryPreheatingCount", s.cache.memoryPreheatingCount},
          {"rawThumbnailCachePath", json::encodePath(s.cache.rawThumbnailCachePath)},
          {"fullPreviewCachePath", json::encodePath(s.cache.fullPreviewCachePath)}}},
        {"safety", s.safety},
        {"slowestItems", rows(s.slowestItems)}};
    if (s.items) j["items"] = rows(*s.items);
    return j;
}

// The redirection applies only for the duration of this call. Any exception, including one from
// the redirection itself, comes back as an error string.
std::expected<Summary, std::string> run(const Options& options, const Progress& progress) {
    try {
        return RawFullPreviewCache::withFullPreviewCacheDirectory(
            options.fullPreviewCacheURL, [&] { return runWithResolvedCache(options, progress); });
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

}  // namespace kelvora::ImportPipelineProbe
