#pragma once
// The Review & Export smoke test's report and its one error type. The report
// is a tree of plain values; `toJson` gives the object the command line
// writes (keys in snake case, sorted by the writer, absent optionals left
// out) and `fromJson` reads the same form back, every non-optional key
// required. Pure; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kelvora {

struct ImportCopySummary;
struct ImportReviewExportSummary;

// One keeper card of the summary with its copy read back from the destination.
struct ImportReviewExportSmokeKeeper {
    std::string filename;
    std::string sourcePath;
    std::string destinationPath;
    std::int64_t rating = 0;
    bool picked = false;
    std::string groupTitle;
    std::string groupKind;  // "Single" or "Burst"
    std::optional<double> aiScore;
    std::optional<std::int64_t> aiRank;
    std::string copiedSHA256;

    bool operator==(const ImportReviewExportSmokeKeeper&) const = default;
};

struct ImportReviewExportSmokeReviewSummary {
    std::int64_t totalPhotos = 0;
    std::int64_t reviewGroups = 0;
    std::int64_t keepers = 0;
    std::int64_t unreviewedGroups = 0;
    std::int64_t reviewedGroups = 0;
    std::int64_t groupsWithWarnings = 0;
    std::string aiCompleteness;
    std::string destination;
    std::optional<std::string> exportBlocker;
    std::vector<std::string> warnings;

    bool operator==(const ImportReviewExportSmokeReviewSummary&) const = default;
};

struct ImportReviewExportSmokeCopyFailure {
    std::string filename;
    std::string message;

    bool operator==(const ImportReviewExportSmokeCopyFailure&) const = default;
};

struct ImportReviewExportSmokeCopySummary {
    std::int64_t copiedOriginals = 0;
    std::int64_t verifiedOriginals = 0;
    std::int64_t copiedSidecars = 0;
    std::int64_t sidecarsWritten = 0;
    std::int64_t totalBytes = 0;
    std::vector<ImportReviewExportSmokeCopyFailure> failures;
    bool wasCancelled = false;
    bool isSuccess = false;

    bool operator==(const ImportReviewExportSmokeCopySummary&) const = default;
};

struct ImportReviewExportSmokeRestoreSummary {
    std::int64_t stateRecordsWritten = 0;
    std::int64_t stateRecordsRestored = 0;
    std::string groupingAlgorithmVersion = "import-burst-review-v2";
    std::int64_t schemaVersion = 2;
    bool restored = false;

    bool operator==(const ImportReviewExportSmokeRestoreSummary&) const = default;
};

struct ImportReviewExportSmokeVerdict {
    bool passed = false;
    // In this order, each at most once: "copy_failed",
    // "review_state_restore_failed", "source_hash_changed".
    std::vector<std::string> blockingIssues;
    std::vector<std::string> warnings;

    bool operator==(const ImportReviewExportSmokeVerdict&) const = default;
};

struct ImportReviewExportSmokeSummary {
    std::string appVersion;
    std::string mode = "installed_review_export_copy_smoke";
    std::string sourcePath;
    std::string destinationPath;
    std::int64_t scannedPhotoCount = 0;
    std::int64_t reviewGroupCount = 0;
    std::int64_t keeperCount = 0;
    std::vector<ImportReviewExportSmokeKeeper> selectedKeepers;
    ImportReviewExportSmokeReviewSummary reviewExport;
    ImportReviewExportSmokeCopySummary copy;
    ImportReviewExportSmokeRestoreSummary restore;
    std::string sourceHashBefore;
    std::string sourceHashAfter;
    bool sourceUnchanged = false;
    ImportReviewExportSmokeVerdict verdict;

    bool operator==(const ImportReviewExportSmokeSummary&) const = default;
};

// The smoke's own failures, and the failures of the services it calls
// (`service`, whose value is their message as it stands).
struct ImportReviewExportSmokeError {
    enum class Case {
        sourceNotFound,
        destinationInsideSource,
        noSupportedPhotos,
        identityChanged,
        exportBlocked,
        copiedFileMissing,
        noKeeperCandidates,
        // The report may not go where asked: a product store or inside the source.
        outputNotAllowed,
        fullPreviewCacheInsideSource,
        service,
    };
    Case kind = Case::service;
    std::string value;  // the path, blocker text or message; empty for noKeeperCandidates

    // The whole sentence printed after "Error: ".
    std::string description() const;
    bool operator==(const ImportReviewExportSmokeError&) const = default;
};

namespace ImportReviewExportSmoke {

// The verdict's three conditions, in their fixed order.
ImportReviewExportSmokeVerdict verdict(const ImportReviewExportSmokeCopySummary& copy, bool restored,
                                       bool sourceUnchanged, std::vector<std::string> warnings);

ImportReviewExportSmokeReviewSummary smokeReviewSummary(const ImportReviewExportSummary& summary);
// The copy service's summary without its destination path; `isSuccess` is
// an empty failure list on a copy that was not cancelled.
ImportReviewExportSmokeCopySummary smokeCopySummary(const ImportCopySummary& summary);

nlohmann::json toJson(const ImportReviewExportSmokeSummary& summary);
std::expected<ImportReviewExportSmokeSummary, std::string> fromJson(const nlohmann::json& object);

}  // namespace ImportReviewExportSmoke

}  // namespace kelvora
