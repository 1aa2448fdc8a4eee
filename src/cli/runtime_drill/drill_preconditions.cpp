/*
 * Gathers and checks what the drill needs before it runs: the installed application's location,
 * the hashes of its executable and build facts, an output path, a photograph's hash and identity,
 * and the built-in model pack. bindInstalledApplication turns an InstalledBinding into
 * InstalledApplicationFacts, whose bundle URL guardOutputPath then needs. guardPhotograph hashes
 * the photograph, photographCacheRevisionKey derives its key, and resolvePhotographIdentity uses
 * that key with a folder from createDrillFolder. sourceRootOf, resolveSourcePack and
 * verifySourcePack then locate, resolve and vet the pack, in that order.
 */
#include "cli/runtime_drill/drill_preconditions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <system_error>
#include <vector>

#include "base/sha256.h"
#include "base/unique_fd.h"
#include "base/uuid.h"
#include "cli/runtime_drill/drill_synthetic_releases.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/modelpacks/model_pack_files.h"
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"
#include "engine/runtime/build_info.h"
#include "engine/runtime/product_store_paths.h"
#include "engine/runtime/resource_resolver.h"
#include "engine/sources/source_keys.h"

namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill {

namespace fs = std::filesystem;
using C = DrillError::Case;

namespace {

// weakly_canonical resolves links and dot segments for the part of the path that exists. If it
// reports an error, the merely standardized path is used, so this helper never fails.
fs::path resolvedPath(const fs::path& path) {
    std::error_code ec;
    auto resolved = fs::weakly_canonical(ModelPackFiles::standardized(path), ec);
    return ec ? ModelPackFiles::standardized(path) : resolved;
}

// access checks with the process's real user and group IDs and does not open the file.
bool isReadable(const fs::path& path) { return ::access(path.c_str(), R_OK) == 0; }

}  // namespace

// The bundle identifier stays empty when the build has none, and the expected application path
// keeps its default.
InstalledBinding InstalledBinding::current() {
    InstalledBinding binding;
    binding.executablePath = BuildInfo::executablePath();
    binding.buildFactsFile = BuildInfo::buildFactsFilePath();
    binding.resourcesDirectory = ResourceResolver::bundleResourcesDirectory();
    if (BuildInfo::hasBundleIdentifier()) binding.bundleIdentifier = BuildInfo::bundleIdentifier();
    return binding;
}

// Two levels up from the executable, e.g. "/a/bin/tool" gives "/a".
fs::path bundleOfExecutable(const fs::path& executable) { return executable.parent_path().parent_path(); }

std::expected<InstalledApplicationFacts, RunError> bindInstalledApplication(const InstalledBinding& binding) {
    InstalledApplicationFacts facts;
    // The bundle is found from the executable: without one nothing can be bound.
    if (!binding.executablePath) return std::unexpected(RunError(DrillError{C::missingInstalledExecutableEvidence}));
    // The executable is resolved before its grandparent is taken, and the result is resolved
    // again. A linked executable or a linked prefix therefore compares by its real location.
    facts.bundleURL = resolvedPath(bundleOfExecutable(resolvedPath(*binding.executablePath)));
    const fs::path expected = resolvedPath(binding.expectedApplicationPath);
    // Compared as native text after both sides are resolved; on a mismatch the error names both
    // the found location and the expected one.
    if (facts.bundleURL.native() != expected.native())
        return std::unexpected(RunError(
            DrillError::requiresInstalledApplication(facts.bundleURL.string(), binding.expectedApplicationPath.string())));

    // Only standardized, not resolved, yet it must still lie inside the resolved bundle URL.
    facts.executableURL = ModelPackFiles::standardized(*binding.executablePath);
    if (!isInside(facts.executableURL, facts.bundleURL))
        return std::unexpected(RunError(DrillError{C::missingInstalledExecutableEvidence}));
    facts.infoPlistURL = ModelPackFiles::standardized(binding.buildFactsFile);
    // Both files must be readable before hashing, so an unreadable file is reported as missing
    // evidence rather than as a hash error.
    if (!isReadable(facts.executableURL) || !isReadable(facts.infoPlistURL))
        return std::unexpected(RunError(DrillError{C::missingInstalledExecutableEvidence}));

    auto executableHash = sha256File(facts.executableURL);
    if (!executableHash) return std::unexpected(executableHash.error());
    facts.executableSHA256 = *executableHash;
    // stat follows links, so the recorded time belongs to the file the path finally names.
    struct stat status {};
    if (::stat(facts.executableURL.c_str(), &status) != 0)
        return std::unexpected(systemError(errno, "The executable " + facts.executableURL.string() + " could not be examined"));
    // Whole seconds plus nanoseconds as a fraction; e.g. 10 s and 250000000 ns give 10.25.
    facts.executableModificationTime =
        static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
    auto plistHash = sha256File(facts.infoPlistURL);
    if (!plistHash) return std::unexpected(plistHash.error());
    facts.infoPlistSHA256 = *plistHash;
    return facts;
}

std::expected<void, DrillError> guardOutputPath(const fs::path& outputURL, const fs::path& photoURL,
                                                const fs::path& bundleURL, const RuntimeFileManager& fileManager) {
    const std::string output = outputURL.string();
    // The checks run in this order, and the first one that fails wins: inside the application,
    // inside a protected product store, already present, then the photograph's own path.
    if (isInside(outputURL, bundleURL)) return std::unexpected(DrillError{C::outputInsideInstalledApplication, output});
    if (KelvoraRuntimeStorage::isProtectedProductStoreURL(outputURL, fileManager))
        return std::unexpected(DrillError{C::outputInsideProductStore, output});
    struct stat status {};
    // lstat does not follow links, so even a dangling link at the output path counts as existing.
    if (::lstat(outputURL.c_str(), &status) == 0) return std::unexpected(DrillError{C::outputAlreadyExists, output});
    // Both paths go through comparisonPath first, so the overlap is judged on the forms that
    // function produces rather than on the raw spellings.
    if (comparisonPath(outputURL) == comparisonPath(photoURL))
        return std::unexpected(DrillError{C::outputOverlapsPhotograph, photoURL.string()});
    return {};
}

std::expected<std::string, DrillError> guardPhotograph(const fs::path& photoURL) {
    const std::string path = photoURL.string();
    // Opened once, without following a link and without waiting: a named
    // pipe or a device at the path is refused at once instead of holding the
    // drill forever, and the hash is read from the very file that was checked.
    UniqueFd file(::open(photoURL.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    // The fstat size is checked first, so an oversized file is refused before any read.
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) > kMaximumPhotographBytes)
        return std::unexpected(DrillError{C::unreadablePhotograph, path});
    // The RAW test looks only at the URL and runs after the file checks, so a missing RAW file is
    // reported as unreadable.
    if (RawFullPreviewCache::isRawURL(photoURL))
        return std::unexpected(DrillError{C::rawPhotographWouldRequirePersistentPreviewCache, path});
    Sha256 hash;
    // Reads in 1 MiB chunks, reusing one buffer for every chunk.
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(DrillError{C::unreadablePhotograph, path});
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // The running total is checked again because the file can grow after fstat.
        if (total > kMaximumPhotographBytes) return std::unexpected(DrillError{C::unreadablePhotograph, path});
        hash.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    }
    // The digest is returned as hex text.
    return hash.finishHex();
}

