// The activation pipeline of the installer: input checks, staging, first
// smoke test, generation move, pointer switch, verification and rollback.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/sha256.h"
#include "base/uuid.h"
#include "base/write_all.h"
#include "engine/modelpacks/model_pack_files.h"
#include "engine/modelpacks/staged_file_flushes.h"
#include "engine/modelpacks/zuzazade_zidev_model_pack_installer.h"
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"
#include "engine/runtime/secure_directory.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;
using Error = ZuzazadeZidevModelPackInstallerError;
using Installer = ZuzazadeZidevModelPackInstaller;
using KelvoraRuntimeStorage::SecureDirectory;

// Wraps a free-text description as platformError, the case every file-system, decoding and
// injected-operation failure in this file is reported as. The text goes into the first payload
// field.
Error platform(std::string text) { return Error{Error::Case::platformError, std::move(text)}; }

// Turns an errno value into its generic message. A code of 0, meaning the failing call left errno
// unset, is reported as EIO so the text never reads as success.
std::string errnoText(int code) { return std::generic_category().message(code != 0 ? code : EIO); }

// Lower-cases byte by byte. The unsigned char cast keeps bytes above 127 from reaching tolower as
// negative values. It is used on hex digests, so "AB12" becomes "ab12".
std::string lowercased(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Digests from a manifest may be in upper case, so both sides are lower-cased before comparing;
// "AB12" equals "ab12".
bool equalIgnoringCase(std::string_view a, std::string_view b) { return lowercased(a) == lowercased(b); }

// Resolves links and "." or ".." components with realpath and frees the buffer realpath allocates
// once it is copied. The result is nullopt when any component is missing or unreadable, so callers
// must read nullopt as "cannot tell" and not as "outside".
std::optional<std::string> resolvedPath(const fs::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// Uses lstat, so a link, even a dangling one, counts as existing. The pointer checks rely on this
// to see any node at the pointer name without following it.
bool pathExists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The release manifest of an extracted release: a small regular file, read
// without blocking on anything else standing at its name.
std::expected<std::string, std::string> readSmallFile(const fs::path& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO or device placed at the manifest name. The
    // fstat below then rejects anything that is not a regular file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected("The file " + path.string() + " could not be read: " + errnoText(errno) + ".");
    struct stat st {};
    // The check uses fstat on the open descriptor, not the path, so the object checked is the one
    // that is read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::unexpected("The file " + path.string() + " is not a regular file.");
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected("The file " + path.string() + " could not be read: " + errnoText(errno) + ".");
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // The size is checked after each chunk, so at most one 64 KiB buffer beyond
        // maximumPackFileBytes is held before the read stops. A file exactly at the limit is
        // accepted.
        if (bytes.size() > ModelPackFiles::maximumPackFileBytes)
            return std::unexpected("The file " + path.string() + " is larger than " +
                                   std::to_string(ModelPackFiles::maximumPackFileBytes) + " bytes.");
    }
}

// Copies one artifact (a file or a folder tree) into the staging folder
// without following links; every written file goes to the flush lane. Bounded
// like the digest walk, so a hostile tree cannot make the copy run without end.
class ArtifactCopy {
public:
    // Holds references to the staging folder and the flush lane; both must outlive the copy. One
    // ArtifactCopy is made per artifact, so the entry and depth limits apply to each artifact on
    // its own.
    ArtifactCopy(const SecureDirectory& staging, const fs::path& source, StagedFileFlushes& flushes)
        : staging_(staging), source_(source), flushes_(flushes) {}

    // O_NOFOLLOW makes the open fail on a link at the artifact root instead of copying through it.
    // The root itself is depth 0.
    std::expected<void, std::string> run(const std::string& relativePath) {
        UniqueFd fd(::open(source_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) return failure(source_.string(), errno);
        return copy(std::move(fd), relativePath, source_.string(), 0);
    }

private:
    std::unexpected<std::string> failure(const std::string& path, int code) const {
        return std::unexpected("The model artifact " + path + " could not be copied: " + errnoText(code) + ".");
    }
    std::unexpected<std::string> failure(const std::string& path, const std::string& reason) const {
        return std::unexpected("The model artifact " + path + " could not be copied: " + reason + ".");
    }

    // Each call counts one entry, folders included, and depth grows by one per folder level. Both
    // limits are checked before anything is read, so with maximumEntries at 3 the fourth node
    // visited fails the copy.
    std::expected<void, std::string> copy(UniqueFd fd, const std::string& relativePath, const std::string& shownPath,
                                          std::size_t depth) {
        if (++entries_ > limits_.maximumEntries || depth > limits_.maximumDepth)
            return failure(shownPath, std::string("it holds too many entries"));
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return failure(shownPath, errno);
        // The type comes from fstat on the already opened descriptor, so a name swapped after
        // listing cannot change what was checked.
        if (S_ISREG(st.st_mode)) return copyFile(fd.get(), relativePath, shownPath);
        // FIFOs, sockets and devices are refused here. Links never reach this point because their
        // open fails under O_NOFOLLOW.
        if (!S_ISDIR(st.st_mode)) return failure(shownPath, std::string("it is neither a file nor a folder"));
        // The folder is created in staging before its children, which are written beneath
        // relativePath.
        if (!staging_.createDirectory(relativePath))
            return failure(shownPath, std::string("its folder could not be created in the staging folder"));
        // fdopendir takes ownership of the descriptor it is given and closedir closes it, so the
        // listing gets a duplicate while fd stays open for the openat calls below. If fdopendir
        // fails, no stream owns the duplicate, so it is closed by hand.
        const int listing = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
        if (listing < 0) return failure(shownPath, errno);
        DIR* stream = ::fdopendir(listing);
        if (!stream) {
            ::close(listing);
            return failure(shownPath, errno);
        }
        std::vector<std::string> names;
        // errno is reset before each readdir because a null return means either the end of the
        // listing or an error, and only errno tells them apart. A nonzero listError means the
        // listing was cut short by an error.
        errno = 0;
        while (const struct dirent* entry = ::readdir(stream)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
            // Listing stops once one name more than maximumEntries has been gathered. The entry
            // counter in the recursion then fails the copy, so a huge folder is never held in
            // memory whole.
            if (names.size() > limits_.maximumEntries) break;
            errno = 0;
        }
        const int listError = errno;
        ::closedir(stream);
        if (listError != 0) return failure(shownPath, listError);
        // All names are collected and the stream closed before recursing, so no directory stream
        // stays open while children are copied; only each level's fd does.
        for (const auto& name : names) {
            // Children are opened relative to the parent's descriptor, not by path, so renaming or
            // replacing a parent folder mid-walk cannot redirect the copy.
            UniqueFd child(::openat(fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!child) return failure(shownPath + "/" + name, errno);
            // The first failure ends the whole copy. Files already written stay in staging until
            // the StagingGuard in run removes the folder.
            auto copied = copy(std::move(child), relativePath + "/" + name, shownPath + "/" + name, depth + 1);
            if (!copied) return copied;
        }
        return {};
    }

    // Copies in 1 MiB (1,048,576-byte) chunks, retrying reads interrupted by EINTR. The copy is
    // not flushed here.
    std::expected<void, std::string> copyFile(int fd, const std::string& relativePath, const std::string& shownPath) {
        UniqueFd out = staging_.createExclusiveFile(relativePath, false, 0600);
        if (!out) return failure(shownPath, std::string("its copy could not be created in the staging folder"));
        std::string buffer(1 << 20, '\0');
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failure(shownPath, errno);
            if (n == 0) break;
            if (!writeAll(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))))
                return failure(shownPath, errno);
        }
        // The written descriptor moves into the flush lane together with shownPath, so a later
        // flush failure in finish() can name the source file.
        flushes_.add(std::move(out), shownPath);
        return {};
    }

    const SecureDirectory& staging_;
    fs::path source_;
    StagedFileFlushes& flushes_;
    ArtifactWalkLimits limits_;
    std::size_t entries_ = 0;
};

