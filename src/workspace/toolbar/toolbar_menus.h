#pragma once
// The workspace side of the toolbar's filter and compare menus: the
// burst-quality filter, the session detail line, the opened burst's photo
// filter, the Best Shots limit and sort, the opened burst's "Actions" menu
// and the overview's "Compare" menu. Titles, symbols, help texts and the
// menus' items with their enabled and check rules are plain functions of
// their inputs here; the actions are ToolbarActions' (toolbar_actions.h).
// The widgets only show these items and call the actions.
//
// Main thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "base/date.h"
#include "engine/core/import_media_item.h"
#include "workspace/analysis_request_progress.h"
#include "engine/core/import_progress.h"
#include "engine/core/selvane_settings.h"
#include "engine/core/shared_enumerations.h"
#include "engine/review/import_best_shot_thumbnail_card.h"
#include "workspace/bursts/bursts_state.h"
#include "workspace/workspace_state.h"

namespace kelvora {

struct ImportShootSession;
class WorkspaceModel;

// One entry of a toolbar menu: a button with a title and a system image, or a divider.
struct ImportToolbarMenuItem {
    std::string title{};
    std::string systemImage{};
    std::string help{};
    // The accessibility identifier, where the menu gives one.
    std::string identifier{};
    bool enabled = true;
    // The item carries the check mark ("checkmark" is then its image).
    bool checked = false;
    bool isDivider = false;

