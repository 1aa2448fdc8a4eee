#include "engine/review/import_workspace_list_orders.h"

#include <cmath>
#include <ctime>
#include <map>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "base/date_format.h"
#include "base/stable_merge_sort.h"

namespace kelvora::ImportWorkspaceListOrders {

std::vector<std::string> sortedTextKeys(std::vector<std::string> keys) {
    // std::string compares as unsigned bytes through char_traits, which is UTF-8 scalar order.
    stableMergeSort(keys, [](const std::string& a, const std::string& b) { return a < b; });
    return keys;
}

std::vector<std::int64_t> sortedPositions(const std::set<std::int64_t>& positions) {
    return {positions.begin(), positions.end()};
}

std::vector<std::int64_t> sortedByDistance(std::vector<std::int64_t> indices, std::int64_t anchor) {
    // Key: distance, then after-anchor before before-anchor.
    auto key = [anchor](std::int64_t i) {
        const std::int64_t d = i >= anchor ? i - anchor : anchor - i;
        return std::pair{d, i >= anchor ? 0 : 1};
    };
    stableMergeSort(indices, [&](std::int64_t a, std::int64_t b) { return key(a) < key(b); });
    return indices;
}

std::vector<ImportRelinkCandidate> sortedRelinkCandidates(std::vector<ImportRelinkCandidate> candidates) {
    stableMergeSort(candidates, [](const ImportRelinkCandidate& a, const ImportRelinkCandidate& b) {
        if (a.overlap != b.overlap) return a.overlap > b.overlap;
        return a.burst.items.size() > b.burst.items.size();
    });
    return candidates;
}

namespace {

// The local calendar day of `date` (whole seconds), as localtime_r gives it.
std::tm localDayOf(Date date) {
    const std::time_t t = static_cast<std::time_t>(std::floor(date.unixTime()));
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

// The first moment of the local calendar day in `local`: it reads the year,
// month and day alone.
Date startOfLocalDay(std::tm local) {
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;  // let the zone decide, the day may start in other DST than the photo
    return Date::fromUnixTime(static_cast<double>(std::mktime(&local)));
}

}  // namespace

Date captureDayStart(Date date) { return startOfLocalDay(localDayOf(date)); }

std::string dayKey(Date date) {
    if (!std::isfinite(date.secondsSinceReferenceDate)) return "0000-00-00";
    const std::time_t t = static_cast<std::time_t>(std::floor(date.unixTime()));
    std::tm local{};
    if (!localtime_r(&t, &local)) return "0000-00-00";
    return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

namespace {

const ImportMediaItem& photoOf(const ImportMediaItem& item) { return item; }
const ImportMediaItem& photoOf(const ImportMediaItem* item) { return *item; }

template <class Items>
std::vector<CaptureDateOption> countedDays(const Items& items) {
    // The map keeps the day starts ascending; walk it backwards for newest first.
    std::map<double, std::int64_t> counts;
    // A day's start (captureDayStart) depends on its calendar day alone: it
    // is worked out once per run of photos of one day, not per photo, since
    // mktime reads the time zone again at every call.
    std::optional<std::tuple<int, int, int>> lastDay;
    std::map<double, std::int64_t>::iterator lastCount;
    for (const auto& entry : items) {
        const ImportMediaItem& item = photoOf(entry);
        if (!item.captureDate || !std::isfinite(item.captureDate->secondsSinceReferenceDate)) continue;
        const std::tm local = localDayOf(*item.captureDate);
        const std::tuple<int, int, int> day{local.tm_year, local.tm_mon, local.tm_mday};
        if (lastDay != day) {
            lastCount = counts.try_emplace(startOfLocalDay(local).secondsSinceReferenceDate, 0).first;
            lastDay = day;
        }
        ++lastCount->second;
    }
    std::vector<CaptureDateOption> options;
    options.reserve(counts.size());
    for (auto it = counts.rbegin(); it != counts.rend(); ++it) {
        const Date day{it->first};
        options.push_back({dayKey(day), formatMediumDate(day), day, it->second});
    }
    return options;
}

}  // namespace

std::vector<CaptureDateOption> captureDateOptions(const std::vector<ImportMediaItem>& items) {
    return countedDays(items);
}

std::vector<CaptureDateOption> captureDateOptionsOf(std::span<const ImportMediaItem* const> items) {
    return countedDays(items);
}

}  // namespace kelvora::ImportWorkspaceListOrders

namespace kelvora {

ImportDateOptionsCache::Key ImportDateOptionsCache::makeKey(std::int64_t itemRevision,
                                                            const std::set<std::string>& sessionIDs) {
    return {itemRevision, ImportWorkspaceListOrders::sortedTextKeys({sessionIDs.begin(), sessionIDs.end()})};
}

const std::vector<CaptureDateOption>& ImportDateOptionsCache::options(const Key& key,
                                                                      const std::vector<ImportMediaItem>& items) {
    if (key_ && *key_ == key) return options_;
    options_ = ImportWorkspaceListOrders::captureDateOptions(items);
    key_ = key;
    return options_;
}

const std::vector<CaptureDateOption>& ImportDateOptionsCache::optionsOf(const Key& key,
                                                                        std::span<const ImportMediaItem* const> items) {
    if (key_ && *key_ == key) return options_;
    options_ = ImportWorkspaceListOrders::captureDateOptionsOf(items);
    key_ = key;
    return options_;
}

}  // namespace kelvora