// The checked source side of a release. For each key it holds the standardized artifact path
// inside the extracted release and that artifact's digest.
struct SourceArtifacts {
    std::map<std::string, fs::path> urls;
    std::map<std::string, std::string> hashes;  // lower case
};

// Removes the staging folder on every exit until it has been moved into place.
class StagingGuard {
public:
    // Created right after the staging folder exists. It must live until the folder has been
    // renamed into a generation folder.
    StagingGuard(const SecureDirectory& root, std::string name) : root_(root), name_(std::move(name)) {}
    ~StagingGuard() {
        // While armed, destruction removes the whole staging tree, so every early return in run
        // cleans up partial copies and the generation manifest.
        if (armed_) root_.removeDirectoryRecursively(name_);
    }
    // Called only once the rename into the generation folder has succeeded. From then on the
    // folder belongs to the model root and must survive.
    void disarm() { armed_ = false; }

private:
    const SecureDirectory& root_;
    std::string name_;
    bool armed_ = true;
};

}  // namespace

// The steps of one activation, over one installer.
class ZuzazadeZidevModelPackActivation {
public:
    // Keeps a reference and reads the installer's fields on every call, so the activation must not
    // outlive the installer.
    explicit ZuzazadeZidevModelPackActivation(const Installer& installer) : installer_(installer) {}

