#include "cli/verified_feedback_export/secure_export_output.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/unique_fd.h"
#include "base/uuid.h"
#include "base/write_all.h"
#include "engine/runtime/product_store_paths.h"

namespace kelvora::ImportAIVerifiedFeedbackV2Exporter {

namespace fs = std::filesystem;

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
constexpr std::string_view kOpenedParentChanged = "opened output parent changed after validation";
constexpr std::uint64_t kWritebackStretchBytes = 8u << 20;

Result<fs::path> openedOutputPath(int folder, const std::string& fileName) {
    auto path = descriptorPath(folder);
    if (!path) return std::unexpected(Error::secureOutputWriteFailed(posixFailure("resolve descriptor path")));
    return lexicallyStandardizedURL(*path / fileName);
}

}  // namespace

std::optional<fs::path> descriptorPath(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) >= buffer.size()) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    buffer.resize(static_cast<std::size_t>(n));
    // A removed file or folder reads as "<path> (deleted)"; anything not
    // absolute (a pipe, an anonymous file) is no path either.
    if (buffer.empty() || buffer.front() != '/' || buffer.ends_with(" (deleted)")) {
        errno = ENOENT;
        return std::nullopt;
    }
    return fs::path(buffer);
}

Result<void> writeAll(std::string_view data, int fd) {
    errno = 0;
    if (!kelvora::writeAll(fd, data)) {
        // A write of zero bytes leaves errno alone; report it as an I/O error.
        const int error = errno == 0 ? EIO : errno;
        return std::unexpected(Error::secureOutputWriteFailed(posixFailure("write output staging file", error)));
    }
    return {};
}

Result<void> validateSecureOutputDestination(const fs::path& candidate, const fs::path& expectedOutput,
                                             const std::vector<fs::path>& protectedDatabasePaths,
                                             const ImportAIVerifiedFeedbackV2OutputProtection& outputProtection,
                                             const std::optional<fs::path>& protectedStoreFixtureHomeDirectory,
                                             std::string_view changedPathLabel) {
    namespace Storage = KelvoraRuntimeStorage;
    const std::string& path = candidate.native();
    if (auto rule = protectedOutputRule(candidate, outputProtection))
        return std::unexpected(Error::unsafeProductStoreOutput(path, rule->label));
    constexpr std::string_view productStore = "canonical account/Foundation product store";
    const auto& fileManager = RuntimeFileManager::defaultManager();
    const auto canonical = Storage::canonicalFileURL(candidate, fileManager, 0);
    if (!canonical) return std::unexpected(Error::unsafeProductStoreOutput(path, std::string(productStore)));
    const auto roots = Storage::protectedProductStoreRoots(fileManager, protectedStoreFixtureHomeDirectory);
    if (Storage::isInsideProtectedProductStore(*canonical, roots, fileManager))
        return std::unexpected(Error::unsafeProductStoreOutput(path, std::string(productStore)));
    const std::string lowered = lowercasedPath(path);
    for (const auto& databasePath : protectedDatabasePaths)
        if (lowered == lowercasedPath(databasePath.native())) return std::unexpected(Error::unsafePathCollision());
    const auto resolved = canonicalOutputURL(candidate);
    if (!resolved) return std::unexpected(Error::unsafeProductStoreOutput(path, std::string(changedPathLabel)));
    if (lowercasedPath(resolved->native()) != lowercasedPath(lexicallyStandardizedURL(expectedOutput).native()))
        return std::unexpected(Error::unsafeProductStoreOutput(path, std::string(changedPathLabel)));
    return {};
}

