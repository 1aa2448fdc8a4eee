#pragma once
// The model-update client. It asks the update service whether a newer model
// release than the active one exists, downloads the release archive, proves
// that it is the archive the service signed (SHA-256, signed release
// manifest, size), unpacks it in a private temporary folder, activates it
// through the pack installer and confirms that the locator now resolves
// exactly the activated pack. It shows nothing; results carry user-facing
// messages and errors their descriptions.
//
// The service is reached over https only (plain http only to a loopback
// address, and only outside production). An offered release signed earlier
// than the active downloaded pack is refused, at the check and again before
// the download. Both temporary folders ("kelvora-model-download-<UUID>" and
// "kelvora-model-staging-<UUID>" in the per-user temporary folder, 0700) are
// removed whatever the outcome.
//
// The manager keeps no state between calls. Every operation blocks its
// calling thread (network, hashing, unpacking, and the installer's locks, so a
// second install in this or another process waits for the first); callers
// run them off the main thread. Two checks may run at the same time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/modelpacks/active_model_pack_locator.h"
#include "engine/modelpacks/model_update_archive_extractor.h"
#include "engine/modelpacks/model_update_records.h"
#include "engine/modelpacks/zuzazade_zidev_model_pack_installer.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora {

struct ModelUpdateAvailableRelease {
    std::string releaseID;
    std::string message;
    std::string signedManifest;  // exactly as the service sent it
    std::optional<std::string> currentModelReleaseID;

    friend bool operator==(const ModelUpdateAvailableRelease&, const ModelUpdateAvailableRelease&) = default;
};

struct ModelUpdateInstallResult {
    bool installed = false;
    std::optional<std::string> releaseID;
    std::string message;
    std::optional<std::string> expectedReleaseID;
    std::optional<std::string> expectedGenerationID;
    std::optional<std::string> executedReleaseID;
    std::optional<std::string> executedGenerationID;

    friend bool operator==(const ModelUpdateInstallResult&, const ModelUpdateInstallResult&) = default;
};

struct ModelUpdateManagerConfiguration {
    // The service's base address; "/models/check.php" is appended after
    // trimming "/" from both ends.
    std::string serviceBaseAddress;
    // The facts every request carries (the two release ids are set per request).
    ModelUpdateRequestEnvelope buildFacts;
    std::filesystem::path modelRoot;
    bool allowLoopbackHttp = false;
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
    std::chrono::seconds checkInactivityTimeout{30};
    std::chrono::seconds downloadInactivityTimeout{120};
    std::uint64_t maximumCheckResponseBytes = 1u << 20;
    std::uint64_t maximumUnstatedArchiveBytes = std::uint64_t{2} << 30;  // when the manifest states no size
    ModelUpdateArchiveLimits archiveLimits;

    // This build's facts and address, the update root (the configuration
    // folder's "Models"), loopback http outside production only.
    static ModelUpdateManagerConfiguration defaults();
};

struct ModelUpdateManagerDependencies {
    // Supplies the temporary folder. Must outlive the manager.
    const RuntimeFileManager* fileManager = &RuntimeFileManager::defaultManager();
    // The locator whose pack counts as active. Must outlive the manager.
    ActiveModelPackLocator* locator = &ImportAIModelLocator::shared();
    SignedPayloadVerification signedPayloadVerifier = SignedPayloadVerifier::defaultVerification();
    ZuzazadeZidevModelPackInstaller::SmokeValidator smokeValidator =
        ZuzazadeZidevModelPackInstaller::defaultSmokeValidator();
    std::function<void()> clearLoadedModelCaches = &ZuzazadeZidevModelPackInstaller::clearLoadedModelCaches;
};

class ModelUpdateManager {
public:
    using Dependencies = ModelUpdateManagerDependencies;

    explicit ModelUpdateManager(ModelUpdateManagerConfiguration configuration = ModelUpdateManagerConfiguration::defaults(),
                                Dependencies dependencies = {});

    // Check, then install what the check found; "up to date" otherwise.
    std::expected<ModelUpdateInstallResult, ModelUpdateManagerError> checkAndInstallIfAvailable() const;
    // The newer release the service offers, or none.
    std::expected<std::optional<ModelUpdateAvailableRelease>, ModelUpdateManagerError> checkForAvailableUpdate() const;
    // Downloads, verifies, unpacks and activates a release found by a check.
    std::expected<ModelUpdateInstallResult, ModelUpdateManagerError> install(
        const ModelUpdateAvailableRelease& release) const;

    // The folder of a staging folder that holds the release's "manifest.json":
    // <staging>/<release id>, the staging folder itself, or the first
    // non-hidden subfolder that holds one.
    static std::expected<std::filesystem::path, ModelUpdateManagerError> extractedReleaseRoot(
        const std::filesystem::path& stagingFolder, const std::string& releaseID);

private:
    std::expected<ModelUpdateCheckResponse, ModelUpdateManagerError> postJSON(
        const std::string& path, const ModelUpdateRequestEnvelope& body) const;
    std::expected<SignedModelReleaseManifest, ModelUpdateManagerError> openAndValidate(
        const std::string& token, const std::optional<ActiveModelPack>& activePack) const;

    ModelUpdateManagerConfiguration configuration_;
    Dependencies dependencies_;
};

}  // namespace kelvora