    // Builds a fresh registry from the installer's fields on each call. It maps the activation
    // trust policy onto the registry's downloaded-pack policy of the same name, so the pack
    // resolved after the switch is judged by the same trust rule as the install.
    ZuzazadeZidevModelRegistry registry() const {
        const auto policy = installer_.activationTrustPolicy ==
                                    ZuzazadeZidevModelPackActivationTrustPolicy::testOrProbeLocalIntegrity
                                ? ZuzazadeZidevDownloadedPackTrustPolicy::testOrProbeLocalIntegrity
                                : ZuzazadeZidevDownloadedPackTrustPolicy::requireSignedReceipt;
        return ZuzazadeZidevModelRegistry{installer_.modelRoot, installer_.fileManager, policy,
                                          installer_.signedPayloadVerifier};
    }

    // Runs in requiredArtifactKeys order before anything is written. Each key must have a path,
    // each artifact that exists must resolve inside the resolved release root, and its digest must
    // match the manifest's when hashes are given.
    std::expected<SourceArtifacts, Error> validateSourceArtifacts(
        const fs::path& sourceRoot, const std::map<std::string, std::string>& paths,
        const std::optional<std::map<std::string, std::string>>& expectedHashes) const {
        const auto rootPath = resolvedPath(sourceRoot);
        // If the release root cannot be resolved, no artifact can be shown to lie inside it, so
        // this is reported as mixedArtifactPaths.
        if (!rootPath) return std::unexpected(Error{Error::Case::mixedArtifactPaths});
        SourceArtifacts result;
        for (const auto keyView : Installer::requiredArtifactKeys) {
            const std::string key(keyView);
            const auto path = paths.find(key);
            if (path == paths.end()) return std::unexpected(Error{Error::Case::incompleteManifest});
            const fs::path url = ModelPackFiles::standardized(sourceRoot / path->second);
            // A missing artifact cannot leave the release (its path is safe and
            // relative); the digest below reports it.
            const auto resolved = resolvedPath(url);
            // The trailing separator stops a sibling such as "/tmp/r2/eye" from passing as inside
            // root "/tmp/r", while "/tmp/r/models/eye" passes. For root "/" the prefix stays "/".
            if (resolved && !resolved->starts_with(*rootPath + (*rootPath == "/" ? "" : "/")))
                return std::unexpected(Error{Error::Case::mixedArtifactPaths});
            auto digest = ZuzazadeZidevModelRegistry::artifactSHA256(url);
            if (!digest) return std::unexpected(Error{Error::Case::invalidArtifact, key, digest.error().description()});
            // When hashes are given, run has filled them for all four keys. Without hashes any
            // digest is accepted here.
            if (expectedHashes) {
                const auto expected = expectedHashes->find(key);
                if (expected != expectedHashes->end() && !equalIgnoringCase(expected->second, *digest))
                    return std::unexpected(Error{Error::Case::modelHashMismatch, key, expected->second, *digest});
            }
            result.urls.emplace(key, url);
            // Digests are stored in lower case, so all later comparisons and the generation
            // manifest use one spelling.
            result.hashes.emplace(key, lowercased(*digest));
        }
        return result;
    }

