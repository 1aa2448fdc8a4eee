/*
 * Checks a remote service for a newer signed model pack and, when asked, installs it and confirms
 * the runtime now runs exactly that pack. postJSON carries the check request. openAndValidate
 * decodes the signed manifest token, checks it against this build, and refuses anything older than
 * the active downloaded pack. install repeats that validation, downloads into a private temporary
 * folder, then hashes, verifies and sizes the archive through one descriptor. It unpacks into a
 * second temporary folder and hands the release root to the pack installer, and both folders are
 * removed when install returns.
 */
#include "engine/modelpacks/model_update_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/date.h"
#include "base/http_client.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "base/uuid.h"
#include "engine/modelpacks/model_pack_files.h"
#include "engine/runtime/build_info.h"
#include "engine/runtime/config_manager.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;
using Failure = ModelUpdateManagerError;

// Wraps a ModelUpdateError with up to two detail texts, for example the expected and the actual
// digest.
std::unexpected<Failure> fail(ModelUpdateError::Case kind, std::string first = {}, std::string second = {}) {
    return std::unexpected(Failure{ModelUpdateError{kind, std::move(first), std::move(second)}});
}

std::unexpected<Failure> serviceFailure(ModelUpdateServiceError::Case kind, std::string payload = {}) {
    return std::unexpected(Failure{ModelUpdateServiceError{kind, std::move(payload)}});
}

std::unexpected<Failure> fileFailure(std::string text) {
    return std::unexpected(Failure{ModelUpdateFileError{std::move(text)}});
}

std::string errnoText(int code) { return std::generic_category().message(code != 0 ? code : EIO); }

// Lower-cases ASCII letters byte by byte, so hex digests compare without regard to case.
std::string lowercased(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) { return lowercased(a) == lowercased(b); }

