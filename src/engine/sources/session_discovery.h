#pragma once
// Shoot sessions: a source's photos split wherever two neighbouring capture
// times lie more than a gap apart (the callers pass 4,500 s), dated sessions
// in time order and the undated photos as one last session. Value types and
// synchronous functions; any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/date.h"
#include "engine/core/import_media_item.h"
#include "engine/sources/source_enumeration.h"

namespace kelvora {

struct ImportShootSession {
    std::string id;
    std::string title;
    std::optional<Date> startDate;
    std::optional<Date> endDate;
    std::vector<ImportMediaItem> items;
    std::int64_t rawPhotoCount = 0;
    bool isUnknownDate = false;

    bool operator==(const ImportShootSession&) const = default;

    // Seconds from start to end, never negative; 0 without both dates.
    double duration() const;
    // All items up to six; else six spread evenly from the first to the last.
    std::vector<ImportMediaItem> thumbnailItems() const;
    // A copy whose first item with `itemID` shows `previewURL`; unchanged when none matches.
    ImportShootSession updatingPreview(const std::filesystem::path& itemID,
                                       const std::optional<std::filesystem::path>& previewURL) const;
};

struct ImportSessionDiscoveryResult {
    std::filesystem::path sourceURL;
    std::vector<ImportShootSession> sessions;
    std::int64_t totalPhotoCount = 0;
    std::int64_t rawPhotoCount = 0;

    bool operator==(const ImportSessionDiscoveryResult&) const = default;

    ImportSessionDiscoveryResult updatingPreview(const std::filesystem::path& itemID,
                                                 const std::optional<std::filesystem::path>& previewURL) const;
};

namespace ImportSessionDiscovery {

inline constexpr double defaultGapThreshold = 4500;

// Pure: reads only the items' capture dates and file URLs.
// Takes the photos by value: a caller's temporary list moves in.
std::vector<ImportShootSession> sessions(std::vector<ImportMediaItem> items, double gapThreshold);

// Lists the source read-only and splits it; fails only as the listing does.
std::expected<ImportSessionDiscoveryResult, ImportPipelineProbeError> discover(
    const std::filesystem::path& sourceURL, double gapThreshold, const SourceEnumerationLimits& limits = {});

}  // namespace ImportSessionDiscovery

}  // namespace kelvora
