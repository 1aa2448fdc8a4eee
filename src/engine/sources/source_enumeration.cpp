#include "engine/sources/source_enumeration.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <array>

#include "base/unique_fd.h"
#include "engine/runtime/source_witness.h"
#include "engine/imaging/photo_decoder.h"
#include "engine/runtime/file_log.h"
#include "engine/sources/capture_dates.h"

namespace kelvora {

namespace {

constexpr std::array<std::string_view, 17> kSupportedExtensions{
    "nef", "nrw", "cr2", "cr3", "arw", "dng", "raf", "orf", "rw2", "pef", "sr2",
    "jpg", "jpeg", "heic", "heif", "tif", "tiff"};

std::string lowerExtension(std::string_view name) {
    auto dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

bool supportedName(std::string_view name) {
    const std::string ext = lowerExtension(name);
    return !ext.empty() && std::ranges::find(kSupportedExtensions, ext) != kSupportedExtensions.end();
}

// root / relative for a relative path below the folder `root`, parsed once
// (operator/ copies the root's parsed parts, then parses again).
std::filesystem::path joinedPath(const std::filesystem::path& root, std::string_view relative) {
    const std::string& base = root.native();
    std::string text;
    text.reserve(base.size() + 1 + relative.size());
    text.append(base);
    if (!base.empty() && base.back() != '/') text.push_back('/');
    text.append(relative);
    return std::filesystem::path(std::move(text));
}

struct Walk {
    const SourceEnumerationLimits& limits;
    const std::filesystem::path& root;
    SourcePhotoListing& listing;
    SourceListingReads reads = SourceListingReads::status;
    std::size_t entries = 0;

    void unreadable(const std::filesystem::path& path) {
        ++listing.unreadableFolderCount;
        if (listing.unreadableFolders.size() < SourcePhotoListing::maximumReportedFolders)
            listing.unreadableFolders.push_back(path);
    }

    bool exhausted() {
        if (entries < limits.maximumEntries) return false;
        listing.stoppedAtLimit = true;
        return true;
    }

    // Lists the folder open at `fd` (taken over), then each sub-folder right
    // after it is met, as a pre-order walk. The folder is read a chunk of
    // names at a time (no more than the entry cap leaves room for); the
    // chunk's photo files are then examined in parallel, relative to the
    // folder, so every file is still reached without links.
    void folder(UniqueFd fd, const std::string& relative, int depth) {
        const bool unstable = fileSystemHasUnstableInodes(root.string(), fd.get());
        DIR* dir = ::fdopendir(fd.get());
        if (!dir) return;
        fd.release();
        const int dirFd = ::dirfd(dir);
        struct Met {
            std::string name;
            unsigned char type = DT_UNKNOWN;
            bool photo = false;
            std::string relative;
            std::optional<FileResourceValues> values;
            std::filesystem::path url;
            std::optional<ImportScannerStatics::CaptureDateInfo> capture;
        };
        // Bounds the names held at once in a folder of millions of entries.
        constexpr std::size_t kChunk = 4096;
        // A few photos are examined here: waking the helpers costs more.
        constexpr std::size_t kParallelFrom = 64;
        auto childRelative = [&](const std::string& name) { return relative.empty() ? name : relative + "/" + name; };
        std::vector<Met> met;
        std::vector<std::size_t> photos;
        bool more = true;
        while (!exhausted() && more) {
            met.clear();
            photos.clear();
            const std::size_t room = std::min(kChunk, limits.maximumEntries - entries);
            while (met.size() < room) {
                errno = 0;
                dirent* e = ::readdir(dir);
                if (!e) {
                    more = false;
                    break;
                }
                const std::string_view name(e->d_name);
                if (name.empty() || name[0] == '.') continue;
                unsigned char type = e->d_type;
                if (type == DT_UNKNOWN) {
                    struct stat st {};
                    if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
                }
                const bool photo = supportedName(name);
                if (photo) photos.push_back(met.size());
                met.push_back({std::string(name), type, photo, {}, {}, {}, {}});
            }
            auto examine = [&](std::size_t k) {
                Met& m = met[photos[k]];
                m.values = readFileResourceValues(dirFd, m.name.c_str(), unstable);
                if (m.values && !m.values->isRegularFile) return;
                m.relative = childRelative(m.name);
                m.url = joinedPath(root, m.relative);
                if (reads == SourceListingReads::statusAndCaptureDates)
                    m.capture = captureDateInfo(dirFd, m.name.c_str(), m.values, listing.trustsFileSystemDates);
            };
            if (photos.size() >= kParallelFrom) {
                forEachFileInParallel(photos.size(), examine);
            } else {
                for (std::size_t k = 0; k < photos.size(); ++k) examine(k);
            }
            for (Met& m : met) {
                if (exhausted()) break;
                ++entries;
                if (m.photo && (!m.values || m.values->isRegularFile)) {
                    listing.files.push_back({std::move(m.url), std::move(m.relative), std::move(m.values)});
                    if (m.capture) listing.captures.push_back(*m.capture);
                }
                if (m.type == DT_DIR && depth < limits.maximumDepth) {
                    const std::string sub = childRelative(m.name);
                    UniqueFd child(::openat(dirFd, m.name.c_str(),
                                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
                    if (child) folder(std::move(child), sub, depth + 1);
                    else if (errno == EACCES || errno == EPERM || errno == EIO) unreadable(root / sub);
                }
            }
        }
        ::closedir(dir);
    }
};

}  // namespace

std::span<const std::string_view> supportedPhotoExtensions() { return kSupportedExtensions; }

bool isSupportedPhotoFile(const std::filesystem::path& path) { return supportedName(path.filename().string()); }

std::string ImportPipelineProbeError::description() const { return "Source folder or file not found: " + path; }

std::expected<SourcePhotoListing, ImportPipelineProbeError> listSourcePhotoFiles(const std::filesystem::path& url,
                                                                                 const SourceEnumerationLimits& limits,
                                                                                 const VolumeNameRules& rules,
                                                                                 SourceListingReads reads) {
    struct stat st {};
    if (url.empty() || ::stat(url.c_str(), &st) != 0)
        return std::unexpected(ImportPipelineProbeError{ImportPipelineProbeError::Case::sourceNotFound, url.string()});

    SourcePhotoListing listing;
    listing.sourceIsDirectory = S_ISDIR(st.st_mode);
    listing.rootIdentity = ImportScannerStatics::sourceRootIdentity(url);
    listing.trustsFileSystemDates = ImportScannerStatics::trustsFileSystemCaptureDates(url, rules);

    if (listing.sourceIsDirectory) {
        // The root itself may be reached through links; folders below it are not.
        UniqueFd fd(::open(url.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
        if (fd) {
            Walk walk{limits, url, listing, reads};
            walk.folder(std::move(fd), {}, 0);
        } else {
            listing.sourceUnreadable = true;
            listing.sourceError = std::strerror(errno);
        }
        return listing;
    }

    const std::string name = url.filename().string();
    if (name.empty() || name[0] == '.' || !supportedName(name)) return listing;
    auto values = readFileResourceValues(url);
    if (values && !values->isRegularFile) return listing;
    listing.files.push_back({url, ImportScannerStatics::relativeSourcePath(url, url), std::move(values)});
    return listing;
}

std::vector<std::string> sourceListingNotes(const std::filesystem::path& source, const SourcePhotoListing& listing,
                                            std::size_t photoCount) {
    for (const auto& folder : listing.unreadableFolders)
        BuildInfo::appendLog("source_listing unreadable_folder path=" + folder.string());
    if (listing.unreadableFolderCount > listing.unreadableFolders.size())
        BuildInfo::appendLog("source_listing unreadable_folder more=" +
                             std::to_string(listing.unreadableFolderCount - listing.unreadableFolders.size()));
    if (listing.sourceUnreadable) return {"Cannot read " + source.string() + ": " + listing.sourceError + "."};
    if (photoCount > 0) return {};
    if (!listing.sourceIsDirectory) return {"Cannot read " + source.string() + ": it is not a folder or a supported photo."};
    return {"No supported photos found in " + source.string() + "."};
}

namespace ImportPipelineProbe {

std::expected<std::vector<ImportMediaItem>, ImportPipelineProbeError> scanItems(const std::filesystem::path& url,
                                                                               const SourceEnumerationLimits& limits,
                                                                               const VolumeNameRules& rules,
                                                                               SourcePhotoListing* facts) {
    // Dates are read while listing, by the threads that read each file's status.
    auto listing = listSourcePhotoFiles(url, limits, rules, SourceListingReads::statusAndCaptureDates);
    if (!listing) return std::unexpected(listing.error());
    if (facts) {
        facts->files.clear();
        facts->rootIdentity = listing->rootIdentity;
        facts->trustsFileSystemDates = listing->trustsFileSystemDates;
        facts->sourceIsDirectory = listing->sourceIsDirectory;
        facts->stoppedAtLimit = listing->stoppedAtLimit;
        facts->sourceUnreadable = listing->sourceUnreadable;
        facts->unreadableFolderCount = listing->unreadableFolderCount;
        facts->unreadableFolders = listing->unreadableFolders;
    }

    // Each photo's keys and record are made on the date-reading threads.
    std::vector<ImportMediaItem> items(listing->files.size());
    const bool trusts = listing->trustsFileSystemDates;
    // A folder's listing read the dates; a single-file source is read here.
    const bool listed = listing->captures.size() == listing->files.size();
    forEachFileInParallel(items.size(), [&](std::size_t i) {
        auto& file = listing->files[i];
        const auto capture = listed ? listing->captures[i] : captureDateInfo(file.url, file.values, trusts);
        // Keys hash the file-date rule's date, so they stay what they were
        // before dates came from the photo's own metadata.
        const std::string legacy = ImportScannerStatics::legacyCacheRevisionKeyForRelativePath(
            listing->rootIdentity, file.relativePath, file.values,
            ImportScannerStatics::fastCaptureDateInfo(file.values, trusts).date);
        ImportMediaItem& item = items[i];
        item.id = file.url;
        // Files met in a folder walk were reached without links: their listed
        // status is the witnessed one. A single-file source may be a link.
        item.cacheRevisionKey = listing->sourceIsDirectory
                                    ? ImportScannerStatics::contentAwareCacheRevisionKey(legacy, file.url, file.values)
                                    : ImportScannerStatics::contentAwareCacheRevisionKey(legacy, file.url);
        if (!photo_decoder::isRawExtension(file.url)) item.previewURL = file.url;
        item.captureDate = capture.date;
        item.captureDateSource = capture.source;
        item.url = std::move(file.url);
    });
    ImportScannerStatics::sortByCaptureDateThenName(items);
    return items;
}

}  // namespace ImportPipelineProbe

}  // namespace kelvora
