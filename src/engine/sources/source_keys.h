#pragma once
// The keys and orders of scanned photos: the legacy source cache key (FNV-1a
// over where a file lies and its file-system facts), the cache revision key
// built from it, the identity of a scan root, the camera-card test that
// decides whether file dates can be trusted as capture dates, the relative
// path of a file below its root, the fast capture date, the capture order and
// the map from photo id to list position.
//
// These are the scanner's static helpers, free functions here so that the
// scan, the probes, discovery and the export tools share them. Every function
// is re-entrant and may run on any thread; those that take a path read the
// file system (status calls only) and never write. Nothing throws.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/date.h"
#include "engine/core/import_media_item.h"

namespace kelvora {

// The facts one status call gives of a file. Times are seconds since 1970.
struct FileResourceValues {
    bool isRegularFile = false;
    bool isDirectory = false;
    std::optional<double> contentModificationTime;
    // Only where the file system reports a birth time.
    std::optional<double> creationTime;
    // The inode in decimal; none on file systems whose inode numbers are not stable.
    std::optional<std::string> fileResourceIdentifier;
    std::optional<std::int64_t> fileSize;

    // What the revision witness hashes, for a regular file, so a listing
    // that reached the file without links need not examine it again.
    struct RevisionStatus {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t statusChangeSeconds = 0;
        std::int64_t statusChangeNanoseconds = 0;
        bool unstableInodes = false;

        bool operator==(const RevisionStatus&) const = default;
    };
    std::optional<RevisionStatus> revisionStatus;

    bool operator==(const FileResourceValues&) const = default;
};

// The values of the entry `name` in the folder `dirfd` (the final link not
// followed); `unstableInodes` says whether its file system numbers inodes per
// mount. None when the status cannot be read.
std::optional<FileResourceValues> readFileResourceValues(int dirfd, const char* name, bool unstableInodes);
// The values of the file open at `fd`, as the entry it was opened from
// (without following a link) gives them: one status call, no lookup of a name.
std::optional<FileResourceValues> readOpenFileResourceValues(int fd, bool unstableInodes);
// The values of the file `path` reaches (links followed).
std::optional<FileResourceValues> readFileResourceValues(const std::filesystem::path& path);

// Where the scanner looks for the name of a mounted volume: the account whose
// /media and /run/media folders count as mount bases.
struct VolumeNameRules {
    std::optional<std::string> accountName;
    // The effective user's account.
    static VolumeNameRules current();
};

struct PhotoIndexHash {
    std::size_t operator()(const std::filesystem::path& p) const { return std::filesystem::hash_value(p); }
};
using PhotoIndexMap = std::unordered_map<std::filesystem::path, std::size_t, PhotoIndexHash>;

namespace ImportScannerStatics {

struct CaptureDateInfo {
    std::optional<Date> date;
    ImportCaptureDateSource source = ImportCaptureDateSource::unknown;

    bool operator==(const CaptureDateInfo&) const = default;
};

// A time in a hashed text: the shortest fixed decimal that reads back as the
// same double, with ".0" when it has no fraction (0.0, 100.0, 12.25).
std::string hashedTimeText(double secondsSince1970);

// The path standardised ("." and ".." removed), made absolute, with existing
// links resolved, without a trailing "/" (except "/").
std::string normalizedDirectoryPath(const std::filesystem::path& path);

// normalized path + "|" + root inode or "no-root-file-id" + "|" + volume UUID or "no-volume-uuid".
std::string sourceRootIdentity(const std::filesystem::path& root);

// True for a root that looks like a camera card: a "dcim" component, a volume
// (below a mount base, or after a "volumes" component) whose name contains
// "nikon" or "z 9", or a resolved path containing "/dcim/"; letter case ignored.
bool trustsFileSystemCaptureDates(const std::filesystem::path& root,
                                  const VolumeNameRules& rules = VolumeNameRules::current());

// Dated photos first, earlier first; then file names in the name order.
bool compareByCaptureDateThenName(const ImportMediaItem& lhs, const ImportMediaItem& rhs);
// Stable sort in that order, taking one name sort key per photo.
void sortByCaptureDateThenName(std::vector<ImportMediaItem>& items);

// 64-bit FNV-1a over the UTF-8 bytes, lower-case hex without leading zeros.
std::string stableHash(std::string_view text);

// Without root: path|size|modification|creation.
std::string legacyCacheRevisionKey(const std::filesystem::path& url, const std::optional<FileResourceValues>& values);
// With root: rootIdentity|relativePath|size|modification|creation|capture|fileID.
std::string legacyCacheRevisionKey(const std::filesystem::path& url, const std::filesystem::path& rootURL,
                                   const std::optional<std::string>& rootIdentity,
                                   const std::optional<FileResourceValues>& values,
                                   const std::optional<Date>& captureDate);

// The same from the relative path the caller already has (the listing knows
// it for every file without resolving links again).
std::string legacyCacheRevisionKeyForRelativePath(std::string_view rootIdentity, std::string_view relativePath,
                                                  const std::optional<FileResourceValues>& values,
                                                  const std::optional<Date>& captureDate);

// "cache-revision-v2:<legacy>:<witness>", or "cache-revision-unverified:<legacy>:<random uuid>"
// when the file cannot be witnessed as a regular file.
std::string contentAwareCacheRevisionKey(std::string_view legacyKey, const std::filesystem::path& url);

// The verified key from the revision status a listing read (the file reached
// without links); the content-aware key of `url` when there is none.
std::string contentAwareCacheRevisionKey(std::string_view legacyKey, const std::filesystem::path& url,
                                         const std::optional<FileResourceValues>& listedValues);

// The file's resolved path below the normalized root, else its file name.
std::string relativeSourcePath(const std::filesystem::path& url, const std::filesystem::path& rootURL);
// The same with the root already normalized (saves one resolution per file).
std::string relativeSourcePathBelowNormalizedRoot(const std::filesystem::path& url, std::string_view normalizedRoot);

PhotoIndexMap indexMap(const std::vector<ImportMediaItem>& items);

std::string cacheRevisionKeyForExistingURL(const std::filesystem::path& url);

// Modification date, else creation date; cameraFileSystem when trusted, else
// fileSystem; no date and unknown without values or dates.
CaptureDateInfo fastCaptureDateInfo(const std::optional<FileResourceValues>& values, bool trustsFileSystemDate);

}  // namespace ImportScannerStatics

}  // namespace kelvora
