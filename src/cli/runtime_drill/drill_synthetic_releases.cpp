/*
 * Builds synthetic model releases and supplies the drill's file helpers, keeping no state between
 * calls. prepareSyntheticRelease copies each source artifact and checks the copy against the
 * pack's declared hash. It then stamps the copy with a generation marker through writeNewFile,
 * rehashes it, and writes a manifest of relative paths and marked hashes. corruptArtifact damages
 * one artifact in place after the fact. sha256File hashes a regular file, and isInside compares
 * paths through the normalized form that comparisonPath produces.
 */
#include "cli/runtime_drill/drill_synthetic_releases.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/sha256.h"
#include "base/unicode_text.h"
#include "base/unique_fd.h"
#include "base/write_all.h"
#include "engine/modelpacks/model_pack_files.h"
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"
#include "engine/runtime/product_store_paths.h"

namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill {

namespace fs = std::filesystem;
using C = DrillError::Case;

namespace {

// ASCII-only lowercasing, so hex digests compare equal whatever their letter case; other bytes
// pass through unchanged.
std::string lowered(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::expected<void, RunError> writeNewFile(const fs::path& url, std::string_view bytes) {
    // O_CREAT with O_EXCL fails when anything already sits at the path, even a dangling link, so
    // an existing file is never truncated or followed; the new file is owner-only (0600).
    UniqueFd fd(::open(url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(systemError(errno, "The file " + url.string() + " could not be created"));
    // Not synced: these files live only in the run's temporary root.
    if (!writeAll(fd.get(), bytes))
        return std::unexpected(systemError(errno, "The file " + url.string() + " could not be written"));
    return {};
}

std::expected<std::map<std::string, std::string>, RunError> prepareSyntheticRelease(
    const ActiveModelPack& sourcePack, const std::string& releaseID, const fs::path& releaseFolder,
    const std::string& generationMarker, const RuntimeFileManager&) {
    std::error_code ec;
    // Also creates releaseFolder itself; a folder that already exists is not an error.
    fs::create_directories(releaseFolder / "artifacts", ec);
    if (ec) return std::unexpected(systemError(ec.value(), "The release folder " + releaseFolder.string() + " could not be created"));

    std::map<std::string, std::string> models;
    std::map<std::string, std::string> modelSHA256;
    // Keys the source pack lacks are skipped here and caught by the four-key check after the loop.
    for (const auto key : modelKeys) {
        const ActiveModelArtifact* artifact = sourcePack.artifact(key);
        if (!artifact) continue;  // the key check below names the gap
        std::string extension = artifact->url.extension().string();
        // The path's extension minus its dot, or "artifact" when there is none: key "eye" with
        // source "x.bin" gives "artifacts/eye.bin".
        extension = extension.empty() ? "artifact" : extension.substr(1);
        const std::string relative = "artifacts/" + std::string(key) + "." + extension;
        const fs::path destination = releaseFolder / relative;

        // Links are copied as links, so a linked artifact fails its hash below.
        fs::copy(artifact->url, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) return std::unexpected(systemError(ec.value(), "The " + std::string(key) + " model could not be copied"));
        // The unmarked copy must hash the same as the source pack's declared value, compared
        // case-insensitively.
        auto copied = ZuzazadeZidevModelRegistry::artifactSHA256(destination);
        if (!copied) return std::unexpected(runError(copied.error()));
        if (lowered(*copied) != lowered(artifact->sha256))
            return std::unexpected(RunError(DrillError{C::syntheticCopyHashMismatch, std::string(key)}));
        // The marker needs a folder to go into; symlink_status keeps a link to a folder from
        // passing, and a failed status also ends up here.
        if (!fs::is_directory(fs::symlink_status(destination, ec)))
            return std::unexpected(RunError(DrillError{C::syntheticArtifactCannotCarryGenerationMarker, std::string(key)}));
        // The marker holds the caller's generation text, so releases with different markers hash
        // differently.
        const std::string marker = std::string(generationMarkerPrefix) + generationMarker + "\n";
        if (auto written = writeNewFile(destination / std::string(generationMarkerFileName), marker); !written)
            return std::unexpected(written.error());
        // Rehashed after marking; the manifest records this marked hash, not the source pack's.
        auto marked = ZuzazadeZidevModelRegistry::artifactSHA256(destination);
        if (!marked) return std::unexpected(runError(marked.error()));
        models[std::string(key)] = relative;
        modelSHA256[std::string(key)] = lowered(*marked);
    }
    std::set<std::string> keys;
    for (const auto& [key, _] : models) keys.insert(key);
    // The set must be exactly these four, so a missing artifact or a modelKeys entry outside them
    // fails as an incomplete pack.
    if (keys != std::set<std::string>{"birdness", "subject", "head", "eye"})
        return std::unexpected(RunError(DrillError{C::incompleteSourcePack}));

    // "targets" keeps modelKeys in declared order; the two maps serialize as objects sorted by
    // key.
    nlohmann::json manifest{{"release_id", releaseID},
                            {"targets", std::vector<std::string>(std::begin(modelKeys), std::end(modelKeys))},
                            {"models", models},
                            {"model_sha256", modelSHA256}};
    auto bytes = json::write(manifest, json::WriteOptions{.pretty = true, .trailingNewline = true});
    if (!bytes) return std::unexpected(runError(bytes.error()));
    // Written last, once every artifact is marked; writeNewFile refuses an existing manifest.
    if (auto written = writeNewFile(releaseFolder / "manifest.json", *bytes); !written)
        return std::unexpected(written.error());
    return models;
}

std::expected<void, RunError> corruptArtifact(const fs::path& artifactURL, const RuntimeFileManager&) {
    struct stat status {};
    // lstat does not follow a link, so a link at the path is not treated as a folder and its open
    // below fails under O_NOFOLLOW.
    if (::lstat(artifactURL.c_str(), &status) != 0) {
        // Nothing at the path, or a non-folder along it, is reported as an incomplete pack rather
        // than a system error.
        if (errno == ENOENT || errno == ENOTDIR) return std::unexpected(RunError(DrillError{C::incompleteSourcePack}));
        return std::unexpected(systemError(errno, "The model " + artifactURL.string() + " could not be examined"));
    }
    // A folder gets a new, unsynced marker file; a second corruption of the same folder fails
    // because that file already exists.
    if (S_ISDIR(status.st_mode)) return writeNewFile(artifactURL / std::string(corruptionMarkerFileName), corruptionPayload);
    UniqueFd fd(::open(artifactURL.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(systemError(errno, "The model " + artifactURL.string() + " could not be opened"));
    // The write is short-circuited before fsync, so errno comes from whichever step failed.
    if (!writeAll(fd.get(), corruptionPayload) || ::fsync(fd.get()) != 0)
        return std::unexpected(systemError(errno, "The model " + artifactURL.string() + " could not be written"));
    return {};
}

std::expected<std::string, RunError> sha256File(const fs::path& url) {
    // O_NONBLOCK: a named pipe swapped in at the path is refused below, never waited on.
    UniqueFd fd(::open(url.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(systemError(errno, "The file " + url.string() + " could not be opened"));
    struct stat status {};
    // Checked on the opened descriptor, so the test applies to the file actually read, not
    // whatever the path names later.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::unexpected(systemError(EINVAL, "The file " + url.string() + " is not a regular file"));
    constexpr std::size_t chunk = 1 << 20;
    std::vector<std::uint8_t> buffer(chunk);
    Sha256 hash;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            return std::unexpected(systemError(errno, "The file " + url.string() + " could not be read"));
        }
        if (n == 0) break;
        hash.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    }
    return hash.finishHex();
}

std::string comparisonPath(const fs::path& url) {
    const fs::path standardized = ModelPackFiles::standardized(url);
    // Falls back to the standardized path when canonical resolution fails, for example when the
    // path does not exist.
    const auto resolved = KelvoraRuntimeStorage::canonicalFileURL(standardized);
    const std::string path = resolved ? resolved->native() : standardized.native();
    // NFC first, then lowercase, so paths differing only in composition or letter case compare
    // equal.
    return unicode_text::lowercased(unicode_text::canonicalComposition(path));
}

bool isInside(const fs::path& url, const fs::path& root) {
    const std::string a = comparisonPath(url);
    const std::string b = comparisonPath(root);
    if (a == b) return true;
    // Root "/" contains every absolute path.
    if (b == "/") return a.starts_with("/");
    // Requires a separator after the prefix: "/tmp/ab" is not inside "/tmp/a" because position 6
    // holds 'b', while "/tmp/a/x" is.
    return a.size() > b.size() && a.starts_with(b) && a[b.size()] == '/';
}

}  // namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill
