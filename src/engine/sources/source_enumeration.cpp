#include "engine/sources/source_enumeration.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/name_order.h"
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

// The walk over a folder tree: the folders are read one entry after another
// on the calling thread (a pre-order walk), and the photo files met are
// examined later, in parallel, a batch at a time, each relative to its folder
// (so every file is still reached without links). A folder that holds photos
// keeps a descriptor open until its photos are examined; the batch is
// examined whenever that many folders are open, or (with `batchSize`) that
// many photos were met, and at the end.
struct PhotoWalk {
    struct Folder {
        std::string relative;  // below the root; empty for the root
        int fd = -1;           // open until its photos are examined; -1 after
        bool owned = false;    // `fd` is this walk's to close
        bool unstableInodes = false;
    };
    struct Photo {
        std::uint32_t folder = 0;
        std::uint32_t name = 0;  // offset in `names`; the name ends in '\0'
        std::uint32_t nameLength = 0;
        unsigned char type = DT_UNKNOWN;  // as the folder listed it
    };

    PhotoWalk(const SourceEnumerationLimits& limits, const std::filesystem::path& root, SourcePhotoListing& listing)
        : limits(limits), root(root), listing(listing) {}

    const SourceEnumerationLimits& limits;
    const std::filesystem::path& root;
    SourcePhotoListing& listing;
    // Examines the photos [begin, end) of `photos`; their folders are open.
    std::function<void(std::size_t begin, std::size_t end)> examine;
    std::size_t entries = 0;
    std::vector<Folder> folders;
    std::vector<Photo> photos;
    std::string names;
    std::size_t examined = 0;
    std::size_t openFolders = 0;
    std::size_t firstOpenFolder = 0;  // folders before it are closed
    // Photos met that make a batch on their own; 0 for no such limit.
    std::size_t batchSize = 0;
    // Set to end the walk at the next entry.
    bool stopped = false;

    // Folders held open at once: far below any descriptor limit.
    static constexpr std::size_t kOpenFolders = 64;

    std::string_view name(const Photo& photo) const { return {names.data() + photo.name, photo.nameLength}; }
    const char* nameText(const Photo& photo) const { return names.data() + photo.name; }
    int folderFd(const Photo& photo) const { return folders[photo.folder].fd; }

    // The photo's path below the root.
    std::string relativePath(const Photo& photo) const {
        const std::string& folder = folders[photo.folder].relative;
        std::string out;
        out.reserve(folder.size() + 1 + photo.nameLength);
        if (!folder.empty()) out.append(folder).push_back('/');
        out.append(name(photo));
        return out;
    }
    // root / relative as one text, parsed once by the caller.
    std::string urlText(const Photo& photo) const {
        const std::string& base = root.native();
        const std::string& folder = folders[photo.folder].relative;
        std::string text;
        text.reserve(base.size() + 2 + folder.size() + photo.nameLength);
        text.append(base);
        if (!base.empty() && base.back() != '/') text.push_back('/');
        if (!folder.empty()) text.append(folder).push_back('/');
        text.append(name(photo));
        return text;
    }

    void unreadable(const std::filesystem::path& path) {
        ++listing.unreadableFolderCount;
        if (listing.unreadableFolders.size() < SourcePhotoListing::maximumReportedFolders)
            listing.unreadableFolders.push_back(path);
    }

    bool exhausted() {
        if (stopped) return true;
        if (entries < limits.maximumEntries) return false;
        listing.stoppedAtLimit = true;
        return true;
    }

    // Examines the photos met since the last batch, then closes their folders.
    void flush() {
        if (examined < photos.size()) examine(examined, photos.size());
        examined = photos.size();
        for (std::size_t i = firstOpenFolder; i < folders.size(); ++i) {
            Folder& f = folders[i];
            if (f.fd >= 0 && f.owned) ::close(f.fd);
            f.fd = -1;
        }
        firstOpenFolder = folders.size();
        openFolders = 0;
    }

