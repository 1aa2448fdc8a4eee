#pragma once
// The model-pack installer: makes an extracted release the active pack of a
// model root. It checks the input, copies the four artifacts into a private
// staging folder and hashes them again, writes a generation manifest,
// smoke-tests the staged pack, moves the staging folder into place as an
// immutable generation folder, switches "active-release.json" with one
// atomic rename, asks the runtime which pack it now executes and smoke-tests
// that one. A failure after the switch puts the previous pointer back byte
// for byte (or removes the pointer when there was none) and proves that the
// previous pack resolves again; a pointer changed by another writer in the
// meantime is never touched.
//
// Activations are serial: `activate` takes the process-wide activation lock
// first, then an open-file-description lock on ".activation.lock" in the model
// root (other processes wait for it), and releases them in the opposite
// order. Both waits block without a time-out, so callers run activations off
// the main thread. Readers of the root take no lock; they see the old or the
// new pointer in full. Every write into the model root goes through the
// secure directory (folders 0700, files 0600).
//
// The installer is a value; each operation it calls elsewhere (smoke test,
// runtime invalidation, executed-pack resolution, token check) is a field the
// caller may replace.

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "engine/modelpacks/active_model_pack.h"
#include "engine/modelpacks/signed_payload_verifier.h"
#include "engine/modelpacks/zuzazade_zidev_signed_model_release_receipt.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora {

enum class ZuzazadeZidevModelPackActivationTrustPolicy {
    requireSignedReceipt,       // production: a signed release receipt matching the release
    testOrProbeLocalIntegrity,  // tests and probes: no receipt, model root inside the temporary folder
};

template <> struct EnumStrings<ZuzazadeZidevModelPackActivationTrustPolicy> {
    using E = ZuzazadeZidevModelPackActivationTrustPolicy;
    static constexpr std::string_view typeName = "ZuzazadeZidevModelPackActivationTrustPolicy";
    static constexpr std::array<EnumCase<E>, 2> cases{{
        {E::requireSignedReceipt, "requireSignedReceipt"},
        {E::testOrProbeLocalIntegrity, "testOrProbeLocalIntegrity"},
    }};
};

struct ZuzazadeZidevModelPackInstallerError {
    enum class Case {
        invalidReleaseID,                  // payload: the id
        invalidSourceManifest,             // payload: the cause
        releaseIDMismatch,                 // expected, actual (optional)
        invalidModelPath,                  // payload: the path
        invalidArtifact,                   // key, cause
        modelHashMismatch,                 // key, expected, actual
        immutableGenerationAlreadyExists,  // payload: the generation id
        activationLockFailed,              // payload: the cause
        smokeFailed,                       // phase, cause
        executedPackMismatch,              // expected release/generation, actual release/generation
        rollbackFailed,                    // activation cause, rollback cause
        incompleteManifest,
        modelManifestMismatch,
        mixedArtifactPaths,
        incompleteModelHashes,
        unverifiedHashlessManifest,
        missingOrMismatchedSignedReceipt,
        invalidTestOrProbeTrustScope,
        pointerRollbackMismatch,
        pointerOwnershipLost,
        // An error of the file system, of decoding or of an injected
        // operation, passed on; payload: its own description.
        platformError,
    };
    ZuzazadeZidevModelPackInstallerError() = default;
    ZuzazadeZidevModelPackInstallerError(Case k, std::string a = {}, std::string b = {}, std::string c = {},
                                         std::string d = {})
        : kind(k), first(std::move(a)), second(std::move(b)), third(std::move(c)), fourth(std::move(d)) {}

    Case kind = Case::platformError;
    // Payload fields in the order of the comments above; unused ones are empty.
    std::string first;
    std::string second;
    std::string third;
    std::string fourth;
    std::optional<std::string> actualReleaseID;  // releaseIDMismatch only

    std::string description() const;
    friend bool operator==(const ZuzazadeZidevModelPackInstallerError&,
                           const ZuzazadeZidevModelPackInstallerError&) = default;
};

struct ZuzazadeZidevModelPackActivationReport {
    std::string expectedReleaseID;
    std::string expectedGenerationID;
    std::string executedReleaseID;
    std::string executedGenerationID;
    std::optional<std::string> previousReleaseID;
    std::optional<std::string> previousGenerationID;
    std::string manifestSHA256;
    std::map<std::string, std::string> modelSHA256;  // lower case

