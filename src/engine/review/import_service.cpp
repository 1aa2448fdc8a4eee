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

StepError fileError(int error, const std::string& name) { return {false, name + ": " + errnoText(error)}; }

std::int64_t fileSize(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return st.st_size;
}

bool existsNoFollow(int dirFd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

class Run {
public:
    Run(const ImportService::ProgressHandler& handler, const ImportCopyOptions& options)
        : handler_(handler), options_(options) {}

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
        progress.copiedBytes += count;
        report(phase, name);
    }
    bool stopRequested() const { return options_.stopToken.stop_requested(); }
    Step checkpoint() const {
        if (stopRequested()) return std::unexpected(StepError{true, {}});
        return {};
    }
    ssize_t readAt(int fd, void* buffer, std::size_t count, off_t offset) const {
        if (options_.readForTesting) return options_.readForTesting(fd, buffer, count, offset);
        return ::pread(fd, buffer, count, offset);
    }

    // SHA-256 of the whole file behind `fd`, read in 8 MiB chunks, each
    // reported as bytes of `phase` for `name`.
    std::expected<std::string, StepError> hash(int fd, const std::string& fileName, const std::string& reportName,
                                               std::vector<std::uint8_t>& buffer) {
        if (auto c = checkpoint(); !c) return std::unexpected(c.error());
        Sha256 sha;
        off_t offset = 0;
        buffer.resize(kHashChunk);
        for (;;) {
            const ssize_t n = readAt(fd, buffer.data(), kHashChunk, offset);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(fileError(errno, fileName));
            }
            if (n == 0) break;
            sha.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
            offset += n;
            addBytes(n, ImportCopyPhase::verifying, reportName);
            if (auto c = checkpoint(); !c) return std::unexpected(c.error());
        }
        return sha.finishHex();
    }

    // Compares source and destination by SHA-256; the destination's cached
    // pages are dropped first so its hash reads what the device holds.
    Step verify(int sourceFd, int destFd, const std::string& sourceName, const std::string& destName,
                const std::string& reportName, std::vector<std::uint8_t>& buffer) {
        ::posix_fadvise(destFd, 0, 0, POSIX_FADV_DONTNEED);
        auto a = hash(sourceFd, sourceName, reportName, buffer);
        if (!a) return std::unexpected(a.error());
        auto b = hash(destFd, destName, reportName, buffer);
        if (!b) return std::unexpected(b.error());
        if (*a != *b) return std::unexpected(StepError{false, "SHA-256 mismatch for " + destName + "."});
        return {};
    }

    // Copies `source` into `dirFd`/`name` through a temporary file that is
    // verified against the source and then placed without replacing anything.
    // Returns true when placed, false when something already held the name
    // (then nothing was changed). On any failure no temporary file remains.
    std::expected<bool, StepError> copyVerifyPlace(int sourceFd, int dirFd, const std::string& sourceName,
                                                   const std::string& name, std::vector<std::uint8_t>& buffer) {
        const std::string tempName = "." + name + ".kelvora-" + Uuid::random().uppercased() + ".tmp";
        UniqueFd temp(::openat(dirFd, tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!temp) return std::unexpected(fileError(errno, name));
        auto removeTemp = [&] { ::unlinkat(dirFd, tempName.c_str(), 0); };
        auto fail = [&](StepError error) -> std::expected<bool, StepError> {
            removeTemp();
            return std::unexpected(std::move(error));
        };

        ::posix_fadvise(sourceFd, 0, 0, POSIX_FADV_SEQUENTIAL);
        if (auto c = checkpoint(); !c) return fail(c.error());
        buffer.resize(kCopyChunk);
        off_t offset = 0;
        for (;;) {
            const ssize_t n = readAt(sourceFd, buffer.data(), kCopyChunk, offset);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(fileError(errno, sourceName));
            }
            if (n == 0) break;
            if (!writeAll(temp.get(), std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n))))
                return fail(fileError(errno, name));
            offset += n;
            addBytes(n, ImportCopyPhase::copying, sourceName);
            if (auto c = checkpoint(); !c) return fail(c.error());
        }
        if (::fsync(temp.get()) != 0) return fail(fileError(errno, name));

        report(ImportCopyPhase::verifying, sourceName);
        if (auto v = verify(sourceFd, temp.get(), sourceName, name, sourceName, buffer); !v) return fail(v.error());
        if (::close(temp.release()) != 0) return fail(fileError(errno, name));

        if (::renameat2(dirFd, tempName.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) != 0) {
            int error = errno;
            if (error == EINVAL || error == ENOSYS) {
                // File systems without the flag: a hard link never replaces.
                if (::linkat(dirFd, tempName.c_str(), dirFd, name.c_str(), 0) == 0) {
                    removeTemp();
                    ::fsync(dirFd);
                    return true;
                }
                error = errno;
            }
            removeTemp();
            if (error == EEXIST) return false;
            return std::unexpected(fileError(error, name));
        }
        ::fsync(dirFd);
        return true;
    }

private:
    const ImportService::ProgressHandler& handler_;
    const ImportCopyOptions& options_;
};

// Opens a file of the source for reading: never through a link, never
// blocking on a device or pipe, regular files only.
std::expected<UniqueFd, StepError> openSourceFile(const fs::path& path) {
    const std::string name = path.filename().string();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(fileError(errno, name));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(fileError(errno, name));
    if (!S_ISREG(st.st_mode)) return std::unexpected(StepError{false, name + " is not a regular file."});
    return fd;
}