// stat follows links, so a link to a regular file also counts.
bool isRegularFile(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A private folder of its own directly in the temporary folder, removed with
// everything in it when the guard ends.
class TemporaryFolder {
public:
    static std::expected<TemporaryFolder, std::string> create(const RuntimeFileManager& fileManager,
                                                              const std::string& prefix) {
        // Fails when the file manager offers no temporary folder.
        const auto base = fileManager.temporaryDirectory();
        if (!base) return std::unexpected(std::string("No private temporary folder is available."));
        // A random UUID in the name keeps concurrent calls apart, and mkdir fails rather than
        // reusing an existing folder.
        fs::path path = *base / (prefix + Uuid::random().uppercased());
        if (::mkdir(path.c_str(), 0700) != 0)
            return std::unexpected("The folder " + path.string() + " could not be created: " + errnoText(errno) + ".");
        return TemporaryFolder(std::move(path));
    }
    // The moved-from guard is left with an empty path, so only the new owner removes the folder.
    TemporaryFolder(TemporaryFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TemporaryFolder& operator=(TemporaryFolder&&) = delete;
    ~TemporaryFolder() {
        if (path_.empty()) return;
        std::error_code ignored;
        // Removal errors are ignored; this runs in a destructor, on every return path of install.
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    explicit TemporaryFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// The signed issue time of the active downloaded pack, when it has one that
// reads as a date.
std::optional<Date> activeIssueDate(const std::optional<ActiveModelPack>& active,
                                    const SignedPayloadVerification& verifier) {
    // Only a downloaded pack carrying a signed manifest has a date. Any other pack yields none,
    // which turns off the older-pack check.
    if (!active || active->origin != ActiveModelPackOrigin::downloaded || !active->manifest.signedReleaseManifest)
        return std::nullopt;
    // The stored token is verified again before its payload is read; a failed check yields no
    // date.
    auto payload = verifier(*active->manifest.signedReleaseManifest);
    if (!payload) return std::nullopt;
    auto document = json::parse(*payload);
    if (!document || !document->is_object()) return std::nullopt;
    auto issuedAt = json::optional<std::string>(*document, "issued_at");
    // An "issued_at" that is not a string, or is absent or null, also yields no date.
    if (!issuedAt || !*issuedAt) return std::nullopt;
    return Date::fromIso8601(**issuedAt);
}

}  // namespace

ModelUpdateManagerConfiguration ModelUpdateManagerConfiguration::defaults() {
    ModelUpdateManagerConfiguration c;
    c.serviceBaseAddress = std::string(BuildInfo::modelUpdateServiceURL());
    c.buildFacts.product = BuildInfo::productCode();
    c.buildFacts.appVersion = std::string(BuildInfo::appVersion());
    c.buildFacts.appBuild = std::string(BuildInfo::buildNumber());
    c.buildFacts.buildReleaseDate = std::string(BuildInfo::buildReleaseDate());
    c.buildFacts.appChannel = BuildInfo::appChannel();
    c.modelRoot = ConfigManager::shared().configDirectoryURL() / "Models";
    // Plain http to loopback is permitted only outside the production environment.
    c.allowLoopbackHttp = !KelvoraRuntimeStorage::isProductionEnvironment();
    return c;
}

ModelUpdateManager::ModelUpdateManager(ModelUpdateManagerConfiguration configuration, Dependencies dependencies)
    : configuration_(std::move(configuration)), dependencies_(std::move(dependencies)) {}

std::expected<ModelUpdateCheckResponse, ModelUpdateManagerError> ModelUpdateManager::postJSON(
    const std::string& path, const ModelUpdateRequestEnvelope& body) const {
    std::string_view base = configuration_.serviceBaseAddress;
    while (!base.empty() && base.front() == '/') base.remove_prefix(1);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    const std::string url = std::string(base) + path;
    // The URL is checked before any request, and an invalid one is reported with the URL as its
    // detail.
    if (!HttpClient::checkURL(url, configuration_.allowLoopbackHttp))
        return serviceFailure(ModelUpdateServiceError::Case::invalidURL, url);

    HttpRequest request{url, "POST", {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                        body.encoded()};
    HttpClientOptions options;
    options.connectTimeout = configuration_.connectTimeout;
    options.inactivityTimeout = configuration_.checkInactivityTimeout;
    options.maximumResponseBytes = configuration_.maximumCheckResponseBytes;
    options.allowLoopbackHttp = configuration_.allowLoopbackHttp;
    auto response = HttpClient::send(request, options);
    if (!response) {
        if (response.error().kind == HttpClientError::Case::invalidURL)
            return serviceFailure(ModelUpdateServiceError::Case::invalidURL, url);
        return serviceFailure(ModelUpdateServiceError::Case::transport, response.error().description());
    }
    // A non-positive status means no HTTP status was received.
    if (response->statusCode <= 0) return serviceFailure(ModelUpdateServiceError::Case::invalidResponse);
    // The body is decoded before the status is looked at.
    auto decoded = ModelUpdateCheckResponse::decode(response->body);
    if (!decoded) return serviceFailure(ModelUpdateServiceError::Case::transport, decoded.error());
    if (response->statusCode >= 200 && response->statusCode <= 299) return std::move(*decoded);
    // The server's own message is preferred; otherwise the status is named, as in "Model update
    // service HTTP error 503.".
    return serviceFailure(ModelUpdateServiceError::Case::server,
                          decoded->message ? *decoded->message
                                           : "Model update service HTTP error " +
                                                 std::to_string(response->statusCode) + ".");
}

std::expected<SignedModelReleaseManifest, ModelUpdateManagerError> ModelUpdateManager::openAndValidate(
    const std::string& token, const std::optional<ActiveModelPack>& activePack) const {
    // Decoding checks the token with the injected verifier. validate then compares the manifest
    // with this build's product and build number.
    auto manifest = ModelUpdateWire::decodeSignedManifest(token, dependencies_.signedPayloadVerifier);
    if (!manifest) return std::unexpected(manifest.error());
    if (auto ok = ModelUpdateWire::validate(
            *manifest, {configuration_.buildFacts.product, configuration_.buildFacts.appBuild});
        !ok)
        return std::unexpected(Failure{ok.error()});
    // Never back to an older pack than the active downloaded one.
    if (const auto active = activeIssueDate(activePack, dependencies_.signedPayloadVerifier)) {
        // An issue time that cannot be read counts as older and is refused. Equal times pass.
        const auto offered = Date::fromIso8601(manifest->issuedAt);
        if (!offered || *offered < *active) return fail(ModelUpdateError::Case::olderThanActivePack);
    }
    return manifest;
}

std::expected<std::optional<ModelUpdateAvailableRelease>, ModelUpdateManagerError>
ModelUpdateManager::checkForAvailableUpdate() const {
    // The active release id goes into the request; with no active pack it is left absent.
    const auto active = dependencies_.locator->currentActiveModelPack();
    const std::optional<std::string> currentReleaseID = active ? std::optional(active->releaseID) : std::nullopt;
    ModelUpdateRequestEnvelope envelope = configuration_.buildFacts;
    envelope.currentModelReleaseID = currentReleaseID;
    // Cleared for the check; install sets it to the offered release.
    envelope.modelReleaseID.reset();
    auto response = postJSON("/models/check.php", envelope);
    if (!response) return std::unexpected(response.error());
    if (!response->ok)
        return serviceFailure(ModelUpdateServiceError::Case::server,
                              response->message.value_or("Model update check failed."));
    // A missing updateAvailable counts as no update.
    if (!response->updateAvailable.value_or(false)) return std::nullopt;
    if (!response->signedManifest || response->signedManifest->empty())
        return fail(ModelUpdateError::Case::missingSignedManifest);
    // The offer is validated before it is reported, so a bad or older offer fails here rather than
    // at install.
    auto manifest = openAndValidate(*response->signedManifest, active);
    if (!manifest) return std::unexpected(manifest.error());
    // Message precedence: the signed manifest's message, then the response's, then a fixed text.
    std::string message = manifest->message ? *manifest->message
                          : response->message ? *response->message
                                              : std::string("A new Kelvora AI model pack is available.");
    return ModelUpdateAvailableRelease{manifest->releaseID, std::move(message), *response->signedManifest,
                                       currentReleaseID};
}

std::expected<ModelUpdateInstallResult, ModelUpdateManagerError> ModelUpdateManager::checkAndInstallIfAvailable()
    const {
    auto release = checkForAvailableUpdate();
    if (!release) return std::unexpected(release.error());
    if (*release) return install(**release);
    // With nothing to install, the active pack is reported both as the release and as what is
    // executing. With no active pack those fields stay unset.
    const auto active = dependencies_.locator->currentActiveModelPack();
    ModelUpdateInstallResult result;
    result.installed = false;
    result.message = "Kelvora AI models are up to date.";
    if (active) {
        result.releaseID = active->releaseID;
        result.executedReleaseID = active->releaseID;
        result.executedGenerationID = active->generationID;
    }
    return result;
}

std::expected<fs::path, ModelUpdateManagerError> ModelUpdateManager::extractedReleaseRoot(const fs::path& stagingFolder,
                                                                                          const std::string& releaseID) {
    // "." and ".." are release ids by their characters but must not lead out
    // of the staging folder.
    if (releaseID != "." && releaseID != ".." && isRegularFile(stagingFolder / releaseID / "manifest.json"))
        return stagingFolder / releaseID;
    // Falls back to a manifest at the staging root, then to the first visible subfolder holding
    // one, in directory listing order.
    if (isRegularFile(stagingFolder / "manifest.json")) return stagingFolder;
    std::error_code ec;
    fs::directory_iterator it(stagingFolder, ec);
    if (ec) return fileFailure("The folder " + stagingFolder.string() + " could not be listed: " + ec.message() + ".");
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fileFailure("The folder " + stagingFolder.string() + " could not be listed: " + ec.message() + ".");
        const std::string name = it->path().filename().string();
        // Names starting with "." are skipped, which also covers "." and "..".
        if (name.starts_with(".")) continue;
        std::error_code statusError;
        const auto status = it->symlink_status(statusError);
        // symlink_status does not follow links, so a link to a folder is never entered.
        if (statusError || !fs::is_directory(status)) continue;
        if (isRegularFile(it->path() / "manifest.json")) return it->path();
    }
    return fail(ModelUpdateError::Case::missingReleaseManifest);
}

std::expected<ModelUpdateInstallResult, ModelUpdateManagerError> ModelUpdateManager::install(
    const ModelUpdateAvailableRelease& release) const {
    ActiveModelPackLocator& locator = *dependencies_.locator;
    // The token is validated again against the pack active now, which may differ from the one
    // active at the check.
    auto manifest = openAndValidate(release.signedManifest, locator.currentActiveModelPack());
    if (!manifest) return std::unexpected(manifest.error());

    ModelUpdateRequestEnvelope envelope = configuration_.buildFacts;
    envelope.currentModelReleaseID = release.currentModelReleaseID;
    envelope.modelReleaseID = manifest->releaseID;

    // Download, straight into a private folder of its own.
    if (!HttpClient::checkURL(manifest->downloadURL, configuration_.allowLoopbackHttp))
        return serviceFailure(ModelUpdateServiceError::Case::invalidURL, manifest->downloadURL);
    auto downloadFolder = TemporaryFolder::create(*dependencies_.fileManager, "kelvora-model-download-");
    if (!downloadFolder) return serviceFailure(ModelUpdateServiceError::Case::transport, downloadFolder.error());
    const fs::path archiveURL = downloadFolder->path() / "model-release.zip";
    // A stated size of zero or less counts as none, and the response cap then falls back to
    // maximumUnstatedArchiveBytes.
    const bool sizeStated = manifest->archiveSizeBytes > 0;
    {
        // O_EXCL together with O_NOFOLLOW refuses any existing file or link at the name, so the
        // download lands only in a file created here.
        UniqueFd out(::open(archiveURL.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out)
            return serviceFailure(ModelUpdateServiceError::Case::transport,
                                  "The file " + archiveURL.string() + " could not be created: " + errnoText(errno) + ".");
        HttpRequest request{manifest->downloadURL,
                            "POST",
                            {{"Content-Type", "application/json"}, {"Accept", "application/zip, application/octet-stream"}},
                            envelope.encoded()};
        HttpClientOptions options;
        options.connectTimeout = configuration_.connectTimeout;
        options.inactivityTimeout = configuration_.downloadInactivityTimeout;
        options.maximumResponseBytes = sizeStated ? static_cast<std::uint64_t>(manifest->archiveSizeBytes)
                                                  : configuration_.maximumUnstatedArchiveBytes;
        options.allowLoopbackHttp = configuration_.allowLoopbackHttp;
        auto response = HttpClient::download(request, options, out.get());
        if (!response) {
            switch (response.error().kind) {
            case HttpClientError::Case::invalidURL:
                return serviceFailure(ModelUpdateServiceError::Case::invalidURL, manifest->downloadURL);
            case HttpClientError::Case::responseTooLarge:
                // With a stated size, a body larger than it is a size mismatch; otherwise an
                // oversized body is an ordinary transport failure.
                if (sizeStated) return fail(ModelUpdateError::Case::archiveSizeMismatch);
                [[fallthrough]];
            default: return serviceFailure(ModelUpdateServiceError::Case::transport, response.error().description());
            }
        }
        if (response->statusCode <= 0) return serviceFailure(ModelUpdateServiceError::Case::invalidResponse);
        if (response->statusCode < 200 || response->statusCode > 299)
            return serviceFailure(ModelUpdateServiceError::Case::server,
                                  "Model download failed with HTTP " + std::to_string(response->statusCode) + ".");
        // fsync and close are both checked, so a write error is reported before the file is
        // hashed.
        if (::fsync(out.get()) != 0 || ::close(out.release()) != 0)
            return serviceFailure(ModelUpdateServiceError::Case::transport,
                                  "The file " + archiveURL.string() + " could not be written: " + errnoText(errno) + ".");
    }

    // Hash, receipt and size, all from the one descriptor that is unpacked.
    UniqueFd archive(::open(archiveURL.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!archive) return fileFailure("The file " + archiveURL.string() + " could not be opened: " + errnoText(errno) + ".");
    // The hash is taken from the stored file. Its hex is compared with the manifest's digest
    // ignoring case, and a mismatch carries both values.
    auto hash = sha256OfDescriptor(archive.get());
    if (!hash) return fileFailure("The file " + archiveURL.string() + " could not be read: " + hash.error().description());
    if (!equalIgnoringCase(manifest->archiveSha256, hash->hex))
        return fail(ModelUpdateError::Case::checksumMismatch, manifest->archiveSha256, hash->hex);
    // The signed receipt is checked against the computed hash, the release id and the model map
    // before anything is unpacked.
    auto receipt = ZuzazadeZidevSignedModelReleaseReceipt::verify(release.signedManifest, hash->hex, manifest->releaseID,
                                                                  manifest->models, dependencies_.signedPayloadVerifier);
    if (!receipt) return std::unexpected(Failure{receipt.error()});
    struct stat st {};
    if (::fstat(archive.get(), &st) != 0)
        return fileFailure("The file " + archiveURL.string() + " could not be examined: " + errnoText(errno) + ".");
    // The size is read from the same descriptor, after hashing.
    if (sizeStated && static_cast<std::int64_t>(st.st_size) != manifest->archiveSizeBytes)
        return fail(ModelUpdateError::Case::archiveSizeMismatch);

    // Unpack and activate.
    auto stagingFolder = TemporaryFolder::create(*dependencies_.fileManager, "kelvora-model-staging-");
    if (!stagingFolder) return fileFailure(stagingFolder.error());
    // Hashing left the offset at the end, and the extractor reads from the current offset, so the
    // offset is rewound to 0.
    if (::lseek(archive.get(), 0, SEEK_SET) != 0)
        return fileFailure("The file " + archiveURL.string() + " could not be read: " + errnoText(errno) + ".");
    if (auto extracted = extractModelUpdateArchive(archive.get(), static_cast<std::uint64_t>(st.st_size),
                                                   stagingFolder->path(), configuration_.archiveLimits);
        !extracted)
        return std::unexpected(Failure{extracted.error()});
    // The archive descriptor closes once unpacking is done; the download folder itself is removed
    // when install returns.
    archive.reset();
    auto releaseRoot = extractedReleaseRoot(stagingFolder->path(), manifest->releaseID);
    if (!releaseRoot) return std::unexpected(releaseRoot.error());

    // The text is kept so the installer's error can be recognised below as this client's own
    // resolution failure.
    const std::string unavailable = ModelUpdateError{ModelUpdateError::Case::runtimeActivationUnavailable}.description();
    bool runtimeUnavailable = false;
    ZuzazadeZidevModelPackInstaller installer;
    installer.modelRoot = configuration_.modelRoot;
    installer.fileManager = dependencies_.fileManager;
    installer.smokeValidator = dependencies_.smokeValidator;
    // Given to the installer: invalidates the locator and, when a callback is set, clears loaded
    // model caches.
    installer.invalidateRuntime = [&locator, clear = dependencies_.clearLoadedModelCaches] {
        locator.invalidate();
        if (clear) clear();
    };
    // Sets runtimeUnavailable when resolution fails, so that error can be told apart from other
    // platform errors.
    installer.resolveExecutedPack = [&]() -> std::expected<ActiveModelPack, std::string> {
        auto pack = locator.currentActiveModelPack();
        if (!pack) {
            runtimeUnavailable = true;
            return std::unexpected(unavailable);
        }
        return std::move(*pack);
    };
    // A downloaded pack is activated only with a signed receipt.
    installer.activationTrustPolicy = ZuzazadeZidevModelPackActivationTrustPolicy::requireSignedReceipt;
    installer.signedPayloadVerifier = dependencies_.signedPayloadVerifier;
    auto report = installer.activate(*releaseRoot, manifest->releaseID, manifest->models, *receipt);
    if (!report) {
        // The client's own failure to resolve passes through the installer as
        // the activation cause; it reaches the caller as the client's error.
        if (runtimeUnavailable && report.error().kind == ZuzazadeZidevModelPackInstallerError::Case::platformError &&
            report.error().first == unavailable)
            return fail(ModelUpdateError::Case::runtimeActivationUnavailable);
        // Any other installer failure is passed to the caller unchanged.
        return std::unexpected(Failure{report.error()});
    }

    // The runtime must now run exactly the activated pack.
    const auto running = locator.currentActiveModelPack();
    // Confirmation needs the release id, the generation id and the manifest digest (case ignored)
    // to match the report, and all four model digests to match as well.
    bool confirmed = running && running->releaseID == report->executedReleaseID &&
                     running->generationID == report->executedGenerationID &&
                     equalIgnoringCase(running->manifestSHA256, report->manifestSHA256);
    if (confirmed)
        for (const auto key : ModelPackFiles::modelKeys) {
            const ActiveModelArtifact* artifact = running->artifact(key);
            const auto expected = report->modelSHA256.find(std::string(key));
            if (!artifact || expected == report->modelSHA256.end() || !equalIgnoringCase(artifact->sha256, expected->second))
                confirmed = false;
        }
    // The mismatch carries the release and generation the installer reports it executed.
    if (!confirmed)
        return fail(ModelUpdateError::Case::runtimeActivationMismatch, report->executedReleaseID,
                    report->executedGenerationID);

    std::string message = "Kelvora AI models updated and running " + running->releaseID + " (" +
                          running->generationID + ").";
    if (manifest->message) {
        // The manifest's note is appended only when something remains after trimming.
        const auto note = ModelPackFiles::trimmingWhitespaceAndNewlines(*manifest->message);
        if (!note.empty()) message += " " + std::string(note);
    }
    ModelUpdateInstallResult result;
    result.installed = true;
    result.releaseID = running->releaseID;
    result.executedReleaseID = running->releaseID;
    result.executedGenerationID = running->generationID;
    // Expected ids come from the installer's report and executed ids from the locator, so a caller
    // can compare the two.
    result.expectedReleaseID = report->expectedReleaseID;
    result.expectedGenerationID = report->expectedGenerationID;
    result.message = std::move(message);
    return result;
}

}  // namespace kelvora
