// The installer record, its error texts, the locks and the checks that run
// before every activation. The pipeline itself is in
// zuzazade_zidev_model_pack_installer_activation.cpp.

#include "engine/modelpacks/zuzazade_zidev_model_pack_installer.h"

#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>

#include "base/text_split.h"
#include "engine/modelpacks/active_model_pack_locator.h"
#include "engine/modelpacks/model_pack_files.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"
#include "engine/runtime/secure_directory.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;
using Error = ZuzazadeZidevModelPackInstallerError;

// Formats an errno as its message and number; a zero code is replaced by EIO, so the text never
// reports success as the cause.
std::string posixErrorText(int code) {
    return std::generic_category().message(code != 0 ? code : EIO) + " (errno " + std::to_string(code != 0 ? code : EIO) +
           ").";
}

// realpath with a null buffer returns an allocated string, which is copied and then freed; nullopt
// when any component is missing or cannot be resolved.
std::optional<std::string> resolvedPath(const fs::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}


}  // namespace

// Each case builds its text from the fields it uses; first to fourth mean different things per
// case, e.g. for modelHashMismatch they are the artifact, the expected hash and the actual hash.
std::string ZuzazadeZidevModelPackInstallerError::description() const {
    switch (kind) {
    case Case::invalidReleaseID: return "Model activation release id is invalid: " + first + ".";
    case Case::invalidSourceManifest: return "Model activation manifest is invalid: " + first;
    case Case::releaseIDMismatch:
        return "Model activation expected release " + first + ", but the archive declares " +
               actualReleaseID.value_or("none") + ".";
    case Case::invalidModelPath: return "Model activation contains an unsafe path: " + first + ".";
    case Case::invalidArtifact: return "Model activation could not validate the " + first + " artifact: " + second;
    case Case::modelHashMismatch:
        return "Model activation " + first + " hash mismatch. Expected " + second + ", got " + third + ".";
    case Case::immutableGenerationAlreadyExists: return "Model activation generation already exists: " + first + ".";
    case Case::activationLockFailed: return "Model activation could not acquire its interprocess lock: " + first;
    case Case::smokeFailed: return "Model activation " + first + " smoke failed: " + second;
    case Case::executedPackMismatch:
        return "Model activation expected " + first + "/" + second + ", but resolved " + third + "/" + fourth + ".";
    case Case::rollbackFailed:
        return "Model activation failed (" + first + ") and pointer rollback also failed (" + second + ").";
    case Case::incompleteManifest: return "Model activation requires exactly birdness, subject, head, and eye artifacts.";
    case Case::modelManifestMismatch: return "Model activation paths do not match the signed release manifest.";
    case Case::mixedArtifactPaths: return "Model activation artifacts are not one coherent immutable generation.";
    case Case::incompleteModelHashes:
        return "Model activation manifest does not declare valid hashes for all four artifacts.";
    case Case::unverifiedHashlessManifest:
        return "A model manifest without per-artifact hashes requires a verified signed archive checksum.";
    case Case::missingOrMismatchedSignedReceipt:
        return "Production model activation requires a SignedPayloadVerifier signed receipt matching the release, "
               "archive, and four model paths.";
    case Case::invalidTestOrProbeTrustScope:
        return "Local-integrity model activation is allowed only for an explicit temporary test/probe root.";
    case Case::pointerRollbackMismatch: return "Model activation could not restore the previous active pointer exactly.";
    case Case::pointerOwnershipLost:
        return "Model activation refused to overwrite an active pointer changed by another writer.";
    case Case::platformError: return first;
    }
    // Reached only for a kind value outside the listed cases.
    return first;
}

std::mutex& ZuzazadeZidevModelPackInstaller::activationLock() {
    // Allocated once and never destroyed, so the mutex stays usable even while static objects are
    // torn down at exit.
    static std::mutex* const lock = new std::mutex;
    return *lock;
}

// Takes two locks in order. The process mutex keeps this process's threads apart, and a whole-file
// lock on the model root's lock file keeps other processes apart. The model root is secured first
// because the lock file lives in it.
std::expected<ZuzazadeZidevModelPackActivationReport, ZuzazadeZidevModelPackInstallerError>
ZuzazadeZidevModelPackInstaller::activate(const fs::path& extractedReleaseRoot, std::string_view expectedReleaseID,
                                          const std::map<std::string, std::string>& expectedModelPaths,
                                          const std::optional<ZuzazadeZidevSignedModelReleaseReceipt>& signedReceipt)
    const {
    std::lock_guard processLock(activationLock());
    if (!KelvoraRuntimeStorage::secureDirectory(modelRoot, true, *fileManager))
        return std::unexpected(Error{Error::Case::platformError,
                                     "The model folder " + modelRoot.string() + " could not be created or opened."});
    auto lockFile = acquireInterprocessActivationLock();
    if (!lockFile) return std::unexpected(lockFile.error());
    // The result, success or error, is returned only after the file lock is released.
    auto result = activateLocked(extractedReleaseRoot, expectedReleaseID, expectedModelPaths, signedReceipt);
    // The file lock is dropped explicitly before its descriptor is closed; the process mutex is
    // released when processLock leaves scope.
    lockWholeFile(lockFile->get(), F_UNLCK, false);
    lockFile->reset();
    return result;
}

