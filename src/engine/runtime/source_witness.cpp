#include "engine/runtime/source_witness.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <array>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/sha256.h"
#include "engine/runtime/cache_revision_key.h"
#include "engine/runtime/volume_identity.h"

namespace kelvora {

namespace {

constexpr std::size_t kSampleBlock = 4096;
// Read and hashed in pieces that stay in a core's L2 cache between the copy
// out of the page cache and the hash (larger ones make the hash read them
// back from memory).
constexpr std::size_t kHashChunk = 512 * 1024;

// One reusable read buffer per thread, never cleared (each read overwrites
// what it uses).
std::span<std::uint8_t> hashBuffer() {
    thread_local std::unique_ptr<std::uint8_t[]> buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kHashChunk);
    return {buffer.get(), kHashChunk};
}
#ifdef MADV_POPULATE_WRITE
constexpr int kMadvPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kMadvPopulateWrite = 23;  // Linux 5.14
#endif

std::optional<std::uint64_t> systemFileSystemType(const std::string& path, int fd) {
    struct statfs info {};
    int rc = fd >= 0 ? ::fstatfs(fd, &info) : ::statfs(path.c_str(), &info);
    if (rc != 0) return std::nullopt;
    return static_cast<std::uint64_t>(static_cast<unsigned long>(info.f_type)) & 0xffffffffULL;
}

std::mutex& checkMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const FileSystemTypeCheck>& installedCheck() {
    static std::shared_ptr<const FileSystemTypeCheck> check =
        std::make_shared<const FileSystemTypeCheck>(systemFileSystemType);
    return check;
}

#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U  // Linux 6.8: mount ids that are never reused
#endif

// One mount: its device and the kernel's id of the mount. Since Linux 6.8 the
// id names one mount for the life of the system; an older kernel's id may be
// reused after an unmount, so an answer could outlive its mount only if a new
// file system came up with the same device number and the same id.
struct MountKey {
    std::uint64_t device = 0;
    std::uint64_t mountID = 0;
    bool unique = false;
    auto operator<=>(const MountKey&) const = default;
};

// The unstable-inode answer of every mount seen, kept for the life of the
// mount so a witness costs no statfs. Guarded by checkMutex(); emptied when a
// check is installed. Bounded: a process sees few mounts.
constexpr std::size_t kMountAnswerCapacity = 256;
std::map<MountKey, bool>& mountAnswers() {
    static std::map<MountKey, bool> answers;
    return answers;
}

// The status of `path` (not following a final link, relative to `dirfd`) or
// of `dirfd` itself when `path` is empty, with the mount the file lies on.
struct StatusAndMount {
    struct stat status {};
    std::optional<MountKey> mount;
};

std::optional<StatusAndMount> statusAndMount(int dirfd, const char* path) {
    struct statx sx {};
    const int flags = AT_SYMLINK_NOFOLLOW | (*path ? 0 : AT_EMPTY_PATH);
    if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_MNT_ID | STATX_MNT_ID_UNIQUE, &sx) != 0)
        return std::nullopt;
    const unsigned needed = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_CTIME;
    if ((sx.stx_mask & needed) != needed) return std::nullopt;
    StatusAndMount r;
    r.status.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    r.status.st_ino = static_cast<ino_t>(sx.stx_ino);
    r.status.st_mode = sx.stx_mode;
    r.status.st_nlink = sx.stx_nlink;
    r.status.st_size = static_cast<off_t>(sx.stx_size);
    r.status.st_mtim = {static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)};
    r.status.st_ctim = {static_cast<time_t>(sx.stx_ctime.tv_sec), static_cast<long>(sx.stx_ctime.tv_nsec)};
    if (sx.stx_mask & (STATX_MNT_ID | STATX_MNT_ID_UNIQUE))
        r.mount = MountKey{static_cast<std::uint64_t>(r.status.st_dev), sx.stx_mnt_id,
                           (sx.stx_mask & STATX_MNT_ID_UNIQUE) != 0};
    return r;
}

bool isUnstableType(const std::optional<std::uint64_t>& type) {
    return type && (*type == kMsdosSuperMagic || *type == kExfatSuperMagic || *type == kFuseSuperMagic);
}