    // Each copy is hashed again instead of trusting the source digest, so a source file changed
    // between the check and the copy fails as modelHashMismatch. Returns the lower-case digests of
    // the copies.
    std::expected<std::map<std::string, std::string>, Error> stageArtifacts(
        const SourceArtifacts& source, const std::map<std::string, std::string>& paths,
        const SecureDirectory& staging) const {
        std::map<std::string, std::string> staged;
        // The copies are flushed side by side with the next copies and the
        // hashing; all of them are durable before this returns, so the
        // generation manifest written next never names a file that is not.
        StagedFileFlushes flushes(installer_.flushStagedFile);
        for (const auto keyView : Installer::requiredArtifactKeys) {
            const std::string key(keyView);
            const auto url = source.urls.find(key);
            const auto path = paths.find(key);
            const auto expected = source.hashes.find(key);
            // validateSourceArtifacts filled every key and validateExpectedModelPaths accepted
            // exactly the four. This branch is reached only if the arguments disagree.
            if (url == source.urls.end() || path == paths.end() || expected == source.hashes.end())
                return std::unexpected(Error{Error::Case::incompleteManifest});
            ArtifactCopy copy(staging, url->second, flushes);
            if (auto copied = copy.run(path->second); !copied) return std::unexpected(platform(copied.error()));
            auto digest = ZuzazadeZidevModelRegistry::artifactSHA256(
                ModelPackFiles::standardized(staging.url() / path->second));
            if (!digest) return std::unexpected(platform(digest.error().description()));
            if (!equalIgnoringCase(*digest, expected->second))
                return std::unexpected(Error{Error::Case::modelHashMismatch, key, expected->second, *digest});
            staged.emplace(key, lowercased(*digest));
        }
        // finish() waits for every pending flush. Its error pairs the failing file's shown path
        // with the errno of the flush.
        if (auto flushed = flushes.finish(); !flushed)
            return std::unexpected(platform("The model artifact " + flushed.error().first +
                                            " could not be copied: " + errnoText(flushed.error().second) + "."));
        return staged;
    }

    // An injected resolver takes precedence. Otherwise a fresh registry reads the pointer from
    // disk, which is why the runtime is invalidated before this is called after the switch.
    std::expected<ActiveModelPack, Error> executedPack() const {
        if (installer_.resolveExecutedPack) {
            auto pack = installer_.resolveExecutedPack();
            if (!pack) return std::unexpected(platform(pack.error()));
            return std::move(*pack);
        }
        auto pack = registry().resolveActiveModelPack();
        if (!pack) return std::unexpected(platform(pack.error().description()));
        return std::move(*pack);
    }

    // The pointer bytes must equal the previous bytes exactly, or, when there was no pointer,
    // nothing may stand at its name. If a previous pack resolved before activation, it must
    // resolve again with the same release, generation and manifest digest.
    std::expected<void, Error> verifyPointerRollback(const SecureDirectory& root,
                                                     const std::optional<std::string>& previousPointerData,
                                                     const std::optional<ActiveModelPack>& previousPack) const {
        const std::string name(ModelPackFiles::activeReleasePointerName);
        if (previousPointerData) {
            auto bytes = root.readData(name);
            if (!bytes) return std::unexpected(platform("The active model pointer could not be read again."));
            if (*bytes != *previousPointerData) return std::unexpected(Error{Error::Case::pointerRollbackMismatch});
        } else if (pathExists(installer_.modelRoot / name)) {
            return std::unexpected(Error{Error::Case::pointerRollbackMismatch});
        }
        // With no previous pack only the pointer bytes are compared. A previous pointer that never
        // resolved is not required to resolve now.
        if (previousPack) {
            auto again = registry().resolveActiveModelPack();
            if (!again) return std::unexpected(platform(again.error().description()));
            if (again->releaseID != previousPack->releaseID || again->generationID != previousPack->generationID ||
                again->manifestSHA256 != previousPack->manifestSHA256)
                return std::unexpected(Error{Error::Case::pointerRollbackMismatch});
        }
        return {};
    }

