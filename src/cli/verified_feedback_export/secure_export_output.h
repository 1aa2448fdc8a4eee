#pragma once
// The one way the verified feedback export writes its file: created
// exclusively under a hidden staging name in the destination folder, written,
// flushed and moved into place with a rename that never replaces an existing
// file; every folder on the way opened relative to its parent without
// following links; the destination validated again after the folders are
// opened, right before the move and on the installed file itself. Synchronous
// on the caller's thread; blocks on the disk.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/verified_feedback_export/export_output_protection.h"
#include "cli/verified_feedback_export/verified_feedback_export_formats.h"

namespace kelvora::ImportAIVerifiedFeedbackV2Exporter {

// Refuses `candidate` when a protection rule covers it, when it lies in a
// protected product store (`protectedStoreFixtureHomeDirectory` adds a home
// whose stores count too), when it is one of `protectedDatabasePaths`
// (lower-cased), or when it no longer resolves to `expectedOutput`
// (`changedPathLabel` names that refusal).
Result<void> validateSecureOutputDestination(const std::filesystem::path& candidate,
                                             const std::filesystem::path& expectedOutput,
                                             const std::vector<std::filesystem::path>& protectedDatabasePaths,
                                             const ImportAIVerifiedFeedbackV2OutputProtection& outputProtection,
                                             const std::optional<std::filesystem::path>& protectedStoreFixtureHomeDirectory,
                                             std::string_view changedPathLabel);

// Writes `data` as the new file `to` (already resolved). Missing folders on
// the way are created 0700. An existing file at `to` is never replaced: the
// write fails and leaves it untouched. On failure no file remains under the
// final name and no staging file remains; created folders stay.
Result<void> securelyWriteOutput(std::string_view data, const std::filesystem::path& to,
                                 const std::vector<std::filesystem::path>& protectedDatabasePaths,
                                 const ImportAIVerifiedFeedbackV2OutputProtection& outputProtection,
                                 const std::optional<std::filesystem::path>& protectedStoreFixtureHomeDirectory);
// The same, the content given as consecutive pieces written in order.
Result<void> securelyWriteOutput(std::span<const std::string_view> pieces, const std::filesystem::path& to,
                                 const std::vector<std::filesystem::path>& protectedDatabasePaths,
                                 const ImportAIVerifiedFeedbackV2OutputProtection& outputProtection,
                                 const std::optional<std::filesystem::path>& protectedStoreFixtureHomeDirectory);

// Every byte of `data` to `fd` (interruptions retried); a failed or empty
// write: secureOutputWriteFailed "write output staging file [..] ..".
Result<void> writeAll(std::string_view data, int fd);

// The current absolute path of an open descriptor (/proc/self/fd), or none
// (errno set) when it cannot be read or names a deleted file.
std::optional<std::filesystem::path> descriptorPath(int fd);

}  // namespace kelvora::ImportAIVerifiedFeedbackV2Exporter