// The answer for a file on `mount`: remembered per mount; asked of the check
// only the first time (or every time when the mount is not known).
bool unstableInodesOnMount(const std::optional<MountKey>& mount, const std::string& path, int fd) {
    std::shared_ptr<const FileSystemTypeCheck> check;
    {
        std::lock_guard lock(checkMutex());
        if (mount) {
            auto it = mountAnswers().find(*mount);
            if (it != mountAnswers().end()) return it->second;
        }
        check = installedCheck();
    }
    auto type = (*check)(path, fd);
    const bool unstable = isUnstableType(type);
    if (mount && type) {
        std::lock_guard lock(checkMutex());
        // A check installed meanwhile must not inherit an answer of the old one.
        if (installedCheck() == check) {
            if (mountAnswers().size() >= kMountAnswerCapacity) mountAnswers().clear();
            mountAnswers()[*mount] = unstable;
        }
    }
    return unstable;
}

// The file that `url` reaches: links resolved, the final entry not followed.
struct ResolvedStatus {
    std::string path;
    struct stat status {};
    std::optional<MountKey> mount;
};

std::optional<ResolvedStatus> resolvedLstat(const std::filesystem::path& url) {
    auto canonical = canonicalFilePath(url);
    if (!canonical) return std::nullopt;
    ResolvedStatus r;
    r.path = canonical->string();
    auto status = statusAndMount(AT_FDCWD, r.path.c_str());
    if (!status) return std::nullopt;
    r.status = status->status;
    r.mount = status->mount;
    return r;
}

// Appends "dev=…|ino=…|size=…|ctime=s.ns" to `out` without a temporary
// string (a scan writes one per photo). The device is its number, or on file
// systems without stable inode numbers (cards, FUSE) the volume UUID, since a
// re-plugged card reader brings the same card back under another number.
// The decimal digits of `value` (as "{}" formats it), appended to `out`.
template <class Integer> void appendDecimal(fmt::memory_buffer& out, Integer value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void appendMetadataFields(fmt::memory_buffer& out, std::uint64_t device, std::uint64_t inode, bool unstable,
                          std::int64_t size, std::int64_t ctimeSeconds, std::int64_t ctimeNanoseconds) {
    out.append(std::string_view("dev="));
    if (unstable) {
        out.append(std::string_view("volume:"));
        const std::string volume = volumeUUIDText(static_cast<dev_t>(device));
        out.append(volume);
    } else {
        appendDecimal(out, device);
    }
    // The inode enters as 0 where inode numbers are not stable. Written
    // without a format string: a scan writes these fields once per photo.
    out.append(std::string_view("|ino="));
    appendDecimal(out, unstable ? std::uint64_t{0} : inode);
    out.append(std::string_view("|size="));
    appendDecimal(out, size);
    out.append(std::string_view("|ctime="));
    appendDecimal(out, ctimeSeconds);
    out.push_back('.');
    appendDecimal(out, ctimeNanoseconds);
}

std::string metadataFields(std::uint64_t device, std::uint64_t inode, bool unstable, std::int64_t size,
                           std::int64_t ctimeSeconds, std::int64_t ctimeNanoseconds) {
    fmt::memory_buffer text;
    appendMetadataFields(text, device, inode, unstable, size, ctimeSeconds, ctimeNanoseconds);
    return fmt::to_string(text);
}

std::string metadataFields(const struct stat& st, bool unstable) {
    return metadataFields(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), unstable,
                          static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_ctim.tv_sec),
                          static_cast<std::int64_t>(st.st_ctim.tv_nsec));
}