    // Puts the previous pointer back; the activation cause when that worked,
    // rollbackFailed with both descriptions when it did not.
    Error rollback(const SecureDirectory& root, const Error& cause, const std::string& writtenPointer,
                   const std::optional<std::string>& previousPointerData,
                   const std::optional<ActiveModelPack>& previousPack) const {
        // Any rollback problem becomes rollbackFailed, with the activation's description first and
        // the rollback's description second.
        const auto failed = [&](const Error& rollbackCause) {
            return Error{Error::Case::rollbackFailed, cause.description(), rollbackCause.description()};
        };
        const std::string name(ModelPackFiles::activeReleasePointerName);
        // Ownership check: the pointer must still exist and hold exactly the bytes this activation
        // wrote. Otherwise another writer has switched it, and it is left untouched.
        if (!pathExists(installer_.modelRoot / name)) return failed(Error{Error::Case::pointerOwnershipLost});
        auto current = root.readData(name);
        if (!current) return failed(platform("The active model pointer could not be read."));
        if (*current != writtenPointer) return failed(Error{Error::Case::pointerOwnershipLost});
        if (previousPointerData) {
            // The atomic write restores the old bytes unchanged, so readers see either this
            // activation's pointer or the previous one, never a mix.
            if (!root.writeDataAtomically(*previousPointerData, name, 0600))
                return failed(platform("The previous active model pointer could not be written back."));
        } else if (!root.remove(name, KelvoraRuntimeStorage::StorageNodeKind::file)) {
            return failed(platform("The active model pointer could not be removed: " + errnoText(errno) + "."));
        }
        // The runtime drops the pack of the failed activation before the previous pack is resolved
        // again.
        installer_.invalidateRuntime();
        if (auto verified = verifyPointerRollback(root, previousPointerData, previousPack); !verified)
            return failed(verified.error());
        // After a successful rollback the original cause is returned, so the caller learns why
        // activation failed rather than only that it was undone.
        return cause;
    }

