#pragma once
// Three checks of the Review & Export smoke test: the fingerprint of the
// source tree taken before and after the run, the review state of every
// burst derived from the keeper marks, and the round trip of those states
// through a throwaway "burst-review-state.json" read back by a fresh store.
// Blocking (file reads and writes); run on a worker thread, not the main one
// (the round trip waits for the writer store's journal to reach the disk).

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/review_export_smoke/import_review_export_smoke_report.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/review/import_review_export_summary.h"

namespace kelvora::ImportReviewExportSmoke {

// Lower-case hexadecimal, two digits per byte, no separator.
std::string hexString(std::span<const std::uint8_t> bytes);

// Bounds of the source walk: a tree past them cannot be proved unchanged, so
// the hash fails instead of covering part of it.
struct SourceHashLimits {
    // A card holds tens of thousands of files; millions mean a wrong root.
    std::size_t maximumEntries = 2'000'000;
    // Folder levels below the root that are entered.
    int maximumDepth = 64;
};

// SHA-256 over every regular file of the source (the file itself for a
// single file), hidden ones included, links neither followed nor hashed,
// sorted by path bytes: per file its path, 0, its size in decimal, 0, its
// modification time in seconds since 1970 (shortest text, ".0" when whole;
// nothing without one), 0, its bytes, 0. Unlike the scan this covers files
// that are not photos, so a side file written into the source is seen.
// Fails with the service's message when a file or folder cannot be read or
// the tree passes the limits.
std::expected<std::string, ImportReviewExportSmokeError> sourceHash(const std::filesystem::path& source,
                                                                    const SourceHashLimits& limits = {});

// Review state by burst key: a burst holding a keeper is reviewed, so is the
// first burst without one; later bursts without one are not reviewed.
ImportReviewStatesByKey reviewStates(const std::vector<ImportBurstSummary>& bursts, const std::string& sourceRootPath);

struct StateRoundTripHooks {
    // The folder that receives "kelvora-review-export-smoke-<UUID>"; none
    // uses RuntimeFileManager::temporaryDirectory().
    std::optional<std::filesystem::path> temporaryDirectory;
    // Called with the state file's path before the writer store is made.
    std::function<void(const std::filesystem::path&)> beforeWrite;
};

// Writes every burst's state through one store, reads them back through a
// second store on the same file and compares; the temporary folder is
// removed before it returns. Never fails: a write or read that went wrong
// shows as `restored` false.
ImportReviewExportSmokeRestoreSummary persistAndRestoreState(const std::vector<ImportBurstSummary>& bursts,
                                                             const ImportReviewStatesByKey& states,
                                                             const std::string& sourceRootPath,
                                                             const StateRoundTripHooks& hooks = {});

}  // namespace kelvora::ImportReviewExportSmoke
