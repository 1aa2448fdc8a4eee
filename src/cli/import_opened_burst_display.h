#pragma once
// The opened-burst probe's two measured computations: the display model of
// one opened burst (shortlist, left-out photos, folded moment stacks and the
// visible list under the two modes) and the simulated scroll over the
// visible list, which finds or prepares each photo's thumbnail and decodes it
// through a memory image cache, window by window.
//
// The display model is pure (any thread). The scroll runs synchronously on
// its caller's thread, one photo at a time; its decodes block, so it belongs
// on a worker thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cli/command_line_options.h"
#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "engine/review/import_burst_stacker.h"

namespace kelvora {
class ImageMemoryCache;
}  // namespace kelvora

namespace kelvora::ImportOpenedBurstProbe {

// A burst of this many photos or fewer shows its left-out photos by default.
inline constexpr std::size_t defaultLeftOutExpandedLimit = 80;
// Photos shown while a burst's scores are not ready, in `windowed` mode.
inline constexpr std::size_t scoreLockedWindowLimit = 96;

struct DisplayModel {
    bool scoreToolsEnabled = false;
    bool defaultLeftOutExpanded = false;
    std::vector<ImportMediaItem> shortlistItems;
    std::vector<ImportMediaItem> leftOutItems;
    std::vector<ImportMediaItem> primaryDisplayItems;
    std::vector<ImportMediaItem> leftOutDisplayItems;
    std::vector<ImportMediaItem> visibleItems;
    std::vector<ImportBurstStack> displayStacks;
    std::unordered_set<std::filesystem::path, ImportPhotoIDHash> hiddenStackMemberIDs;
    bool operator==(const DisplayModel&) const = default;
};

// False for an empty burst or one not wholly analysed; otherwise true when a
// ranked photo has a complete analysis with a pick score or a technical score.
bool burstScoreToolsEnabled(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID);

DisplayModel displayModel(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID,
                          const std::vector<ImportBurstStack>& stacks, ImportOpenedBurstProbeLeftOutMode leftOutMode,
                          ImportOpenedBurstProbeScoreLockedMode scoreLockedMode);

// One simulated viewport.
struct ScrollWindowSummary {
    std::int64_t index = 0;
    std::int64_t startIndex = 0;
    std::int64_t itemCount = 0;
    double previewSeconds = 0;
    double decodeSeconds = 0;
    double totalSeconds = 0;
    std::int64_t decodedCount = 0;
    std::int64_t failedCount = 0;
    std::int64_t cacheMissCount = 0;
    bool operator==(const ScrollWindowSummary&) const = default;
};

// The start positions of the windows over `count` visible photos: multiples
// of the step (at least 1) up to count - viewport, at most `maxWindows`; when
// the last of them leaves photos at the end unvisited and fewer than
// `maxWindows` windows exist, one more window starts at count - viewport, so
// the tail is scrolled too. Empty for no photos, a viewport below 1 or no
// windows allowed.
std::vector<std::int64_t> scrollWindowStarts(std::int64_t count, std::int64_t viewportItems,
                                             std::int64_t scrollStepItems, std::int64_t scrollSteps);

struct ScrollOptions {
    std::int64_t viewportItems = 36;
    std::int64_t scrollStepItems = 12;
    std::int64_t scrollSteps = 60;
    std::int64_t maxPixelSize = 320;
};

using Progress = std::function<void(std::string_view)>;

// Walks the windows in order. Per window, first every photo's thumbnail file
// (its preview URL; for a RAW file a cached thumbnail in `thumbnailFolder`,
// else one prepared now; else the file itself), then each file's image from
// `cache` (a miss counted when it was not in memory). One progress line per
// window: "scroll-window I/W start=S items=N". Never stops early; failures
// are counts.
std::vector<ScrollWindowSummary> simulateScroll(const std::vector<ImportMediaItem>& items, const ScrollOptions& options,
                                                const std::filesystem::path& thumbnailFolder, ImageMemoryCache& cache,
                                                const Progress& progress);

}  // namespace kelvora::ImportOpenedBurstProbe
