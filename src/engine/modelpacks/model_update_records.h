#pragma once
// What the model-update client exchanges with the update service: the request
// envelope of every check and download, the check response, the signed
// release manifest inside it, and the client's errors. Encoding and decoding
// are pure functions; any thread.
//
// JSON documents use snake-case keys. Keys not listed are ignored; a listed
// key of the wrong JSON type fails the decoding; a missing or null optional
// key is absent.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/modelpacks/signed_payload_verifier.h"
#include "engine/modelpacks/zuzazade_zidev_model_pack_installer.h"
#include "engine/modelpacks/zuzazade_zidev_signed_model_release_receipt.h"

namespace kelvora {

struct ModelUpdateError {
    enum class Case {
        appTooOld,                  // payload: the minimum build as received
        checksumMismatch,           // expected, actual
        extractionFailed,           // payload: the extractor's text
        runtimeActivationMismatch,  // expected release, expected generation
        missingSignedManifest,
        invalidSignedManifest,
        invalidReleaseID,
        invalidModelPath,
        archiveSizeMismatch,
        missingReleaseManifest,
        runtimeActivationUnavailable,
        olderThanActivePack,        // the offered release was issued before the active one
    };
    ModelUpdateError() = default;
    ModelUpdateError(Case k, std::string a = {}, std::string b = {})
        : kind(k), first(std::move(a)), second(std::move(b)) {}

    Case kind = Case::invalidSignedManifest;
    std::string first;
    std::string second;

    std::string description() const;
    friend bool operator==(const ModelUpdateError&, const ModelUpdateError&) = default;
};

struct ModelUpdateServiceError {
    enum class Case {
        invalidURL,       // payload: the address text
        server,           // payload: the message
        transport,        // payload: the description of the failure
        invalidResponse,
    };
    ModelUpdateServiceError() = default;
    ModelUpdateServiceError(Case k, std::string p = {}) : kind(k), payload(std::move(p)) {}

    Case kind = Case::transport;
    std::string payload;

    std::string description() const;
    friend bool operator==(const ModelUpdateServiceError&, const ModelUpdateServiceError&) = default;
};

// A failure of the file system around an update (temporary folders, the
// archive file); payload: its description.
struct ModelUpdateFileError {
    std::string message;
    std::string description() const { return message; }
    friend bool operator==(const ModelUpdateFileError&, const ModelUpdateFileError&) = default;
};

// Any failure of the client: its own errors, and the errors of the token
// check, the receipt check and the activation, passed on unchanged.
struct ModelUpdateManagerError {
    std::variant<ModelUpdateError, ModelUpdateServiceError, SignedPayloadError,
                 ZuzazadeZidevSignedModelReleaseReceiptError, ZuzazadeZidevModelPackInstallerError, ModelUpdateFileError>
        error;

    std::string description() const;
    template <class T> const T* as() const { return std::get_if<T>(&error); }
    friend bool operator==(const ModelUpdateManagerError&, const ModelUpdateManagerError&) = default;
};

struct ModelUpdateRequestEnvelope {
    std::string product;
    std::string appVersion;
    std::string appBuild;
    std::string buildReleaseDate;  // YYYY-MM-DD
    std::string appChannel;
    std::optional<std::string> currentModelReleaseID;
    std::optional<std::string> modelReleaseID;  // download requests only

    // Plain JSON in field order; absent values are left out.
    std::string encoded() const;
};

struct ModelUpdateCheckResponse {
    bool ok = false;
    std::optional<bool> updateAvailable;
    std::optional<std::string> modelReleaseID;
    std::optional<std::string> signedManifest;
    std::optional<std::string> message;

    // Fails (with the reader's description) for a body without a boolean "ok".
    static std::expected<ModelUpdateCheckResponse, std::string> decode(std::string_view body);
};

struct SignedModelReleaseManifest {
    std::int64_t tokenVersion = 0;
    std::string product;
    std::string manifestType;
    std::string releaseID;
    std::string releaseDate;
    std::string minimumAppBuild;
    std::string archiveSha256;
    std::int64_t archiveSizeBytes = 0;  // 0 or less: no size stated
    std::string downloadURL;
    std::map<std::string, std::string> models;
    std::optional<std::string> message;
    std::string issuedAt;

    static std::expected<SignedModelReleaseManifest, std::string> decode(std::string_view payload);
};

namespace ModelUpdateWire {

// The build facts a manifest is validated against.
struct BuildFacts {
    std::string productCode;
    std::string appBuild;
};

// Verifies the token with `verifier` (its error passes unchanged) and decodes
// the payload (invalidSignedManifest on any decoding failure).
std::expected<SignedModelReleaseManifest, ModelUpdateManagerError> decodeSignedManifest(
    std::string_view token, const SignedPayloadVerification& verifier);

// The rules every manifest passes before anything is downloaded; the first
// failing rule decides.
std::expected<void, ModelUpdateError> validate(const SignedModelReleaseManifest& manifest, const BuildFacts& facts);

// An optional "+" or "-" and decimal digits only, within the signed 64-bit
// range, after trimming white space and line breaks; none otherwise.
std::optional<std::int64_t> decimalBuildNumber(std::string_view text);

}  // namespace ModelUpdateWire
}  // namespace kelvora
