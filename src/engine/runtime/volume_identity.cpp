/*
 * Maps block device numbers to volume UUIDs and finds volume mount points. The UUID table is built
 * from the device links in /dev/disk/by-uuid, cached process-wide under a mutex, and rebuilt
 * whenever that folder's change time moves. Mountinfo text is parsed into device, mount point,
 * filesystem type and source, with octal escapes decoded. `mountedVolumeRoots` and
 * `volumeNameForPath` both match paths against the folders listed by `volumeMountBases`, so the
 * two agree on what counts as a volume.
 */
#include "engine/runtime/volume_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <mutex>
#include <set>

#include "base/unique_fd.h"

namespace kelvora {

namespace {

constexpr const char* kByUUIDFolder = "/dev/disk/by-uuid";
constexpr std::size_t kMaxByUUIDEntries = 4096;     // a folder of links, never this long
constexpr std::size_t kMaxMountInfoBytes = 4 << 20;  // bounded read of a kernel table
constexpr std::size_t kMaxMountEntries = 65536;

// `folderChange` is the by-uuid folder's change time at the last build; while `built` is false,
// every lookup rebuilds the table.
struct UUIDTable {
    std::mutex mutex;
    bool built = false;
    struct timespec folderChange {};
    std::map<dev_t, std::string> byDevice;
};

UUIDTable& uuidTable() {
    static UUIDTable table;
    return table;
}

// `fstatat` with flags 0 follows each link, so `st_rdev` is the target block device's number.
// Entries that do not resolve to a block device are skipped. When two names share a device,
// `emplace` keeps the first one read. Dot entries count toward the 4096 limit too.
std::map<dev_t, std::string> readByUUIDFolder() {
    std::map<dev_t, std::string> result;
    DIR* dir = ::opendir(kByUUIDFolder);
    if (!dir) return result;
    std::size_t seen = 0;
    while (dirent* e = ::readdir(dir)) {
        if (++seen > kMaxByUUIDEntries) break;
        std::string_view name(e->d_name);
        if (name.empty() || name[0] == '.') continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0 || !S_ISBLK(st.st_mode)) continue;
        result.emplace(st.st_rdev, std::string(name));
    }
    ::closedir(dir);
    return result;
}

// Mountinfo writes characters such as a space as a backslash and three octal digits: "\040" gives
// (0<<6)|(4<<3)|0 = 32, a space. A backslash without three octal digits after it is copied as it
// is.
std::string decodeOctalEscapes(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        auto isOct = [](char c) { return c >= '0' && c <= '7'; };
        if (field[i] == '\\' && i + 3 < field.size()) {
            if (isOct(field[i + 1]) && isOct(field[i + 2]) && isOct(field[i + 3])) {
                out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                                (field[i + 3] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// Runs of spaces count as one separator, so no field is ever empty.
std::vector<std::string_view> splitSpaces(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

}  // namespace

std::optional<std::string> volumeUUIDForDevice(dev_t device) {
    auto& t = uuidTable();
    struct stat folder {};
    // The folder is checked before the lock is taken. While it cannot be stat'ed, `built` stays
    // false and the table is read again on every call.
    const bool folderReadable = ::stat(kByUUIDFolder, &folder) == 0;
    std::lock_guard lock(t.mutex);
    // Rebuilt when a volume appears or goes (the folder's change time moves).
    if (!t.built || !folderReadable || folder.st_ctim.tv_sec != t.folderChange.tv_sec ||
        folder.st_ctim.tv_nsec != t.folderChange.tv_nsec) {
        t.byDevice = readByUUIDFolder();
        t.folderChange = folderReadable ? folder.st_ctim : timespec{};
        t.built = folderReadable;
    }
    auto it = t.byDevice.find(device);
    if (it == t.byDevice.end()) return std::nullopt;
    return it->second;
}

std::string volumeUUIDText(dev_t device) { return volumeUUIDForDevice(device).value_or("no-volume-uuid"); }

// For "36 35 98:0 /a /mnt/x rw master:1 - ext3 /dev/sda1 rw", the separator is f[7], the type is
// f[8] and the source is f[9]. Optional fields sit from f[6] on, so the "-" search starts there,
// and 0 can stand for "not found". A line with fewer than 7 fields, no "-", no source, or a device
// that is not a numeric major:minor pair is skipped. Parsing stops at 65536 entries. A last line
// without a newline is still read.
std::vector<MountInfoEntry> parseMountInfo(std::string_view text) {
    std::vector<MountInfoEntry> entries;
    std::size_t pos = 0;
    while (pos < text.size() && entries.size() < kMaxMountEntries) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        auto f = splitSpaces(line);
        if (f.size() < 7) continue;
        std::size_t separator = 0;
        for (std::size_t i = 6; i < f.size(); ++i)
            if (f[i] == "-") {
                separator = i;
                break;
            }
        if (separator == 0 || separator + 2 >= f.size()) continue;
        auto colon = f[2].find(':');
        if (colon == std::string_view::npos) continue;
        unsigned int major = 0, minor = 0;
        auto a = f[2].substr(0, colon), b = f[2].substr(colon + 1);
        if (std::from_chars(a.data(), a.data() + a.size(), major).ec != std::errc{} ||
            std::from_chars(b.data(), b.data() + b.size(), minor).ec != std::errc{})
            continue;
        MountInfoEntry e;
        e.device = makedev(major, minor);
        e.mountPoint = decodeOctalEscapes(f[4]);
        e.fileSystemType = decodeOctalEscapes(f[separator + 1]);
        e.mountSource = decodeOctalEscapes(f[separator + 2]);
        entries.push_back(std::move(e));
    }
    return entries;
}

// Reads in 64 KiB chunks and retries on EINTR. It stops at end of file or once 4 MiB or more is
// held, so a longer table is cut short. Any other read error gives none.
std::optional<std::string> readSelfMountInfo() {
    UniqueFd fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string text;
    char buffer[65536];
    while (text.size() < kMaxMountInfoBytes) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Looks up the effective user. Gives none when the lookup fails, finds no entry, or returns an
// empty name.
std::optional<std::string> currentAccountName() {
    struct passwd pw {};
    struct passwd* result = nullptr;
    std::string buffer(16384, '\0');
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &result) != 0 || !result || !pw.pw_name ||
        !*pw.pw_name)
        return std::nullopt;
    return std::string(pw.pw_name);
}

// The account's own folders come first, so that in `volumeNameForPath` "/media/<account>" matches
// before the plain "/media".
std::vector<std::filesystem::path> volumeMountBases(const std::optional<std::string>& accountName) {
    std::vector<std::filesystem::path> bases;
    // An account name that is not one plain component names no folder.
    if (accountName && !accountName->empty() && accountName->find('/') == std::string::npos && *accountName != "." &&
        *accountName != "..") {
        bases.push_back(std::filesystem::path("/media") / *accountName);
        bases.push_back(std::filesystem::path("/run/media") / *accountName);
    }
    bases.emplace_back("/media");
    bases.emplace_back("/mnt");
    return bases;
}

// For the path "/media/u/Stick/f" and account "u", the base "/media/u" matches and "Stick" is
// returned. The path "/media/u/" normalizes with an empty last element, so it gives none.
std::optional<std::string> volumeNameForPath(const std::filesystem::path& path,
                                             const std::optional<std::string>& accountName) {
    const std::filesystem::path normal = path.lexically_normal();
    for (const auto& base : volumeMountBases(accountName)) {
        auto b = base.begin();
        auto p = normal.begin();
        for (; b != base.end() && p != normal.end() && *b == *p; ++b, ++p) {
        }
        if (b != base.end()) continue;
        // The most specific base decides: the account's own folder is no volume.
        if (p == normal.end() || p->empty()) return std::nullopt;
        return p->string();
    }
    return std::nullopt;
}

// `lstat` does not follow links, so a link that points to a folder is not counted.
bool isPlainDirectory(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Keeps a mount only when its direct parent is one of the bases and its last component does not
// start with a dot. A mount point listed twice is kept once. The results stay in mountinfo order.
std::vector<std::filesystem::path> mountedVolumeRoots(std::string_view mountInfoText,
                                                      const std::optional<std::string>& accountName,
                                                      const PlainDirectoryTest& isDirectory) {
    const auto bases = volumeMountBases(accountName);
    std::vector<std::filesystem::path> roots;
    std::set<std::string> seen;
    for (const auto& entry : parseMountInfo(mountInfoText)) {
        std::filesystem::path mount(entry.mountPoint);
        if (!mount.is_absolute() || mount == "/") continue;
        const std::string leaf = mount.filename().string();
        if (leaf.empty() || leaf[0] == '.') continue;
        const auto parent = mount.parent_path();
        bool underBase = false;
        for (const auto& base : bases)
            if (parent == base) underBase = true;
        if (!underBase || !seen.insert(mount.string()).second) continue;
        if (!isDirectory(mount)) continue;
        roots.push_back(mount);
    }
    return roots;
}

}  // namespace kelvora
