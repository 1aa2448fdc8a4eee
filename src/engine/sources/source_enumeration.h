#pragma once
// Read-only listing of a source (a folder tree or one file) as photo records,
// in capture order. Reads names and file status only: no marks, no
// thumbnails, no writes, no decoding. Synchronous; any thread; keeps no state
// between calls.
//
// The walk skips names beginning with "." (hidden folders are not entered, so
// the application's own ".dovi_selvane_import_cache" folders are never seen),
// follows no link to a folder, ignores folders it cannot read, and is bounded
// by SourceEnumerationLimits so that a hostile tree ends in bounded time.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/import_media_item.h"
#include "engine/sources/source_keys.h"

namespace kelvora {

// The seventeen photo extensions the scanner lists, lower case; RAW first.
std::span<const std::string_view> supportedPhotoExtensions();
// True when the lower-cased extension of `path` is one of them.
bool isSupportedPhotoFile(const std::filesystem::path& path);

struct SourceEnumerationLimits {
    // Entries looked at (files and folders together); the walk stops there.
    // A card holds tens of thousands of photos; millions mean a wrong root.
    std::size_t maximumEntries = 2'000'000;
    // Folder levels below the root that are entered.
    int maximumDepth = 64;
};

// One listed photo file before it becomes a record.
struct SourcePhotoFile {
    std::filesystem::path url;         // the source's path joined with the relative path
    std::string relativePath;          // below the source's resolved path
    std::optional<FileResourceValues> values;
};

// What a listing reads of each photo file it meets.
enum class SourceListingReads {
    status,                 // the file's status only
    statusAndCaptureDates,  // and its capture date, on the same thread right after
};

// The photo files of a source, in walk order, with the facts computed once per source.
struct SourcePhotoListing {
    std::vector<SourcePhotoFile> files;
    // The capture date of capture_dates.h of each file, in the files' order,
    // when the listing was asked to read them (statusAndCaptureDates) of a
    // folder; empty otherwise.
    std::vector<ImportScannerStatics::CaptureDateInfo> captures;
    std::string rootIdentity;
    bool trustsFileSystemDates = false;
    bool sourceIsDirectory = false;
    bool stoppedAtLimit = false;
    // The source is a folder that could not be opened for listing.
    bool sourceUnreadable = false;
    std::string sourceError;  // why, as the system words it
    // Sub-folders passed over because they could not be opened, counted in
    // full; their paths are kept up to `maximumReportedFolders`.
    std::size_t unreadableFolderCount = 0;
    std::vector<std::filesystem::path> unreadableFolders;
    static constexpr std::size_t maximumReportedFolders = 1000;
};

struct ImportPipelineProbeError {
    enum class Case { sourceNotFound };
    Case kind = Case::sourceNotFound;
    std::string path;

    // "Source folder or file not found: <path>"
    std::string description() const;
    bool operator==(const ImportPipelineProbeError&) const = default;
};

// Lists the supported regular files of the source (hidden and unsupported
// names dropped; files whose status cannot be read are kept without values).
// Fails only when nothing exists at `url` (links followed). With
// `statusAndCaptureDates`, each regular photo file met in the walk is opened
// once, relative to its folder and without following a link, and its status
// and date are both read from that descriptor (one pass over the files, one
// lookup of each name).
std::expected<SourcePhotoListing, ImportPipelineProbeError> listSourcePhotoFiles(
    const std::filesystem::path& url, const SourceEnumerationLimits& limits = {},
    const VolumeNameRules& rules = VolumeNameRules::current(), SourceListingReads reads = SourceListingReads::status);

// Receives a listing's facts (no files) and one batch of its photo files,
// which it may move from; false ends the listing there.
using SourcePhotoBatchSink = std::function<bool(const SourcePhotoListing& facts, std::span<SourcePhotoFile> files)>;

// The listing of listSourcePhotoFiles (status only) handed over as the walk
// goes, so the whole list of files is never held at once: `take` gets the
// photo files in walk order, in batches of about `batchSize` (fewer when the
// walk must examine sooner), on the calling thread. The result holds the
// facts and no files. A source that is one photo file gives it as one batch.
std::expected<SourcePhotoListing, ImportPipelineProbeError> listSourcePhotoFilesInBatches(
    const std::filesystem::path& url, std::size_t batchSize, const SourcePhotoBatchSink& take,
    const SourceEnumerationLimits& limits = {}, const VolumeNameRules& rules = VolumeNameRules::current());

// What a listing of `source` that found `photoCount` photos should say, one
// line each: "Cannot read <path>: <reason>." for a source that is no folder
// (and no supported photo) or cannot be opened, else "No supported photos
// found in <path>." when it holds none; nothing otherwise. Each unreadable
// sub-folder is written to the file log, one line each.
std::vector<std::string> sourceListingNotes(const std::filesystem::path& source, const SourcePhotoListing& listing,
                                            std::size_t photoCount);

namespace ImportPipelineProbe {

// The listed photos as records: content-aware cache key, no legacy key, no
// marks, identity unknown, the capture date of capture_dates.h (read in
// parallel; the call blocks until all are read), the file itself as preview
// unless RAW; sorted by capture date then name (stable).
// `listing`, when given, receives the listing's facts without its files
// (whether the source is a folder, unreadable folders).
std::expected<std::vector<ImportMediaItem>, ImportPipelineProbeError> scanItems(
    const std::filesystem::path& url, const SourceEnumerationLimits& limits = {},
    const VolumeNameRules& rules = VolumeNameRules::current(), SourcePhotoListing* listing = nullptr);

}  // namespace ImportPipelineProbe

}  // namespace kelvora