std::string photographCacheRevisionKey(const fs::path& photoURL) {
    const auto values = readFileResourceValues(photoURL);
    // The content-aware key is built on top of the legacy key, which comes from the file's
    // resource values.
    const std::string legacy = ImportScannerStatics::legacyCacheRevisionKey(photoURL, values);
    return ImportScannerStatics::contentAwareCacheRevisionKey(legacy, photoURL);
}

std::expected<fs::path, RunError> createDrillFolder(std::string_view prefix, const RuntimeFileManager& fileManager) {
    const auto temporary = fileManager.temporaryDirectory();
    if (!temporary)
        return std::unexpected(RunError("std::system_error", "The private temporary folder could not be created or verified."));
    // A fresh random lower-case UUID gives each run its own folder name.
    const fs::path folder = *temporary / (std::string(prefix) + Uuid::random().lowercased());
    // mkdir refuses an existing path, so a name collision fails instead of reusing a folder. The
    // process umask can only remove bits from 0700.
    if (::mkdir(folder.c_str(), 0700) != 0)
        return std::unexpected(systemError(errno, "The folder " + folder.string() + " could not be created"));
    return folder;
}

std::expected<PhotographIdentity, RunError> resolvePhotographIdentity(const fs::path& photoURL,
                                                                      const std::string& cacheRevisionKey,
                                                                      const fs::path& identityRoot) {
    ImportPhotoIdentityResolver::Configuration configuration;
    configuration.cacheDirectory = identityRoot;
    PhotographIdentity result;
    result.resolver = ImportPhotoIdentityResolver::create(std::move(configuration));
    // The request carries no third value.
    const auto identity = result.resolver->resolve(ImportPhotoIdentityRequest{photoURL, cacheRevisionKey, std::nullopt});
    // Any resolver failure is reported as an unreadable photograph.
    if (!identity) return std::unexpected(RunError(DrillError{C::unreadablePhotograph, photoURL.string()}));
    auto& item = result.item;
    item.id = photoURL;
    item.url = photoURL;
    item.cacheRevisionKey = cacheRevisionKey;
    item.stablePhotoID = identity->stablePhotoID;
    // Marked verified because resolution succeeded. validateInference later compares this item's
    // stable ID, key and asset hash against the analysis.
    item.identityStatus = ImportPhotoIdentityStatus::verified;
    item.identityAlgorithmVersion = identity->algorithmVersion;
    item.assetSHA256 = identity->assetSHA256;
    item.captureDateSource = ImportCaptureDateSource::unknown;
    return result;
}

