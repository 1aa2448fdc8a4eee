#include "engine/review/import_service.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <unordered_map>

#include "base/placed_temporary.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "base/uuid.h"
#include "base/write_all.h"
#include "engine/runtime/product_store_paths.h"
#include "engine/runtime/volume_identity.h"
#include "engine/sources/xmp_service.h"

extern char** environ;

namespace kelvora {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyChunk = 16 * 1024 * 1024;
constexpr std::size_t kHashChunk = 8 * 1024 * 1024;
// One flush to the device serves this many copies (or this many bytes): the
// flush, not the copying, is what costs on a card of small files, and the
// bound keeps the open descriptors and the unflushed data of a batch small.
constexpr std::size_t kBatchKeepers = 64;
constexpr std::int64_t kBatchBytes = std::int64_t{256} * 1024 * 1024;

std::string errnoText(int error) {
    std::array<char, 256> buffer{};
    // GNU strerror_r returns the text, which may or may not be the buffer.
    const char* text = strerror_r(error, buffer.data(), buffer.size());
    return text ? std::string(text) : std::string("error ") + std::to_string(error);
}

// A failure inside one keeper's work: a cancellation or a text for the summary.
struct StepError {
    bool cancelled = false;
    std::string message;
};
using Step = std::expected<void, StepError>;

// An error about the keeper's own original: the failure already names it.
StepError ownError(int error) { return {false, errnoText(error)}; }
// An error about another file of the keeper (its side file).
StepError fileError(int error, const std::string& name) { return {false, name + ": " + errnoText(error)}; }

std::int64_t fileSize(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return st.st_size;
}

// The size of a regular file in the folder open at `dirFd`, not reached
// through a link; 0 when there is none.
std::int64_t fileSizeAt(int dirFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return 0;
    return st.st_size;
}

// True when the folder now at `path` (links followed, as the run's open
// followed them) is the one open at `dirFd`.
bool stillAtPath(int dirFd, const fs::path& path) {
    struct stat opened {}, now {};
    if (::fstat(dirFd, &opened) != 0 || ::stat(path.c_str(), &now) != 0) return false;
    return opened.st_dev == now.st_dev && opened.st_ino == now.st_ino;
}

bool existsNoFollow(int dirFd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// True when the path is a regular file, not reached through a link.
bool isRegularNoFollow(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The original's side file as the scanner finds it: base name + ".xmp", else
// base name + ".XMP".
std::optional<fs::path> sourceSideFile(const fs::path& original) {
    for (const char* extension : {".xmp", ".XMP"}) {
        fs::path candidate = original;
        candidate.replace_extension(extension);
        if (isRegularNoFollow(candidate)) return candidate;
    }
    return std::nullopt;
}

// Opens a file of the source for reading: never through a link, never
// blocking on a device or pipe, regular files only.
std::expected<UniqueFd, StepError> openSourceFile(const fs::path& path, bool own) {
    const std::string name = path.filename().string();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(own ? ownError(errno) : fileError(errno, name));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(own ? ownError(errno) : fileError(errno, name));
    if (!S_ISREG(st.st_mode)) return std::unexpected(StepError{false, name + " is not a regular file."});
    return fd;
}

// A copy written to a temporary file and not yet named. A named temporary
// that is dropped unplaced is removed; an unnamed one simply vanishes.
struct PendingCopy {
    UniqueFd fd;
    std::string temporaryName;  // empty for an unnamed temporary
    int dirFd = -1;

    PendingCopy() = default;
    PendingCopy(PendingCopy&&) = default;
    PendingCopy& operator=(PendingCopy&& other) noexcept {
        discard();
        fd = std::move(other.fd);
        temporaryName = std::move(other.temporaryName);
        dirFd = other.dirFd;
        return *this;
    }
    ~PendingCopy() { discard(); }

    bool active() const { return fd.valid(); }
    void discard() {
        if (fd && !temporaryName.empty()) ::unlinkat(dirFd, temporaryName.c_str(), 0);
        fd.reset();
        temporaryName.clear();
    }
};

// One keeper's files and what happened to them in the current batch.
struct Keeper {
    const ImportMediaItem* item = nullptr;
    std::string name;   // the original's file name, also its name at the destination
    std::string label;  // the failure's file name
    std::optional<fs::path> sourceSidecar;
    std::string sourceSidecarName;
    std::string sidecarName;  // at the destination: base name + ".xmp"
    std::int64_t estimatedBytes = 0;

    UniqueFd source;
    PendingCopy original;
    UniqueFd sidecarSource;
    PendingCopy sidecar;
    std::optional<PreparedXMPWrite> xmp;
    std::optional<std::string> failure;

    // Raised as the work goes; added to the summary when the batch is flushed.
    std::int64_t copiedOriginals = 0, verifiedOriginals = 0, copiedSidecars = 0, sidecarsWritten = 0;
    std::int64_t totalBytes = 0, sidecarBytes = 0;
    bool wroteSidecar = false;

    bool failed() const { return failure.has_value(); }
    void release() {
        source.reset();
        original.discard();
        sidecarSource.reset();
        sidecar.discard();
        xmp.reset();
    }
};

class Run {
public:
    Run(const ImportService::ProgressHandler& handler, const ImportCopyOptions& options, int dirFd)
        : handler_(handler), options_(options), dirFd_(dirFd) {
        // Unnamed temporaries are named through /proc; without it, named ones.
        unnamedTemporaries_ = ::access("/proc/self/fd", X_OK) == 0;
    }

    ImportCopySummary summary;
    ImportCopyProgress progress;

    void report(ImportCopyPhase phase, const std::string& name) {
        progress.phase = phase;
        progress.currentFilename = name;
        progress.copiedItems = summary.verifiedOriginals;
        progress.verifiedItems = summary.verifiedOriginals;
        progress.sidecarsWritten = summary.sidecarsWritten;
        progress.failures = summary.failures;
        if (handler_) handler_(progress);
    }
    void addBytes(std::int64_t count, ImportCopyPhase phase, const std::string& name) {
        countBytes(count);
        report(phase, name);
    }
    // The counter never passes the estimate: a file larger than it was when
    // the run began (or whose size was unknown) raises the estimate.
    void countBytes(std::int64_t count) {
        progress.copiedBytes += count;
        progress.totalBytes = std::max(progress.totalBytes, progress.copiedBytes);
    }
    Step checkpoint() const {
        if (options_.stopToken.stop_requested()) return std::unexpected(StepError{true, {}});
        return {};
    }
    ssize_t readAt(int fd, void* buffer, std::size_t count, off_t offset) const {
        if (options_.readForTesting) return options_.readForTesting(fd, buffer, count, offset);
        return ::pread(fd, buffer, count, offset);
    }

    // SHA-256 of the whole file behind `fd`, read in 8 MiB chunks, each
    // reported as verified bytes for `reportName`.
    std::expected<std::string, StepError> hash(int fd, const std::function<StepError(int)>& readError,
                                               const std::string& reportName, std::vector<std::uint8_t>& buffer) {
        if (auto c = checkpoint(); !c) return std::unexpected(c.error());
        Sha256 sha;
        off_t offset = 0;
        buffer.resize(std::max(buffer.size(), kHashChunk));
        for (;;) {
            const ssize_t n = readAt(fd, buffer.data(), kHashChunk, offset);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(readError(errno));
            }
            if (n == 0) break;
            sha.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
            offset += n;
            addBytes(n, ImportCopyPhase::verifying, reportName);
            if (auto c = checkpoint(); !c) return std::unexpected(c.error());
        }
        return sha.finishHex();
    }

    // Compares source and destination by SHA-256. The destination's cached
    // pages are dropped first (they are clean once flushed), so its hash reads
    // what the device holds; `dropped` says the caller has done that already.
    // False on a mismatch.
    std::expected<bool, StepError> matches(int sourceFd, int destFd, const std::function<StepError(int)>& readError,
                                           const std::string& reportName, std::vector<std::uint8_t>& buffer,
                                           bool dropped = false) {
        if (!dropped) ::posix_fadvise(destFd, 0, 0, POSIX_FADV_DONTNEED);
        auto a = hash(sourceFd, readError, reportName, buffer);
        if (!a) return std::unexpected(a.error());
        auto b = hash(destFd, readError, reportName, buffer);
        if (!b) return std::unexpected(b.error());
        return *a == *b;
    }

    // Copies the source into a new temporary in the destination folder, in
    // 16 MiB chunks reported as copied bytes for `reportName`. Nothing is
    // named yet and nothing is flushed.
    std::expected<PendingCopy, StepError> copyToTemporary(int sourceFd, const std::string& name,
                                                          const std::function<StepError(int)>& error,
                                                          const std::string& reportName,
                                                          std::vector<std::uint8_t>& buffer) {
        PendingCopy copy;
        copy.dirFd = dirFd_;
        if (!options_.namedTemporariesForTesting && unnamedTemporaries_) {
            auto unnamed = createUnnamedTemporary(dirFd_, 0644);
            if (unnamed) {
                copy.fd = std::move(*unnamed);
            } else if (unnamed.error() == EOPNOTSUPP || unnamed.error() == EISDIR || unnamed.error() == EINVAL) {
                unnamedTemporaries_ = false;
            } else {
                return std::unexpected(error(unnamed.error()));
            }
        }
        if (!copy.fd) {
            auto named = createNamedTemporary(dirFd_, name, 0644);
            if (!named) return std::unexpected(error(named.error()));
            copy.fd = std::move(named->fd);
            copy.temporaryName = std::move(named->name);
        }

        ::posix_fadvise(sourceFd, 0, 0, POSIX_FADV_SEQUENTIAL);
        if (auto c = checkpoint(); !c) return std::unexpected(c.error());
        buffer.resize(std::max(buffer.size(), kCopyChunk));
        off_t offset = 0;
        for (;;) {
            const ssize_t n = readAt(sourceFd, buffer.data(), kCopyChunk, offset);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(error(errno));
            }
            if (n == 0) break;
            if (!writeAll(copy.fd.get(), std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n))))
                return std::unexpected(error(errno));
            offset += n;
            addBytes(n, ImportCopyPhase::copying, reportName);
            if (auto c = checkpoint(); !c) return std::unexpected(c.error());
        }
        return copy;
    }

    // Gives a verified temporary its name without replacing anything. True
    // when placed, false when something already holds the name.
    std::expected<bool, StepError> place(PendingCopy& copy, const std::string& name,
                                         const std::function<StepError(int)>& error) {
        int result = 0;
        if (copy.temporaryName.empty()) {
            result = linkUnnamedTemporary(copy.fd.get(), dirFd_, name);
        } else if (::renameat2(dirFd_, copy.temporaryName.c_str(), dirFd_, name.c_str(), RENAME_NOREPLACE) == 0) {
            copy.temporaryName.clear();  // renamed: nothing left to remove
        } else {
            result = errno;
            // File systems without the flag: a hard link never replaces; the
            // temporary name is dropped below either way.
            if (result == EINVAL || result == ENOSYS)
                result = ::linkat(dirFd_, copy.temporaryName.c_str(), dirFd_, name.c_str(), 0) == 0 ? 0 : errno;
        }
        copy.discard();
        if (result == EEXIST) return false;
        if (result != 0) return std::unexpected(error(result));
        return true;
    }

    // Flushes everything written to the destination's file system and then the
    // destination folder. 0 or the errno.
    int flush() const {
        int error = 0;
        if (::syncfs(dirFd_) != 0) error = errno;
        if (::fsync(dirFd_) != 0 && error == 0) error = errno;
        if (options_.flushedForTesting) options_.flushedForTesting(error);
        return error;
    }