    // The folder entry that photos met now in the folder open at `dirFd` refer to.
    std::uint32_t photoFolder(std::optional<std::uint32_t>& current, int dirFd, const std::string& relative,
                              bool unstable) {
        if (current && folders[*current].fd >= 0) return *current;
        if (openFolders >= kOpenFolders) flush();
        int fd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0 && openFolders > 0) {
            flush();
            fd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
        }
        // Without a descriptor to spare, the walk's own one serves, and the
        // photo is examined before the walk goes on (see `folder`).
        const bool owned = fd >= 0;
        folders.push_back({relative, owned ? fd : dirFd, owned, unstable});
        ++openFolders;
        current = static_cast<std::uint32_t>(folders.size() - 1);
        return *current;
    }

    // Lists the folder open at `fd` (taken over), then each sub-folder right
    // after it is met, as a pre-order walk.
    void folder(UniqueFd fd, const std::string& relative, int depth) {
        const bool unstable = fileSystemHasUnstableInodes(root.string(), fd.get());
        DIR* dir = ::fdopendir(fd.get());
        if (!dir) return;
        fd.release();
        const int dirFd = ::dirfd(dir);
        std::optional<std::uint32_t> current;
        auto childRelative = [&](std::string_view name) {
            return relative.empty() ? std::string(name) : relative + "/" + std::string(name);
        };
        while (!exhausted()) {
            errno = 0;
            dirent* e = ::readdir(dir);
            if (!e) break;
            const std::string_view name(e->d_name);
            if (name.empty() || name[0] == '.') continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
            }
            ++entries;
            if (supportedName(name)) {
                const std::uint32_t at = photoFolder(current, dirFd, relative, unstable);
                photos.push_back(
                    {at, static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(name.size()), type});
                names.append(name).push_back('\0');
                // The walk's own descriptor is lent only until the next entry.
                if (!folders[at].owned || (batchSize > 0 && photos.size() - examined >= batchSize)) flush();
            }
            if (type == DT_DIR && depth < limits.maximumDepth) {
                const std::string sub = childRelative(name);
                UniqueFd child(::openat(dirFd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
                if (child) folder(std::move(child), sub, depth + 1);
                else if (errno == EACCES || errno == EPERM || errno == EIO) unreadable(root / sub);
            }
        }
        ::closedir(dir);
    }

    // Walks the folder open at `fd` and examines every photo met.
    void run(UniqueFd fd) {
        folder(std::move(fd), {}, 0);
        flush();
    }
};

// The status and capture date of one photo met in the walk.
struct ExaminedPhoto {
    std::optional<FileResourceValues> values;
    ImportScannerStatics::CaptureDateInfo capture;
};

// Reads both for the photo `photo` of `walk`. A file listed as regular is
// opened once, relative to its folder and without following a link, and its
// status is read from that descriptor: its name is looked up once, not twice,
// and the date and the status are of the same file. Anything else, or a file
// that cannot be opened, has its status read by name as the listing reads it.
ExaminedPhoto examinePhoto(const PhotoWalk& walk, const PhotoWalk::Photo& photo, bool trustsFileSystemDates) {
    const int dirFd = walk.folderFd(photo);
    const char* name = walk.nameText(photo);
    const bool unstable = walk.folders[photo.folder].unstableInodes;
    if (photo.type == DT_REG) {
        UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (fd) {
            if (auto values = readOpenFileResourceValues(fd.get(), unstable)) {
                auto capture = captureDateInfoOfOpenFile(fd.get(), values, trustsFileSystemDates);
                return {std::move(values), capture};
            }
        }
    }
    auto values = readFileResourceValues(dirFd, name, unstable);
    auto capture = captureDateInfo(dirFd, name, values, trustsFileSystemDates);
    return {std::move(values), capture};
}

// Runs `work(i)` for i in [begin, end): in parallel when there are enough.
void examineRange(std::size_t begin, std::size_t end, const std::function<void(std::size_t)>& work) {
    // A few photos are examined here: waking the helpers costs more.
    constexpr std::size_t kParallelFrom = 64;
    if (end - begin >= kParallelFrom) {
        forEachFileInParallel(end - begin, [&](std::size_t k) { work(begin + k); });
    } else {
        for (std::size_t i = begin; i < end; ++i) work(i);
    }
}

}  // namespace

std::span<const std::string_view> supportedPhotoExtensions() { return kSupportedExtensions; }

bool isSupportedPhotoFile(const std::filesystem::path& path) { return supportedName(path.filename().string()); }

std::string ImportPipelineProbeError::description() const { return "Source folder or file not found: " + path; }