// True when the source side file is a regular file that can be opened the
// same safe way; anything else at that name is treated as no side file.
bool isRegularNoFollow(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
    const fs::path asPath(path);
    if (!asPath.is_absolute()) return std::nullopt;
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

std::optional<std::string> refusedDestinationRoot(const std::string& destinationPath,
                                                  const std::string& sourceRootPath,
                                                  const std::vector<fs::path>& removableVolumeRoots) {
    if (isDestinationInsideSource(destinationPath, sourceRootPath)) return sourceRootPath;
    const auto source = normalizedDirectoryPath(sourceRootPath);
    const auto destination = normalizedDirectoryPath(destinationPath);
    for (const auto& root : removableVolumeRoots) {
        const auto volume = normalizedDirectoryPath(root.string());
        if (!volume || *volume == "/") continue;
        if (isSameOrInside(*source, *volume) && isSameOrInside(*destination, *volume)) return *volume;
    }
    return std::nullopt;
}

std::expected<ImportCopySummary, ImportCopyError> importKeepers(const std::vector<ImportMediaItem>& items,
                                                                const std::optional<std::string>& sourceRootPath,
                                                                const std::string& destinationPath,
                                                                const ProgressHandler& progress,
                                                                const ImportCopyOptions& options) {
    if (sourceRootPath) {
        std::vector<fs::path> roots;
        if (options.removableVolumeRoots) {
            roots = *options.removableVolumeRoots;
        } else if (auto mountInfo = readSelfMountInfo()) {
            roots = mountedVolumeRoots(*mountInfo, currentAccountName());
        }
        if (auto refused = refusedDestinationRoot(destinationPath, *sourceRootPath, roots)) {
            ImportCopyError error;
            error.kind = ImportCopyError::Case::destinationInsideSource;
            error.destination = destinationPath;
            error.source = *refused;
            return std::unexpected(error);
        }
    }

    const fs::path destination = fs::path(destinationPath).lexically_normal();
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

    std::vector<const ImportMediaItem*> keepers;
    for (const auto& item : items)
        if (item.isKeeper()) keepers.push_back(&item);

    Run run(progress, options);
    run.summary.destinationPath = destination.string();
    run.progress.totalItems = static_cast<std::int64_t>(keepers.size());
    for (const auto* keeper : keepers) {
        const fs::path sidecar = fs::path(keeper->url).replace_extension("xmp");
        run.progress.totalBytes += 2 * fileSize(keeper->url) + 2 * fileSize(sidecar) + 1024;
    }
    run.report(ImportCopyPhase::preparing, {});

    std::vector<std::uint8_t> buffer;
    for (const auto* keeper : keepers) {
        const std::string name = keeper->url.filename().string();
        const fs::path sourceSidecar = fs::path(keeper->url).replace_extension("xmp");
        const std::string sidecarName = sourceSidecar.filename().string();
        const fs::path destSidecar = destination / sidecarName;

        auto work = [&]() -> Step {
            if (auto c = run.checkpoint(); !c) return c;
            auto source = openSourceFile(keeper->url);
            if (!source) return std::unexpected(source.error());

            // The original: copy and verify unless something holds the name;
            // a file already there is verified and never changed.
            bool placed = false;
            if (!existsNoFollow(dirFd.get(), name)) {
                run.report(ImportCopyPhase::copying, name);
                auto result = run.copyVerifyPlace(source->get(), dirFd.get(), name, name, buffer);
                if (!result) return std::unexpected(result.error());
                placed = *result;
                if (placed) ++run.summary.copiedOriginals;
            }
            if (!placed) {
                run.report(ImportCopyPhase::verifying, name);
                UniqueFd existing(::openat(dirFd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                if (!existing) return std::unexpected(fileError(errno, name));
                struct stat st {};
                if (::fstat(existing.get(), &st) != 0 || !S_ISREG(st.st_mode))
                    return std::unexpected(StepError{false, "SHA-256 mismatch for " + name + "."});
                if (auto v = run.verify(source->get(), existing.get(), name, name, name, buffer); !v) return v;
            }
            ++run.summary.verifiedOriginals;
            run.summary.totalBytes += fileSize(destination / name);

            // The source side file, only when the destination has none: a side
            // file already at the destination may hold edits made there.
            if (isRegularNoFollow(sourceSidecar) && !existsNoFollow(dirFd.get(), sidecarName)) {
                auto sideSource = openSourceFile(sourceSidecar);
                if (!sideSource) return std::unexpected(sideSource.error());
                run.report(ImportCopyPhase::copying, sidecarName);
                auto result = run.copyVerifyPlace(sideSource->get(), dirFd.get(), sidecarName, sidecarName, buffer);
                if (!result) return std::unexpected(result.error());
                if (*result) ++run.summary.copiedSidecars;
            }

            run.report(ImportCopyPhase::writingSidecar, sidecarName);
            const std::int64_t rating = keeper->isPicked && keeper->rating == 0 ? 1 : keeper->rating;
            auto written = XMPService::writeMetadataAtomically(rating, keeper->isRejected, keeper->isPicked,
                                                               destSidecar,
                                                               options.now ? options.now() : Date::now());
            if (!written) return std::unexpected(StepError{false, written.error().description()});
            ++run.summary.sidecarsWritten;
            run.summary.totalBytes += written->byteSize;
            run.progress.copiedBytes += std::min<std::int64_t>(written->byteSize, 1024);
            run.report(ImportCopyPhase::verifying, sidecarName);
            return {};
        };

        if (auto result = work(); !result) {
            if (result.error().cancelled) {
                run.summary.wasCancelled = true;
                run.report(ImportCopyPhase::complete, name);
                ImportCopyError error;
                error.kind = ImportCopyError::Case::cancelled;
                error.summary = run.summary;
                return std::unexpected(error);
            }
            run.summary.failures.push_back({name, result.error().message});
            run.report(ImportCopyPhase::verifying, name);
        }
    }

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