    // Steps before the pointer write touch only the staging folder and fail without rollback. Once
    // the pointer is written, every failure goes through rollback.
    std::expected<ZuzazadeZidevModelPackActivationReport, Error> run(
        const fs::path& extractedReleaseRoot, std::string_view expectedReleaseIDView,
        const std::map<std::string, std::string>& expectedModelPaths,
        const std::optional<ZuzazadeZidevSignedModelReleaseReceipt>& signedReceipt) const {
        const std::string expectedReleaseID(expectedReleaseIDView);
        // Input checks.
        if (!ModelPackFiles::isReleaseIdentifier(expectedReleaseID))
            return std::unexpected(Error{Error::Case::invalidReleaseID, expectedReleaseID});
        if (auto ok = Installer::validateExpectedModelPaths(expectedModelPaths); !ok) return std::unexpected(ok.error());
        // Trust is judged on the arguments alone, before any file of the release is read.
        if (auto ok = installer_.validateActivationTrust(signedReceipt, expectedReleaseID, expectedModelPaths); !ok)
            return std::unexpected(ok.error());

        // Checks of the extracted release.
        const fs::path sourceRoot = ModelPackFiles::standardized(extractedReleaseRoot);
        auto manifestBytes = readSmallFile(sourceRoot / "manifest.json");
        if (!manifestBytes) return std::unexpected(Error{Error::Case::invalidSourceManifest, manifestBytes.error()});
        auto manifest = ModelPackFiles::readReleaseManifest(*manifestBytes);
        if (!manifest) return std::unexpected(Error{Error::Case::invalidSourceManifest, manifest.error().description()});
        // releaseID takes precedence, and runName is used only when releaseID is absent. A
        // manifest with only runName "r1" passes for an expected "r1".
        const auto declared = manifest->releaseID ? manifest->releaseID : manifest->runName;
        if (!declared || *declared != expectedReleaseID) {
            Error mismatch{Error::Case::releaseIDMismatch, expectedReleaseID};
            // actualReleaseID stays nullopt when the manifest names neither a release nor a run.
            mismatch.actualReleaseID = declared;
            return std::unexpected(mismatch);
        }
        for (const auto key : Installer::requiredArtifactKeys) {
            const auto it = manifest->models.find(std::string(key));
            // at() cannot throw, because validateExpectedModelPaths accepted exactly the four
            // keys. Each manifest path must equal the caller's path byte for byte.
            if (it == manifest->models.end() || it->second != expectedModelPaths.at(std::string(key)))
                return std::unexpected(Error{Error::Case::modelManifestMismatch});
        }
        // An empty target list is accepted. A non-empty one must name all four keys, and extra
        // targets are allowed.
        if (!manifest->targets.empty())
            for (const auto key : Installer::requiredArtifactKeys)
                if (std::ranges::find(manifest->targets, key) == manifest->targets.end())
                    return std::unexpected(Error{Error::Case::incompleteManifest});
        std::optional<std::map<std::string, std::string>> expectedHashes;
        // Hashes are all or nothing: once the manifest lists any, all four must be present and be
        // well-formed SHA-256 digests. A manifest without hashes passes only with a signed
        // receipt.
        if (!manifest->modelSHA256.empty()) {
            expectedHashes.emplace();
            for (const auto key : Installer::requiredArtifactKeys) {
                const auto it = manifest->modelSHA256.find(std::string(key));
                if (it == manifest->modelSHA256.end() || !ModelPackFiles::isSha256Digest(it->second))
                    return std::unexpected(Error{Error::Case::incompleteModelHashes});
                expectedHashes->emplace(key, it->second);
            }
        } else if (!signedReceipt) {
            return std::unexpected(Error{Error::Case::unverifiedHashlessManifest});
        }
        auto source = validateSourceArtifacts(sourceRoot, expectedModelPaths, expectedHashes);
        if (!source) return std::unexpected(source.error());

        // Preparation.
        std::optional<ActiveModelPack> previousPack;
        // The previous pack is resolved before anything changes. If resolution fails it stays
        // empty, and rollback then only restores the pointer bytes.
        if (auto pack = registry().resolveActiveModelPack()) previousPack = std::move(*pack);
        const auto root = KelvoraRuntimeStorage::secureDirectory(installer_.modelRoot, false, *installer_.fileManager);
        if (!root) return std::unexpected(platform("The model folder " + installer_.modelRoot.string() + " could not be opened."));
        const std::string pointerName(ModelPackFiles::activeReleasePointerName);
        std::optional<std::string> previousPointerData;
        // The previous pointer is kept verbatim for a byte-exact rollback. A pointer that exists
        // but cannot be read stops the activation before anything is written.
        if (pathExists(installer_.modelRoot / pointerName)) {
            previousPointerData = root->readData(pointerName);
            if (!previousPointerData)
                return std::unexpected(platform("The active model pointer " + (installer_.modelRoot / pointerName).string() +
                                                " could not be read."));
        }
        // A random id gives every activation its own folder, such as "r1--generation-" followed by
        // the id. An existing folder of that name fails the activation instead of being reused.
        const std::string generationID = "generation-" + Uuid::random().lowercased();
        const std::string generationFolder = expectedReleaseID + "--" + generationID;
        if (pathExists(installer_.modelRoot / generationFolder))
            return std::unexpected(Error{Error::Case::immutableGenerationAlreadyExists, generationID});

        // The staging name has its own prefix and random suffix, so a half-built tree never sits
        // under a generation name.
        const std::string stagingName = std::string(ModelPackFiles::stagingFolderPrefix) + Uuid::random().lowercased();
        if (!root->createDirectory(stagingName))
            return std::unexpected(platform("The staging folder " + (installer_.modelRoot / stagingName).string() +
                                            " could not be created."));
        // The guard is created right after the folder, so every return before disarm removes it.
        StagingGuard guard(*root, stagingName);
        const auto staging = root->subdirectory(stagingName, false);
        if (!staging) return std::unexpected(platform("The staging folder could not be opened."));

        auto staged = stageArtifacts(*source, expectedModelPaths, *staging);
        if (!staged) return std::unexpected(staged.error());

        // The generation manifest records the digests of the staged copies. Signed activations
        // also record the receipt's archive digest and token; the others record the test-or-probe
        // scope.
        ActivationManifest generation;
        generation.releaseID = expectedReleaseID;
        generation.generationID = generationID;
        generation.targets = {Installer::requiredArtifactKeys.begin(), Installer::requiredArtifactKeys.end()};
        generation.models = expectedModelPaths;
        generation.modelSHA256 = *staged;
        if (signedReceipt) {
            generation.verifiedArchiveSHA256 = lowercased(signedReceipt->archiveSHA256);
            generation.signedReleaseManifest = signedReceipt->signedManifestToken;
        } else {
            generation.localIntegrityScope = std::string(ModelPackFiles::testOrProbeScope);
        }
        auto generationBytes = ModelPackFiles::writeActivationManifest(generation);
        if (!generationBytes) return std::unexpected(platform(generationBytes.error().description()));
        {
            UniqueFd out = staging->createExclusiveFile("manifest.json", false, 0600);
            // The manifest is written, fsynced and closed before it is hashed, and a failing close
            // counts as a failed write. release() hands the descriptor to close, so UniqueFd does
            // not close it a second time.
            if (!out || !writeAll(out.get(), *generationBytes) || ::fsync(out.get()) != 0 || ::close(out.release()) != 0)
                return std::unexpected(platform("The generation manifest could not be written."));
        }
        // The digest covers exactly the bytes written, and the pointer carries it.
        const std::string manifestSHA256 = sha256Hex(*generationBytes);
        // The manifest is parsed back from the written bytes, so the smoke-tested pack is built
        // from what is on disk, not from the in-memory struct.
        auto writtenManifest = ModelPackFiles::readReleaseManifest(*generationBytes);
        if (!writtenManifest) return std::unexpected(platform(writtenManifest.error().description()));

        // Built by hand from the staged files, so the smoke test runs on the staging folder before
        // anything is switched.
        ActiveModelPack stagedPack;
        stagedPack.releaseID = expectedReleaseID;
        stagedPack.generationID = generationID;
        stagedPack.origin = ActiveModelPackOrigin::downloaded;
        stagedPack.manifestURL = staging->url() / "manifest.json";
        stagedPack.manifestSHA256 = manifestSHA256;
        stagedPack.isManifestIntegrityVerified = true;
        stagedPack.manifestVerification = signedReceipt
                                              ? ActiveModelPackManifestVerification::signedArchiveChecksumAndLocalIntegrity
                                              : ActiveModelPackManifestVerification::localIntegrity;
        stagedPack.manifest = *writtenManifest;
        for (const auto keyView : Installer::requiredArtifactKeys) {
            const std::string key(keyView);
            const auto path = expectedModelPaths.find(key);
            const auto hash = staged->find(key);
            if (path == expectedModelPaths.end() || hash == staged->end())
                return std::unexpected(Error{Error::Case::incompleteManifest});
            // Any key other than the first three lands in eye; the loop visits only the four
            // required keys.
            ActiveModelArtifact artifact{key, ModelPackFiles::standardized(staging->url() / path->second), hash->second};
            if (key == "birdness") stagedPack.birdness = artifact;
            else if (key == "subject") stagedPack.subject = artifact;
            else if (key == "head") stagedPack.head = artifact;
            else stagedPack.eye = artifact;
        }
        // The smoke test runs before the switch. On failure the runtime is invalidated, which with
        // the default operation empties the model caches, so models loaded from staging are not
        // kept.
        if (auto smoke = installer_.smokeValidator(stagedPack); !smoke) {
            installer_.invalidateRuntime();
            return std::unexpected(Error{Error::Case::smokeFailed, "pre-activation", smoke.error()});
        }

        // Switch.
        auto pointerBytes = ModelPackFiles::writeActiveReleasePointer(
            ActiveReleasePointer{generationID, generationFolder + "/manifest.json", manifestSHA256});
        // The pointer is serialized before the move, so a serialization failure still leaves the
        // staging folder for the guard to remove.
        if (!pointerBytes) {
            installer_.invalidateRuntime();
            return std::unexpected(platform(pointerBytes.error().description()));
        }
        // The move never replaces an existing folder: one created under the generation name since
        // the check above makes it fail. The guard is still armed then, so staging is removed.
        if (!root->moveDirectoryWithoutReplacing(stagingName, generationFolder)) {
            const int code = errno;
            installer_.invalidateRuntime();
            return std::unexpected(platform("The staged generation could not be moved into place: " + errnoText(code) + "."));
        }
        // Disarmed only after the move succeeds. The staging name is gone by then, and the
        // generation folder is kept even if the pointer write below fails.
        guard.disarm();
        // The switch itself. If it fails, the old pointer is still in place, so no rollback runs;
        // the new generation folder remains on disk.
        if (!root->writeDataAtomically(*pointerBytes, pointerName, 0600)) {
            const int code = errno;
            installer_.invalidateRuntime();
            return std::unexpected(platform("The active model pointer could not be replaced: " + errnoText(code) + "."));
        }

        // Verification; a failure from here on is rolled back.
        installer_.invalidateRuntime();
        // Rejects the executed pack when release, generation, manifest digest (compared ignoring
        // case), origin, integrity flag or any artifact digest differs. All four artifacts are
        // checked before the verdict, and only a matching pack is smoke-tested again.
        const auto verify = [&]() -> std::expected<ActiveModelPack, Error> {
            auto executed = executedPack();
            if (!executed) return std::unexpected(executed.error());
            bool matches = executed->releaseID == expectedReleaseID && executed->generationID == generationID &&
                           equalIgnoringCase(executed->manifestSHA256, manifestSHA256) &&
                           executed->origin == ActiveModelPackOrigin::downloaded && executed->isManifestIntegrityVerified;
            for (const auto key : Installer::requiredArtifactKeys) {
                const ActiveModelArtifact* artifact = executed->artifact(key);
                const auto hash = staged->find(std::string(key));
                if (!artifact || hash == staged->end() || !equalIgnoringCase(artifact->sha256, hash->second))
                    matches = false;
            }
            if (!matches)
                return std::unexpected(Error{Error::Case::executedPackMismatch, expectedReleaseID, generationID,
                                             executed->releaseID, executed->generationID});
            if (auto smoke = installer_.smokeValidator(*executed); !smoke)
                return std::unexpected(Error{Error::Case::smokeFailed, "post-activation", smoke.error()});
            return executed;
        };
        auto executed = verify();
        // The rollback result replaces the error: either the original cause or rollbackFailed
        // carrying both descriptions.
        if (!executed)
            return std::unexpected(rollback(*root, executed.error(), *pointerBytes, previousPointerData, previousPack));

        // The previous fields are nullopt when no pack resolved before activation.
        return ZuzazadeZidevModelPackActivationReport{
            .expectedReleaseID = expectedReleaseID,
            .expectedGenerationID = generationID,
            .executedReleaseID = executed->releaseID,
            .executedGenerationID = executed->generationID,
            .previousReleaseID = previousPack ? std::optional(previousPack->releaseID) : std::nullopt,
            .previousGenerationID = previousPack ? std::optional(previousPack->generationID) : std::nullopt,
            .manifestSHA256 = manifestSHA256,
            .modelSHA256 = *staged,
        };
    }

private:
    const Installer& installer_;
};

// Builds a short-lived activation over this installer and runs the pipeline. It takes no lock; the
// caller holds both.
std::expected<ZuzazadeZidevModelPackActivationReport, ZuzazadeZidevModelPackInstallerError>
ZuzazadeZidevModelPackInstaller::activateLocked(
    const fs::path& extractedReleaseRoot, std::string_view expectedReleaseID,
    const std::map<std::string, std::string>& expectedModelPaths,
    const std::optional<ZuzazadeZidevSignedModelReleaseReceipt>& signedReceipt) const {
    return ZuzazadeZidevModelPackActivation(*this).run(extractedReleaseRoot, expectedReleaseID, expectedModelPaths,
                                                       signedReceipt);
}

}  // namespace kelvora
