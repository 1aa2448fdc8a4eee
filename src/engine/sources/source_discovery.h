#pragma once
// Camera-card and folder discovery for the command line: candidate folders
// (a card-like volume, its DCIM folder and the folders inside it) from a set
// of roots, each counted with the read-only listing, the small ones dropped,
// the rest ordered by size. Only lists folders and reads file status; never
// writes, moves or marks anything. Synchronous on the calling thread; no
// shared state; never fails.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json.h"
#include "engine/sources/source_enumeration.h"

namespace kelvora {

struct ImportSourceDiscoveryOptions {
    std::vector<std::filesystem::path> roots;
    bool includeRootCandidates = false;
    std::int64_t minimumPhotos = 1;
};

struct ImportSourceDiscoveryCandidate {
    std::string sourcePath;
    std::int64_t photoCount = 0;
    std::int64_t rawPhotoCount = 0;
    double scanSeconds = 0;
    std::string reason;

    bool operator==(const ImportSourceDiscoveryCandidate&) const = default;
};

struct ImportSourceDiscoverySummary {
    std::vector<std::string> searchedRoots;
    std::vector<ImportSourceDiscoveryCandidate> candidates;
    std::vector<std::string> safety;
    // Distinct sub-folders the listings could not read.
    std::int64_t unreadableFolderCount = 0;
    // Lines for standard error when nothing was found or a root could not be
    // read (not part of the report).
    std::vector<std::string> notes;

    bool operator==(const ImportSourceDiscoverySummary&) const = default;
};

nlohmann::json toJson(const ImportSourceDiscoveryCandidate& candidate);
nlohmann::json toJson(const ImportSourceDiscoverySummary& summary);
// Every key of both objects is required; other keys are ignored.
json::JsonResult<ImportSourceDiscoveryCandidate> candidateFromJson(const nlohmann::json& value);
json::JsonResult<ImportSourceDiscoverySummary> summaryFromJson(const nlohmann::json& value);

namespace ImportSourceDiscovery {

// The two fixed safety lines of every report.
const std::vector<std::string>& safetyLines();

// The mounted volumes (mount points directly inside /media/<account>,
// /run/media/<account>, /media or /mnt, in mount-table order; never "/",
// hidden names or links). The no-argument form reads /proc/self/mountinfo
// and the effective user's account; an unreadable table gives no roots.
std::vector<std::filesystem::path> defaultMountedVolumeRoots();
std::vector<std::filesystem::path> defaultMountedVolumeRoots(
    std::string_view mountInfoText, const std::optional<std::string>& accountName,
    const std::function<bool(const std::filesystem::path&)>& isPlainDirectory = {});

// The candidate folders of the roots with their reasons, each folder once.
// A DCIM folder is listed up to `maximumDCIMEntries` entries (a camera makes at most 900 folders).
std::vector<std::pair<std::filesystem::path, std::string>> candidateURLs(
    const std::vector<std::filesystem::path>& roots, bool includeRootCandidates,
    std::size_t maximumDCIMEntries = 100'000);

// Seconds on a monotonic clock; injectable so tests see fixed durations.
using SecondsClock = std::function<double()>;

ImportSourceDiscoverySummary discover(const ImportSourceDiscoveryOptions& options, const SecondsClock& clock = {},
                                      const SourceEnumerationLimits& limits = {});

}  // namespace ImportSourceDiscovery

}  // namespace kelvora
