/*
 * Narrows and orders the photo list by review scope: chosen shoot sessions, a capture-date filter,
 * a sort order and an import filter. ImportDateFilter::make turns a mode plus a day key or a date
 * range into a half-open interval [lower, upper) of local day starts in seconds since the
 * reference date, and matches tests each photo's capture date against it; a filter whose interval
 * could not be built matches nothing unless its mode is all. The session, date and import-filter
 * steps each take a list and return the photos that pass, in their input order, and
 * dateMatchedItems and filteredItems name their input as the previous step's output. Analyses are
 * looked up by photo id only for the filters that read them.
 */
#include "workspace/workspace_photo_scopes.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <unordered_set>

#include "engine/analysis/import_scanner_statics.h"
#include "engine/review/import_gallery_sorter_orders.h"
#include "engine/review/import_workspace_list_orders.h"

namespace kelvora {

namespace {

// Seconds since the reference date of a local calendar day's start, the day
// given by its fields (normalised by mktime: the 32nd is the next month's 1st,
// a midnight skipped by a clock change becomes the first instant that exists).
std::optional<double> localDayStart(int year, int month, int day) {
    // Zeroed fields with tm_isdst set to -1 let mktime decide whether daylight saving applies at
    // that day's start.
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_isdst = -1;
    const std::time_t t = std::mktime(&fields);
    // A day start is never one second before the epoch, so -1 is always the failure.
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    // Converted from Unix seconds to seconds since the reference date, the unit the filter bounds
    // and capture dates share.
    return Date::fromUnixTime(static_cast<double>(t)).secondsSinceReferenceDate;
}

std::optional<std::tm> localFields(Date date) {
    if (!std::isfinite(date.secondsSinceReferenceDate)) return std::nullopt;
    // NaN and infinities were rejected above; floor sends a time just before the epoch, such as
    // -0.5, to second -1 so the local day is the earlier one.
    const double unix = std::floor(date.unixTime());
    // Far outside any calendar a photo can carry; the conversion would overflow.
    if (std::fabs(unix) > 1e15) return std::nullopt;
    const auto t = static_cast<std::time_t>(unix);
    std::tm local{};
    // A failed local conversion gives no fields rather than a zeroed date.
    if (!localtime_r(&t, &local)) return std::nullopt;
    return local;
}

// "YYYY-MM-DD", digits only; the fields as written.
std::optional<std::array<int, 3>> parseDayKey(std::string_view key) {
    // Only the layout is checked here: "2024-03-09" yields {2024, 3, 9}, and day 31 passes for any
    // month; ImportDateFilter::make rejects days the month lacks.
    if (key.size() != 10 || key[4] != '-' || key[7] != '-') return std::nullopt;
    std::array<int, 3> parts{};
    const std::array<std::pair<std::size_t, std::size_t>, 3> spans{{{0, 4}, {5, 2}, {8, 2}}};
    for (std::size_t p = 0; p < 3; ++p) {
        int value = 0;
        for (std::size_t i = spans[p].first; i < spans[p].first + spans[p].second; ++i) {
            if (key[i] < '0' || key[i] > '9') return std::nullopt;
            value = value * 10 + (key[i] - '0');
        }
        parts[p] = value;
    }
    if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31) return std::nullopt;
    return parts;
}

// Only these filters read an analysis; every other filter is tested with a null analysis.
bool isAnalysisFilter(ImportFilter filter) {
    return filter == ImportFilter::aiTop || filter == ImportFilter::aiCandidates || filter == ImportFilter::aiPending;
}

// Null when the photo has no entry, which aiPending reads as needing analysis.
const ImportAIAnalysis* analysisOf(const ImportMediaItem& item, const ImportAIAnalysesByID& analysesByID) {
    const auto found = analysesByID.find(item.id);
    return found == analysesByID.end() ? nullptr : found->second.get();
}

}  // namespace

// Any case that breaks out early leaves bounds_ empty, so a day or range filter built from a bad
// key or date matches no photo.
ImportDateFilter ImportDateFilter::make(ImportDateFilterMode mode, std::string_view selectedDateKey, Date rangeStart,
                                        Date rangeEnd) {
    ImportDateFilter filter;
    filter.mode_ = mode;
    switch (mode) {
        case ImportDateFilterMode::all: break;
        case ImportDateFilterMode::day: {
            const auto parts = parseDayKey(selectedDateKey);
            if (!parts) break;
            const auto lower = localDayStart((*parts)[0], (*parts)[1], (*parts)[2]);
            // The next day's start as the exclusive upper bound; mktime turns day 31 + 1 of a
            // 31-day month into the next month's 1st.
            const auto upper = localDayStart((*parts)[0], (*parts)[1], (*parts)[2] + 1);
            // A key such as "2026-02-30" names no day: mktime would move it to March.
            if (!lower || !upper || ImportPhotoScopes::dateKey(Date{*lower}) != selectedDateKey) break;
            filter.bounds_ = std::pair{*lower, *upper};
            break;
        }
        case ImportDateFilterMode::range: {
            // The two range ends may come in either order.
            const Date earlier = std::min(rangeStart, rangeEnd);
            const Date later = std::max(rangeStart, rangeEnd);
            const auto first = localFields(earlier);
            const auto last = localFields(later);
            if (!first || !last) break;
            const auto lower = localDayStart(first->tm_year + 1900, first->tm_mon + 1, first->tm_mday);
            // The start of the day after the later day; that day itself when the calendar cannot say.
            const auto upper = localDayStart(last->tm_year + 1900, last->tm_mon + 1, last->tm_mday + 1);
            if (!lower) break;
            // Both bounds are local day starts except when the day after cannot be computed, when
            // the later date's own instant ends the range.
            filter.bounds_ = std::pair{*lower, upper.value_or(later.secondsSinceReferenceDate)};
            break;
        }
    }
    return filter;
}