private:
    const ImportService::ProgressHandler& handler_;
    const ImportCopyOptions& options_;
    int dirFd_;
    bool unnamedTemporaries_ = true;
};

// A path for people: a relative one resolved against the working folder.
std::string resolvedForText(const std::string& path) {
    const fs::path asPath(path);
    if (path.empty() || asPath.is_absolute()) return path;
    std::error_code ec;
    const fs::path absolute = fs::absolute(asPath, ec);
    if (ec) return path;
    std::string text = absolute.lexically_normal().string();
    if (text.size() >= 2 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::string_view rawValue(ImportCopyPhase phase) {
    switch (phase) {
        case ImportCopyPhase::preparing: return "Preparing";
        case ImportCopyPhase::copying: return "Copying";
        case ImportCopyPhase::verifying: return "Verifying";
        case ImportCopyPhase::writingSidecar: return "Writing XMP";
        case ImportCopyPhase::complete: return "Complete";
    }
    return "Preparing";
}

std::optional<ImportCopyPhase> importCopyPhaseFromRawValue(std::string_view text) {
    for (auto phase : {ImportCopyPhase::preparing, ImportCopyPhase::copying, ImportCopyPhase::verifying,
                       ImportCopyPhase::writingSidecar, ImportCopyPhase::complete})
        if (rawValue(phase) == text) return phase;
    return std::nullopt;
}

std::string ImportCopyFailure::text() const { return filename + ": " + message; }

std::string ImportCopyError::description() const {
    switch (kind) {
        case Case::destinationInsideSource:
            return "Choose a destination outside the source. " + destination + " is inside " + source + ".";
        case Case::cancelled: return "Copy Keepers was cancelled.";
        case Case::verificationFailed: {
            const auto n = summary.failures.size();
            return "Copy verification failed for " + std::to_string(n) + " file" + (n == 1 ? "" : "s") + ".";
        }
        case Case::fileSystem: return detail;
    }
    return detail;
}

namespace ImportService {

std::optional<std::string> normalizedDirectoryPath(const std::string& path) {
    if (std::all_of(path.begin(), path.end(), [](unsigned char c) { return std::isspace(c); })) return std::nullopt;
    fs::path asPath(path);
    if (!asPath.is_absolute()) {
        std::error_code ec;
        asPath = fs::absolute(asPath, ec);
        if (ec) return std::nullopt;
    }
    auto canonical = KelvoraRuntimeStorage::canonicalFileURL(asPath);
    if (!canonical) return std::nullopt;
    std::string text = canonical->string();
    if (text.size() >= 2 && text.back() == '/') text.pop_back();
    return text;
}

namespace {
bool isSameOrInside(const std::string& path, const std::string& root) {
    if (path == root) return true;
    if (root == "/") return true;
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}
}  // namespace

bool isDestinationInsideSource(const std::string& destinationPath, const std::string& sourceRootPath) {
    const auto source = normalizedDirectoryPath(sourceRootPath);
    const auto destination = normalizedDirectoryPath(destinationPath);
    if (!source || !destination || source->empty()) return true;
    return isSameOrInside(*destination, *source);
}

std::optional<ImportCopyError> destinationRefusal(const std::string& destinationPath,
                                                  const std::string& sourceRootPath,
                                                  const std::vector<fs::path>& removableVolumeRoots) {
    auto refused = refusedDestinationRoot(destinationPath, sourceRootPath, removableVolumeRoots);
    if (!refused) return std::nullopt;
    ImportCopyError error;
    error.kind = ImportCopyError::Case::destinationInsideSource;
    error.destination = resolvedForText(destinationPath);
    error.source = *refused;
    return error;
}

std::vector<fs::path> removableVolumeRoots() {
    if (auto mountInfo = readSelfMountInfo()) return mountedVolumeRoots(*mountInfo, currentAccountName());
    return {};
}

std::optional<std::string> refusedDestinationRoot(const std::string& destinationPath,
                                                  const std::string& sourceRootPath,
                                                  const std::vector<fs::path>& removableVolumeRoots) {
    if (isDestinationInsideSource(destinationPath, sourceRootPath)) return resolvedForText(sourceRootPath);
    const auto source = normalizedDirectoryPath(sourceRootPath);
    const auto destination = normalizedDirectoryPath(destinationPath);
    for (const auto& root : removableVolumeRoots) {
        const auto volume = normalizedDirectoryPath(root.string());
        if (!volume || *volume == "/") continue;
        if (isSameOrInside(*source, *volume) && isSameOrInside(*destination, *volume)) return *volume;
    }
    return std::nullopt;
}

namespace {

// A keeper's failed step stays with the keeper, which lets go of its files;
// only a cancel is handed on and stops the stage.
Step settle(Keeper& k, Step step) {
    if (step || step.error().cancelled) return step;
    k.failure = std::move(step.error().message);
    k.release();
    return {};
}

// Stage 1 of a batch: each keeper's original (unless its name is taken) and
// its source side file (unless the destination has one) into temporaries.
Step copyStage(Run& run, std::vector<Keeper>& keepers, std::size_t begin, std::size_t end,
               std::vector<std::uint8_t>& buffer, int dirFd, std::size_t& current) {
    for (std::size_t i = begin; i < end; ++i) {
        current = i;
        Keeper& k = keepers[i];
        if (auto c = run.checkpoint(); !c) return c;
        auto work = [&]() -> Step {
            auto source = openSourceFile(k.item->url, true);
            if (!source) return std::unexpected(source.error());
            k.source = std::move(*source);
            if (!existsNoFollow(dirFd, k.name)) {
                run.report(ImportCopyPhase::copying, k.name);
                auto copy = run.copyToTemporary(k.source.get(), k.name, ownError, k.name, buffer);
                if (!copy) return std::unexpected(copy.error());
                k.original = std::move(*copy);
            }
            // A side file already at the destination may hold edits made
            // there: it is merged into, never replaced by the source's.
            if (k.sourceSidecar && !existsNoFollow(dirFd, k.sidecarName)) {
                auto side = openSourceFile(*k.sourceSidecar, false);
                if (!side) return std::unexpected(side.error());
                k.sidecarSource = std::move(*side);
                run.report(ImportCopyPhase::copying, k.sourceSidecarName);
                const std::string sideName = k.sourceSidecarName;
                auto copy = run.copyToTemporary(k.sidecarSource.get(), k.sidecarName,
                                                [&](int e) { return fileError(e, sideName); }, sideName, buffer);
                if (!copy) return std::unexpected(copy.error());
                k.sidecar = std::move(*copy);
            }
            return {};
        };
        if (auto r = settle(k, work()); !r) return r;
    }
    return {};
}

// Stage 2, after the flush: each copy read back and compared, then named; a
// name already taken is verified instead; then the side file's update is
// written to its temporary.
Step verifyStage(Run& run, std::vector<Keeper>& keepers, std::size_t begin, std::size_t end,
                 std::vector<std::uint8_t>& buffer, int dirFd, const fs::path& destination, const ImportCopyOptions& options,
                 std::size_t& current) {
    // Every flushed copy of the batch is dropped from the page cache; the
    // small ones are read back from the device ahead of their hashes, all at
    // once, so the device serves them together instead of one small file at a
    // time (a large file streams well on its own readahead).
    for (std::size_t i = begin; i < end; ++i) {
        for (const PendingCopy* copy : {&keepers[i].original, &keepers[i].sidecar}) {
            if (!copy->active()) continue;
            ::posix_fadvise(copy->fd.get(), 0, 0, POSIX_FADV_DONTNEED);
            struct stat st {};
            if (::fstat(copy->fd.get(), &st) == 0 && st.st_size <= static_cast<off_t>(kHashChunk))
                ::posix_fadvise(copy->fd.get(), 0, 0, POSIX_FADV_WILLNEED);
        }
    }
    for (std::size_t i = begin; i < end; ++i) {
        current = i;
        Keeper& k = keepers[i];
        if (k.failed()) continue;
        if (auto c = run.checkpoint(); !c) return c;
        auto work = [&]() -> Step {
            const std::string differentFile = "a different file named " + k.name + " is already at the destination.";
            run.report(ImportCopyPhase::verifying, k.name);
            bool placed = false;
            if (k.original.active()) {
                auto same = run.matches(k.source.get(), k.original.fd.get(), ownError, k.name, buffer, true);
                if (!same) return std::unexpected(same.error());
                if (!*same)
                    return std::unexpected(StepError{false, "the copy read back does not match the original (SHA-256)."});
                auto result = run.place(k.original, k.name, ownError);
                if (!result) return std::unexpected(result.error());
                placed = *result;
                if (placed) ++k.copiedOriginals;
            }
            if (!placed) {
                UniqueFd existing(::openat(dirFd, k.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                if (!existing) {
                    if (errno == ELOOP) return std::unexpected(StepError{false, differentFile});
                    return std::unexpected(ownError(errno));
                }
                struct stat st {};
                if (::fstat(existing.get(), &st) != 0 || !S_ISREG(st.st_mode))
                    return std::unexpected(StepError{false, differentFile});
                auto same = run.matches(k.source.get(), existing.get(), ownError, k.name, buffer);
                if (!same) return std::unexpected(same.error());
                if (!*same) return std::unexpected(StepError{false, differentFile});
            }
            ++k.verifiedOriginals;
            k.totalBytes += fileSizeAt(dirFd, k.name);
            k.source.reset();

            if (k.sidecar.active()) {
                const std::string sideName = k.sourceSidecarName;
                auto sideError = [&](int e) { return fileError(e, sideName); };
                run.report(ImportCopyPhase::verifying, sideName);
                auto same =
                    run.matches(k.sidecarSource.get(), k.sidecar.fd.get(), sideError, sideName, buffer, true);
                if (!same) return std::unexpected(same.error());
                if (!*same)
                    return std::unexpected(
                        StepError{false, sideName + ": the copy read back does not match the original (SHA-256)."});
                auto result = run.place(k.sidecar, k.sidecarName, sideError);
                if (!result) return std::unexpected(result.error());
                if (*result) ++k.copiedSidecars;
                k.sidecarSource.reset();
            }

            run.report(ImportCopyPhase::writingSidecar, k.sidecarName);
            const std::int64_t rating = k.item->isPicked && k.item->rating == 0 ? 1 : k.item->rating;
            // Through the folder the run opened, like the photo beside it.
            auto prepared = prepareXMPWrite(rating, k.item->isRejected, k.item->isPicked, dirFd, k.sidecarName,
                                            destination / k.sidecarName, options.now ? options.now() : Date::now());
            if (!prepared) return std::unexpected(StepError{false, prepared.error().description()});
            k.xmp = std::move(*prepared);
            return {};
        };
        if (auto r = settle(k, work()); !r) return r;
    }
    return {};
}

// Stage 3, after the side files' temporaries are flushed: each moved over its
// side file.
void placeSidecarStage(std::vector<Keeper>& keepers, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        Keeper& k = keepers[i];
        if (k.failed() || !k.xmp) continue;
        auto written = placeXMPWrite(std::move(*k.xmp));
        k.xmp.reset();
        if (!written) {
            k.failure = written.error().description();
            continue;
        }
        k.wroteSidecar = true;
        ++k.sidecarsWritten;
        k.totalBytes += written->byteSize;
        k.sidecarBytes = written->byteSize;
    }
}

// Fails every keeper of [begin, end) still standing when the flush that
// should have made its files durable failed.
void failUnflushed(std::vector<Keeper>& keepers, std::size_t begin, std::size_t end, int error) {
    for (std::size_t i = begin; i < end; ++i) {
        Keeper& k = keepers[i];
        if (k.failed()) continue;
        k.failure = "the destination could not be flushed to the device (" + errnoText(error) + ").";
        k.release();
    }
}

// After the flush that covers them: the keepers of [begin, end) enter the
// summary, in keeper order.
void commit(Run& run, std::vector<Keeper>& keepers, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        Keeper& k = keepers[i];
        run.summary.copiedOriginals += k.copiedOriginals;
        run.summary.verifiedOriginals += k.verifiedOriginals;
        run.summary.copiedSidecars += k.copiedSidecars;
        run.summary.sidecarsWritten += k.sidecarsWritten;
        run.summary.totalBytes += k.totalBytes;
        if (k.wroteSidecar) run.countBytes(std::min<std::int64_t>(k.sidecarBytes, 1024));
        if (k.failure) {
            run.summary.failures.push_back({k.label, *k.failure});
            run.report(ImportCopyPhase::verifying, k.label);
        } else if (k.wroteSidecar) {
            run.report(ImportCopyPhase::verifying, k.sidecarName);
        }
        k.release();
    }
}

// The failure label of each keeper: its file name, or its path relative to
// the source root where two keepers share a file name.
void assignLabels(std::vector<Keeper>& keepers, const std::optional<std::string>& sourceRootPath) {
    std::unordered_map<std::string, int> counts;
    for (const auto& k : keepers) ++counts[k.name];
    std::optional<fs::path> root;
    if (sourceRootPath && !sourceRootPath->empty())
        root = fs::path(resolvedForText(*sourceRootPath)).lexically_normal();
    for (auto& k : keepers) {
        k.label = k.name;
        if (counts[k.name] < 2) continue;
        const fs::path url = fs::path(resolvedForText(k.item->url.string())).lexically_normal();
        if (root) {
            const fs::path relative = url.lexically_relative(*root);
            if (!relative.empty() && *relative.begin() != "..") {
                k.label = relative.string();
                continue;
            }
        }
        k.label = url.string();
    }
}

}  // namespace

std::expected<ImportCopySummary, ImportCopyError> importKeepers(const std::vector<ImportMediaItem>& items,
                                                                const std::optional<std::string>& sourceRootPath,
                                                                const std::string& destinationPath,
                                                                const ProgressHandler& progress,
                                                                const ImportCopyOptions& options) {
    if (sourceRootPath) {
        const std::vector<fs::path> roots =
            options.removableVolumeRoots ? *options.removableVolumeRoots : removableVolumeRoots();
        if (auto refusal = destinationRefusal(destinationPath, *sourceRootPath, roots))
            return std::unexpected(std::move(*refusal));
    }

    const fs::path destination = fs::path(resolvedForText(destinationPath)).lexically_normal();
    std::error_code ec;
    fs::create_directories(destination, ec);
    UniqueFd dirFd;
    if (!ec) {
        dirFd = UniqueFd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dirFd) ec = std::error_code(errno, std::generic_category());
    }
    if (ec) {
        ImportCopyError error;
        error.kind = ImportCopyError::Case::fileSystem;
        error.detail = destination.filename().string() + ": " + errnoText(ec.value());
        return std::unexpected(error);
    }
    // Temporaries of runs that were killed; those of live runs are locked.
    removeAbandonedTemporaries(dirFd.get());

    std::vector<Keeper> keepers;
    for (const auto& item : items) {
        if (!item.isKeeper()) continue;
        Keeper k;
        k.item = &item;
        k.name = item.url.filename().string();
        k.sourceSidecar = sourceSideFile(item.url);
        if (k.sourceSidecar) k.sourceSidecarName = k.sourceSidecar->filename().string();
        k.sidecarName = fs::path(item.url).replace_extension("xmp").filename().string();
        const std::int64_t originalBytes = fileSize(item.url);
        const std::int64_t sideBytes = k.sourceSidecar ? fileSize(*k.sourceSidecar) : 0;
        k.estimatedBytes = originalBytes + sideBytes;
        keepers.push_back(std::move(k));
    }
    assignLabels(keepers, sourceRootPath);

    Run run(progress, options, dirFd.get());
    run.summary.destinationPath = destination.string();
    run.progress.totalItems = static_cast<std::int64_t>(keepers.size());
    // Each original and source side file is read once to copy it and hashed
    // twice (source and copy), and each written side file counts up to 1024.
    for (const auto& k : keepers) run.progress.totalBytes += 3 * k.estimatedBytes + 1024;
    run.report(ImportCopyPhase::preparing, {});

    auto cancelled = [&](std::size_t current) {
        run.summary.wasCancelled = true;
        run.report(ImportCopyPhase::complete, current < keepers.size() ? keepers[current].name : std::string());
        ImportCopyError error;
        error.kind = ImportCopyError::Case::cancelled;
        error.summary = run.summary;
        return std::unexpected(error);
    };

    std::vector<std::uint8_t> buffer;
    // The batch whose side files are placed but not yet flushed: it enters the
    // summary with the next flush.
    std::size_t pendingBegin = 0, pendingEnd = 0;
    std::size_t next = 0;
    std::size_t current = 0;
    while (next < keepers.size()) {
        const std::size_t begin = next;
        std::int64_t bytes = 0;
        while (next < keepers.size() && next - begin < kBatchKeepers && (next == begin || bytes < kBatchBytes))
            bytes += keepers[next++].estimatedBytes;
        const std::size_t end = next;

        const Step copied = copyStage(run, keepers, begin, end, buffer, dirFd.get(), current);
        // Cancelled: this batch's temporaries are dropped before the flush
        // that the previous batch still needs.
        if (!copied)
            for (std::size_t i = begin; i < end; ++i) keepers[i].release();
        // One flush: this batch's copies before their verifying reads, and
        // the previous batch's side files and names.
        if (const int error = run.flush(); error != 0) {
            failUnflushed(keepers, pendingBegin, pendingEnd, error);
            failUnflushed(keepers, begin, end, error);
        }
        commit(run, keepers, pendingBegin, pendingEnd);
        pendingBegin = pendingEnd = begin;
        if (!copied) {
            commit(run, keepers, begin, end);
            return cancelled(current);
        }

        const Step verified = verifyStage(run, keepers, begin, end, buffer, dirFd.get(), destination, options, current);
        // The side files' temporaries reach the device before they replace
        // anything.
        if (const int error = run.flush(); error != 0) failUnflushed(keepers, begin, end, error);
        if (!verified) {
            commit(run, keepers, begin, end);
            return cancelled(current);
        }
        placeSidecarStage(keepers, begin, end);
        pendingEnd = end;
    }
    if (pendingEnd > pendingBegin) {
        if (const int error = run.flush(); error != 0) failUnflushed(keepers, pendingBegin, pendingEnd, error);
        commit(run, keepers, pendingBegin, pendingEnd);
    }

    // Every file went through the opened folder; if the chosen path no
    // longer leads to it (moved, or replaced by another folder or a link),
    // the copies are not where the photographer will look for them.
    if (!stillAtPath(dirFd.get(), destination))
        run.summary.failures.push_back(
            {destination.string(),
             "the destination folder was moved or replaced while copying; the copies are in the folder that was "
             "opened."});
    run.report(ImportCopyPhase::complete, {});
    if (!run.summary.failures.empty()) {
        ImportCopyError error;
        error.kind = ImportCopyError::Case::verificationFailed;
        error.summary = run.summary;
        return std::unexpected(error);
    }
    return run.summary;
}

bool openInPhotoEditor(const fs::path& folder, const std::vector<std::string>& argv) {
    struct stat st {};
    if (argv.empty() || !fs::path(argv.front()).is_absolute()) return false;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::vector<std::string> args = argv;
    args.push_back(folder.string());
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, raw.front(), &actions, &attr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    // The editor outlives nothing of ours; reap it when it ends so it never
    // stays a zombie.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace ImportService

}  // namespace kelvora