std::expected<UniqueFd, ZuzazadeZidevModelPackInstallerError>
ZuzazadeZidevModelPackInstaller::acquireInterprocessActivationLock() const {
    const fs::path url = modelRoot / std::string(ModelPackFiles::activationLockName);
    // O_CREAT makes the lock file on first use with mode 0600; O_NOFOLLOW refuses a link at the
    // lock's name.
    UniqueFd fd(::open(url.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(Error{Error::Case::activationLockFailed, posixErrorText(errno)});
    if (!lockWholeFile(fd.get(), F_WRLCK, true)) {
        // errno is saved before the text is built, because building it may call functions that
        // overwrite errno.
        const int code = errno;
        return std::unexpected(Error{Error::Case::activationLockFailed, posixErrorText(code)});
    }
    return fd;
}

bool ZuzazadeZidevModelPackInstaller::isSafeRelativePath(std::string_view path) {
    return ModelPackFiles::isSafeRelativePath(path);
}

// Demands exactly the required artifact keys. Each path must be a safe relative path whose first
// component is not manifest.json, and no path may equal another or lie inside it.
std::expected<void, ZuzazadeZidevModelPackInstallerError> ZuzazadeZidevModelPackInstaller::validateExpectedModelPaths(
    const std::map<std::string, std::string>& paths) {
    // Equal size plus every required key present means there is no extra key and no missing one.
    if (paths.size() != requiredArtifactKeys.size() ||
        !std::ranges::all_of(requiredArtifactKeys, [&](std::string_view key) { return paths.contains(std::string(key)); }))
        return std::unexpected(Error{Error::Case::incompleteManifest});
    std::vector<std::vector<std::string_view>> components;
    for (const auto key : requiredArtifactKeys) {
        const std::string& path = paths.at(std::string(key));
        if (!isSafeRelativePath(path)) return std::unexpected(Error{Error::Case::invalidModelPath, path});
        const auto pieces = splitKeepingEmpty(path, '/');
        // Leading empty pieces are skipped, so the first real component is the one compared with
        // manifest.json.
        const auto first = std::ranges::find_if(pieces, [](std::string_view p) { return !p.empty(); });
        if (first != pieces.end() && *first == "manifest.json")
            return std::unexpected(Error{Error::Case::invalidModelPath, path});
        components.emplace_back(pieces.begin(), pieces.end());
    }
    // Compares every ordered pair piece by piece. "models/head" is a prefix of
    // "models/head/weights.bin" and is refused, as are two equal paths, while "models/he" is not a
    // prefix of "models/head".
    for (std::size_t i = 0; i < components.size(); ++i)
        for (std::size_t j = 0; j < components.size(); ++j) {
            if (i == j) continue;
            const auto& a = components[i];
            const auto& b = components[j];
            if (a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin()))
                return std::unexpected(Error{Error::Case::mixedArtifactPaths});
        }
    return {};
}

// Under the test or probe policy, a receipt must be absent and the model root must lie in the
// temporary folder. Under the signed policy, the receipt must name the expected release, list
// exactly the expected model paths and carry a well-formed archive SHA-256.
std::expected<void, ZuzazadeZidevModelPackInstallerError> ZuzazadeZidevModelPackInstaller::validateActivationTrust(
    const std::optional<ZuzazadeZidevSignedModelReleaseReceipt>& signedReceipt, std::string_view expectedReleaseID,
    const std::map<std::string, std::string>& expectedModelPaths) const {
    switch (activationTrustPolicy) {
    case ZuzazadeZidevModelPackActivationTrustPolicy::testOrProbeLocalIntegrity:
        if (signedReceipt || !isTemporaryTestOrProbeRoot())
            return std::unexpected(Error{Error::Case::invalidTestOrProbeTrustScope});
        return {};
    case ZuzazadeZidevModelPackActivationTrustPolicy::requireSignedReceipt:
        if (!signedReceipt || signedReceipt->releaseID != expectedReleaseID ||
            signedReceipt->modelPaths != expectedModelPaths ||
            !ModelPackFiles::isSha256Digest(signedReceipt->archiveSHA256))
            return std::unexpected(Error{Error::Case::missingOrMismatchedSignedReceipt});
        return {};
    }
    // A policy value outside the listed cases is refused like a missing receipt.
    return std::unexpected(Error{Error::Case::missingOrMismatchedSignedReceipt});
}

// Both folders are resolved through realpath, so links and dot components are settled before the
// comparison.
bool ZuzazadeZidevModelPackInstaller::isTemporaryTestOrProbeRoot() const {
    const auto temporary = fileManager->temporaryDirectory();
    if (!temporary) return false;
    const auto folder = resolvedPath(ModelPackFiles::standardized(*temporary));
    const auto root = resolvedPath(ModelPackFiles::standardized(modelRoot));
    if (!folder || !root) return false;
    if (*folder == "/") return true;
    // The root counts when it is the temporary folder itself or lies below it at a slash boundary:
    // with /tmp/x, /tmp/x/pack counts and /tmp/xy does not.
    return *root == *folder || (root->size() > folder->size() && root->starts_with(*folder) && (*root)[folder->size()] == '/');
}

// The default smoke check strictly loads and runs the pack's models, turning a failure into its
// description text.
ZuzazadeZidevModelPackInstaller::SmokeValidator ZuzazadeZidevModelPackInstaller::defaultSmokeValidator() {
    return [](const ActiveModelPack& pack) -> std::expected<void, std::string> {
        auto smoked = ZuzazadeZidevCoreMLPredictor::strictlyLoadAndSmokeModels(pack);
        if (!smoked) return std::unexpected(smoked.error().description());
        return {};
    };
}

// The default invalidation drops the shared locator's state and the predictor's cached models.
ZuzazadeZidevModelPackInstaller::RuntimeInvalidation ZuzazadeZidevModelPackInstaller::defaultRuntimeInvalidation() {
    return [] {
        ImportAIModelLocator::shared().invalidate();
        clearLoadedModelCaches();
    };
}

void ZuzazadeZidevModelPackInstaller::clearLoadedModelCaches() { ZuzazadeZidevCoreMLPredictor::clearCache(); }

}  // namespace kelvora
