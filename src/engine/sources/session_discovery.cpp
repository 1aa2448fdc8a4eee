/*
 * Groups a source's media items into shoot sessions and edits preview URLs in them by value.
 * sessions() moves dated and undated items apart, sorts each, cuts the dated run wherever one
 * photo follows the previous by more than the gap, and appends the undated items as the last
 * group. makeSession() then gives each group its date range, id, title and RAW count. discover()
 * lists the source and adds totals over the whole listing.
 */
#include "engine/sources/session_discovery.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/imaging/photo_decoder.h"
#include "engine/sources/source_keys.h"

namespace kelvora {

namespace {

// Goes by each URL's extension through photo_decoder::isRawExtension; no file is opened.
std::int64_t countRaw(const std::vector<ImportMediaItem>& items) {
    return std::ranges::count_if(items, [](const ImportMediaItem& i) { return photo_decoder::isRawExtension(i.url); });
}

// Start and end are the earliest and latest capture dates in the group, undated items skipped. The
// id joins the start's Unix seconds (fraction truncated), the group index and the item count: a
// start of 1700000000.7 as group 2 of 40 items gives "session-1700000000-2-40", titled "Session
// 3".
ImportShootSession makeSession(std::size_t index, std::vector<ImportMediaItem> items) {
    ImportShootSession s;
    for (const auto& item : items) {
        if (!item.captureDate) continue;
        if (!s.startDate || *item.captureDate < *s.startDate) s.startDate = item.captureDate;
        if (!s.endDate || *s.endDate < *item.captureDate) s.endDate = item.captureDate;
    }
    if (s.startDate) {
        const auto seconds = static_cast<std::int64_t>(std::trunc(s.startDate->unixTime()));
        s.id = fmt::format("session-{}-{}-{}", seconds, index, items.size());
        s.title = fmt::format("Session {}", index + 1);
    } else {
        s.id = fmt::format("unknown-date-{}-{}", index, items.size());
        s.title = "Unknown date";
        s.isUnknownDate = true;
        s.endDate.reset();
    }
    s.rawPhotoCount = countRaw(items);
    s.items = std::move(items);
    return s;
}

}  // namespace

double ImportShootSession::duration() const {
    if (!startDate || !endDate) return 0;
    return std::max(0.0, endDate->secondsSince(*startDate));
}

std::vector<ImportMediaItem> ImportShootSession::thumbnailItems() const {
    // Picks the points i/5 of the way along, rounded: eight items (last index 7) give 0, 1.4, 2.8,
    // 4.2, 5.6, 7, so indices 0, 1, 3, 4, 6, 7.
    if (items.size() <= 6) return items;
    std::vector<std::size_t> indices;
    const double last = static_cast<double>(items.size() - 1);
    for (int i = 0; i <= 5; ++i) {
        // std::round rounds halves away from zero.
        const auto index = static_cast<std::size_t>(std::round(static_cast<double>(i) / 5.0 * last));
        if (indices.empty() || indices.back() != index) indices.push_back(index);
    }
    std::vector<ImportMediaItem> picked;
    for (std::size_t index : indices) picked.push_back(items[index]);
    return picked;
}

ImportShootSession ImportShootSession::updatingPreview(const std::filesystem::path& itemID,
                                                       const std::optional<std::filesystem::path>& previewURL) const {
    ImportShootSession copy = *this;
    for (auto& item : copy.items)
        if (item.id == itemID) {
            item.previewURL = previewURL;
            break;
        }
    return copy;
}

ImportSessionDiscoveryResult ImportSessionDiscoveryResult::updatingPreview(
    const std::filesystem::path& itemID, const std::optional<std::filesystem::path>& previewURL) const {
    // Each session updates its own first match, so an id held in two sessions changes in both.
    const bool held = std::ranges::any_of(sessions, [&](const ImportShootSession& s) {
        return std::ranges::any_of(s.items, [&](const ImportMediaItem& i) { return i.id == itemID; });
    });
    if (!held) return *this;
    ImportSessionDiscoveryResult copy = *this;
    for (auto& s : copy.sessions) s = s.updatingPreview(itemID, previewURL);
    return copy;
}

namespace ImportSessionDiscovery {

std::vector<ImportShootSession> sessions(std::vector<ImportMediaItem> items, double gapThreshold) {
    std::vector<ImportMediaItem> dated, undated;
    // Undated items never enter the gap test below.
    for (auto& item : items) (item.captureDate ? dated : undated).push_back(std::move(item));
    ImportScannerStatics::sortByCaptureDateThenName(dated);
    ImportScannerStatics::sortByCaptureDateThenName(undated);

    std::vector<std::vector<ImportMediaItem>> groups;
    std::vector<ImportMediaItem> current;
    std::optional<Date> previous;
    for (auto& item : dated) {
        // Measured from the previous photo, not the session start, and only a gap strictly over
        // the threshold splits: with 4500, photos at 0, 4500 and 9001 s form {0, 4500} and {9001}.
        if (previous && item.captureDate->secondsSince(*previous) > gapThreshold && !current.empty()) {
            groups.push_back(std::move(current));
            current.clear();
        }
        previous = item.captureDate;
        current.push_back(std::move(item));
    }
    if (!current.empty()) groups.push_back(std::move(current));
    if (!undated.empty()) groups.push_back(std::move(undated));

    std::vector<ImportShootSession> result;
    result.reserve(groups.size());
    // The undated group, appended last, always takes the last index.
    for (std::size_t i = 0; i < groups.size(); ++i) result.push_back(makeSession(i, std::move(groups[i])));
    return result;
}

std::expected<ImportSessionDiscoveryResult, ImportPipelineProbeError> discover(const std::filesystem::path& sourceURL,
                                                                               double gapThreshold,
                                                                               const SourceEnumerationLimits& limits) {
    auto listed = ImportPipelineProbe::scanItems(sourceURL, limits);
    if (!listed) return std::unexpected(listed.error());
    ImportSessionDiscoveryResult result;
    result.sourceURL = sourceURL;
    // *listed is an lvalue, so sessions() takes a copy and the listing stays whole for the counts
    // below.
    result.sessions = sessions(*listed, gapThreshold);
    result.totalPhotoCount = static_cast<std::int64_t>(listed->size());
    result.rawPhotoCount = countRaw(*listed);
    return result;
}

}  // namespace ImportSessionDiscovery

}  // namespace kelvora