    friend bool operator==(const ZuzazadeZidevModelPackActivationReport&,
                           const ZuzazadeZidevModelPackActivationReport&) = default;
};

struct ZuzazadeZidevModelPackInstaller {
    using Error = ZuzazadeZidevModelPackInstallerError;
    using Report = ZuzazadeZidevModelPackActivationReport;
    // Loads and runs the four models of a pack; a failure's description.
    using SmokeValidator = std::function<std::expected<void, std::string>(const ActiveModelPack&)>;
    using RuntimeInvalidation = std::function<void()>;
    // The pack the runtime executes after the switch; a failure's description.
    using ExecutedPackResolver = std::function<std::expected<ActiveModelPack, std::string>()>;

    static constexpr std::array<std::string_view, 4> requiredArtifactKeys = {"birdness", "subject", "head", "eye"};

    std::filesystem::path modelRoot;
    // Supplies the temporary folder of the test-or-probe rule. Never null; must
    // outlive the installer.
    const RuntimeFileManager* fileManager = &RuntimeFileManager::defaultManager();
    SmokeValidator smokeValidator = defaultSmokeValidator();
    RuntimeInvalidation invalidateRuntime = defaultRuntimeInvalidation();
    ExecutedPackResolver resolveExecutedPack;  // empty: a fresh registry resolution
    ZuzazadeZidevModelPackActivationTrustPolicy activationTrustPolicy =
        ZuzazadeZidevModelPackActivationTrustPolicy::requireSignedReceipt;
    SignedPayloadVerification signedPayloadVerifier = SignedPayloadVerifier::defaultVerification();
    // Flushes one staged artifact file (0, or -1 with errno); empty: fdatasync.
    // Replaced only by tests that watch the flush order.
    std::function<int(int fd)> flushStagedFile;

    // The whole protocol: process lock, model root created (0700, with
    // intermediate folders), interprocess lock, activateLocked, locks released
    // in the opposite order. Blocks on both locks and on file I/O.
    std::expected<Report, Error> activate(const std::filesystem::path& extractedReleaseRoot,
                                          std::string_view expectedReleaseID,
                                          const std::map<std::string, std::string>& expectedModelPaths,
                                          const std::optional<ZuzazadeZidevSignedModelReleaseReceipt>& signedReceipt) const;

    // The pipeline alone. The caller holds both locks and the model root exists.
    std::expected<Report, Error> activateLocked(
        const std::filesystem::path& extractedReleaseRoot, std::string_view expectedReleaseID,
        const std::map<std::string, std::string>& expectedModelPaths,
        const std::optional<ZuzazadeZidevSignedModelReleaseReceipt>& signedReceipt) const;

    // The process-wide lock every activation takes first. Never released.
    static std::mutex& activationLock();

    // Opens ".activation.lock" in the model root (read-write, created 0600,
    // never through a link, close-on-exec) and locks it whole, waiting for any
    // other holder; activationLockFailed on failure.
    std::expected<UniqueFd, Error> acquireInterprocessActivationLock() const;

    // Exactly the four keys; each path safe, not "manifest.json" or below it,
    // and no path equal to or inside another.
    static std::expected<void, Error> validateExpectedModelPaths(const std::map<std::string, std::string>& paths);
    static bool isSafeRelativePath(std::string_view path);
    std::expected<void, Error> validateActivationTrust(
        const std::optional<ZuzazadeZidevSignedModelReleaseReceipt>& signedReceipt, std::string_view expectedReleaseID,
        const std::map<std::string, std::string>& expectedModelPaths) const;
    // True when the model root is the file manager's temporary folder or lies
    // inside it (both with links resolved).
    bool isTemporaryTestOrProbeRoot() const;

    // The default operations: the model runtime's activation smoke test
    // (loads and runs all four models), and a runtime invalidation that makes
    // the shared locator forget its pack and then empties the model caches.
    static SmokeValidator defaultSmokeValidator();
    static RuntimeInvalidation defaultRuntimeInvalidation();
    // Empties the model runtime's loaded-model caches.
    static void clearLoadedModelCaches();
};

}  // namespace kelvora
