/*
 * Derives the keys, identities and orders the import scanner gives photos, from file status alone.
 * Status calls go through statx into FileResourceValues. Its size, times, inode text and revision
 * status feed the legacy key text, which is hashed with 64-bit FNV-1a and then wrapped into the
 * content-aware revision key. Paths are made absolute and normalised lexically before links are
 * resolved, so a root and its files compare as the same resolved strings when relative paths are
 * cut. The capture-order sort moves records in place, following a sorted list of small keys.
 */
#include "engine/sources/source_keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cstring>

#include <fmt/format.h>

#include "base/name_order.h"
#include "base/uuid.h"
#include "engine/runtime/cache_revision_key.h"
#include "engine/runtime/source_witness.h"
#include "engine/runtime/product_store_paths.h"
#include "engine/runtime/volume_identity.h"

namespace kelvora {

namespace {

// Fractional seconds come from the nanosecond field: 5 s and 250,000,000 ns give 5.25.
double unixSeconds(const struct statx_timestamp& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Only fields whose bit statx set in stx_mask are filled, so a file system without birth times
// leaves creationTime absent rather than zero.
FileResourceValues valuesFromStatx(const struct statx& sx, bool unstableInodes) {
    FileResourceValues v;
    v.isRegularFile = S_ISREG(sx.stx_mode);
    v.isDirectory = S_ISDIR(sx.stx_mode);
    if (sx.stx_mask & STATX_MTIME) v.contentModificationTime = unixSeconds(sx.stx_mtime);
    if (sx.stx_mask & STATX_BTIME) v.creationTime = unixSeconds(sx.stx_btime);
    if (sx.stx_mask & STATX_SIZE) v.fileSize = static_cast<std::int64_t>(sx.stx_size);
    // With unstable inodes the identifier stays empty and the legacy key writes "no-file-id"
    // instead, so a number that may differ after a remount never enters the key.
    if ((sx.stx_mask & STATX_INO) && !unstableInodes) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(sx.stx_ino)).ptr;
        v.fileResourceIdentifier.emplace(digits, end);
    }
    // The revision status is kept only for a regular file with all four of these facts reported;
    // otherwise the content-aware key examines the path again.
    constexpr unsigned witnessed = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_CTIME;
    if (v.isRegularFile && (sx.stx_mask & witnessed) == witnessed)
        v.revisionStatus = FileResourceValues::RevisionStatus{
            static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)),
            static_cast<std::uint64_t>(sx.stx_ino),
            static_cast<std::int64_t>(sx.stx_size),
            static_cast<std::int64_t>(sx.stx_ctime.tv_sec),
            static_cast<std::int64_t>(sx.stx_ctime.tv_nsec),
            unstableInodes};
    return v;
}

// Only ASCII letters change; other bytes of UTF-8 names are copied as they are.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A relative path is joined to the working directory, or to "/" when that cannot be read. The
// joined path is normalised by the runtime storage, or by plain lexically_normal when that yields
// none.
std::filesystem::path absoluteLexical(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    if (!p.is_absolute()) {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        p = ec ? std::filesystem::path("/") / p : cwd / p;
    }
    return KelvoraRuntimeStorage::lexicallyNormalizedFileURL(p).value_or(p.lexically_normal());
}

// The file's path standardised with links resolved.
std::string resolvedPath(const std::filesystem::path& url) {
    // When canonicalFileURL yields none, the lexical absolute path is returned unresolved, so
    // every input still gets a comparable path.
    auto lexical = absoluteLexical(url);
    return KelvoraRuntimeStorage::canonicalFileURL(lexical).value_or(lexical).string();
}

// A missing time hashes as "0.0", the same text as a time of exactly zero.
std::string timeOrZero(const std::optional<double>& t) { return ImportScannerStatics::hashedTimeText(t.value_or(0.0)); }

// hashedTimeText written straight into `out`.
void appendHashedTime(fmt::memory_buffer& out, double secondsSince1970) {
    // Four hundred characters leave room for the fixed form of the largest finite double, whose
    // integer part alone has 309 digits.
    char buffer[400];
    // Without a precision, to_chars writes the shortest fixed text that reads back as the same
    // double: 12.25 gives "12.25", 100 gives "100".
    auto r = std::to_chars(buffer, buffer + sizeof buffer, secondsSince1970, std::chars_format::fixed);
    if (r.ec != std::errc{}) {
        out.append(std::string_view("0.0"));
        return;
    }
    const std::string_view text(buffer, static_cast<std::size_t>(r.ptr - buffer));
    out.append(text);
    // Whole numbers get ".0" (100 becomes "100.0"); nan or inf text contains "n" or "i" and is
    // left as written.
    if (text.find('.') == std::string_view::npos && text.find_first_of("ni") == std::string_view::npos)
        out.append(std::string_view(".0"));
}

