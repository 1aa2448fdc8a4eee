/*
 * Produces the toolbar's menu titles, symbols, help strings and item lists from enum values,
 * filter sets and settings, and keeps no state of its own. Each enum has a name switch and a help
 * switch, and most have a menu builder that walks `EnumStrings<...>::allCases` in declaration
 * order, putting the checkmark symbol on the current choice. The burst-quality filter is a set in
 * which the all case means an empty set. The burst photo filter is an optional holding at most one
 * choice. Both compare menus use one shared helper, so the actions menu and the Compare menu list
 * the same A/B rows.
 */
#include "workspace/toolbar/toolbar_menus.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/date_format.h"
#include "engine/sources/session_discovery.h"
#include "workspace/sessions/session_discovery_flow.h"
#include "workspace/shortcut_key_title.h"
#include "workspace/workspace_model.h"

namespace kelvora {

namespace {

using TypeFilter = ImportBurstTypeFilter;
using PhotoFilter = ImportBurstPhotoFilter;

// Symbol name shown on a checked row in place of that row's own symbol.
constexpr std::string_view checkmark = "checkmark";
// Appended to every burst-quality help except All's; its leading space separates it from the first
// sentence.
constexpr std::string_view multipleQualitiesNote = " You can turn on multiple burst qualities at once.";

// Builds a single-choice row: a checked row gets the checkmark symbol, an unchecked row gets the
// shared unchecked symbol, and `checked` mirrors the flag.
ImportToolbarMenuItem pickItem(std::string title, bool checked, std::string help) {
    return {.title = std::move(title),
            .systemImage = std::string(checked ? checkmark : toolbarMenuUncheckedSymbol),
            .help = std::move(help),
            .checked = checked};
}

}  // namespace

// ---------------------------------------------------------------- burst-quality filter

std::string burstTypeFilterName(TypeFilter filter) {
    // Every listed case returns; the return after the switch covers a value outside the enum's
    // cases. The symbol and limit switches below follow the same pattern.
    switch (filter) {
        case TypeFilter::all: return "All Bursts";
        case TypeFilter::bestBursts: return "Best Bursts";
        case TypeFilter::aboveAverage: return "Above Average";
        case TypeFilter::belowAverage: return "Below Average";
        case TypeFilter::worstBursts: return "Worst Bursts";
        case TypeFilter::needsAI: return "Needs AI";
        case TypeFilter::noBirdSignal: return "No Bird Signal";
    }
    return "All Bursts";
}

// A filter's own symbol, used in the menu when its row is not checked.
std::string burstTypeFilterOwnSymbol(TypeFilter filter) {
    switch (filter) {
        case TypeFilter::all: return "square.grid.2x2";
        case TypeFilter::bestBursts: return "sparkles";
        case TypeFilter::aboveAverage: return "arrow.up.circle";
        case TypeFilter::belowAverage: return "arrow.down.circle";
        case TypeFilter::worstBursts: return "exclamationmark.triangle";
        case TypeFilter::needsAI: return "clock";
        case TypeFilter::noBirdSignal: return "eye.slash";
    }
    return "square.grid.2x2";
}

std::string burstTypeFilterHelp(TypeFilter filter) {
    std::string sentence;
    // All returns its complete text without the note. Every other case builds one sentence and
    // breaks to the shared return, which appends the multiple-qualities note.
    switch (filter) {
        case TypeFilter::all: return "Clear burst-quality chips and show every burst inside the current Show filter.";
        case TypeFilter::bestBursts:
            sentence = "Show roughly the top quarter of analyzed bursts, scored by the best photo in each burst.";
            break;
        case TypeFilter::aboveAverage:
            sentence = "Show analyzed bursts whose best photo scores at or above the average best-photo score.";
            break;
        case TypeFilter::belowAverage:
            sentence = "Show analyzed bursts whose best photo scores below the average best-photo score.";
            break;
        case TypeFilter::worstBursts:
            sentence = "Show roughly the weakest quarter of analyzed bursts, scored by the best photo in each burst.";
            break;
        case TypeFilter::needsAI:
            sentence = "Show bursts that still need current Kelvora analysis before quality filtering is reliable.";
            break;
        case TypeFilter::noBirdSignal:
            sentence = "Show analyzed bursts where Kelvora found no reliable eye or head in any photo.";
            break;
    }
    return sentence + std::string(multipleQualitiesNote);
}

bool isBurstTypeFilterSelected(const ImportBurstTypeFilterSet& filters, TypeFilter filter) {
    // All counts as selected exactly when the set is empty, because an empty set means no quality
    // chip is on.
    if (filter == TypeFilter::all) return filters.empty();
    return filters.contains(filter);
}

// Example: {bestBursts} toggled with worstBursts gives {bestBursts, worstBursts}, and toggled
// again with bestBursts gives {worstBursts}. Toggling all gives the empty set. A stored all entry
// is erased first so it never mixes with other qualities, and the erase count decides between
// removing and adding.
ImportBurstTypeFilterSet toggledBurstTypeFilters(const ImportBurstTypeFilterSet& filters, TypeFilter filter) {
    if (filter == TypeFilter::all) return {};
    ImportBurstTypeFilterSet next = filters;
    next.erase(TypeFilter::all);
    if (!next.erase(filter)) next.insert(filter);
    return next;
}

// The title follows the set size: an empty set reads "All Bursts", one filter reads its own name,
// and three filters read "3 Qualities".
std::string burstTypeFilterTitle(const ImportBurstTypeFilterSet& filters) {
    if (filters.empty()) return "All Bursts";
    if (filters.size() == 1) return burstTypeFilterName(*filters.begin());
    return fmt::format("{} Qualities", filters.size());
}

// One symbol for any non-empty set, whatever filters it holds.
std::string burstTypeFilterSymbol(const ImportBurstTypeFilterSet& filters) {
    return filters.empty() ? "square.grid.2x2" : "line.3.horizontal.decrease.circle.fill";
}

// Counts are hidden while a scan or an analysis run is active.
bool showsBurstTypeCounts(bool isScanning, bool aiProgressActive) { return !isScanning && !aiProgressActive; }

// All never shows a count. With counts shown, the name gets one in brackets, e.g. "Best Bursts
// (12)". A filter with no matching triage bucket, or a bucket missing from the map, shows "(0)".
std::string mainBurstTypeFilterTitle(TypeFilter filter, const std::map<ImportBurstTriageBucket, std::int64_t>& counts,
                                     bool showCounts) {
    if (filter == TypeFilter::all) return "All Bursts";
    std::string title = burstTypeFilterName(filter);
    if (!showCounts) return title;
    std::int64_t count = 0;
    if (const auto bucket = matchingBucket(filter)) {
        if (const auto found = counts.find(*bucket); found != counts.end()) count = found->second;
    }
    return fmt::format("{} ({})", title, count);
}

std::vector<ImportToolbarMenuItem> burstTypeFilterMenuItems(
    const ImportBurstTypeFilterSet& filters, const std::map<ImportBurstTriageBucket, std::int64_t>& counts,
    bool showCounts) {
    std::vector<ImportToolbarMenuItem> items;
    const bool none = filters.empty();
    // All Bursts comes first, alone above a divider. It is checked when no quality is on, and then
    // shows the checkmark instead of its own symbol.
    items.push_back({.title = "All Bursts",
                     .systemImage = none ? std::string(checkmark) : burstTypeFilterOwnSymbol(TypeFilter::all),
                     .help = burstTypeFilterHelp(TypeFilter::all),
                     .checked = none});
    items.push_back(ImportToolbarMenuItem::divider());
    // The remaining rows follow allCases order and skip all, which was already added above the
    // divider.
    for (TypeFilter filter : EnumStrings<TypeFilter>::allCases) {
        if (filter == TypeFilter::all) continue;
        const bool selected = isBurstTypeFilterSelected(filters, filter);
        items.push_back({.title = mainBurstTypeFilterTitle(filter, counts, showCounts),
                         .systemImage = selected ? std::string(checkmark) : burstTypeFilterOwnSymbol(filter),
                         .help = burstTypeFilterHelp(filter),
                         .checked = selected});
    }
    return items;
}

// ---------------------------------------------------------------- session detail line

std::string sessionDetailTitle(const ImportShootSession& session) {
    return SessionDiscoveryTexts::sessionDetailTitle(session);
}

// ---------------------------------------------------------------- burst photo filter

std::string burstPhotoFilterName(PhotoFilter filter) {
    switch (filter) {
        case PhotoFilter::top1: return "Top 1";
        case PhotoFilter::top3: return "Top 3";
        case PhotoFilter::top5: return "Top 5";
        case PhotoFilter::top5Percent: return "Top 5%";
        case PhotoFilter::top10Percent: return "Top 10%";
        case PhotoFilter::aboveAverage: return "Above average";
        case PhotoFilter::belowAverage: return "Below average";
        case PhotoFilter::worstPhotos: return "Worst photos";
    }
    return "Top 1";
}

// Only the three average and worst names are shortened; the top filters reuse their full names.
std::string burstPhotoFilterCompactName(PhotoFilter filter) {
    switch (filter) {
        case PhotoFilter::aboveAverage: return "Above";
        case PhotoFilter::belowAverage: return "Below";
        case PhotoFilter::worstPhotos: return "Worst";
        default: return burstPhotoFilterName(filter);
    }
}

// The return after the switch gives an empty help for a value outside the listed cases.
std::string burstPhotoFilterItemHelp(PhotoFilter filter) {
    switch (filter) {
        case PhotoFilter::top1: return "Show the best-ranked photo in the selected Burst.";
        case PhotoFilter::top3: return "Show the three best-ranked photos in the selected Burst.";
        case PhotoFilter::top5: return "Show the five best-ranked photos in the selected Burst.";
        case PhotoFilter::top5Percent: return "Show the top five percent of this Burst, with at least one photo.";
        case PhotoFilter::top10Percent: return "Show the top ten percent of this Burst, with at least one photo.";
        case PhotoFilter::aboveAverage: return "Show photos scoring above this Burst's average Kelvora score.";
        case PhotoFilter::belowAverage: return "Show photos scoring below this Burst's average Kelvora score.";
        case PhotoFilter::worstPhotos: return "Show roughly the weakest quarter of this Burst.";
    }
    return {};
}

// With no filter the title reads "All Photos"; otherwise it is the compact name, e.g. "Worst".
std::string burstPhotoFilterTitle(const std::optional<PhotoFilter>& filter) {
    return filter ? burstPhotoFilterCompactName(*filter) : "All Photos";
}

std::string burstPhotoFilterSymbol(const std::optional<PhotoFilter>& filter) {
    return filter ? "line.3.horizontal.decrease.circle.fill" : "photo.on.rectangle";
}

// When scoring is not ready, this text wins over any chosen filter.
std::string burstPhotoFilterHelp(bool ready, const std::optional<PhotoFilter>& filter) {
    if (!ready)
        return "Automatic AI scoring must finish before Top, Above average, Below average, and Worst photo filters "
               "are ready.";
    if (!filter) return "Showing every photo in the selected Burst.";
    return "Showing " + burstPhotoFilterName(*filter) +
           " in the selected Burst. Only one photo filter can be active at a time.";
}

// Each filter gets one pickItem row, followed by a divider and a Clear row enabled only while a
// filter is set. Comparing an empty optional with `f` is false, so no row is checked then.
std::vector<ImportToolbarMenuItem> burstPhotoFilterMenuItems(const std::optional<PhotoFilter>& filter) {
    std::vector<ImportToolbarMenuItem> items;
    for (PhotoFilter f : EnumStrings<PhotoFilter>::allCases)
        items.push_back(pickItem(burstPhotoFilterName(f), filter == f, burstPhotoFilterItemHelp(f)));
    items.push_back(ImportToolbarMenuItem::divider());
    // The Clear row is built with only a title and the enabled flag.
    items.push_back({.title = "Clear Photo Filters", .enabled = filter.has_value()});
    return items;
}

// The status line uses the full name, e.g. "Photo filter set to Above average.", not the compact
// title.
std::string burstPhotoFilterStatus(PhotoFilter filter) {
    return "Photo filter set to " + burstPhotoFilterName(filter) + ".";
}

// ---------------------------------------------------------------- Best Shots limit and sort

std::string bestShotsLimitTitle(ImportBestShotsLimit limit) {
    switch (limit) {
        case ImportBestShotsLimit::top1: return "Top 1";
        case ImportBestShotsLimit::top3: return "Top 3";
        case ImportBestShotsLimit::top5: return "Top 5";
        case ImportBestShotsLimit::top5Percent: return "Top 5%";
        case ImportBestShotsLimit::top10Percent: return "Top 10%";
    }
    return "Top 1";
}

std::string bestShotsLimitHelp(ImportBestShotsLimit limit) {
    switch (limit) {
        case ImportBestShotsLimit::top1: return "Show the best-ranked photo from each visible Burst.";
        case ImportBestShotsLimit::top3: return "Show the three best-ranked photos from each visible Burst.";
        case ImportBestShotsLimit::top5: return "Show the five best-ranked photos from each visible Burst.";
        case ImportBestShotsLimit::top5Percent:
            return "Show the top five percent from each visible Burst, with at least one photo.";
        case ImportBestShotsLimit::top10Percent:
            return "Show the top ten percent from each visible Burst, with at least one photo.";
    }
    return {};
}

// Single-choice rows like the photo filter menu, but with no Clear row, since a limit is always
// set.
std::vector<ImportToolbarMenuItem> bestShotsLimitMenuItems(ImportBestShotsLimit current) {
    std::vector<ImportToolbarMenuItem> items;
    for (ImportBestShotsLimit limit : EnumStrings<ImportBestShotsLimit>::allCases)
        items.push_back(pickItem(bestShotsLimitTitle(limit), limit == current, bestShotsLimitHelp(limit)));
    return items;
}

std::string bestShotsSortTitle(ImportBestShotsSortOrder order) {
    // Any order other than burstAndScore reads "Score".
    return order == ImportBestShotsSortOrder::burstAndScore ? "Burst + Score" : "Score";
}

std::string bestShotsSortHelp(ImportBestShotsSortOrder order) {
    if (order == ImportBestShotsSortOrder::burstAndScore)
        return "Keep each Burst together, then sort the selected photos inside that Burst by their within-Burst "
               "ranking.";
    return "Sort all selected photos by their global Kelvora score, ignoring within-Burst ranking for ordering.";
}

// ---------------------------------------------------------------- compare menus

std::string compareShortcutTitle(const SelvaneSettings& settings) {
    // The title comes from the settings, so the help texts that quote it follow a remapped compare
    // key.
    return importShortcutKeyTitle(settings.importShortcutCompare);
}

// When a compare status text is given, it replaces the default second sentence; "Compare photos. "
// always leads.
std::string compareMenuHelp(const std::optional<std::string>& compareStatusText) {
    return "Compare photos. " +
           (compareStatusText ? *compareStatusText : std::string("Compare top burst candidates or manually set A/B photos."));
}

namespace {

// Rows 4 to 7 of the actions menu, shared with the "Compare" menu.
void appendPairItems(std::vector<ImportToolbarMenuItem>& items, bool canOpenComparePair,
                     bool hasSelectedItemForCompare, const std::string& key) {
    // The A/B row is enabled from the caller's `canOpenComparePair` flag alone.
    items.push_back({.title = "Open A/B Comparison",
                     .systemImage = "rectangle.split.2x1",
                     .help = "Open the selected A and B photos, or the selected photo plus its neighbor. Shortcut: " +
                             key + ".",
                     .identifier = "dovi.import.compare",
                     .enabled = canOpenComparePair});
    items.push_back(ImportToolbarMenuItem::divider());
    // Both slot rows are enabled only when a photo is selected for compare.
    items.push_back({.title = "Set Selected as A",
                     .systemImage = "a.circle",
                     .help = "Mark the selected photo as the left side of an A/B comparison.",
                     .identifier = "dovi.import.compare-a",
                     .enabled = hasSelectedItemForCompare});
    items.push_back({.title = "Set Selected as B",
                     .systemImage = "b.circle",
                     .help = "Mark the selected photo as the right side of an A/B comparison.",
                     .identifier = "dovi.import.compare-b",
                     .enabled = hasSelectedItemForCompare});
}

}  // namespace

std::vector<ImportToolbarMenuItem> openedBurstActionItems(const ImportOpenedBurstActionsInputs& inputs,
                                                          const SelvaneSettings& settings) {
    // The key title is read once and shared by the Top 2 row and the A/B row; the Top 3 row names
    // its shortcut literally.
    const std::string key = compareShortcutTitle(settings);
    std::vector<ImportToolbarMenuItem> items;
    // Without a burst only the A/B row, a divider and the two slot rows appear. With a burst, two
    // top-N rows and a divider come first.
    if (inputs.hasBurst) {
        const bool tools = inputs.scoreToolsEnabled;
        // Top 2 needs the score tools enabled and at least two top compare candidates.
        items.push_back({.title = "Compare Top 2",
                         .systemImage = "rectangle.split.2x1",
                         .help = "Open the two best AI-ranked photos in this burst side by side. Shortcut: " + key + ".",
                         .identifier = "dovi.import.compare-burst-top-2",
                         .enabled = tools && inputs.topCompareCount >= 2});
        // Top 3 needs the score tools, more than two analyzed photos and at least three ranked
        // ones. For example, analyzedCount 3 with rankedCount 3 enables it, while analyzedCount 2
        // does not.
        items.push_back({.title = "Compare Top 3",
                         .systemImage = "rectangle.split.3x1",
                         .help = "Open the three best AI-ranked photos in this burst. Shortcut: Alt+3.",
                         .identifier = "dovi.import.compare-burst-top-3",
                         .enabled = tools && inputs.analyzedCount > 2 && inputs.rankedCount >= 3});
        items.push_back(ImportToolbarMenuItem::divider());
    }
    appendPairItems(items, inputs.canOpenComparePair, inputs.hasSelectedItemForCompare, key);
    return items;
}

// Same pair rows without the burst's top-N rows, so this menu has no divider before them.
std::vector<ImportToolbarMenuItem> compareMenuItems(bool canOpenComparePair, bool hasSelectedItemForCompare,
                                                    const SelvaneSettings& settings) {
    std::vector<ImportToolbarMenuItem> items;
    appendPairItems(items, canOpenComparePair, hasSelectedItemForCompare, compareShortcutTitle(settings));
    return items;
}

// The overview's review actions also show while a run is active, even before any photo exists.
bool showsOverviewReviewActionControls(bool aiProgressActive, bool hasPhotos) { return aiProgressActive || hasPhotos; }

// Both overloads prefix "AI " to the record's own detail line; the request's version needs no
// clock.
std::string aiProgressToolbarTitle(const ImportAIProgress& progress, Date now) { return "AI " + progress.detailTitle(now); }

std::string aiProgressToolbarTitle(const ImportAnalysisRequestProgress& progress) {
    return "AI " + progress.detailTitle();
}

}  // namespace kelvora
