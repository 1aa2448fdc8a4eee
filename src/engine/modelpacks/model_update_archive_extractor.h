#pragma once
// Unpacks a downloaded model-release archive (ZIP only) in this process with
// libarchive, read from the descriptor whose bytes were hashed and
// size-checked, so the archive that was verified is the one that is unpacked.
//
// The whole archive is refused (extractionFailed; the caller removes the
// partly filled destination) for an entry that is a symbolic link, hard link,
// device, FIFO or socket, an absolute path or a ".." component, a path longer
// than `maximumPathBytes` or deeper than `maximumPathDepth`, more than
// `maximumEntries` entries, or more unpacked bytes than `maximumExpansion`
// times the archive's size or `maximumTotalBytes`, whichever is smaller. A
// file whose declared size exceeds what is left of that budget is refused
// before anything of it is written, and one whose data ends before (or runs
// past) its declared size is refused too, so no file is ever larger than the
// bytes actually unpacked. The destination is opened once and every entry is
// created relative to it without following links, so links above the
// destination do not matter.
// Entries below "__MACOSX/" and entries whose name begins with "._" are
// skipped. Owners, modes and times are not restored: folders get 0700, files
// 0600. Blocks on file I/O; any thread.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "engine/modelpacks/model_update_records.h"

namespace kelvora {

struct ModelUpdateArchiveLimits {
    std::uint64_t maximumExpansion = 8;
    std::uint64_t maximumTotalBytes = std::uint64_t{4} << 30;
    std::uint64_t maximumEntries = 10'000;
    std::size_t maximumPathBytes = 512;
    std::size_t maximumPathDepth = 32;
};

// Reads the archive from `archiveFd` at its current offset; `archiveSize` is
// the size that was checked. `destination` is an existing folder.
std::expected<void, ModelUpdateError> extractModelUpdateArchive(int archiveFd, std::uint64_t archiveSize,
                                                                const std::filesystem::path& destination,
                                                                const ModelUpdateArchiveLimits& limits = {});

}  // namespace kelvora
