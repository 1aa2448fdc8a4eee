#pragma once
// The opened-burst probe ("--import-opened-burst-probe"): headless and
// read-only for the source, it scans a folder, loads the analyses already
// cached for verified photos, groups the photos into bursts, opens one burst,
// times its display model once and many more times, and simulates scrolling
// through its visible photos while decoding their thumbnails through the
// shared memory image cache.
//
// Threads: `run` blocks its caller (the analysis store refuses the main
// thread); two runs in one process must not overlap (the memory cache and
// the full-preview cache folder are process-wide).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/date.h"
#include "base/json.h"
#include "cli/command_line_options.h"
#include "cli/import_opened_burst_display.h"
#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_ai_analysis_cache_identity.h"
#include "engine/core/import_photo_identity.h"
#include "engine/modelpacks/active_model_pack.h"

namespace kelvora {
class ImageMemoryCache;
}  // namespace kelvora

namespace kelvora::ImportOpenedBurstProbe {

struct Options {
    std::filesystem::path sourceURL;
    std::optional<std::int64_t> burstIndex;
    std::int64_t maxPixelSize = 320;
    std::int64_t viewportItems = 36;
    std::int64_t scrollStepItems = 12;
    std::int64_t scrollSteps = 60;
    std::int64_t listRepeatCount = 100;
    ImportOpenedBurstProbeLeftOutMode leftOutMode = ImportOpenedBurstProbeLeftOutMode::autoMode;
    ImportOpenedBurstProbeScoreLockedMode scoreLockedMode = ImportOpenedBurstProbeScoreLockedMode::windowed;
    std::optional<double> cacheLimitGB;
    std::optional<std::filesystem::path> fullPreviewCacheURL;
    bool includeWindows = false;
};

// ---------------------------------------------------------------- report records
// JSON keys are the field names; absent optionals are left out. Decoding
// requires every non-optional key.

struct Timings {
    double scanSeconds = 0;
    double loadCachedAISeconds = 0;
    double burstSummarySeconds = 0;
    double stackSeconds = 0;
    double displayModelSeconds = 0;
    double repeatedDisplayModelSeconds = 0;
    double scrollPreviewSeconds = 0;
    double scrollDecodeSeconds = 0;
    double scrollTotalSeconds = 0;
    double totalSeconds = 0;
    bool operator==(const Timings&) const = default;
};

struct Rates {
    std::optional<double> repeatedDisplayModelsPerSecond;
    std::optional<double> scrollWindowsPerSecond;
    std::optional<double> scrollPhotosPerSecond;
    bool operator==(const Rates&) const = default;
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

struct Summary {
    std::string sourcePath;
    std::int64_t scannedPhotoCount = 0;
    std::int64_t burstCount = 0;
    std::string selectedBurstID;
    std::int64_t selectedBurstIndex = 0;
    std::int64_t selectedBurstSize = 0;
    std::int64_t selectedBurstAnalyzedCount = 0;
    bool scoreToolsEnabled = false;
    std::string leftOutMode;
    std::string scoreLockedMode;
    bool defaultLeftOutExpanded = false;
    std::int64_t shortlistCount = 0;
    std::int64_t leftOutCount = 0;
    std::int64_t primaryDisplayCount = 0;
    std::int64_t leftOutDisplayCount = 0;
    std::int64_t visibleDisplayCount = 0;
    std::int64_t stackCount = 0;
    std::int64_t displayStackCount = 0;
    std::int64_t hiddenStackMemberCount = 0;
    Timings timings;
    Rates rates;
    CacheSummary cache;
    std::vector<std::string> safety;
    std::vector<ScrollWindowSummary> slowestWindows;
    std::optional<std::vector<ScrollWindowSummary>> windows;
    // Lines for standard error (not in the report): the memory cache limit
    // in force when it is lower than the one asked for.
    std::vector<std::string> notes;
    // Scroll failures over every window, slowest or not (not in the report).
    std::int64_t scrollFailedCount = 0;
    bool operator==(const Summary&) const = default;
};

// At most ten windows, largest `totalSeconds` first; equal times keep their
// scroll order.
std::vector<ScrollWindowSummary> slowestWindows(const std::vector<ScrollWindowSummary>& windows);

// The runner's exit status: 1 when any scroll window failed a photo, also a
// window outside the ten slowest; else 0.
int exitStatus(const Summary& summary);

nlohmann::json toJson(const Summary& summary);
json::JsonResult<Summary> summaryFromJson(const nlohmann::json& object);

// The two fixed safety sentences of every summary.
const std::vector<std::string>& safetyLines();

// ---------------------------------------------------------------- steps

// The burst numbered `requestedIndex` (its index plus 1), else the largest
// (the smaller index among equals); none when nothing matches.
std::optional<ImportBurstSummary> selectedBurst(const std::vector<ImportBurstSummary>& summaries,
                                                std::optional<std::int64_t> requestedIndex);

// What the cached-analysis lookup calls. `defaultLookupServices()` holds the
// real ones (the process's identity registry and a fresh analysis store on
// the probe environment's database, opened on first use).
struct LookupServices {
    std::function<ImportPhotoIdentityStatus(const std::string& stablePhotoID, const std::string& assetSHA256)>
        identityStatus;
    std::function<std::optional<ImportAIAnalysis>(const ImportAIAnalysisCacheIdentity&,
                                                  const ImportPhotoIdentityRequest&)>
        load;
    std::function<Date()> now;
};
LookupServices defaultLookupServices();

// The reusable cached analyses of verified photos under the pack's identity,
// by photo id, their source paths set to the photos' files. Empty without a
// pack. A "cached-ai P/N" line after every lookup whose position is a
// multiple of 250.
ImportAIAnalysesByID currentCachedAnalyses(const std::vector<ImportMediaItem>& items,
                                           const ActiveModelPack* activeModelPack, const Progress& progress,
                                           const LookupServices& services);

// The memory image cache's limit in bytes for a limit in GB as `configure`
// rounds and bounds it, before the automatic limit applies; none for a value
// that is not a number.
std::optional<std::int64_t> requestedCacheLimitBytes(double cacheLimitGB);

struct RunServices {
    std::function<std::optional<ActiveModelPack>()> activeModelPack;
    // Makes the lookup's services (called once per run, only with a pack).
    std::function<LookupServices()> lookup;
    std::function<ImageMemoryCache&()> imageCache;
    std::function<std::filesystem::path()> thumbnailFolder;
};
const RunServices& defaultRunServices();

// The whole run, inside the full-preview cache redirection when a folder is
// given. Errors: the missing source ("Source folder or file not found: …"),
// no burst ("No burst or photo group could be built for the selected
// source."), a refused redirection. Blocks; not on the main thread.
std::expected<Summary, std::string> run(const Options& options, const Progress& progress,
                                        const RunServices& services = defaultRunServices());

}  // namespace kelvora::ImportOpenedBurstProbe

namespace kelvora {
using ImportOpenedBurstProbeOptions = ImportOpenedBurstProbe::Options;
using ImportOpenedBurstProbeSummary = ImportOpenedBurstProbe::Summary;
using ImportOpenedBurstProbeDisplayModel = ImportOpenedBurstProbe::DisplayModel;
using ImportOpenedBurstProbeScrollWindowSummary = ImportOpenedBurstProbe::ScrollWindowSummary;
}  // namespace kelvora