namespace {

// The facts of the source at `url`; `rootFd` receives the root folder opened
// for the walk when the source is a readable folder.
std::expected<SourcePhotoListing, ImportPipelineProbeError> sourceFacts(const std::filesystem::path& url,
                                                                        const VolumeNameRules& rules, UniqueFd& rootFd) {
    struct stat st {};
    if (url.empty() || ::stat(url.c_str(), &st) != 0)
        return std::unexpected(ImportPipelineProbeError{ImportPipelineProbeError::Case::sourceNotFound, url.string()});

    SourcePhotoListing listing;
    listing.sourceIsDirectory = S_ISDIR(st.st_mode);
    listing.rootIdentity = ImportScannerStatics::sourceRootIdentity(url);
    listing.trustsFileSystemDates = ImportScannerStatics::trustsFileSystemCaptureDates(url, rules);
    if (listing.sourceIsDirectory) {
        // The root itself may be reached through links; folders below it are not.
        rootFd.reset(::open(url.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
        if (!rootFd) {
            listing.sourceUnreadable = true;
            listing.sourceError = std::strerror(errno);
        }
    }
    return listing;
}

// Moves the kept elements of `values` to its front, in order, and drops the rest.
template <class T> void keepOnly(std::vector<T>& values, const std::vector<char>& keep) {
    std::size_t to = 0;
    for (std::size_t from = 0; from < values.size(); ++from) {
        if (!keep[from]) continue;
        if (to != from) values[to] = std::move(values[from]);
        ++to;
    }
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(to), values.end());
}

// Examines the photo `i` of `walk` into `file`: its status (and with
// `capture`, its capture date too) and, for a regular file or one whose
// status cannot be read, its paths. False for a photo that is no regular file.
bool examineListed(const PhotoWalk& walk, std::size_t i, bool trustsFileSystemDates, SourcePhotoFile& file,
                   ImportScannerStatics::CaptureDateInfo* capture) {
    const auto& photo = walk.photos[i];
    if (capture) {
        auto examined = examinePhoto(walk, photo, trustsFileSystemDates);
        file.values = std::move(examined.values);
        *capture = examined.capture;
    } else {
        file.values =
            readFileResourceValues(walk.folderFd(photo), walk.nameText(photo), walk.folders[photo.folder].unstableInodes);
    }
    if (file.values && !file.values->isRegularFile) return false;
    file.relativePath = walk.relativePath(photo);
    file.url = std::filesystem::path(walk.urlText(photo));
    return true;
}

// The listing of a source that is one file: that file, when it is a supported regular file.
void listOneFile(const std::filesystem::path& url, SourcePhotoListing& listing) {
    const std::string name = url.filename().string();
    if (name.empty() || name[0] == '.' || !supportedName(name)) return;
    auto values = readFileResourceValues(url);
    if (values && !values->isRegularFile) return;
    listing.files.push_back({url, ImportScannerStatics::relativeSourcePath(url, url), std::move(values)});
}

}  // namespace

std::expected<SourcePhotoListing, ImportPipelineProbeError> listSourcePhotoFiles(const std::filesystem::path& url,
                                                                                 const SourceEnumerationLimits& limits,
                                                                                 const VolumeNameRules& rules,
                                                                                 SourceListingReads reads) {
    UniqueFd rootFd;
    auto facts = sourceFacts(url, rules, rootFd);
    if (!facts) return facts;
    SourcePhotoListing& listing = *facts;

    if (listing.sourceIsDirectory) {
        if (!rootFd) return facts;
        const bool dates = reads == SourceListingReads::statusAndCaptureDates;
        // One slot per photo met, in walk order; those that are no regular
        // file are dropped at the end.
        std::vector<SourcePhotoFile> files;
        std::vector<ImportScannerStatics::CaptureDateInfo> captures;
        std::vector<char> keep;
        PhotoWalk walk(limits, url, listing);
        walk.examine = [&](std::size_t begin, std::size_t end) {
            files.resize(end);
            keep.resize(end);
            if (dates) captures.resize(end);
            examineRange(begin, end, [&](std::size_t i) {
                keep[i] = examineListed(walk, i, listing.trustsFileSystemDates, files[i], dates ? &captures[i] : nullptr)
                              ? 1
                              : 0;
            });
        };
        walk.run(std::move(rootFd));
        keepOnly(files, keep);
        if (dates) keepOnly(captures, keep);
        listing.files = std::move(files);
        listing.captures = std::move(captures);
        return facts;
    }

    listOneFile(url, listing);
    return facts;
}

std::expected<SourcePhotoListing, ImportPipelineProbeError> listSourcePhotoFilesInBatches(
    const std::filesystem::path& url, std::size_t batchSize, const SourcePhotoBatchSink& take,
    const SourceEnumerationLimits& limits, const VolumeNameRules& rules) {
    UniqueFd rootFd;
    auto facts = sourceFacts(url, rules, rootFd);
    if (!facts) return facts;
    SourcePhotoListing& listing = *facts;

    if (listing.sourceIsDirectory) {
        if (!rootFd) return facts;
        // The batch being examined: its slots are reused from batch to batch.
        std::vector<SourcePhotoFile> files;
        std::vector<char> keep;
        PhotoWalk walk(limits, url, listing);
        walk.batchSize = std::max<std::size_t>(batchSize, 1);
        walk.examine = [&](std::size_t begin, std::size_t end) {
            if (walk.stopped) return;
            files.assign(end - begin, {});
            keep.assign(end - begin, 0);
            examineRange(begin, end, [&](std::size_t i) {
                keep[i - begin] = examineListed(walk, i, listing.trustsFileSystemDates, files[i - begin], nullptr) ? 1 : 0;
            });
            keepOnly(files, keep);
            if (!files.empty() && !take(listing, files)) walk.stopped = true;
            files.clear();
        };
        walk.run(std::move(rootFd));
        return facts;
    }

    listOneFile(url, listing);
    if (!listing.files.empty()) {
        std::vector<SourcePhotoFile> files = std::move(listing.files);
        listing.files.clear();
        (void)take(listing, files);
    }
    return facts;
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

namespace {

// True when the file name's extension is a RAW one (its preview is not the file).
bool rawName(std::string_view name) {
    const std::string ext = lowerExtension(name);
    return std::ranges::find(photo_decoder::rawExtensions(), ext) != photo_decoder::rawExtensions().end();
}

// The records of listed files (a single-file source): keys and dates made in parallel.
std::vector<ImportMediaItem> itemsOfFiles(SourcePhotoListing& listing) {
    std::vector<ImportMediaItem> items(listing.files.size());
    const bool trusts = listing.trustsFileSystemDates;
    forEachFileInParallel(items.size(), [&](std::size_t i) {
        auto& file = listing.files[i];
        const auto capture = captureDateInfo(file.url, file.values, trusts);
        const std::string legacy = ImportScannerStatics::legacyCacheRevisionKeyForRelativePath(
            listing.rootIdentity, file.relativePath, file.values,
            ImportScannerStatics::fastCaptureDateInfo(file.values, trusts).date);
        ImportMediaItem& item = items[i];
        item.id = file.url;
        // A single-file source may be a link: its status is read again for the witness.
        item.cacheRevisionKey = listing.sourceIsDirectory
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

// Asks for transparent huge pages under the whole 2 MiB pages of a large
// block not yet written: 20,000 records take about 1,800 page faults on first
// write otherwise, which on a virtual machine costs more than making them.
void adviseHugePages(void* block, std::size_t bytes) {
    constexpr std::uintptr_t kHugePage = 2u << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + bytes) & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// What the walk's parallel pass keeps of one photo until its record is made.
struct ScannedPhoto {
    std::string cacheRevisionKey;
    ImportScannerStatics::CaptureDateInfo capture;
    bool listed = false;  // a regular file, or one whose status could not be read
    bool raw = false;
};

// The photos of a folder source as records. One parallel pass per photo reads
// its status, its date and makes its keys (relative to its folder, without
// links); the small sort keys are ordered; a second parallel pass makes each
// record in its sorted place, parsing its path once.
std::vector<ImportMediaItem> itemsOfFolder(const std::filesystem::path& url, UniqueFd rootFd,
                                           const SourceEnumerationLimits& limits, SourcePhotoListing& listing) {
    const bool trusts = listing.trustsFileSystemDates;
    std::vector<ScannedPhoto> scanned;
    PhotoWalk walk(limits, url, listing);
    walk.examine = [&](std::size_t begin, std::size_t end) {
        scanned.resize(end);
        examineRange(begin, end, [&](std::size_t i) {
            const auto& photo = walk.photos[i];
            auto [values, capture] = examinePhoto(walk, photo, trusts);
            if (values && !values->isRegularFile) return;
            ScannedPhoto& out = scanned[i];
            out.listed = true;
            out.raw = rawName(walk.name(photo));
            out.capture = capture;
            // Keys hash the file-date rule's date, so they stay what they were
            // before dates came from the photo's own metadata.
            thread_local std::string relative;
            relative.clear();
            const std::string& folder = walk.folders[photo.folder].relative;
            if (!folder.empty()) relative.append(folder).push_back('/');
            relative.append(walk.name(photo));
            const std::string legacy = ImportScannerStatics::legacyCacheRevisionKeyForRelativePath(
                listing.rootIdentity, relative, values, ImportScannerStatics::fastCaptureDateInfo(values, trusts).date);
            // Files met in the walk were reached without links: their listed
            // status is the witnessed one (the path is needed only without it).
            static const std::filesystem::path unused;
            out.cacheRevisionKey =
                values && values->revisionStatus
                    ? ImportScannerStatics::contentAwareCacheRevisionKey(legacy, unused, values)
                    : ImportScannerStatics::contentAwareCacheRevisionKey(legacy, std::filesystem::path(walk.urlText(photo)),
                                                                         values);
        });
    };
    walk.run(std::move(rootFd));

    // Dated photos first, earlier first; then names in the name order; then
    // the walk order (the order a stable sort of the listing gives).
    struct Key {
        double date;
        bool hasDate;
        std::uint32_t index;
    };
    std::vector<Key> keys;
    keys.reserve(scanned.size());
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        if (!scanned[i].listed) continue;
        const auto& date = scanned[i].capture.date;
        keys.push_back({date ? date->secondsSinceReferenceDate : 0.0, date.has_value(), static_cast<std::uint32_t>(i)});
    }
    // A name's sort key is taken only when its date ties with another's.
    std::vector<std::string> nameKeys;
    std::vector<char> hasNameKey;
    auto nameKey = [&](std::uint32_t i) -> const std::string& {
        if (nameKeys.empty()) {
            nameKeys.resize(scanned.size());
            hasNameKey.resize(scanned.size());
        }
        if (!hasNameKey[i]) {
            nameKeys[i] = nameSortKey(walk.name(walk.photos[i]));
            hasNameKey[i] = 1;
        }
        return nameKeys[i];
    };
    std::ranges::sort(keys, [&](const Key& a, const Key& b) {
        if (a.hasDate && b.hasDate && a.date != b.date) return a.date < b.date;
        if (a.hasDate != b.hasDate) return a.hasDate;
        if (a.index == b.index) return false;
        const std::string& an = nameKey(a.index);
        const std::string& bn = nameKey(b.index);
        if (an != bn) return an < bn;
        return a.index < b.index;
    });

    std::vector<ImportMediaItem> items;
    items.reserve(keys.size());
    adviseHugePages(items.data(), keys.size() * sizeof(ImportMediaItem));
    items.resize(keys.size());
    const auto buildOne = [&](std::size_t at) {
        const std::uint32_t i = keys[at].index;
        ScannedPhoto& photo = scanned[i];
        ImportMediaItem& item = items[at];
        item.url = std::filesystem::path(walk.urlText(walk.photos[i]));
        item.id = item.url;
        if (!photo.raw) item.previewURL = item.url;
        item.cacheRevisionKey = std::move(photo.cacheRevisionKey);
        item.captureDate = photo.capture.date;
        item.captureDateSource = photo.capture.source;
    };
    examineRange(0, items.size(), buildOne);
    return items;
}

}  // namespace

namespace ImportPipelineProbe {

std::expected<std::vector<ImportMediaItem>, ImportPipelineProbeError> scanItems(const std::filesystem::path& url,
                                                                               const SourceEnumerationLimits& limits,
                                                                               const VolumeNameRules& rules,
                                                                               SourcePhotoListing* facts) {
    UniqueFd rootFd;
    auto listing = sourceFacts(url, rules, rootFd);
    if (!listing) return std::unexpected(listing.error());
    std::vector<ImportMediaItem> items;
    if (listing->sourceIsDirectory) {
        if (rootFd) items = itemsOfFolder(url, std::move(rootFd), limits, *listing);
    } else {
        auto file = listSourcePhotoFiles(url, limits, rules);
        if (!file) return std::unexpected(file.error());
        items = itemsOfFiles(*file);
    }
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
    return items;
}

}  // namespace ImportPipelineProbe

}  // namespace kelvora