Result<void> securelyWriteOutput(std::span<const std::string_view> pieces, const fs::path& to,
                                 const std::vector<fs::path>& protectedDatabasePaths,
                                 const ImportAIVerifiedFeedbackV2OutputProtection& outputProtection,
                                 const std::optional<fs::path>& protectedStoreFixtureHomeDirectory) {
    auto validate = [&](const fs::path& candidate, std::string_view label) {
        return validateSecureOutputDestination(candidate, to, protectedDatabasePaths, outputProtection,
                                               protectedStoreFixtureHomeDirectory, label);
    };

    // 1. The destination as resolved now must still be the validated one (a
    // relative path resolves to nothing and is refused in step 2's words).
    if (!to.is_absolute()) return std::unexpected(Error::secureOutputWriteFailed("output must be an absolute file path"));
    const auto resolved = canonicalOutputURL(to);
    if (!resolved)
        return std::unexpected(
            Error::unsafeProductStoreOutput(to.native(), "unresolvable or cyclic symbolic-link output"));
    if (auto ok = validate(*resolved, "output path changed after policy validation"); !ok) return ok;

    // 2. An absolute path with a real file name. The raw path is checked: a
    // "." or ".." as the last piece would otherwise vanish in the
    // standardisation and name the folder itself.
    const std::string& raw = to.native();
    const auto slash = raw.rfind('/');
    const std::string rawName = slash == std::string::npos ? raw : raw.substr(slash + 1);
    const fs::path standardized = lexicallyStandardizedURL(to);
    std::vector<std::string> components;
    for (const auto& piece : standardized) components.push_back(piece.native());
    if (raw.empty() || raw.front() != '/' || components.size() < 2 || components.front() != "/" ||
        rawName.empty() || rawName == "." || rawName == ".." || components.back().empty() ||
        components.back() == "." || components.back() == "..")
        return std::unexpected(Error::secureOutputWriteFailed("output must be an absolute file path"));
    const std::string fileName = components.back();

    // 3. The root folder.
    UniqueFd folder(::open("/", kDirectoryFlags));
    if (!folder) return std::unexpected(Error::secureOutputWriteFailed(posixFailure("open root directory")));

    // 4. Every folder on the way, relative to its parent, never through a link.
    for (std::size_t i = 1; i + 1 < components.size(); ++i) {
        const std::string& component = components[i];
        if (component.empty() || component == "." || component == "..")
            return std::unexpected(Error::secureOutputWriteFailed("output contains an invalid path component"));
        int child = ::openat(folder.get(), component.c_str(), kDirectoryFlags);
        if (child < 0 && errno == ENOENT) {
            if (::mkdirat(folder.get(), component.c_str(), 0700) != 0 && errno != EEXIST)
                return std::unexpected(Error::secureOutputWriteFailed(
                    posixFailure("create output directory component " + component)));
            child = ::openat(folder.get(), component.c_str(), kDirectoryFlags);
        }
        if (child < 0)
            return std::unexpected(Error::unsafeProductStoreOutput(
                to.native(), "no-follow output traversal rejected: " +
                                 posixFailure("open output directory component " + component)));
        folder.reset(child);
    }

    // 5. The opened folder must still be where the output was validated.
    {
        auto opened = openedOutputPath(folder.get(), fileName);
        if (!opened) return std::unexpected(opened.error());
        if (auto ok = validate(*opened, kOpenedParentChanged); !ok) return ok;
    }

    // 6.-7. The staging file, created exclusively in that folder.
    const std::string stagingName = ".kelvora-verified-feedback-v2-" + Uuid::random().uppercased() + ".tmp";
    UniqueFd staging(::openat(folder.get(), stagingName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!staging)
        return std::unexpected(
            Error::secureOutputWriteFailed(posixFailure("create exclusive output staging file")));
    auto removeStaging = [&](Error error) -> Result<void> {
        staging.reset();
        ::unlinkat(folder.get(), stagingName.c_str(), 0);
        return std::unexpected(std::move(error));
    };
    struct stat status {};
    if (::fstat(staging.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1)
        return removeStaging(Error::secureOutputWriteFailed("exclusive output staging file is not one regular file"));

    // 8.-9. The content, flushed to stable storage. The system is asked to
    // start writing each stretch out as soon as it is written, so the flush
    // at the end waits for little more than the last stretch (a hint only:
    // the flush itself is what makes the content durable).
    std::uint64_t written = 0;
    std::uint64_t handedToWriteback = 0;
    for (const auto& piece : pieces) {
        if (auto ok = writeAll(piece, staging.get()); !ok) return removeStaging(ok.error());
        written += piece.size();
        if (written - handedToWriteback >= kWritebackStretchBytes) {
            (void)::sync_file_range(staging.get(), static_cast<off_t>(handedToWriteback),
                                    static_cast<off_t>(written - handedToWriteback), SYNC_FILE_RANGE_WRITE);
            handedToWriteback = written;
        }
    }
    if (::fsync(staging.get()) != 0)
        return removeStaging(Error::secureOutputWriteFailed(posixFailure("fsync output staging file")));

    // 10. Revalidation before commit.
    {
        auto opened = openedOutputPath(folder.get(), fileName);
        if (!opened) return removeStaging(opened.error());
        if (auto ok = validate(*opened, kOpenedParentChanged); !ok) return removeStaging(ok.error());
    }

    // 11. The exclusive move into place. A file system without the no-replace
    // rename gets a hard link (which fails on an existing name just the same)
    // and the staging name removed.
    if (::renameat2(folder.get(), stagingName.c_str(), folder.get(), fileName.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL)
            return removeStaging(
                Error::secureOutputWriteFailed(posixFailure("atomically install exclusive output")));
        if (::linkat(folder.get(), stagingName.c_str(), folder.get(), fileName.c_str(), 0) != 0)
            return removeStaging(
                Error::secureOutputWriteFailed(posixFailure("atomically install exclusive output")));
        ::unlinkat(folder.get(), stagingName.c_str(), 0);
    }
    auto removeInstalled = [&](Error error) -> Result<void> {
        staging.reset();
        ::unlinkat(folder.get(), fileName.c_str(), 0);
        return std::unexpected(std::move(error));
    };
    // The new name is durable only once the folder itself is flushed; an
    // output reported as written must survive a crash.
    if (::fsync(folder.get()) != 0)
        return removeInstalled(Error::secureOutputWriteFailed(posixFailure("fsync output folder")));

    // 12. The installed file itself must be where it was validated.
    auto installed = descriptorPath(staging.get());
    if (!installed)
        return removeInstalled(Error::secureOutputWriteFailed(posixFailure("resolve descriptor path")));
    if (auto ok = validate(lexicallyStandardizedURL(*installed),
                           "final output descriptor resolved outside the validated destination");
        !ok)
        return removeInstalled(ok.error());
    return {};
}

Result<void> securelyWriteOutput(std::string_view data, const fs::path& to,
                                 const std::vector<fs::path>& protectedDatabasePaths,
                                 const ImportAIVerifiedFeedbackV2OutputProtection& outputProtection,
                                 const std::optional<fs::path>& protectedStoreFixtureHomeDirectory) {
    return securelyWriteOutput(std::span<const std::string_view>(&data, 1), to, protectedDatabasePaths, outputProtection,
                               protectedStoreFixtureHomeDirectory);
}

}  // namespace kelvora::ImportAIVerifiedFeedbackV2Exporter