    static ImportToolbarMenuItem divider() { return {.isDivider = true}; }
    bool operator==(const ImportToolbarMenuItem&) const = default;
};

// Menus that pick one value show "checkmark" on the current value and this on the others.
inline constexpr std::string_view toolbarMenuUncheckedSymbol = "photo";

// ---------------------------------------------------------------- burst-quality filter

inline constexpr std::string_view burstTypeControlHelp =
    "Filter visible bursts by best-frame score, from Best Bursts to Worst Bursts, plus analysis-state groups.";

// "All Bursts", "Best Bursts", ... "No Bird Signal".
std::string burstTypeFilterName(ImportBurstTypeFilter filter);
// The item's own image ("square.grid.2x2" for `all`, "sparkles", ...).
std::string burstTypeFilterOwnSymbol(ImportBurstTypeFilter filter);
// The sentence of the table plus " You can turn on multiple burst qualities
// at once."; `all` has its own sentence.
std::string burstTypeFilterHelp(ImportBurstTypeFilter filter);
// `all`: the set is empty; else whether the set holds the filter.
bool isBurstTypeFilterSelected(const ImportBurstTypeFilterSet& filters, ImportBurstTypeFilter filter);
// `all` empties the set; another filter goes in or out; `all` is never stored.
ImportBurstTypeFilterSet toggledBurstTypeFilters(const ImportBurstTypeFilterSet& filters,
                                                 ImportBurstTypeFilter filter);
// The menu button: "All Bursts", the one filter's name, or "N Qualities".
std::string burstTypeFilterTitle(const ImportBurstTypeFilterSet& filters);
std::string burstTypeFilterSymbol(const ImportBurstTypeFilterSet& filters);
// Counts show only while no scan and no analysis run is in progress.
bool showsBurstTypeCounts(bool isScanning, bool aiProgressActive);
// "All Bursts"; else the name with " (count)" (0 for a missing bucket) when counts show.
std::string mainBurstTypeFilterTitle(ImportBurstTypeFilter filter,
                                     const std::map<ImportBurstTriageBucket, std::int64_t>& counts,
                                     bool showCounts);
// "All Bursts", a divider, then one item per filter in declaration order.
std::vector<ImportToolbarMenuItem> burstTypeFilterMenuItems(
    const ImportBurstTypeFilterSet& filters, const std::map<ImportBurstTriageBucket, std::int64_t>& counts,
    bool showCounts);

// ---------------------------------------------------------------- session detail line

// Duration, "1 photo" or "N photos", "N RAW" when above 0, and the start
// and end times ("h:mm AM-h:mm AM") or "Unknown capture time", joined by " · ".
std::string sessionDetailTitle(const ImportShootSession& session);

// ---------------------------------------------------------------- burst photo filter

// "Top 1" ... "Worst photos" (menu, help text and status line).
std::string burstPhotoFilterName(ImportBurstPhotoFilter filter);
// "Top 1" ... "Above", "Below", "Worst" (the control's label).
std::string burstPhotoFilterCompactName(ImportBurstPhotoFilter filter);
std::string burstPhotoFilterItemHelp(ImportBurstPhotoFilter filter);
// The label: the compact name, or "All Photos".
std::string burstPhotoFilterTitle(const std::optional<ImportBurstPhotoFilter>& filter);
std::string burstPhotoFilterSymbol(const std::optional<ImportBurstPhotoFilter>& filter);
// The control's help; `ready`: a burst is open and its score tools are on.
std::string burstPhotoFilterHelp(bool ready, const std::optional<ImportBurstPhotoFilter>& filter);
// One item per filter, a divider, "Clear Photo Filters" (disabled with no filter).
std::vector<ImportToolbarMenuItem> burstPhotoFilterMenuItems(const std::optional<ImportBurstPhotoFilter>& filter);
// "Photo filter set to Top 5%."
std::string burstPhotoFilterStatus(ImportBurstPhotoFilter filter);
inline constexpr std::string_view burstPhotoFilterClearedStatus = "Showing every photo in this Burst.";

// ---------------------------------------------------------------- Best Shots limit and sort

inline constexpr std::string_view bestShotsLimitControlHelp =
    "Choose how many top-ranked photos to show from each visible Burst.";
inline constexpr std::string_view bestShotsSortControlHelp =
    "Choose whether Best Shots stays grouped by Burst or ranks every selected photo by global Kelvora score.";

std::string bestShotsLimitTitle(ImportBestShotsLimit limit);
std::string bestShotsLimitHelp(ImportBestShotsLimit limit);
// One item per limit; the current one checked.
std::vector<ImportToolbarMenuItem> bestShotsLimitMenuItems(ImportBestShotsLimit current);
// "Burst + Score", "Score".
std::string bestShotsSortTitle(ImportBestShotsSortOrder order);
std::string bestShotsSortHelp(ImportBestShotsSortOrder order);

// ---------------------------------------------------------------- compare menus

// The stored compare key as help texts show it: normalised like a shortcut
// (the stored text when it is not one key), then upper-cased.
std::string compareShortcutTitle(const SelvaneSettings& settings);
// "Compare photos. " and the slots' text, or the general sentence.
std::string compareMenuHelp(const std::optional<std::string>& compareStatusText);
inline constexpr std::string_view openedBurstActionsHelp = "Open compare actions for this burst.";
inline constexpr std::string_view aiProgressToolbarHelp = "Kelvora is automatically scoring the active session photos.";

// What the opened burst's "Actions" menu reads.
struct ImportOpenedBurstActionsInputs {
    // The opened burst resolves (items 1 to 3 exist only then).
    bool hasBurst = false;
    bool scoreToolsEnabled = false;
    std::size_t topCompareCount = 0;
    std::int64_t analyzedCount = 0;
    std::size_t rankedCount = 0;
    bool canOpenComparePair = false;
    bool hasSelectedItemForCompare = false;
};
// Items with their identifiers; the top-N items carry "dovi.import.compare-burst-top-2" and "-3".
std::vector<ImportToolbarMenuItem> openedBurstActionItems(const ImportOpenedBurstActionsInputs& inputs,
                                                          const SelvaneSettings& settings);
// "Open A/B Comparison", a divider, "Set Selected as A", "Set Selected as B".
std::vector<ImportToolbarMenuItem> compareMenuItems(bool canOpenComparePair, bool hasSelectedItemForCompare,
                                                    const SelvaneSettings& settings);
// The overview cluster shows while an analysis runs or the scanner holds a photo.
bool showsOverviewReviewActionControls(bool aiProgressActive, bool hasPhotos);
// "AI " and the run's detail title at `now`.
std::string aiProgressToolbarTitle(const ImportAIProgress& progress, Date now);
// "AI " and the detail title of the analysis request (over its paused and
// resumed runs), as the status strip and the background tasks strip show it.
std::string aiProgressToolbarTitle(const ImportAnalysisRequestProgress& progress);

}  // namespace kelvora
