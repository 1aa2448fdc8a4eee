#pragma once
// Copy Keepers: every keeper of a source is copied flat into one destination
// folder, each copy is proved byte-identical to its original by SHA-256 read
// back from the device, and each copy gets an XMP side file with its marks.
//
// The source is only read. Nothing at the destination is ever overwritten: a
// copy is written to a temporary file (unnamed where the file system allows
// it), flushed to the device, read back from it and compared with the source,
// and only then given its final name without replacing anything. A file
// already present under that name is verified instead and left untouched
// either way; a side file already there is only ever updated in place of
// nothing it holds (one that cannot be merged is left unchanged and reported).
//
// Durability is batched: up to 64 copies (or 256 MiB) are flushed with one
// file-system flush before their verifying reads, side files likewise, and the
// destination folder is flushed once per batch and at the end. A keeper counts
// in the progress and the summary only once its batch has been flushed. At the
// start of a run, temporaries that a killed run left in the destination (and
// that no live run holds locked) are removed.
//
// Once opened, the destination folder is only reached through its descriptor:
// every copy, side file, read-back and size goes through it, never through
// the path. When the path no longer leads to that folder at the end (it was
// moved, or another folder or a link took its name), the run ends with one
// more failure, after the keepers' ones, that names the destination path.
//
// Synchronous; runs on the calling thread and calls the progress handler
// there, in order. Cancellation is checked between chunks and keepers.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "engine/core/import_media_item.h"

namespace kelvora {

enum class ImportCopyPhase { preparing, copying, verifying, writingSidecar, complete };

// The text shown in the progress line ("Preparing", "Copying", "Verifying",
// "Writing XMP", "Complete"), and back; other texts give none.
std::string_view rawValue(ImportCopyPhase phase);
std::optional<ImportCopyPhase> importCopyPhaseFromRawValue(std::string_view text);

struct ImportCopyFailure {
    // The keeper's file name; its path relative to the source root when
    // another keeper of the run has the same file name. The last entry may
    // instead name the destination folder's path (moved or replaced mid-run).
    std::string filename;
    // What went wrong, without repeating `filename` ("No space left on
    // device", "IMG_0002.xmp could not be updated (not UTF-8); left unchanged.").
    std::string message;

    // The line shown for the failure: filename, ": ", message.
    std::string text() const;

    bool operator==(const ImportCopyFailure&) const = default;
};

struct ImportCopyProgress {
    std::int64_t copiedItems = 0;
    std::int64_t totalItems = 0;
    std::int64_t copiedBytes = 0;
    std::int64_t totalBytes = 0;
    std::string currentFilename;
    ImportCopyPhase phase = ImportCopyPhase::preparing;
    std::int64_t verifiedItems = 0;
    std::int64_t sidecarsWritten = 0;
    std::vector<ImportCopyFailure> failures;

    bool operator==(const ImportCopyProgress&) const = default;
};

struct ImportCopySummary {
    std::int64_t copiedOriginals = 0;
    std::int64_t verifiedOriginals = 0;
    std::int64_t copiedSidecars = 0;
    std::int64_t sidecarsWritten = 0;
    std::int64_t totalBytes = 0;
    std::string destinationPath;
    std::vector<ImportCopyFailure> failures;
    bool wasCancelled = false;

    bool operator==(const ImportCopySummary&) const = default;
};

struct ImportCopyError {
    enum class Case { destinationInsideSource, cancelled, verificationFailed, fileSystem };
    Case kind = Case::fileSystem;
    std::string destination;  // destinationInsideSource
    std::string source;       // destinationInsideSource: the source, or the removable volume's root
    ImportCopySummary summary;  // cancelled, verificationFailed
    std::string detail;         // fileSystem

    std::string description() const;
};

// For tests: a positioned read used in place of pread for every read of the
// copy (sources and destinations), so a test can make a read fail midway.
using ImportCopyReadCall = std::function<ssize_t(int fd, void* buffer, std::size_t count, off_t offset)>;

struct ImportCopyOptions {
    std::stop_token stopToken;
    // Roots of mounted removable volumes; none reads them from the mount table.
    std::optional<std::vector<std::filesystem::path>> removableVolumeRoots;
    // The time written into side files; none uses the current time.
    std::function<Date()> now;
    ImportCopyReadCall readForTesting;
    // For tests: copies go through named temporaries, as on file systems
    // without unnamed ones.
    bool namedTemporariesForTesting = false;
    // For tests: called after each flush of the destination with its result.
    std::function<void(int error)> flushedForTesting;
};

namespace ImportService {

using ProgressHandler = std::function<void(const ImportCopyProgress&)>;

std::expected<ImportCopySummary, ImportCopyError> importKeepers(
    const std::vector<ImportMediaItem>& items, const std::optional<std::string>& sourceRootPath,
    const std::string& destinationPath, const ProgressHandler& progress = {}, const ImportCopyOptions& options = {});

// True when the destination must be refused: it equals the source or lies
// inside it, or either path cannot be normalised (refuses when undecided).
bool isDestinationInsideSource(const std::string& destinationPath, const std::string& sourceRootPath);

// The path that makes the destination unacceptable: the source itself (a
// relative one resolved against the working folder), or, when the source lies
// on a mounted removable volume, that volume's root for any destination on
// it. None when the destination is acceptable. The Review & Export summary and
// the copy both decide with this.
std::optional<std::string> refusedDestinationRoot(const std::string& destinationPath,
                                                  const std::string& sourceRootPath,
                                                  const std::vector<std::filesystem::path>& removableVolumeRoots);

// The copy's refusal of a destination (`destinationInsideSource`, with a
// relative path resolved for the text), or none when the destination is
// acceptable; decided by refusedDestinationRoot.
std::optional<ImportCopyError> destinationRefusal(const std::string& destinationPath,
                                                  const std::string& sourceRootPath,
                                                  const std::vector<std::filesystem::path>& removableVolumeRoots);

// The roots of the mounted removable volumes, from this process's mount
// table; empty when it cannot be read.
std::vector<std::filesystem::path> removableVolumeRoots();

// The path as a directory: canonical (a relative path taken from the working
// folder), one trailing "/" removed; none for an empty or blank text or a path
// without a canonical form.
std::optional<std::string> normalizedDirectoryPath(const std::string& path);

// Hands an existing folder to the configured photo editor: `argv` (absolute
// program path first) with the folder appended, spawned detached without a
// shell. False when the folder is not an existing directory, argv is empty or
// the spawn fails.
bool openInPhotoEditor(const std::filesystem::path& folder, const std::vector<std::string>& argv);

}  // namespace ImportService

}  // namespace kelvora