// Reads up to `length` bytes at `offset`, stopping early only at end of file.
std::optional<std::size_t> preadFully(int fd, std::uint8_t* buffer, std::size_t length, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// Opens the file that `url` reaches for the sampled witnesses. The status is
// taken from the open descriptor, so the metadata and the samples describe the
// same file; O_NONBLOCK keeps a FIFO swapped in at the path from blocking.
struct OpenedRegularFile {
    UniqueFd fd;
    std::string path;
    struct stat status {};
    std::optional<MountKey> mount;
};

std::optional<OpenedRegularFile> openRegularFile(const std::filesystem::path& url) {
    auto canonical = canonicalFilePath(url);
    if (!canonical) return std::nullopt;
    OpenedRegularFile f;
    f.path = canonical->string();
    f.fd = UniqueFd(::open(f.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!f.fd) return std::nullopt;
    auto status = statusAndMount(f.fd.get(), "");
    if (!status || !S_ISREG(status->status.st_mode) || status->status.st_size < 0) return std::nullopt;
    f.status = status->status;
    f.mount = status->mount;
    return f;
}

// Appends "offset=O|bytes=K|" and the K bytes read for every sample offset.
bool appendSamples(Sha256& hash, int fd, std::uint64_t size) {
    std::array<std::uint8_t, kSampleBlock> block{};
    for (std::uint64_t offset : sourceWitnessSampleOffsets(size)) {
        auto n = preadFully(fd, block.data(), block.size(), offset);
        if (!n) return false;
        hash.update(fmt::format("offset={}|bytes={}|", offset, *n));
        hash.update(std::span<const std::uint8_t>(block.data(), *n));
    }
    return true;
}

}  // namespace

bool fileSystemHasUnstableInodes(const std::string& path, int fd) {
    auto status = fd >= 0 ? statusAndMount(fd, "") : statusAndMount(AT_FDCWD, path.c_str());
    return unstableInodesOnMount(status ? status->mount : std::nullopt, path, fd);
}

ScopedFileSystemTypeCheck::ScopedFileSystemTypeCheck(FileSystemTypeCheck check) {
    std::lock_guard lock(checkMutex());
    previous_ = installedCheck();
    installedCheck() = std::make_shared<const FileSystemTypeCheck>(std::move(check));
    mountAnswers().clear();
}

ScopedFileSystemTypeCheck::~ScopedFileSystemTypeCheck() {
    std::lock_guard lock(checkMutex());
    installedCheck() = previous_;
    mountAnswers().clear();
}

namespace {

// Folders resolved during the current operation of this thread (see
// ScopedResolvedFolders): folder as given -> its canonical form.
struct ResolvedFolders {
    std::vector<std::pair<std::string, std::filesystem::path>> entries;
};
thread_local ResolvedFolders* activeResolvedFolders = nullptr;

std::optional<std::filesystem::path> weaklyCanonical(const std::filesystem::path& url) {
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical(url, ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

// The canonical form of `url` from its folder's remembered form: only when
// the last component is a plain name that is not a link (or does not exist),
// where resolving the whole path gives the folder's form plus that name.
std::optional<std::filesystem::path> canonicalFromResolvedFolder(ResolvedFolders& memo,
                                                                 const std::filesystem::path& url) {
    const auto name = url.filename();
    if (!url.has_parent_path() || name.empty() || name == "." || name == "..") return std::nullopt;
    const auto parent = url.parent_path();
    const std::string& folder = parent.native();
    const std::filesystem::path* resolved = nullptr;
    for (const auto& [given, canonical] : memo.entries)
        if (given == folder) resolved = &canonical;
    if (!resolved) {
        auto canonical = weaklyCanonical(parent);
        if (!canonical) return std::nullopt;
        constexpr std::size_t kMaxFolders = 64;  // one operation touches a handful
        if (memo.entries.size() >= kMaxFolders) memo.entries.erase(memo.entries.begin());
        memo.entries.emplace_back(folder, std::move(*canonical));
        resolved = &memo.entries.back().second;
    }
    auto candidate = *resolved / name;
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) == 0 ? S_ISLNK(st.st_mode) : errno != ENOENT) return std::nullopt;
    return candidate;
}

}  // namespace

ScopedResolvedFolders::ScopedResolvedFolders() {
    if (activeResolvedFolders) return;
    activeResolvedFolders = new ResolvedFolders();
    owner_ = true;
}

ScopedResolvedFolders::~ScopedResolvedFolders() {
    if (!owner_) return;
    delete activeResolvedFolders;
    activeResolvedFolders = nullptr;
}

std::optional<std::filesystem::path> canonicalFilePath(const std::filesystem::path& url) {
    if (url.empty()) return std::nullopt;
    if (activeResolvedFolders)
        if (auto p = canonicalFromResolvedFolder(*activeResolvedFolders, url)) return p;
    return weaklyCanonical(url);
}

std::optional<std::string> sourceRevisionWitness(const std::filesystem::path& url) {
    auto r = resolvedLstat(url);
    if (!r || !S_ISREG(r->status.st_mode) || r->status.st_size < 0) return std::nullopt;
    const bool unstable = unstableInodesOnMount(r->mount, r->path, -1);
    return sha256Hex(std::string_view("kelvora-source-revision-v1|" + metadataFields(r->status, unstable)));
}

std::string sourceRevisionWitness(const NativeSourceObservation& observation) {
    const auto& f = observation.fingerprint();
    const bool unstable = observation.unstableInodes();
    return sha256Hex(std::string_view(
        "kelvora-source-revision-v1|" +
        metadataFields(f.device, f.inode, unstable, f.byteCount, f.statusChangeSeconds, f.statusChangeNanoseconds)));
}

std::string sourceRevisionWitness(std::uint64_t device, std::uint64_t inode, std::int64_t size,
                                  std::int64_t ctimeSeconds, std::int64_t ctimeNanoseconds, bool unstableInodes) {
    std::string out;
    appendSourceRevisionWitness(out, device, inode, size, ctimeSeconds, ctimeNanoseconds, unstableInodes);
    return out;
}

void appendSourceRevisionWitness(std::string& out, std::uint64_t device, std::uint64_t inode, std::int64_t size,
                                 std::int64_t ctimeSeconds, std::int64_t ctimeNanoseconds, bool unstableInodes) {
    // Written into one stack buffer: a scan makes one witness per photo.
    fmt::memory_buffer text;
    text.append(std::string_view("kelvora-source-revision-v1|"));
    appendMetadataFields(text, device, inode, unstableInodes, size, ctimeSeconds, ctimeNanoseconds);
    appendLowerHex(out, sha256(std::string_view(text.data(), text.size())));
}

bool isVerifiedRevisionKey(std::string_view key) { return CacheRevisionKey(key).isWellFormedVerified(); }

bool revisionWitnessMatchesSource(const std::filesystem::path& url, std::string_view cacheRevisionKey) {
    const CacheRevisionKey key(cacheRevisionKey);
    return key.kind() == CacheRevisionKey::Kind::verified && key.allows(url);
}

std::optional<std::string> makeVerifiedRevisionKey(std::string_view legacyKey, const std::filesystem::path& url) {
    auto witness = sourceRevisionWitness(url);
    if (!witness) return std::nullopt;
    return CacheRevisionKey::verified(legacyKey, *witness).text();
}

std::vector<std::uint64_t> sourceWitnessSampleOffsets(std::uint64_t size) {
    std::uint64_t m = size >= kSampleBlock ? size - kSampleBlock : 0;
    std::vector<std::uint64_t> offsets;
    for (unsigned i = 0; i <= 8; ++i) {
        // m * i cannot overflow for any file size a file system can hold (< 2^60).
        std::uint64_t o = static_cast<std::uint64_t>((static_cast<unsigned __int128>(m) * i) / 8);
        if (offsets.empty() || offsets.back() != o) offsets.push_back(o);
    }
    return offsets;
}

std::optional<std::string> sourceContentWitness(const std::filesystem::path& url) {
    auto f = openRegularFile(url);
    if (!f) return std::nullopt;
    Sha256 hash;
    hash.update("kelvora-source-witness-v1|" + metadataFields(f->status, unstableInodesOnMount(f->mount, f->path, f->fd.get())) +
                "|");
    if (!appendSamples(hash, f->fd.get(), static_cast<std::uint64_t>(f->status.st_size))) return std::nullopt;
    return hash.finishHex();
}

std::optional<std::string> sourceCollisionProbe(const std::filesystem::path& url) {
    auto f = openRegularFile(url);
    if (!f) return std::nullopt;
    Sha256 hash;
    hash.update(fmt::format("kelvora-collision-probe-v1|size={}|", static_cast<std::uint64_t>(f->status.st_size)));
    if (!appendSamples(hash, f->fd.get(), static_cast<std::uint64_t>(f->status.st_size))) return std::nullopt;
    return hash.finishHex();
}

std::optional<std::string> sourceFileSHA256(const std::filesystem::path& url) {
    auto canonical = canonicalFilePath(url);
    if (!canonical) return std::nullopt;
    UniqueFd fd(::open(canonical->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st {};
    // Only regular files are hashed: a FIFO or device would read as something else.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const auto buffer = hashBuffer();
    Sha256 hash;
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        hash.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    }
    return hash.finishHex();
}

std::optional<Date> sourceStatusChangeDate(const std::filesystem::path& url) {
    auto r = resolvedLstat(url);
    if (!r) return std::nullopt;
    double unix = static_cast<double>(r->status.st_ctim.tv_sec) + static_cast<double>(r->status.st_ctim.tv_nsec) / 1e9;
    return Date::fromUnixTime(unix);
}

namespace {

// Fills `destination` with exactly the bytes at [offset, offset + size);
// false on a read error or a file shorter than that.
bool readFully(int fd, std::uint8_t* destination, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, destination + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reader threads kept between hashes, so a lookup hands its reads to a
// waiting thread instead of starting one per file. A reader that waits
// kReaderIdleSeconds with nothing to read ends; at most kMaxReaders run.
class KeptReaders {
public:
    static KeptReaders& shared() {
        static auto* readers = new KeptReaders();  // never destroyed: readers may still wait at exit
        return *readers;
    }

    // Runs `job` now on a waiting reader or a new one; false when every
    // reader is busy and no thread can be started (the caller reads itself).
    bool start(std::function<void()> job) {
        std::unique_lock guard(lock_);
        if (jobs_.size() < idle_) {
            jobs_.push_back(std::move(job));
            wake_.notify_one();
            return true;
        }
        if (threads_ >= kMaxReaders) return false;
        try {
            std::thread([this, first = std::move(job)]() mutable { run(std::move(first)); }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        ++threads_;
        return true;
    }

private:
    static constexpr std::size_t kMaxReaders = 32;
    static constexpr int kReaderIdleSeconds = 30;

    void run(std::function<void()> job) {
        for (;;) {
            job();
            job = nullptr;
            std::unique_lock guard(lock_);
            ++idle_;
            const bool woken =
                wake_.wait_for(guard, std::chrono::seconds(kReaderIdleSeconds), [&] { return !jobs_.empty(); });
            --idle_;
            if (!woken) {
                --threads_;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;     // readers waiting for a job
    std::size_t threads_ = 0;  // readers running or waiting
};

// Reads [0, total) behind `fd` in pieces of kHashChunk bytes and hashes them
// in order. Piece k is read into `slot(k)`; a kept reader thread reads while
// this thread hashes, at most `ahead` pieces ahead of the hash (so a ring of
// `ahead` slots can be reused), and the copy out of the page cache costs no
// wall time beside the hash. One piece or no thread to be had: read and
// hashed in turn here. None on a read error or a short file.
std::optional<std::string> readAndHash(int fd, std::uint64_t total, std::size_t ahead,
                                       const std::function<std::uint8_t*(std::uint64_t piece)>& slot,
                                       KeptRange range = {}, std::uint8_t* kept = nullptr) {
    const std::uint64_t pieces = (total + kHashChunk - 1) / kHashChunk;
    auto pieceSize = [&](std::uint64_t k) {
        return static_cast<std::size_t>(std::min<std::uint64_t>(kHashChunk, total - k * kHashChunk));
    };
    // A piece wholly inside the kept range is read straight into its place
    // in the kept buffer (and hashed from there); the range's pieces are
    // disjoint, so the reader may fill them while earlier pieces are hashed.
    auto inKept = [&](std::uint64_t k) {
        return kept && k * kHashChunk >= range.offset &&
               k * kHashChunk + pieceSize(k) <= range.offset + range.length;
    };
    auto at = [&](std::uint64_t k) { return inKept(k) ? kept + (k * kHashChunk - range.offset) : slot(k); };
    // Copies the part of a piece read into its slot that lies inside the
    // kept range (the range's first and last pieces).
    auto keep = [&](std::uint64_t k) {
        if (!kept || inKept(k)) return;
        const std::uint64_t start = std::max(k * kHashChunk, range.offset);
        const std::uint64_t end = std::min(k * kHashChunk + pieceSize(k), range.offset + range.length);
        if (start < end)
            std::memcpy(kept + (start - range.offset), slot(k) + (start - k * kHashChunk),
                        static_cast<std::size_t>(end - start));
    };
    auto read = [&](std::uint64_t k) {
        if (!readFully(fd, at(k), pieceSize(k), k * kHashChunk)) return false;
        keep(k);
        return true;
    };
    Sha256 hash;
    auto inTurn = [&](std::uint64_t from) -> std::optional<std::string> {
        for (std::uint64_t k = from; k < pieces; ++k) {
            if (!read(k)) return std::nullopt;
            hash.update(std::span<const std::uint8_t>(at(k), pieceSize(k)));
        }
        return hash.finishHex();
    };
    if (pieces < 2 || ahead < 2) return inTurn(0);

    struct Progress {
        std::mutex lock;
        std::condition_variable changed;
        std::uint64_t read = 0;    // pieces read
        std::uint64_t hashed = 0;  // pieces hashed
        bool failed = false;       // the reader stopped on an error
        bool finished = false;     // the reader is done with this call's state
    } progress;
    const bool started = KeptReaders::shared().start([&] {
        for (std::uint64_t k = 0; k < pieces; ++k) {
            {
                std::unique_lock lock(progress.lock);
                progress.changed.wait(lock, [&] { return k - progress.hashed < ahead; });  // k >= hashed
            }
            const bool ok = read(k);
            {
                std::lock_guard lock(progress.lock);
                if (ok) progress.read = k + 1;
                else progress.failed = true;
            }
            progress.changed.notify_all();
            if (!ok) break;
        }
        // Notified under the lock: once it is released this call's state may be gone.
        std::lock_guard lock(progress.lock);
        progress.finished = true;
        progress.changed.notify_all();
    });
    if (!started) return inTurn(0);
    bool complete = true;
    for (std::uint64_t k = 0; k < pieces; ++k) {
        {
            std::unique_lock lock(progress.lock);
            progress.changed.wait(lock, [&] { return progress.read > k || progress.failed; });
            if (progress.read <= k) {
                complete = false;
                break;
            }
        }
        hash.update(std::span<const std::uint8_t>(at(k), pieceSize(k)));
        {
            std::lock_guard lock(progress.lock);
            progress.hashed = k + 1;
        }
        progress.changed.notify_all();
    }
    {
        std::unique_lock lock(progress.lock);
        progress.changed.wait(lock, [&] { return progress.finished; });
    }
    if (!complete) return std::nullopt;
    return hash.finishHex();
}

// Ring of read slots per hashing thread, never cleared. A thread that ends
// leaves its ring to the next one (at most kPooledHashRings wait), so hashing
// on short-lived threads reads into pages already faulted in; a new ring has
// its pages faulted in by one call.
constexpr std::size_t kHashRingSlots = 4;
constexpr std::size_t kHashRingBytes = kHashChunk * kHashRingSlots;
constexpr std::size_t kPooledHashRings = 8;

struct HashRingPool {
    std::mutex lock;
    std::vector<std::uint8_t*> free;
};

HashRingPool& hashRingPool() {
    static auto* pool = new HashRingPool();  // never destroyed: threads hand rings back at exit
    return *pool;
}

std::uint8_t* hashRing() {
    struct Held {
        std::uint8_t* ring = nullptr;
        ~Held() {
            if (!ring) return;
            auto& pool = hashRingPool();
            {
                std::lock_guard guard(pool.lock);
                if (pool.free.size() < kPooledHashRings) {
                    pool.free.push_back(ring);
                    return;
                }
            }
            ::munmap(ring, kHashRingBytes);
        }
    };
    thread_local Held held;
    if (held.ring) return held.ring;
    {
        auto& pool = hashRingPool();
        std::lock_guard guard(pool.lock);
        if (!pool.free.empty()) {
            held.ring = pool.free.back();
            pool.free.pop_back();
            return held.ring;
        }
    }
    void* mapped = ::mmap(nullptr, kHashRingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                          -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    held.ring = static_cast<std::uint8_t*>(mapped);
    return held.ring;
}

// readAndHash over this thread's ring.
std::optional<std::string> readAndHashInRing(int fd, std::uint64_t total, KeptRange range = {},
                                             std::uint8_t* kept = nullptr) {
    std::uint8_t* ring = hashRing();
    return readAndHash(
        fd, total, kHashRingSlots, [ring](std::uint64_t piece) { return ring + (piece % kHashRingSlots) * kHashChunk; },
        range, kept);
}

}  // namespace

std::optional<std::string> sha256HexOfDescriptor(int fd, std::int64_t byteCount) {
    if (byteCount <= 0 || fd < 0) return std::nullopt;
    return readAndHashInRing(fd, static_cast<std::uint64_t>(byteCount));
}

std::optional<std::string> sha256HexOfDescriptor(int fd, std::int64_t byteCount, KeptRange range,
                                                 KeptBytes& kept) {
    kept.clear();
    if (byteCount <= 0 || fd < 0) return std::nullopt;
    if (range.length == 0 || range.offset > static_cast<std::uint64_t>(byteCount) ||
        range.length > static_cast<std::uint64_t>(byteCount) - range.offset)
        return sha256HexOfDescriptor(fd, byteCount);
    try {
        // Not zeroed: every kept byte is written as the range passes.
        kept.resize(static_cast<std::size_t>(range.length));
    } catch (const std::bad_alloc&) {
        return sha256HexOfDescriptor(fd, byteCount);
    }
    auto digest = readAndHashInRing(fd, static_cast<std::uint64_t>(byteCount), range, kept.data());
    if (!digest) kept.clear();
    return digest;
}

namespace {

// Released kept blocks, ready for reuse. Each block starts with a header
// holding its capacity; callers get the bytes after it.
struct KeptBlockPool {
    static constexpr std::size_t maxBlocks = 8;
    static constexpr std::size_t maxTotalBytes = 128u << 20;
    static constexpr std::size_t header = 64;  // keeps the bytes 64-byte aligned
    std::mutex lock;
    std::vector<std::pair<std::uint8_t*, std::size_t>> free;  // block, capacity
    std::size_t totalBytes = 0;
};

KeptBlockPool& keptBlockPool() {
    static auto* pool = new KeptBlockPool();  // never destroyed: threads may release at exit
    return *pool;
}

// The whole pages that hold a block of `capacity` bytes after its header.
std::size_t keptBlockMappingBytes(std::size_t capacity) {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (capacity + KeptBlockPool::header + page - 1) / page * page;
}

void unmapKeptBlock(std::uint8_t* block, std::size_t capacity) noexcept {
    ::munmap(block, keptBlockMappingBytes(capacity));
}

}  // namespace

void* keptBlockAllocate(std::size_t bytes) {
    auto& pool = keptBlockPool();
    {
        std::lock_guard guard(pool.lock);
        auto best = pool.free.end();
        for (auto it = pool.free.begin(); it != pool.free.end(); ++it)
            if (it->second >= bytes && it->second / 2 <= bytes && (best == pool.free.end() || it->second < best->second))
                best = it;
        if (best != pool.free.end()) {
            std::uint8_t* block = best->first;
            pool.totalBytes -= best->second;
            pool.free.erase(best);
            return block + KeptBlockPool::header;
        }
    }
    // Rounded up to whole MiB, so blocks fit photos of nearby sizes.
    const std::size_t capacity = (bytes + kPooledKeptBlockBytes - 1) / kPooledKeptBlockBytes * kPooledKeptBlockBytes;
    // Its pages faulted in by one call rather than one fault per page as the
    // first photo's bytes arrive (a fault costs most in a virtual machine).
    void* mapped = ::mmap(nullptr, keptBlockMappingBytes(capacity), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    auto* block = static_cast<std::uint8_t*>(mapped);
    std::memcpy(block, &capacity, sizeof capacity);
    return block + KeptBlockPool::header;
}

void keptBlockRelease(void* data) noexcept {
    if (!data) return;
    auto* block = static_cast<std::uint8_t*>(data) - KeptBlockPool::header;
    std::size_t capacity = 0;
    std::memcpy(&capacity, block, sizeof capacity);
    auto& pool = keptBlockPool();
    {
        std::lock_guard guard(pool.lock);
        if (pool.free.size() < KeptBlockPool::maxBlocks && pool.totalBytes + capacity <= KeptBlockPool::maxTotalBytes) {
            pool.free.emplace_back(block, capacity);
            pool.totalBytes += capacity;
            return;
        }
    }
    unmapKeptBlock(block, capacity);
}

void releasePooledKeptBlocks() {
    auto& pool = keptBlockPool();
    std::vector<std::pair<std::uint8_t*, std::size_t>> blocks;
    {
        std::lock_guard guard(pool.lock);
        blocks.swap(pool.free);
        pool.totalBytes = 0;
    }
    for (auto& [block, capacity] : blocks) unmapKeptBlock(block, capacity);
}

std::size_t pooledKeptBlockCount() {
    auto& pool = keptBlockPool();
    std::lock_guard guard(pool.lock);
    return pool.free.size();
}

namespace {

// Released mappings, ready for reuse (see FileBytes).
struct MappingPool {
    static constexpr std::size_t maxMappings = 4;
    static constexpr std::size_t maxMappingBytes = 128u << 20;
    static constexpr std::size_t maxTotalBytes = 256u << 20;
    std::mutex lock;
    std::vector<std::pair<std::uint8_t*, std::size_t>> free;  // data, capacity
    std::size_t totalBytes = 0;
};

MappingPool& mappingPool() {
    static auto* pool = new MappingPool();  // never destroyed: threads may release at exit
    return *pool;
}

}  // namespace

std::optional<FileBytes> FileBytes::allocate(std::size_t size) {
    if (size == 0) return std::nullopt;
    {
        // The smallest pooled mapping that holds `size` and wastes at most half of itself.
        auto& pool = mappingPool();
        std::lock_guard guard(pool.lock);
        auto best = pool.free.end();
        for (auto it = pool.free.begin(); it != pool.free.end(); ++it)
            if (it->second >= size && it->second / 2 <= size && (best == pool.free.end() || it->second < best->second))
                best = it;
        if (best != pool.free.end()) {
            const auto [data, capacity] = *best;
            pool.free.erase(best);
            pool.totalBytes -= capacity;
            return FileBytes(data, size, capacity);
        }
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return std::nullopt;
    // Best effort: an older kernel leaves the pages to be faulted one by one.
    ::madvise(p, size, kMadvPopulateWrite);
    return FileBytes(static_cast<std::uint8_t*>(p), size, size);
}

void FileBytes::releasePooledMappings() {
    std::vector<std::pair<std::uint8_t*, std::size_t>> freed;
    {
        auto& pool = mappingPool();
        std::lock_guard guard(pool.lock);
        freed.swap(pool.free);
        pool.totalBytes = 0;
    }
    for (const auto& [data, capacity] : freed) ::munmap(data, capacity);
}

void FileBytes::release() {
    if (!data_) return;
    auto& pool = mappingPool();
    {
        std::lock_guard guard(pool.lock);
        if (capacity_ <= MappingPool::maxMappingBytes && pool.free.size() < MappingPool::maxMappings &&
            pool.totalBytes + capacity_ <= MappingPool::maxTotalBytes) {
            pool.free.emplace_back(data_, capacity_);
            pool.totalBytes += capacity_;
            data_ = nullptr;
        }
    }
    if (data_) ::munmap(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

FileBytes::~FileBytes() { release(); }

std::optional<OwnedDataAndDigest> ownedDataAndDigest(int fd, std::int64_t byteCount) {
    if (byteCount <= 0 || fd < 0) return std::nullopt;
    const auto total = static_cast<std::uint64_t>(byteCount);
    auto buffer = FileBytes::allocate(static_cast<std::size_t>(total));
    if (!buffer) return std::nullopt;
    std::uint8_t* data = buffer->data();
    // Each piece is hashed right after it is read, while it is still in the cache.
    auto digest = readAndHash(fd, total, std::numeric_limits<std::size_t>::max(),
                              [data](std::uint64_t piece) { return data + piece * kHashChunk; });
    if (!digest) return std::nullopt;
    return OwnedDataAndDigest{std::move(*buffer), std::move(*digest)};
}

std::optional<NativeSourceFingerprint> NativeSourceFingerprint::ofDescriptor(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
    return NativeSourceFingerprint{
        .device = static_cast<std::uint64_t>(st.st_dev),
        .inode = static_cast<std::uint64_t>(st.st_ino),
        .byteCount = static_cast<std::int64_t>(st.st_size),
        .modificationSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec),
        .modificationNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec),
        .statusChangeSeconds = static_cast<std::int64_t>(st.st_ctim.tv_sec),
        .statusChangeNanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_nsec),
    };
}

NativeSourceObservation::NativeSourceObservation(UniqueFd descriptor, std::filesystem::path canonicalURL,
                                                 NativeSourceFingerprint fingerprint, std::string assetSHA256,
                                                 std::optional<FileBytes> immutableBytes, bool unstableInodes,
                                                 KeptBytes embeddedPreview,
                                                 std::uint64_t embeddedPreviewOffset)
    : descriptor_(std::move(descriptor)),
      canonicalURL_(std::move(canonicalURL)),
      fingerprint_(fingerprint),
      assetSHA256_(std::move(assetSHA256)),
      immutableBytes_(std::move(immutableBytes)),
      unstableInodes_(unstableInodes),
      embeddedPreview_(std::move(embeddedPreview)),
      embeddedPreviewOffset_(embeddedPreviewOffset) {}

bool NativeSourceObservation::descriptorIsUnchanged() const {
    auto now = NativeSourceFingerprint::ofDescriptor(descriptor_.get());
    return now && *now == fingerprint_;
}

std::optional<FileBytes> NativeSourceObservation::readBytes() const {
    if (!descriptorIsUnchanged()) return std::nullopt;
    const auto total = static_cast<std::uint64_t>(fingerprint_.byteCount);
    auto buffer = FileBytes::allocate(static_cast<std::size_t>(total));
    if (!buffer) return std::nullopt;
    std::uint64_t offset = 0;
    while (offset < total) {
        ssize_t n = ::pread(descriptor_.get(), buffer->data() + offset, static_cast<std::size_t>(total - offset),
                            static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        offset += static_cast<std::uint64_t>(n);
    }
    // Unchanged before and after the read: the bytes are those of the version observed.
    if (!descriptorIsUnchanged()) return std::nullopt;
    return buffer;
}

bool nativeObservationStillMatchesCurrentRoute(const NativeSourceObservation& observation,
                                               const ImportPhotoIdentityRequest& request) {
    if (!observation.descriptorIsUnchanged()) return false;
    auto canonical = canonicalFilePath(request.url);
    if (!canonical || canonical->lexically_normal() != observation.canonicalURL().lexically_normal()) return false;
    UniqueFd fd(::open(canonical->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return false;
    auto now = NativeSourceFingerprint::ofDescriptor(fd.get());
    if (!now || *now != observation.fingerprint()) return false;
    return observation.descriptorIsUnchanged();
}

}  // namespace kelvora
