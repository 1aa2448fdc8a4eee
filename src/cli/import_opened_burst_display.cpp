/*
 * Builds the display model of one opened burst and times a simulated scroll over its visible
 * photos. displayModel folds every stack of two or more photos into its representative and sorts
 * the ranked photos once: by AI score when score tools are on, by capture date otherwise. With
 * score tools on, it splits that order into shortlist and left-out photos using the auto-keep
 * planner's preview, and the left-out mode then decides whether left-out photos follow the primary
 * list. scrollWindowStarts places the viewport windows, and simulateScroll walks them in order.
 * For each window it first resolves every photo's thumbnail file, then times fetching or decoding
 * each file through the shared memory cache, counting hits, misses and failures.
 */
#include "cli/import_opened_burst_display.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <string>

#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_auto_keep_rules.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/review/import_auto_keep_planner.h"
#include "engine/review/import_gallery_sorter_orders.h"
#include "engine/sources/raw_thumbnail_cache.h"

namespace kelvora::ImportOpenedBurstProbe {

namespace {

using Clock = std::chrono::steady_clock;
using IDSet = std::unordered_set<std::filesystem::path, ImportPhotoIDHash>;

// Durations use steady_clock, so they never go negative or jump when the wall clock is changed.
double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Used to append the left-out display photos after the primary ones. Reserving the sum first means
// each input is copied in a single pass without regrowth.
std::vector<ImportMediaItem> concatenated(const std::vector<ImportMediaItem>& first,
                                          const std::vector<ImportMediaItem>& second) {
    std::vector<ImportMediaItem> all;
    all.reserve(first.size() + second.size());
    all.insert(all.end(), first.begin(), first.end());
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

}  // namespace

// Only the ranked photos are checked, and the analysed count must equal the item count exactly.
// For example, a 5-photo burst with 4 analysed is refused even if those 4 carry scores. A missing
// entry and a null analysis pointer are treated alike.
bool burstScoreToolsEnabled(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID) {
    if (burst.items.empty()) return false;
    if (burst.analyzedCount != static_cast<std::int64_t>(burst.items.size())) return false;
    return std::ranges::any_of(burst.rankedItems, [&](const ImportMediaItem& item) {
        const auto found = analysesByID.find(item.id);
        if (found == analysesByID.end() || !found->second) return false;
        const auto& analysis = *found->second;
        return analysis.status == ImportAIAnalysisStatus::complete &&
               (analysis.burstPickScore || analysis.scores.technicalScore);
    });
}

// Order of work: fold stacks, sort once, split into shortlist and left-out (score tools only),
// drop folded members, pick the primary list, then add left-out photos when the mode shows them.
DisplayModel displayModel(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID,
                          const std::vector<ImportBurstStack>& stacks, ImportOpenedBurstProbeLeftOutMode leftOutMode,
                          ImportOpenedBurstProbeScoreLockedMode scoreLockedMode) {
    DisplayModel model;
    model.scoreToolsEnabled = burstScoreToolsEnabled(burst, analysesByID);
    for (const auto& stack : stacks) {
        // A one-photo stack neither displays as a stack nor hides anything. For a stack of A, B
        // and C with A as its representative, B and C join the hidden set.
        if (stack.items.size() < 2) continue;
        model.displayStacks.push_back(stack);
        for (const auto& item : stack.items)
            if (item.id != stack.representativeItem.id) model.hiddenStackMemberIDs.insert(item.id);
    }

    // Every list is drawn from one sort of the ranked photos: a stable sort
    // followed by a filter keeps the same order as the filter followed by the
    // sort, and copies each photo once instead of twice.
    const auto order = model.scoreToolsEnabled ? ImportPhotoSortOrder::aiScore : ImportPhotoSortOrder::captureDate;
    std::vector<const ImportMediaItem*> ranked;
    ranked.reserve(burst.rankedItems.size());
    for (const auto& item : burst.rankedItems) ranked.push_back(&item);
    // Sorting pointers avoids copying every photo before the sort; the result holds one copy of
    // each ranked photo in display order.
    auto ordered = ImportGallerySorter::sortedItemsOf(ranked, order, false, analysesByID);
    const auto& hidden = model.hiddenStackMemberIDs;
    // The empty check skips hashing each ID when no stack folds.
    const auto isHidden = [&](const ImportMediaItem& item) { return !hidden.empty() && hidden.contains(item.id); };
    std::vector<ImportMediaItem> foldedShortlist;
    if (model.scoreToolsEnabled) {
        // Runs with default rules. The keeper IDs go into a set so each photo's test is a hash
        // lookup.
        const auto keeperList = ImportAutoKeepPlanner::previewIDs(burst, analysesByID, ImportAutoKeepRules{});
        const IDSet keepers(keeperList.begin(), keeperList.end());
        model.leftOutItems.reserve(ordered.size());
        // The shortlist and left-out lists keep folded members, so their counts describe the whole
        // burst; only the two display lists skip them.
        for (const auto& item : ordered) {
            if (keepers.contains(item.id)) {
                model.shortlistItems.push_back(item);
                if (!isHidden(item)) foldedShortlist.push_back(item);
            } else {
                model.leftOutItems.push_back(item);
                if (!isHidden(item)) model.leftOutDisplayItems.push_back(item);
            }
        }
    }
    // This runs after the split because the split above still needs the folded members.
    std::erase_if(ordered, isHidden);  // the folded ordered list

    if (model.scoreToolsEnabled) {
        // If no photo is a keeper, or every keeper is a folded member, the primary list falls back
        // to the whole folded order instead of showing nothing.
        model.primaryDisplayItems = foldedShortlist.empty() ? std::move(ordered) : std::move(foldedShortlist);
    } else {
        model.primaryDisplayItems = std::move(ordered);
        // Locked means some photos still lack analysis. For example, 300 photos with 120 analysed
        // in windowed mode show only the first 96 by capture date; other modes show all 300.
        const bool locked = burst.analyzedCount < static_cast<std::int64_t>(burst.items.size());
        if (scoreLockedMode == ImportOpenedBurstProbeScoreLockedMode::windowed && locked &&
            model.primaryDisplayItems.size() > scoreLockedWindowLimit)
            model.primaryDisplayItems.resize(scoreLockedWindowLimit);
    }
    // This depends only on the burst's total size, not on folding or either mode.
    model.defaultLeftOutExpanded = burst.items.size() <= defaultLeftOutExpandedLimit;

    // This is false whenever score tools are off, so the left-out photos, which are empty then
    // anyway, are never appended.
    const bool shortlistShown = model.scoreToolsEnabled && std::ranges::any_of(model.shortlistItems, [&](const auto& item) {
                                    return !isHidden(item);
                                });
    bool showLeftOut = false;
    if (shortlistShown) {
        switch (leftOutMode) {
            case ImportOpenedBurstProbeLeftOutMode::autoMode: showLeftOut = model.defaultLeftOutExpanded; break;
            case ImportOpenedBurstProbeLeftOutMode::expanded: showLeftOut = true; break;
            case ImportOpenedBurstProbeLeftOutMode::collapsed: showLeftOut = false; break;
        }
    }
    // visibleItems is the list the scroll simulation walks.
    model.visibleItems =
        showLeftOut ? concatenated(model.primaryDisplayItems, model.leftOutDisplayItems) : model.primaryDisplayItems;
    return model;
}

std::vector<std::int64_t> scrollWindowStarts(std::int64_t count, std::int64_t viewportItems,
                                             std::int64_t scrollStepItems, std::int64_t scrollSteps) {
    // Any of these inputs leaves nothing to scroll, which also guards starts.back() below.
    if (count <= 0 || viewportItems < 1 || scrollSteps < 1) return {};
    // Example: 100 photos with a viewport of 36 give maxStart 64. A step of 12 and a budget of 60
    // give gridCount min(64/12+1, 60) = 6, so the starts are 0, 12, 24, 36, 48 and 60, and then 64
    // is added for the tail. With fewer photos than the viewport, maxStart is 0 and there is a
    // single window at 0.
    const std::int64_t maxStart = std::max<std::int64_t>(0, count - viewportItems);
    const std::int64_t step = std::max<std::int64_t>(1, scrollStepItems);
    const std::int64_t gridCount = std::min(maxStart / step + 1, scrollSteps);
    std::vector<std::int64_t> starts;
    starts.reserve(static_cast<std::size_t>(gridCount) + 1);
    for (std::int64_t i = 0; i < gridCount; ++i) starts.push_back(std::min(maxStart, i * step));
    // The grid's last window may end before the last photo; the tail gets one
    // window of its own while the budget allows.
    if (starts.back() < maxStart && gridCount < scrollSteps) starts.push_back(maxStart);
    return starts;
}

std::vector<ScrollWindowSummary> simulateScroll(const std::vector<ImportMediaItem>& items, const ScrollOptions& options,
                                                const std::filesystem::path& thumbnailFolder, ImageMemoryCache& cache,
                                                const Progress& progress) {
    const auto n = static_cast<std::int64_t>(items.size());
    const auto starts = scrollWindowStarts(n, options.viewportItems, options.scrollStepItems, options.scrollSteps);
    // Clamping before narrowing keeps an oversized option from wrapping to a negative int.
    const int maxPixelSize = static_cast<int>(std::clamp<std::int64_t>(options.maxPixelSize, INT_MIN, INT_MAX));
    std::vector<ScrollWindowSummary> windows;
    windows.reserve(starts.size());
    // The window's thumbnail files: the photos' own paths, or prepared ones
    // kept in `prepared` (reserved, so the pointers stay valid).
    std::vector<const std::filesystem::path*> files;
    std::vector<std::filesystem::path> prepared;
    // A window never holds more than min(viewport, n) photos, so reserving that much means
    // prepared.emplace_back never reallocates inside a window.
    const auto viewport = static_cast<std::size_t>(std::clamp<std::int64_t>(options.viewportItems, 0, n));
    files.reserve(viewport);
    prepared.reserve(viewport);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        ScrollWindowSummary window;
        window.index = static_cast<std::int64_t>(i);
        window.startIndex = starts[i];
        // A window is shorter than the viewport only when the whole list is, because starts never
        // pass count - viewport.
        const std::int64_t end = std::min(n, starts[i] + options.viewportItems);
        window.itemCount = end - starts[i];

        files.clear();
        prepared.clear();
        const auto previewStart = Clock::now();
        for (std::int64_t p = starts[i]; p < end; ++p) {
            const auto& item = items[static_cast<std::size_t>(p)];
            // A stored preview URL wins. A RAW file without one tries the cached thumbnail and
            // then prepares one. A null entry marks a RAW whose preview could not be had, and it
            // is counted as failed in the decode pass.
            if (item.previewURL) {
                files.push_back(&*item.previewURL);
            } else if (RawFullPreviewCache::isRawURL(item.url)) {
                auto found = ImportScannerStatics::cachedPreviewURL(item.url, thumbnailFolder, item.cacheRevisionKey);
                if (!found)
                    found = ImportScannerStatics::prepareRawPreview(item.url, thumbnailFolder, item.cacheRevisionKey);
                files.push_back(found ? &prepared.emplace_back(std::move(*found)) : nullptr);
            } else {
                files.push_back(&item.url);
            }
        }
        // Preview time includes any RAW thumbnail preparation done here, so a cold thumbnail
        // folder shows up in this figure, not in the decode time.
        window.previewSeconds = seconds(previewStart, Clock::now());

        const auto decodeStart = Clock::now();
        for (const auto& file : files) {
            if (!file) {
                ++window.failedCount;
                continue;
            }
            // A memory hit is the image itself; only a miss loads (which
            // decodes, or joins another caller's decode of the same file).
            if (cache.image(*file, maxPixelSize)) {
                ++window.decodedCount;
                continue;
            }
            ++window.cacheMissCount;
            // A failed load is counted both as a miss and as a failure.
            if (cache.loadImage(*file, maxPixelSize)) ++window.decodedCount;
            else ++window.failedCount;
        }
        window.decodeSeconds = seconds(decodeStart, Clock::now());
        // The total leaves out the progress call below, so summing window totals understates the
        // scroll's wall time.
        window.totalSeconds = window.previewSeconds + window.decodeSeconds;
        windows.push_back(window);
        // The window number in the progress line is 1-based, while the window's index stays
        // 0-based.
        progress("scroll-window " + std::to_string(i + 1) + "/" + std::to_string(starts.size()) +
                 " start=" + std::to_string(window.startIndex) + " items=" + std::to_string(window.itemCount));
    }
    return windows;
}

}  // namespace kelvora::ImportOpenedBurstProbe