fs::path sourceRootOf(const fs::path& resourcesDirectory) {
    return ModelPackFiles::standardized(resourcesDirectory / "models" / "zuzazade-zidev");
}

std::expected<ActiveModelPack, RunError> resolveSourcePack(const fs::path& sourceRoot, const RuntimeFileManager& fileManager) {
    // The root is the bundle's own models folder, and under this policy a downloaded pack must
    // carry a signed receipt.
    ZuzazadeZidevModelRegistry registry{.modelRoot = sourceRoot,
                                        .fileManager = &fileManager,
                                        .downloadedPackTrustPolicy = ZuzazadeZidevDownloadedPackTrustPolicy::requireSignedReceipt};
    auto pack = registry.resolveActiveModelPack();
    if (!pack) return std::unexpected(runError(pack.error()));
    return std::move(*pack);
}

std::string originName(const ActiveModelPack& pack) {
    // Any origin other than bundled reads as "downloaded".
    return pack.origin == ActiveModelPackOrigin::bundled ? "bundled" : "downloaded";
}

std::expected<void, DrillError> verifySourcePack(const ActiveModelPack& pack, const fs::path& sourceRoot) {
    // Origin and manifest verification are checked before the artifacts, so an unverified pack
    // fails with that case even if it is also incomplete.
    if (originName(pack) != "bundled" || !pack.isManifestIntegrityVerified)
        return std::unexpected(DrillError{C::sourcePackIsNotVerifiedBundled});
    // Each model key needs an artifact lying inside the root; a missing artifact and one that lies
    // outside get different cases.
    for (const auto key : modelKeys) {
        const auto* artifact = pack.artifact(key);
        if (!artifact) return std::unexpected(DrillError{C::incompleteSourcePack});
        if (!isInside(artifact->url, sourceRoot)) return std::unexpected(DrillError{C::sourcePackEscapesBundle});
    }
    // The manifest is held to the same root as the artifacts.
    if (!isInside(pack.manifestURL, sourceRoot)) return std::unexpected(DrillError{C::sourcePackEscapesBundle});
    return {};
}

}  // namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill
