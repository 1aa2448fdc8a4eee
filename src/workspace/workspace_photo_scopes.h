#pragma once
// The workspace's photo filter chain as pure functions: the shoot-session
// scope, the capture-date scope, the gallery sort and the photo filter, from
// the scanner's photos to the list the gallery shows. The workspace model
// calls them with its state and caches them; they keep nothing themselves.
// Main thread in practice; pure, so any thread.
//
// Calendar days are local days of the process's time zone.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/core/enum_strings.h"
#include "engine/core/import_media_item.h"
#include "engine/core/shared_enumerations.h"
#include "engine/sources/session_discovery.h"
#include "workspace/import_items_view.h"
#include "workspace/import_view_values.h"

namespace kelvora {

// The capture-date test of one read: the bounds are worked out once when it
// is made, then each photo is two comparisons.
class ImportDateFilter {
public:
    // `selectedDateKey` serves mode `day`, the two range days mode `range`
    // (in either order; both days are included).
    static ImportDateFilter make(ImportDateFilterMode mode, std::string_view selectedDateKey, Date rangeStart,
                                 Date rangeEnd);

    ImportDateFilterMode mode() const { return mode_; }
    // Mode `all` passes every photo; the others need a capture date inside
    // the local day (or days) chosen. A key that names no day passes none.
    bool matches(const ImportMediaItem& item) const;

private:
    ImportDateFilterMode mode_ = ImportDateFilterMode::all;
    // [lower, upper) in seconds since the reference date; none: nothing passes.
    std::optional<std::pair<double, double>> bounds_;
};

namespace ImportPhotoScopes {

// Shoot sessions split where capture times lie more than this apart.
inline constexpr double sessionGapThreshold = 4500;

// The selected sessions: the ids of `options` that `selected` names, or all
// ids when it names none of them; empty without options.
std::set<std::string> reviewSessionSelectedIDs(const std::vector<ImportShootSession>& options,
                                               const std::set<std::string>& selected);

// The scanner's photos (in its order) that belong to the selected sessions;
// all of them when nothing is selected, there are no sessions, or the chosen
// sessions hold no photo.
std::vector<ImportMediaItem> sessionMatchedItems(ImportItemsView items,
                                                 const std::vector<ImportShootSession>& options,
                                                 const std::set<std::string>& selected);

// "YYYY-MM-DD" of the local day of `date`.
std::string dateKey(Date date);

// The session scope narrowed by the date filter, in order (unchanged in mode `all`).
std::vector<ImportMediaItem> dateMatchedItems(ImportItemsView sessionMatched,
                                              const ImportDateFilter& filter);

// The gallery order: the photos stably sorted by `order` with the analyses,
// then the whole list reversed when `isReversed`.
std::vector<ImportMediaItem> sortedItems(ImportItemsView items, ImportPhotoSortOrder order,
                                         bool isReversed, const ImportAIAnalysesByID& analysesByID);

// Does the photo still need an analysis for `modelVersion` at `now`: its
// analysis (null: none) cannot be reused, force off. The `aiPending` filter
// and the automatic analysis start both use this one test.
bool needsAIAnalysis(const ImportAIAnalysis* analysis, std::string_view modelVersion, Date now);

// The photo filter's test of one photo against its analysis (null: none).
bool matchesImportFilter(const ImportMediaItem& item, ImportFilter filter, const ImportAIAnalysis* analysis,
                         std::string_view modelVersion, Date now);

// The gallery's photos: while scanning, the AI and mark filters (`aiTop`,
// `aiCandidates`, `aiPending`, `keepers`, `rejects`) show nothing and the
// others show the list unfiltered; otherwise the photos passing the filter.
std::vector<ImportMediaItem> filteredItems(const std::vector<ImportMediaItem>& dateFilteredItems, ImportFilter filter,
                                           bool isScanning, const ImportAIAnalysesByID& analysesByID,
                                           std::string_view modelVersion, Date now);

}  // namespace ImportPhotoScopes

}  // namespace kelvora
