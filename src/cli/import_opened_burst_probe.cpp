/*
 * Runs the opened-burst probe end to end and converts its Summary to and from JSON. run installs
 * the requested full-preview cache directory around runBody and turns any std::exception into an
 * error string. runBody scans the source, loads the cached AI analyses still valid for the active
 * model pack, ranks the photos and groups them into bursts, and picks one burst. It then times
 * stacking and the display model, empties the memory image cache, times the simulated scroll, and
 * fills the summary. The fields overloads name each record's keys; the collaborators come from
 * RunServices and LookupServices, whose defaults use the shared runtime.
 */
#include "cli/import_opened_burst_probe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "base/probe_record_coding.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/analysis/import_ai_analyzer.h"
#include "engine/analysis/import_ai_feedback_runtime.h"
#include "engine/analysis/import_ai_ranker.h"
#include "engine/analysis/import_scanner_statics.h"
#include "engine/composition/kelvora_import_runtime.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/modelpacks/active_model_pack_locator.h"
#include "engine/runtime/runtime_storage.h"
#include "engine/sources/source_enumeration.h"

namespace kelvora::ImportOpenedBurstProbe {

// ---------------------------------------------------------------- field lists

template <class R, class F> void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, Timings> {
    // The requires clause matches Timings whether const or not, so one key list serves both
    // reading and writing a record.
    f("scanSeconds", r.scanSeconds);
    f("loadCachedAISeconds", r.loadCachedAISeconds);
    f("burstSummarySeconds", r.burstSummarySeconds);
    f("stackSeconds", r.stackSeconds);
    f("displayModelSeconds", r.displayModelSeconds);
    f("repeatedDisplayModelSeconds", r.repeatedDisplayModelSeconds);
    f("scrollPreviewSeconds", r.scrollPreviewSeconds);
    f("scrollDecodeSeconds", r.scrollDecodeSeconds);
    f("scrollTotalSeconds", r.scrollTotalSeconds);
    f("totalSeconds", r.totalSeconds);
}

template <class R, class F> void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, Rates> {
    // Each rate is optional and stays empty when its time span was not positive.
    f("repeatedDisplayModelsPerSecond", r.repeatedDisplayModelsPerSecond);
    f("scrollWindowsPerSecond", r.scrollWindowsPerSecond);
    f("scrollPhotosPerSecond", r.scrollPhotosPerSecond);
}

template <class R, class F> void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, CacheSummary> {
    // The memory figures are in MB of 1,048,576 bytes; the two paths are plain strings.
    f("memoryLimitMB", r.memoryLimitMB);
    f("memoryUsedMB", r.memoryUsedMB);
    f("memoryImageCount", r.memoryImageCount);
    f("memoryPreheatingCount", r.memoryPreheatingCount);
    f("rawThumbnailCachePath", r.rawThumbnailCachePath);
    f("fullPreviewCachePath", r.fullPreviewCachePath);
}

template <class R, class F>
void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, ScrollWindowSummary> {
    // Same keys as ScrollWindowSummary's members, in declaration order.
    f("index", r.index);
    f("startIndex", r.startIndex);
    f("itemCount", r.itemCount);
    f("previewSeconds", r.previewSeconds);
    f("decodeSeconds", r.decodeSeconds);
    f("totalSeconds", r.totalSeconds);
    f("decodedCount", r.decodedCount);
    f("failedCount", r.failedCount);
    f("cacheMissCount", r.cacheMissCount);
}

template <class R, class F> void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, Summary> {
    f("sourcePath", r.sourcePath);
    f("scannedPhotoCount", r.scannedPhotoCount);
    f("burstCount", r.burstCount);
    f("selectedBurstID", r.selectedBurstID);
    f("selectedBurstIndex", r.selectedBurstIndex);
    f("selectedBurstSize", r.selectedBurstSize);
    f("selectedBurstAnalyzedCount", r.selectedBurstAnalyzedCount);
    f("scoreToolsEnabled", r.scoreToolsEnabled);
    f("leftOutMode", r.leftOutMode);
    f("scoreLockedMode", r.scoreLockedMode);
    f("defaultLeftOutExpanded", r.defaultLeftOutExpanded);
    f("shortlistCount", r.shortlistCount);
    f("leftOutCount", r.leftOutCount);
    f("primaryDisplayCount", r.primaryDisplayCount);
    f("leftOutDisplayCount", r.leftOutDisplayCount);
    f("visibleDisplayCount", r.visibleDisplayCount);
    f("stackCount", r.stackCount);
    f("displayStackCount", r.displayStackCount);
    f("hiddenStackMemberCount", r.hiddenStackMemberCount);
    // Timings, rates and cache are records with their own field lists above.
    f("timings", r.timings);
    f("rates", r.rates);
    f("cache", r.cache);
    f("safety", r.safety);
    f("slowestWindows", r.slowestWindows);
    f("windows", r.windows);
}

namespace {

using Clock = std::chrono::steady_clock;
// Passed to the burst summarizer as its maximum gap, in seconds.
constexpr double burstMaxGapSeconds = 2.0;
// slowestWindows keeps at most this many windows.
constexpr std::size_t slowestWindowLimit = 10;
// Cached-analysis lookup reports progress on every 250th scanned photo.
constexpr std::size_t progressEvery = 250;
// The MB figures in the cache summary are mebibytes.
constexpr double bytesPerMB = 1'048'576.0;

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Written as !(span > 0) so a NaN span is rejected as well as zero; a zero span gives no rate
// rather than infinity.
std::optional<double> rate(double count, double spanSeconds) {
    if (!(spanSeconds > 0)) return std::nullopt;
    return count / spanSeconds;
}

// Accepts exactly 64 characters of 0-9 and a-f; uppercase hex is rejected.
bool isLowercaseHex64(const std::string& value) {
    return value.size() == 64 &&
           std::ranges::all_of(value, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::filesystem::path defaultThumbnailFolder() { return KelvoraRuntimeStorage::thumbnailCacheDirectory(); }

// Called after the scroll, so the figures describe the cache as the scroll left it.
CacheSummary cacheSummary(ImageMemoryCache& cache, const std::filesystem::path& thumbnailFolder) {
    const auto snapshot = cache.snapshot();
    return {.memoryLimitMB = static_cast<double>(snapshot.limitBytes) / bytesPerMB,
            .memoryUsedMB = static_cast<double>(snapshot.currentCostBytes) / bytesPerMB,
            .memoryImageCount = snapshot.imageCount,
            .memoryPreheatingCount = snapshot.preheatingCount,
            .rawThumbnailCachePath = thumbnailFolder.string(),
            .fullPreviewCachePath = RawFullPreviewCache::fullPreviewCacheDirectory().string()};
}

Summary runBody(const Options& options, const Progress& progress, const RunServices& services) {
    // 1. Scan.
    const auto runStart = Clock::now();
    const auto scanStart = Clock::now();
    auto scanned = ImportPipelineProbe::scanItems(options.sourceURL);
    // Scan failures become exceptions, which run turns into its error result.
    if (!scanned) throw std::runtime_error(scanned.error().description());
    const auto& items = *scanned;
    const double scanSeconds = seconds(scanStart, Clock::now());

    // 2. The pack and the cached analyses.
    const auto lookupStart = Clock::now();
    const auto pack = services.activeModelPack();
    ImportAIAnalysesByID cached;
    // Without an active pack no analyses are loaded, so every photo counts as unanalysed and score
    // tools stay off.
    if (pack) cached = currentCachedAnalyses(items, &*pack, progress, services.lookup());
    const double loadCachedAISeconds = seconds(lookupStart, Clock::now());

    // 3. Ranks and bursts.
    const auto burstStart = Clock::now();
    const auto ranked = ImportAIRanker::rankedAnalyses(items, cached);
    const auto summaries = ImportBurstSummarizer::summaries(items, ranked, burstMaxGapSeconds, false);
    const double burstSummarySeconds = seconds(burstStart, Clock::now());

    // 4. The burst.
    const auto burst = selectedBurst(summaries, options.burstIndex);
    // A requested index that matches no burst also ends here.
    if (!burst) throw std::runtime_error("No burst or photo group could be built for the selected source.");

    // 5. Moments.
    const auto stackStart = Clock::now();
    const auto stacks = ImportBurstStacker::stacksOfShared(burst->items, ranked);
    const double stackSeconds = seconds(stackStart, Clock::now());

    // 6-7. The display model, once and then repeated.
    const auto modelStart = Clock::now();
    // The model from this first call is the one reported; the repeats below only measure time.
    const auto model = displayModel(*burst, ranked, stacks, options.leftOutMode, options.scoreLockedMode);
    const double displayModelSeconds = seconds(modelStart, Clock::now());
    const auto repeatStart = Clock::now();
    // A zero or negative repeat count skips the loop, and the rate below then uses a count of 0.
    for (std::int64_t i = 0; i < options.listRepeatCount; ++i) {
        auto again = displayModel(*burst, ranked, stacks, options.leftOutMode, options.scoreLockedMode);
        (void)again;
    }
    const double repeatedDisplayModelSeconds = seconds(repeatStart, Clock::now());

    // 8. A cold memory cache, at the asked limit when one was given.
    ImageMemoryCache& cache = services.imageCache();
    std::vector<std::string> notes;
    // A NaN limit leaves the cache configuration untouched.
    if (options.cacheLimitGB && !std::isnan(*options.cacheLimitGB)) {
        cache.configure(*options.cacheLimitGB);
        const auto asked = requestedCacheLimitBytes(*options.cacheLimitGB);
        const auto effective = cache.snapshot().limitBytes;
        // Example: asking for 3.6 GB rounds and clamps to 3 GB; if the machine caps the cache at 2
        // GB, the note reports 2048 MB against 3072 MB.
        if (asked && effective < *asked)
            notes.push_back(fmt::format("Memory image cache limit is {} MB, below the {} MB asked for: the automatic "
                                        "limit of this machine caps it.",
                                        effective / 1'048'576, *asked / 1'048'576));
    }
    // Emptied after configuring, so the scroll always starts with no images in memory.
    cache.removeAll();

    // 9. Scroll.
    const auto thumbnails = services.thumbnailFolder();
    const auto scrollStart = Clock::now();
    auto windows = simulateScroll(model.visibleItems,
                                  {.viewportItems = options.viewportItems,
                                   .scrollStepItems = options.scrollStepItems,
                                   .scrollSteps = options.scrollSteps,
                                   .maxPixelSize = options.maxPixelSize},
                                  thumbnails, cache, progress);
    // This span also covers progress callbacks, so it can exceed the sum of the windows' own
    // totals.
    const double scrollTotalSeconds = seconds(scrollStart, Clock::now());

    // 10-14. Figures.
    Summary s;
    s.timings.scanSeconds = scanSeconds;
    s.timings.loadCachedAISeconds = loadCachedAISeconds;
    s.timings.burstSummarySeconds = burstSummarySeconds;
    s.timings.stackSeconds = stackSeconds;
    s.timings.displayModelSeconds = displayModelSeconds;
    s.timings.repeatedDisplayModelSeconds = repeatedDisplayModelSeconds;
    s.timings.scrollTotalSeconds = scrollTotalSeconds;
    std::int64_t scrolledPhotos = 0;
    for (const auto& w : windows) {
        s.timings.scrollPreviewSeconds += w.previewSeconds;
        s.timings.scrollDecodeSeconds += w.decodeSeconds;
        scrolledPhotos += w.itemCount;
        s.scrollFailedCount += w.failedCount;
    }
    s.timings.totalSeconds = seconds(runStart, Clock::now());

    // Computed from the full window list before it may be moved into the summary below.
    s.slowestWindows = slowestWindows(windows);
    s.rates.repeatedDisplayModelsPerSecond =
        rate(static_cast<double>(std::max<std::int64_t>(0, options.listRepeatCount)), repeatedDisplayModelSeconds);
    s.rates.scrollWindowsPerSecond = rate(static_cast<double>(windows.size()), scrollTotalSeconds);
    s.rates.scrollPhotosPerSecond = rate(static_cast<double>(scrolledPhotos), scrollTotalSeconds);
    s.cache = cacheSummary(cache, thumbnails);

    s.sourcePath = options.sourceURL.string();
    s.scannedPhotoCount = static_cast<std::int64_t>(items.size());
    s.burstCount = static_cast<std::int64_t>(summaries.size());
    s.selectedBurstID = burst->id;
    // Reported 1-based, the same numbering selectedBurst accepts.
    s.selectedBurstIndex = burst->index + 1;
    s.selectedBurstSize = static_cast<std::int64_t>(burst->items.size());
    s.selectedBurstAnalyzedCount = burst->analyzedCount;
    s.scoreToolsEnabled = model.scoreToolsEnabled;
    s.leftOutMode = std::string(toString(options.leftOutMode));
    s.scoreLockedMode = std::string(toString(options.scoreLockedMode));
    s.defaultLeftOutExpanded = model.defaultLeftOutExpanded;
    s.shortlistCount = static_cast<std::int64_t>(model.shortlistItems.size());
    s.leftOutCount = static_cast<std::int64_t>(model.leftOutItems.size());
    s.primaryDisplayCount = static_cast<std::int64_t>(model.primaryDisplayItems.size());
    s.leftOutDisplayCount = static_cast<std::int64_t>(model.leftOutDisplayItems.size());
    s.visibleDisplayCount = static_cast<std::int64_t>(model.visibleItems.size());
    s.stackCount = static_cast<std::int64_t>(stacks.size());
    s.displayStackCount = static_cast<std::int64_t>(model.displayStacks.size());
    s.hiddenStackMemberCount = static_cast<std::int64_t>(model.hiddenStackMemberIDs.size());
    s.safety = safetyLines();
    // Windows are moved only after every figure that reads them is done.
    if (options.includeWindows) s.windows = std::move(windows);
    s.notes = std::move(notes);
    return s;
}

}  // namespace

nlohmann::json toJson(const Summary& summary) { return ProbeRecordCoding::encode(summary); }

json::JsonResult<Summary> summaryFromJson(const nlohmann::json& object) {
    return ProbeRecordCoding::decodeRecord<Summary>(object, "summary");
}

// A stable descending sort keeps windows with equal totals in scroll order; the first ten are
// kept.
std::vector<ScrollWindowSummary> slowestWindows(const std::vector<ScrollWindowSummary>& windows) {
    auto slowest = windows;
    std::ranges::stable_sort(slowest, std::greater<>{}, &ScrollWindowSummary::totalSeconds);
    if (slowest.size() > slowestWindowLimit) slowest.resize(slowestWindowLimit);
    return slowest;
}

int exitStatus(const Summary& summary) {
    // The result is 1 when any window, in the slowest list or the full scroll count, recorded a
    // failure, and 0 otherwise.
    const bool slowestFailed =
        std::ranges::any_of(summary.slowestWindows, [](const ScrollWindowSummary& w) { return w.failedCount >= 1; });
    return slowestFailed || summary.scrollFailedCount >= 1 ? 1 : 0;
}

const std::vector<std::string>& safetyLines() {
    static const std::vector<std::string> lines = {
        "Read-only for source photos: no source files are deleted, moved, imported, picked, rejected, rated, or "
        "written as XMP.",
        "May write internal RAW thumbnail, full-preview, and in-memory image-cache files only."};
    return lines;
}

std::optional<ImportBurstSummary> selectedBurst(const std::vector<ImportBurstSummary>& summaries,
                                                std::optional<std::int64_t> requestedIndex) {
    // The requested index is 1-based. When no burst matches, the result is empty with no fallback
    // to the largest burst.
    if (requestedIndex) {
        for (const auto& summary : summaries)
            if (summary.index + 1 == *requestedIndex) return summary;
        return std::nullopt;
    }
    // Without a request, the largest burst wins, and ties go to the lowest index.
    const ImportBurstSummary* chosen = nullptr;
    for (const auto& summary : summaries) {
        if (!chosen || summary.items.size() > chosen->items.size() ||
            (summary.items.size() == chosen->items.size() && summary.index < chosen->index))
            chosen = &summary;
    }
    if (!chosen) return std::nullopt;
    return *chosen;
}

ImportAIAnalysesByID currentCachedAnalyses(const std::vector<ImportMediaItem>& items,
                                           const ActiveModelPack* activeModelPack, const Progress& progress,
                                           const LookupServices& services) {
    ImportAIAnalysesByID result;
    if (!activeModelPack) return result;
    result.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        const std::size_t position = i + 1;
        // Only photos with a verified identity under the current algorithm, a well-formed SHA-256,
        // and the registry still reporting that identity as verified are looked up; any other
        // photo gets no entry.
        if (!item.stablePhotoID || item.identityStatus != ImportPhotoIdentityStatus::verified ||
            item.identityAlgorithmVersion != kCanonicalVisualAlgorithmVersion || !item.assetSHA256 ||
            !isLowercaseHex64(*item.assetSHA256) ||
            services.identityStatus(*item.stablePhotoID, *item.assetSHA256) != ImportPhotoIdentityStatus::verified)
            continue;
        // The identity the analyzer caches its results under for this pack.
        const ImportAIAnalysisCacheIdentity expected{
            .photoID = *item.stablePhotoID,
            .cacheRevisionKey = item.cacheRevisionKey,
            .releaseID = activeModelPack->releaseID,
            .generationID = activeModelPack->generationID,
            .scorerVersion = std::string(ImportAIAnalyzer::scorerVersion),
            .previewVersion = std::string(ImportAIAnalyzer::previewVersion),
            .identityStatus = ImportPhotoIdentityStatus::verified,
            .identityAlgorithmVersion = std::string(kCanonicalVisualAlgorithmVersion),
            .assetSHA256 = item.assetSHA256};
        const ImportPhotoIdentityRequest request{.url = item.url, .cacheRevisionKey = item.cacheRevisionKey,
                                                 .sourceContentWitness = std::nullopt};
        // A loaded analysis is kept only if canReuseCurrentAIAnalysis accepts it against the
        // expected identity at the current time. Its source path is then replaced with the photo's
        // current location.
        auto loaded = services.load(expected, request);
        const Date now = services.now();
        if (loaded && ImportScannerStatics::canReuseCurrentAIAnalysis(&*loaded, expected, false, now)) {
            loaded->sourcePath = item.url.string();
            result[item.id] = std::make_shared<const ImportAIAnalysis>(std::move(*loaded));
        }
        // Skipped photos still advance the position, so progress lines track scanned photos, not
        // loaded ones.
        if (position % progressEvery == 0)
            progress("cached-ai " + std::to_string(position) + "/" + std::to_string(items.size()));
    }
    return result;
}

LookupServices defaultLookupServices() {
    const auto registry = KelvoraImportRuntime::identityRegistry();
    // The store is held by a shared pointer captured in the load lambda, so it lives as long as
    // the returned services do.
    auto store = std::make_shared<ImportAIAnalysisStore>(
        ImportAIFeedbackRuntime::databaseURL(ImportAIFeedbackEnvironment::probe),
        ImportAIFeedbackRuntime::legacyCacheDatabaseSources(), registry);
    return {.identityStatus =
                [registry](const std::string& id, const std::string& sha) { return registry->status(id, sha); },
            .load = [store](const ImportAIAnalysisCacheIdentity& identity,
                            const ImportPhotoIdentityRequest& request) { return store->load(identity, request, std::nullopt); },
            .now = [] { return Date::now(); }};
}

// Whole gigabytes from 1 to 3: 2.4 gives 2 GB, 0.2 gives 1 GB, 7 gives 3 GB, and NaN gives no
// value.
std::optional<std::int64_t> requestedCacheLimitBytes(double cacheLimitGB) {
    if (std::isnan(cacheLimitGB)) return std::nullopt;
    const double gigabytes = std::clamp(std::round(cacheLimitGB), 1.0, 3.0);
    return static_cast<std::int64_t>(gigabytes) * ImageMemoryCache::gigabyte;
}

const RunServices& defaultRunServices() {
    // Built once on first use and shared by every later caller.
    static const RunServices services{
        .activeModelPack = [] { return ImportAIModelLocator::shared().currentActiveModelPack(); },
        .lookup = defaultLookupServices,
        .imageCache = []() -> ImageMemoryCache& { return ImageMemoryCache::shared(); },
        .thumbnailFolder = defaultThumbnailFolder,
    };
    return services;
}

std::expected<Summary, std::string> run(const Options& options, const Progress& progress,
                                        const RunServices& services) {
    try {
        // runBody gets a copy with the directory cleared; the original value is applied only
        // through withFullPreviewCacheDirectory around it.
        auto inner = options;
        inner.fullPreviewCacheURL.reset();
        return RawFullPreviewCache::withFullPreviewCacheDirectory(
            options.fullPreviewCacheURL, [&] { return runBody(inner, progress, services); });
    } catch (const std::exception& error) {
        // Only std::exception is converted; any other thrown type leaves run.
        return std::unexpected(std::string(error.what()));
    }
}

}  // namespace kelvora::ImportOpenedBurstProbe