bool ImportDateFilter::matches(const ImportMediaItem& item) const {
    if (mode_ == ImportDateFilterMode::all) return true;
    // Outside mode all, a filter without bounds or a photo without a capture date never matches.
    if (!bounds_ || !item.captureDate) return false;
    const double seconds = item.captureDate->secondsSinceReferenceDate;
    // The photo's day start lies in [lower, upper) exactly when the photo does:
    // both bounds are day starts.
    return seconds >= bounds_->first && seconds < bounds_->second;
}

namespace ImportPhotoScopes {

// A selection naming no current session counts as choosing every session, so the result is never
// empty unless there are no sessions.
std::set<std::string> reviewSessionSelectedIDs(const std::vector<ImportShootSession>& options,
                                               const std::set<std::string>& selected) {
    std::set<std::string> all;
    std::set<std::string> chosen;
    for (const auto& session : options) {
        all.insert(session.id);
        if (selected.contains(session.id)) chosen.insert(session.id);
    }
    return chosen.empty() ? all : chosen;
}

std::vector<ImportMediaItem> sessionMatchedItems(ImportItemsView items,
                                                 const std::vector<ImportShootSession>& options,
                                                 const std::set<std::string>& selected) {
    // No selection or no sessions leaves the list whole.
    if (selected.empty() || options.empty()) return items.toVector();
    const auto ids = reviewSessionSelectedIDs(options, selected);
    std::unordered_set<std::filesystem::path, ImportPhotoIDHash> photoIDs;
    for (const auto& session : options) {
        if (!ids.contains(session.id)) continue;
        for (const auto& item : session.items) photoIDs.insert(item.id);
    }
    // When the chosen sessions hold no photos, the whole list is returned instead of an empty one.
    if (photoIDs.empty()) return items.toVector();
    std::vector<ImportMediaItem> matched;
    matched.reserve(photoIDs.size());
    for (const auto& item : items)
        if (photoIDs.contains(item.id)) matched.push_back(item);
    return matched;
}

std::string dateKey(Date date) { return ImportWorkspaceListOrders::dayKey(date); }

std::vector<ImportMediaItem> dateMatchedItems(ImportItemsView sessionMatched,
                                              const ImportDateFilter& filter) {
    if (filter.mode() == ImportDateFilterMode::all) return sessionMatched.toVector();
    std::vector<ImportMediaItem> matched;
    for (const auto& item : sessionMatched)
        if (filter.matches(item)) matched.push_back(item);
    return matched;
}

std::vector<ImportMediaItem> sortedItems(ImportItemsView items, ImportPhotoSortOrder order,
                                         bool isReversed, const ImportAIAnalysesByID& analysesByID) {
    // Sorted ascending, then reversed in place when requested.
    auto sorted = ImportGallerySorter::sortedItemsOf(items.refs(), order, false, analysesByID);
    if (isReversed) std::reverse(sorted.begin(), sorted.end());
    return sorted;
}

// A photo needs analysis whenever its current analysis cannot be reused for this model version at
// this time, including when there is none.
bool needsAIAnalysis(const ImportAIAnalysis* analysis, std::string_view modelVersion, Date now) {
    return !ImportScannerStatics::canReuseCurrentAIAnalysis(analysis, modelVersion, false, now);
}

bool matchesImportFilter(const ImportMediaItem& item, ImportFilter filter, const ImportAIAnalysis* analysis,
                         std::string_view modelVersion, Date now) {
    switch (filter) {
        case ImportFilter::culling:
        case ImportFilter::all: return true;
        // reviewed and keepers use the same test, the opposite of needsReview.
        case ImportFilter::needsReview: return !item.isKeeper();
        case ImportFilter::reviewed:
        case ImportFilter::keepers: return item.isKeeper();
        case ImportFilter::aiTop: return analysis && ImportScannerStatics::isTopAISuggestion(*analysis);
        case ImportFilter::aiCandidates:
            return analysis && (analysis->suggestion == ImportAISuggestionStatus::keeperCandidate ||
                                analysis->suggestion == ImportAISuggestionStatus::strongCandidate);
        case ImportFilter::aiPending: return needsAIAnalysis(analysis, modelVersion, now);
        case ImportFilter::rejects: return item.isRejected;
    }
    // Reached only for a filter value the switch does not list, which then passes every photo.
    return true;
}

std::vector<ImportMediaItem> filteredItems(const std::vector<ImportMediaItem>& dateFilteredItems, ImportFilter filter,
                                           bool isScanning, const ImportAIAnalysesByID& analysesByID,
                                           std::string_view modelVersion, Date now) {
    // all and culling return the date-filtered list unchanged, even during a scan.
    if (filter == ImportFilter::all || filter == ImportFilter::culling) return dateFilteredItems;
    // During a scan only needsReview and reviewed keep the whole list; every other filter returns
    // an empty list until the scan ends.
    if (isScanning) {
        if (filter == ImportFilter::needsReview || filter == ImportFilter::reviewed) return dateFilteredItems;
        return {};
    }
    const bool readsAnalysis = isAnalysisFilter(filter);
    std::vector<ImportMediaItem> kept;
    for (const auto& item : dateFilteredItems) {
        // The analysis map is searched only for the three analysis filters.
        const ImportAIAnalysis* analysis = readsAnalysis ? analysisOf(item, analysesByID) : nullptr;
        if (matchesImportFilter(item, filter, analysis, modelVersion, now)) kept.push_back(item);
    }
    return kept;
}

}  // namespace ImportPhotoScopes

}  // namespace kelvora
