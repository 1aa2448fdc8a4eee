/*
 * Resolves which model pack is active under one model root and proves it before returning it. Each
 * public call builds a fresh Resolution around the registry. `resolve` takes the first authority
 * file that exists and follows a pointer, if there is one, to the manifest. It checks the manifest
 * hash against the pointer, digests every required artifact under one base folder, and derives a
 * generation id. For a downloaded pack it also demands a signed receipt or the temporary
 * test-or-probe exception. `authorityToken` reads only the authority file, so it is cheap enough
 * to poll for a change of release.
 */
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"
#include "engine/modelpacks/model_pack_files.h"
#include "engine/modelpacks/zuzazade_zidev_signed_model_release_receipt.h"

namespace kelvora {

// The `platformError` case passes its payload through unchanged as the whole message. The return
// after the switch covers a `kind` value outside the listed cases.
std::string ZuzazadeZidevModelRegistryError::description() const {
    switch (kind) {
    case Case::modelHashMismatch: return "The active " + payload + " model hash does not match its manifest.";
    case Case::unreadableArtifact: return "The model artifact could not be read: " + payload;
    case Case::symbolicLinkInArtifact: return "The model artifact contains a symbolic link: " + payload;
    case Case::missingReleaseAuthority: return "No active model release manifest was found.";
    case Case::invalidPointer: return "The active model release pointer is invalid.";
    case Case::invalidReleaseID: return "The active model release id is invalid.";
    case Case::incompleteManifest: return "The active model release does not declare all four required models.";
    case Case::invalidModelPath: return "The active model release contains an unsafe model path.";
    case Case::mixedOrMissingArtifacts:
        return "The active model release is missing artifacts or mixes storage generations.";
    case Case::incompleteModelHashes: return "The active model release does not declare all four model hashes.";
    case Case::manifestHashMismatch: return "The active model release manifest hash does not match its pointer.";
    case Case::missingGenerationID: return "The downloaded model release pointer has no valid generation id.";
    case Case::generationMismatch: return "The model release pointer and manifest declare different generations.";
    case Case::invalidSignedReceipt:
        return "The downloaded model release does not have a valid SignedPayloadVerifier signed receipt.";
    case Case::unsignedDownloadedPack:
        return "An unsigned downloaded model pack is allowed only in an explicit temporary test/probe registry.";
    case Case::platformError: return payload;
    }
    return payload;
}

namespace {

namespace fs = std::filesystem;
using Error = ZuzazadeZidevModelRegistryError;

// Used for the cases whose message carries no payload, so the payload is left empty.
Error failure(Error::Case kind) { return Error{kind, {}}; }

// Only `downloadedPointer` makes a pack count as downloaded. A `bundledManifest` authority is
// itself the manifest and has no pointer.
enum class AuthorityKind { downloadedPointer, bundledPointer, bundledManifest };

struct ReleaseAuthority {
    AuthorityKind kind;
    fs::path url;
};

// `stat` follows links, so a dangling link reads as absent. Any other `stat` failure, such as a
// denied permission, also reads as absent.
bool pathExists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// `realpath` with a null buffer allocates its result, which must be released with `free`. A path
// that does not exist or cannot be resolved yields `nullopt`.
std::optional<std::string> resolvedPath(const fs::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// The character after the prefix must be '/', so "/data/models2" is not inside "/data/models"
// while "/data/models/a" is. A folder of "/" contains every path.
bool isInsideOrEqual(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Used to compare hex digests, so "AB12" and "ab12" are equal.
bool equalIgnoringCase(std::string_view a, std::string_view b) { return lowercased(a) == lowercased(b); }

// The bytes of an authority or manifest file. Links are followed (the
// manifest is checked to lie inside the root before it is read); anything but
// a regular file of bounded size is refused without blocking.
std::expected<std::string, Error> readPackFile(const fs::path& path) {
    // Every read failure becomes a `platformError` naming the path and the reason.
    const auto readError = [&](const std::string& reason) {
        return Error{Error::Case::platformError, "The file " + path.string() + " could not be read: " + reason + "."};
    };
    // `O_CLOEXEC` keeps the descriptor from passing into any child process started while the file
    // is open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(readError(std::generic_category().message(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(readError(std::generic_category().message(errno)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(readError("it is not a regular file"));
    const auto tooLarge = [&] {
        return readError("it is larger than " + std::to_string(ModelPackFiles::maximumPackFileBytes) + " bytes");
    };
    // The size is checked once from `fstat` and again while reading, because the file can grow
    // after `fstat` returns.
    if (static_cast<std::uint64_t>(st.st_size) > ModelPackFiles::maximumPackFileBytes)
        return std::unexpected(tooLarge());
    std::string bytes;
    // One 64 KiB buffer is reused for every read, and the loop stops when `read` returns 0 at end
    // of file.
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported as a failure.
            if (errno == EINTR) continue;
            return std::unexpected(readError(std::generic_category().message(errno)));
        }
        if (n == 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
        if (bytes.size() > ModelPackFiles::maximumPackFileBytes) return std::unexpected(tooLarge());
    }
    return bytes;
}

// What resolution needs of one registry, gathered so the steps read plainly.
class Resolution {
public:
    // The registry is held by reference, so a Resolution must not outlive it. The root is
    // standardized once here and reused by every check.
    explicit Resolution(const ZuzazadeZidevModelRegistry& registry)
        : registry_(registry), root_(ModelPackFiles::standardized(registry.modelRoot)) {}

    // The first name that exists wins. An existing downloaded pointer therefore shadows the
    // bundled files even when it is broken: `resolve` then fails and does not fall back.
    std::optional<ReleaseAuthority> releaseAuthority() const {
        const std::pair<AuthorityKind, std::string_view> order[] = {
            {AuthorityKind::downloadedPointer, ModelPackFiles::activeReleasePointerName},
            {AuthorityKind::bundledPointer, ModelPackFiles::currentReleasePointerName},
            {AuthorityKind::bundledManifest, ModelPackFiles::builtInManifestPath},
        };
        for (const auto& [kind, name] : order) {
            const fs::path url = ModelPackFiles::standardized(root_ / std::string(name));
            if (pathExists(url)) return ReleaseAuthority{kind, url};
        }
        return std::nullopt;
    }

    // Links resolved on both sides, so a path that leaves the root through a
    // link counts as outside.
    bool isInsideModelRoot(const fs::path& url) const {
        // Both sides are resolved again on every call, and if either cannot be resolved (for
        // example, it does not exist) the answer is false.
        const auto root = resolvedPath(root_);
        const auto path = resolvedPath(ModelPackFiles::standardized(url));
        return root && path && isInsideOrEqual(*path, *root);
    }

    // This is true only when the model root, with links resolved, lies inside or equals the file
    // manager's temporary folder. It is false when there is no temporary folder.
    bool isTemporaryTestOrProbeRoot() const {
        const auto temporary = registry_.fileManager->temporaryDirectory();
        if (!temporary) return false;
        const auto folder = resolvedPath(ModelPackFiles::standardized(*temporary));
        const auto root = resolvedPath(root_);
        return folder && root && isInsideOrEqual(*root, *folder);
    }

    // The relative path must first pass `isSafeRelativePath`. It is then joined to `folder` and
    // must both stay inside the root and exist.
    std::optional<fs::path> resolveStrictRelativePath(std::string_view path, const fs::path& folder) const {
        if (!ModelPackFiles::isSafeRelativePath(path)) return std::nullopt;
        const fs::path url = ModelPackFiles::standardized(folder / std::string(path));
        if (!isInsideModelRoot(url) || !pathExists(url)) return std::nullopt;
        return url;
    }

    // `requireDeclaredHashes` is set for downloaded packs. `headAndEyeOptional` is set for bundled
    // ones, letting their targets drop head and eye.
    std::expected<std::map<std::string, ActiveModelArtifact>, Error> resolveArtifacts(
        const ZuzazadeZidevModelReleaseManifest& manifest, const fs::path& manifestURL, bool requireDeclaredHashes,
        bool headAndEyeOptional) const {
        const auto& targets = manifest.targets;
        const auto targeted = [&](std::string_view key) { return std::ranges::find(targets, key) != targets.end(); };
        // Every pack needs birdness and subject. Head and eye may be left out
        // only by a built-in release whose non-empty targets leave them out.
        std::vector<std::string> keys;
        for (const auto key : ModelPackFiles::modelKeys) {
            // For example, a bundled manifest with targets ["birdness", "subject"] gives the keys
            // birdness and subject. Empty targets, or a downloaded pack, keep every key of
            // `modelKeys`.
            const bool optional = headAndEyeOptional && !targets.empty() && (key == "head" || key == "eye");
            if (!optional || targeted(key)) keys.emplace_back(key);
        }
        for (const auto& key : keys)
            if (!manifest.models.contains(key)) return std::unexpected(failure(Error::Case::incompleteManifest));
        // When targets are listed, every required key must be among them, so a downloaded pack
        // whose targets omit "eye" fails as `incompleteManifest`.
        if (!targets.empty())
            for (const auto& key : keys)
                if (!targeted(key)) return std::unexpected(failure(Error::Case::incompleteManifest));
        for (const auto& key : keys)
            if (!ModelPackFiles::isSafeRelativePath(manifest.models.at(key)))
                return std::unexpected(failure(Error::Case::invalidModelPath));

        // The manifest's own folder is tried first, then the root if it differs. The chosen base
        // must hold every key's file, so a pack cannot take some files from one folder and some
        // from the other.
        std::vector<fs::path> candidates{ModelPackFiles::standardized(manifestURL.parent_path())};
        if (root_ != candidates.front()) candidates.push_back(root_);
        std::optional<fs::path> base;
        for (const auto& candidate : candidates) {
            const bool all = std::ranges::all_of(keys, [&](const std::string& key) {
                const fs::path url = ModelPackFiles::standardized(candidate / manifest.models.at(key));
                return isInsideModelRoot(url) && pathExists(url);
            });
            if (all) {
                base = candidate;
                break;
            }
        }
        if (!base) return std::unexpected(failure(Error::Case::mixedOrMissingArtifacts));

        // Downloaded packs always need a digest per key. A bundled manifest needs them only once
        // it declares any, so one declaring a digest for birdness alone fails as
        // `incompleteModelHashes`.
        if (requireDeclaredHashes || !manifest.modelSHA256.empty()) {
            for (const auto& key : keys) {
                const auto it = manifest.modelSHA256.find(key);
                if (it == manifest.modelSHA256.end() || !ModelPackFiles::isSha256Digest(it->second))
                    return std::unexpected(failure(Error::Case::incompleteModelHashes));
            }
        }

        std::map<std::string, ActiveModelArtifact> artifacts;
        std::vector<fs::path> seen;
        for (const auto& key : keys) {
            const fs::path url = ModelPackFiles::standardized(*base / manifest.models.at(key));
            // Two keys naming the same standardized path are refused, so one file cannot stand in
            // for two models.
            if (std::ranges::find(seen, url) != seen.end())
                return std::unexpected(failure(Error::Case::mixedOrMissingArtifacts));
            seen.push_back(url);
            // This reads every byte of the artifact, and its error is passed on unchanged. A key
            // with no declared digest, which is possible only in a bundled pack without hashes,
            // skips the comparison.
            auto digest = ZuzazadeZidevModelRegistry::artifactSHA256(url);
            if (!digest) return std::unexpected(digest.error());
            if (const auto it = manifest.modelSHA256.find(key);
                it != manifest.modelSHA256.end() && !equalIgnoringCase(it->second, *digest))
                return std::unexpected(Error{Error::Case::modelHashMismatch, key});
            // The artifact keeps the computed digest, not the declared one.
            artifacts.emplace(key, ActiveModelArtifact{key, url, *digest});
        }
        return artifacts;
    }

    std::expected<ActiveModelPack, Error> resolve() const {
        const auto authority = releaseAuthority();
        if (!authority) return std::unexpected(failure(Error::Case::missingReleaseAuthority));

        std::optional<ManifestPointer> pointer;
        fs::path manifestURL;
        const bool downloaded = authority->kind == AuthorityKind::downloadedPointer;
        const ActiveModelPackOrigin origin = downloaded ? ActiveModelPackOrigin::downloaded : ActiveModelPackOrigin::bundled;
        // A built-in manifest is used directly. `pointer` stays empty, so no manifest hash is
        // declared for it.
        if (authority->kind == AuthorityKind::bundledManifest) {
            manifestURL = authority->url;
        } else {
            auto bytes = readPackFile(authority->url);
            if (!bytes) return std::unexpected(bytes.error());
            auto read = ModelPackFiles::readManifestPointer(*bytes);
            if (!read) return std::unexpected(Error{Error::Case::platformError, read.error().description()});
            pointer = std::move(*read);
            // The pointer's `manifest` field is preferred over `path`. If neither is set, or the
            // path escapes the root or does not exist, the pointer is invalid; the path is
            // resolved against the pointer's own folder.
            const auto& path = pointer->manifest ? pointer->manifest : pointer->path;
            if (!path) return std::unexpected(failure(Error::Case::invalidPointer));
            auto url = resolveStrictRelativePath(*path, authority->url.parent_path());
            if (!url) return std::unexpected(failure(Error::Case::invalidPointer));
            manifestURL = *url;
        }

        auto manifestBytes = readPackFile(manifestURL);
        if (!manifestBytes) return std::unexpected(manifestBytes.error());
        // The hash is taken over the same bytes that are then decoded, so the checked bytes and
        // the parsed bytes cannot differ.
        const std::string manifestSHA256 = sha256Hex(*manifestBytes);
        auto decoded = ModelPackFiles::readReleaseManifest(*manifestBytes);
        if (!decoded) return std::unexpected(Error{Error::Case::platformError, decoded.error().description()});
        const ZuzazadeZidevModelReleaseManifest& manifest = *decoded;

        // The release id falls back from `releaseID` to `runName` to the manifest folder's name.
        // For example, ".../r42/manifest.json" with neither field gives "r42".
        const std::string releaseID = manifest.releaseID ? *manifest.releaseID
                                      : manifest.runName ? *manifest.runName
                                                         : manifestURL.parent_path().filename().string();
        if (!ModelPackFiles::isReleaseIdentifier(releaseID))
            return std::unexpected(failure(Error::Case::invalidReleaseID));

        // The manifest hash check is mandatory for a downloaded pointer and applies to a bundled
        // pointer only if it declares a hash. A built-in manifest is never checked here.
        if (downloaded || (pointer && pointer->manifestSHA256)) {
            const auto& declared = pointer ? pointer->manifestSHA256 : std::nullopt;
            if (!declared || !ModelPackFiles::isSha256Digest(*declared) || !equalIgnoringCase(*declared, manifestSHA256))
                return std::unexpected(failure(Error::Case::manifestHashMismatch));
        }

        auto artifacts = resolveArtifacts(manifest, manifestURL, downloaded, !downloaded);
        if (!artifacts) return std::unexpected(artifacts.error());

        std::string generationID;
        // The bundled id hashes a tag, the manifest hash, and each present key with its lower-case
        // digest in `modelKeys` order. It then keeps "bundled-" plus the first 24 hex characters,
        // so it changes whenever the manifest bytes or any artifact's contents change.
        if (!downloaded) {
            Sha256 hash;
            ZuzazadeZidevModelRegistry::updateHash(hash, "active-model-pack-v1");
            ZuzazadeZidevModelRegistry::updateHash(hash, manifestSHA256);
            for (const auto key : ModelPackFiles::modelKeys) {
                const auto it = artifacts->find(std::string(key));
                // Keys a bundled release left out of its targets are skipped, so they add nothing
                // to the hash.
                if (it == artifacts->end()) continue;
                ZuzazadeZidevModelRegistry::updateHash(hash, key);
                ZuzazadeZidevModelRegistry::updateHash(hash, lowercased(it->second.sha256));
            }
            generationID = "bundled-" + hash.finishHex().substr(0, 24);
        } else {
            // A downloaded id comes only from the pointer, trimmed, and must be a valid release
            // identifier. The manifest may omit its own id, but if present it must match after
            // trimming.
            const auto declared = pointer->generationID
                                      ? std::optional<std::string>(
                                            ModelPackFiles::trimmingWhitespaceAndNewlines(*pointer->generationID))
                                      : std::nullopt;
            if (!declared || !ModelPackFiles::isReleaseIdentifier(*declared))
                return std::unexpected(failure(Error::Case::missingGenerationID));
            if (manifest.generationID &&
                ModelPackFiles::trimmingWhitespaceAndNewlines(*manifest.generationID) != *declared)
                return std::unexpected(failure(Error::Case::generationMismatch));
            generationID = *declared;
        }

        // Returns a copy of the artifact, or `nullopt` for a key not resolved.
        const auto take = [&](std::string_view key) -> std::optional<ActiveModelArtifact> {
            const auto it = artifacts->find(std::string(key));
            if (it == artifacts->end()) return std::nullopt;
            return it->second;
        };
        auto birdness = take("birdness");
        auto subject = take("subject");
        // Birdness and subject are required for every pack, while head and eye are required only
        // for downloaded ones.
        if (!birdness || !subject) return std::unexpected(failure(Error::Case::incompleteManifest));
        auto head = take("head");
        auto eye = take("eye");
        if (downloaded && (!head || !eye)) return std::unexpected(failure(Error::Case::incompleteManifest));

        ActiveModelPackManifestVerification verification = ActiveModelPackManifestVerification::bundledResourceIntegrity;
        if (downloaded) {
            // An unsigned manifest that still claims an archive checksum is refused as an invalid
            // receipt. Otherwise it passes only when the policy, the manifest's scope and a root
            // inside the temporary folder all agree.
            if (!manifest.signedReleaseManifest) {
                if (manifest.verifiedArchiveSHA256) return std::unexpected(failure(Error::Case::invalidSignedReceipt));
                if (registry_.downloadedPackTrustPolicy ==
                        ZuzazadeZidevDownloadedPackTrustPolicy::testOrProbeLocalIntegrity &&
                    manifest.localIntegrityScope == ModelPackFiles::testOrProbeScope && isTemporaryTestOrProbeRoot())
                    verification = ActiveModelPackManifestVerification::localIntegrity;
                else
                    return std::unexpected(failure(Error::Case::unsignedDownloadedPack));
            } else {
                // A signature without the archive checksum it covers is refused. Any receipt
                // failure collapses into `invalidSignedReceipt`, dropping the receipt's own
                // detail.
                if (!manifest.verifiedArchiveSHA256) return std::unexpected(failure(Error::Case::invalidSignedReceipt));
                const auto receipt = ZuzazadeZidevSignedModelReleaseReceipt::verify(
                    *manifest.signedReleaseManifest, *manifest.verifiedArchiveSHA256, releaseID, manifest.models,
                    registry_.signedPayloadVerifier);
                if (!receipt) return std::unexpected(failure(Error::Case::invalidSignedReceipt));
                verification = ActiveModelPackManifestVerification::signedArchiveChecksumAndLocalIntegrity;
            }
        }

        return ActiveModelPack{
            .releaseID = releaseID,
            .generationID = generationID,
            .origin = origin,
            .manifestURL = manifestURL,
            .manifestSHA256 = manifestSHA256,
            .isManifestIntegrityVerified = true,
            .manifestVerification = verification,
            .birdness = std::move(*birdness),
            .subject = std::move(*subject),
            .head = std::move(head),
            .eye = std::move(eye),
            .manifest = manifest,
        };
    }

    // For a built-in manifest the authority file is the manifest itself. The token follows the
    // file's path and bytes only, so a change made solely to artifact files leaves it the same.
    std::expected<std::string, Error> authorityToken() const {
        const auto authority = releaseAuthority();
        if (!authority) return std::unexpected(failure(Error::Case::missingReleaseAuthority));
        auto bytes = readPackFile(authority->url);
        if (!bytes) return std::unexpected(bytes.error());
        return authority->url.string() + "|" + sha256Hex(*bytes);
    }

private:
    // Reference to the registry; the trust policy, verifier and file manager are read through it.
    const ZuzazadeZidevModelRegistry& registry_;
    fs::path root_;
};

}  // namespace

// A new Resolution per call, so every call reads the disk anew.
std::expected<ActiveModelPack, ZuzazadeZidevModelRegistryError> ZuzazadeZidevModelRegistry::resolveActiveModelPack()
    const {
    return Resolution(*this).resolve();
}

std::expected<std::string, ZuzazadeZidevModelRegistryError> ZuzazadeZidevModelRegistry::authorityToken() const {
    return Resolution(*this).authorityToken();
}

}  // namespace kelvora