// Each byte is XORed in and then multiplied, so the same bytes in another order give another hash.
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Lower-case hex without leading zeros, as stableHash writes it.
std::string hexText(std::uint64_t value) {
    char buffer[16];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    return std::string(buffer, r.ptr);
}

}  // namespace

// AT_SYMLINK_NOFOLLOW reports a link itself, which is neither a regular file nor a folder, so a
// link yields no revision status. AT_NO_AUTOMOUNT keeps the call from mounting an automount point.
std::optional<FileResourceValues> readFileResourceValues(int dirfd, const char* name, bool unstableInodes) {
    struct statx sx {};
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    return valuesFromStatx(sx, unstableInodes);
}

std::optional<FileResourceValues> readOpenFileResourceValues(int fd, bool unstableInodes) {
    struct statx sx {};
    // AT_EMPTY_PATH with an empty name reads the descriptor's own file, with no name looked up.
    if (::statx(fd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    return valuesFromStatx(sx, unstableInodes);
}

// Unlike the other two readers, this one follows links and tests the path's file system for
// unstable inodes on every call.
std::optional<FileResourceValues> readFileResourceValues(const std::filesystem::path& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    return valuesFromStatx(sx, fileSystemHasUnstableInodes(path.string()));
}

VolumeNameRules VolumeNameRules::current() {
    // The account name is looked up once per process, in a static whose initialisation is
    // thread-safe.
    static const std::optional<std::string> account = currentAccountName();
    return VolumeNameRules{account};
}

namespace ImportScannerStatics {

std::string hashedTimeText(double secondsSince1970) {
    fmt::memory_buffer text;
    appendHashedTime(text, secondsSince1970);
    return fmt::to_string(text);
}

std::string normalizedDirectoryPath(const std::filesystem::path& path) {
    std::string p = resolvedPath(path);
    // The size check keeps "/" intact while dropping any other trailing slash.
    if (p.size() >= 2 && p.back() == '/') p.pop_back();
    return p;
}

std::string sourceRootIdentity(const std::filesystem::path& root) {
    const std::string normalized = normalizedDirectoryPath(root);
    std::string fileID = "no-root-file-id";
    std::string volume = "no-volume-uuid";
    struct stat st {};
    // When stat fails, both placeholders stay, giving "<path>|no-root-file-id|no-volume-uuid".
    if (::stat(normalized.c_str(), &st) == 0) {
        if (!fileSystemHasUnstableInodes(normalized)) fileID = fmt::format("{}", st.st_ino);
        volume = volumeUUIDText(st.st_dev);
    }
    return normalized + "|" + fileID + "|" + volume;
}

bool trustsFileSystemCaptureDates(const std::filesystem::path& root, const VolumeNameRules& rules) {
    const std::filesystem::path standardized = absoluteLexical(root);
    std::vector<std::string> lowered;
    for (const auto& component : standardized) {
        std::string c = component.string();
        if (c == "/" || c.empty()) continue;
        lowered.push_back(asciiLower(c));
    }
    // Components are compared whole after lower-casing, so "DCIM" matches but "dcim_old" does not.
    if (std::ranges::find(lowered, "dcim") != lowered.end()) return true;

    std::string volumeName;
    if (auto name = volumeNameForPath(standardized, rules.accountName)) {
        volumeName = asciiLower(*name);
    } else if (auto it = std::ranges::find(lowered, "volumes"); it != lowered.end() && it + 1 != lowered.end()) {
        volumeName = *(it + 1);
    }
    if (volumeName.find("nikon") != std::string::npos || volumeName.find("z 9") != std::string::npos) return true;

    // This test runs on the link-resolved path, so a root that is a link into a card's DCIM folder
    // is trusted, which the lexical checks above cannot see.
    return asciiLower(normalizedDirectoryPath(root)).find("/dcim/") != std::string::npos;
}

bool compareByCaptureDateThenName(const ImportMediaItem& lhs, const ImportMediaItem& rhs) {
    if (lhs.captureDate && rhs.captureDate && *lhs.captureDate != *rhs.captureDate)
        return *lhs.captureDate < *rhs.captureDate;
    // A dated item sorts before an undated one; two undated items, or two with equal dates,
    // compare by file name.
    if (lhs.captureDate.has_value() != rhs.captureDate.has_value()) return lhs.captureDate.has_value();
    return nameLess(lhs.url.filename().string(), rhs.url.filename().string());
}

void sortByCaptureDateThenName(std::vector<ImportMediaItem>& items) {
    // Small keys are sorted, not the records: a date, a flag and the
    // record's index. A name's sort key is taken once, and only when its date
    // ties with another's.
    struct Key {
        double date;
        bool hasDate;
        std::uint32_t index;
    };
    const std::size_t count = items.size();
    std::vector<Key> keys(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& date = items[i].captureDate;
        // Undated records get 0.0, but hasDate keeps them after every dated record whatever their
        // date value.
        keys[i] = {date ? date->secondsSinceReferenceDate : 0.0, date.has_value(), static_cast<std::uint32_t>(i)};
    }
    // Made on the first tie of dates only.
    std::vector<std::string> nameKeys;
    std::vector<bool> hasNameKey;
    // The name is cut from the native path at the last "/", and its sort key is cached by index,
    // so each is computed at most once.
    auto nameKey = [&](std::uint32_t i) -> const std::string& {
        if (nameKeys.empty()) {
            nameKeys.resize(count);
            hasNameKey.assign(count, false);
        }
        if (!hasNameKey[i]) {
            std::string_view path = items[i].url.native();
            const std::size_t slash = path.rfind('/');
            // A path ending in "/" has no file name.
            if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
            nameKeys[i] = nameSortKey(path);
            hasNameKey[i] = true;
        }
        return nameKeys[i];
    };
    auto less = [&](const Key& a, const Key& b) {
        if (a.hasDate && b.hasDate && a.date != b.date) return a.date < b.date;
        if (a.hasDate != b.hasDate) return a.hasDate;
        return nameKey(a.index) < nameKey(b.index);
    };
    // Photos listed in capture order already (a card's usually are) stay put.
    if (std::is_sorted(keys.begin(), keys.end(), less)) return;
    // A stable sort keeps records with equal date and equal name key in their listed order.
    std::stable_sort(keys.begin(), keys.end(), less);
    // The records move into their places in the same list, cycle by cycle:
    // no second list of every record.
    std::vector<bool> placed(count, false);
    // keys[at].index names the record that belongs at `at`, and following these links from `start`
    // walks one cycle. Example: indices [2,0,1] move old 2 to place 0 and old 1 to place 2, then
    // the held old 0 to place 1.
    for (std::size_t start = 0; start < count; ++start) {
        // Places already filled by an earlier cycle, or already holding their own record, are
        // skipped.
        if (placed[start] || keys[start].index == start) {
            placed[start] = true;
            continue;
        }
        ImportMediaItem held = std::move(items[start]);
        std::size_t at = start;
        for (;;) {
            placed[at] = true;
            const std::size_t from = keys[at].index;
            if (from == start) {
                items[at] = std::move(held);
                break;
            }
            items[at] = std::move(items[from]);
            at = from;
        }
    }
}

std::string stableHash(std::string_view text) { return hexText(fnv1a(text)); }

std::string legacyCacheRevisionKey(const std::filesystem::path& url, const std::optional<FileResourceValues>& values) {
    // Absent values count as size 0 and times "0.0", so a file whose status could not be read
    // still gets a key from its path.
    const FileResourceValues v = values.value_or(FileResourceValues{});
    return stableHash(fmt::format("{}|{}|{}|{}", url.string(), v.fileSize.value_or(0),
                                  timeOrZero(v.contentModificationTime), timeOrZero(v.creationTime)));
}

std::string legacyCacheRevisionKey(const std::filesystem::path& url, const std::filesystem::path& rootURL,
                                   const std::optional<std::string>& rootIdentity,
                                   const std::optional<FileResourceValues>& values,
                                   const std::optional<Date>& captureDate) {
    // A root identity passed in spares the stat and link resolution of the root for every file.
    const std::string identity = rootIdentity ? *rootIdentity : sourceRootIdentity(rootURL);
    return legacyCacheRevisionKeyForRelativePath(identity, relativeSourcePath(url, rootURL), values, captureDate);
}

std::string legacyCacheRevisionKeyForRelativePath(std::string_view rootIdentity, std::string_view relativePath,
                                                  const std::optional<FileResourceValues>& values,
                                                  const std::optional<Date>& captureDate) {
    // rootIdentity|relativePath|size|modification|creation|capture|fileID,
    // written into one stack buffer: a scan makes one key per photo.
    const FileResourceValues* v = values ? &*values : nullptr;
    fmt::memory_buffer text;
    text.append(rootIdentity);
    text.push_back('|');
    text.append(relativePath);
    text.push_back('|');
    {
        char digits[24];
        // Missing facts write 0 and "0.0", as in the keyless form, e.g.
        // "id|a.jpg|2048|100.0|0.0|0.0|no-file-id".
        const auto end = std::to_chars(digits, digits + sizeof digits, v && v->fileSize ? *v->fileSize : 0).ptr;
        text.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    text.push_back('|');
    appendHashedTime(text, v && v->contentModificationTime ? *v->contentModificationTime : 0.0);
    text.push_back('|');
    appendHashedTime(text, v && v->creationTime ? *v->creationTime : 0.0);
    text.push_back('|');
    appendHashedTime(text, captureDate ? captureDate->unixTime() : 0.0);
    text.push_back('|');
    if (v && v->fileResourceIdentifier) text.append(*v->fileResourceIdentifier);
    else text.append(std::string_view("no-file-id"));
    return hexText(fnv1a(std::string_view(text.data(), text.size())));
}

std::string contentAwareCacheRevisionKey(std::string_view legacyKey, const std::filesystem::path& url) {
    if (auto key = makeVerifiedRevisionKey(legacyKey, url)) return *key;
    // The random UUID gives a different key on every call, so an unwitnessed file never matches a
    // key stored earlier.
    return CacheRevisionKey::unverified(legacyKey, Uuid::random().lowercased()).text();
}

std::string contentAwareCacheRevisionKey(std::string_view legacyKey, const std::filesystem::path& url,
                                         const std::optional<FileResourceValues>& listedValues) {
    // Without a revision status from the listing, the file is examined again through its path.
    if (!listedValues || !listedValues->revisionStatus) return contentAwareCacheRevisionKey(legacyKey, url);
    const auto& r = *listedValues->revisionStatus;
    // CacheRevisionKey::verified's text, made in one piece (the witness is 64 hex digits).
    std::string key;
    // Reserving the full length first lets the witness append without reallocating.
    key.reserve(CacheRevisionKey::verifiedPrefix.size() + legacyKey.size() + 1 + 64);
    key.append(CacheRevisionKey::verifiedPrefix).append(legacyKey).append(":");
    appendSourceRevisionWitness(key, r.device, r.inode, r.size, r.statusChangeSeconds, r.statusChangeNanoseconds,
                                r.unstableInodes);
    return key;
}

std::string relativeSourcePathBelowNormalizedRoot(const std::filesystem::path& url, std::string_view normalizedRoot) {
    const std::string file = resolvedPath(url);
    // The character after the root must be "/", so root "/a/b" does not claim "/a/bc/x.jpg".
    // Example: root "/card" and file "/card/DCIM/1.jpg" give "DCIM/1.jpg".
    if (file.size() > normalizedRoot.size() + 1 && file.starts_with(normalizedRoot) &&
        file[normalizedRoot.size()] == '/')
        return file.substr(normalizedRoot.size() + 1);
    // A file outside the root, or the root itself, falls back to its bare name.
    return url.filename().string();
}

std::string relativeSourcePath(const std::filesystem::path& url, const std::filesystem::path& rootURL) {
    return relativeSourcePathBelowNormalizedRoot(url, normalizedDirectoryPath(rootURL));
}

PhotoIndexMap indexMap(const std::vector<ImportMediaItem>& items) {
    PhotoIndexMap map;
    map.reserve(items.size());
    // emplace keeps the first position when two items share an id.
    for (std::size_t i = 0; i < items.size(); ++i) map.emplace(items[i].id, i);
    return map;
}

std::string cacheRevisionKeyForExistingURL(const std::filesystem::path& url) {
    // The status is read with links followed, and the legacy key uses the full path rather than a
    // path relative to the root.
    return contentAwareCacheRevisionKey(legacyCacheRevisionKey(url, readFileResourceValues(url)), url);
}

CaptureDateInfo fastCaptureDateInfo(const std::optional<FileResourceValues>& values, bool trustsFileSystemDate) {
    if (!values) return {};
    // The modification time is used before the creation time when both exist.
    std::optional<double> t = values->contentModificationTime ? values->contentModificationTime : values->creationTime;
    if (!t) return {};
    return {Date::fromUnixTime(*t),
            trustsFileSystemDate ? ImportCaptureDateSource::cameraFileSystem : ImportCaptureDateSource::fileSystem};
}

}  // namespace ImportScannerStatics

}  // namespace kelvora
