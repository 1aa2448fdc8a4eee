#pragma once
// The proof that a downloaded model archive is the release the model-update
// service signed: the signed token's payload names the product, the release
// id, the archive's SHA-256 and the four model paths, and each must match.
// The update client makes a receipt after downloading; the registry checks it
// again, from the token and checksum stored in the generation manifest, at
// every resolution of a downloaded pack. Pure; any thread.

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "engine/modelpacks/signed_payload_verifier.h"

namespace kelvora {

struct ZuzazadeZidevSignedModelReleaseReceiptError {
    enum class Case {
        invalidSignature,      // payload: the token check's description
        invalidPayload,        // payload: the JSON reader's description
        invalidArchiveSHA256,  // the measured checksum is not a digest
        payloadMismatch,       // the payload names another release, archive or models
    };
    Case kind = Case::payloadMismatch;
    std::string payload;

    std::string description() const;
    friend bool operator==(const ZuzazadeZidevSignedModelReleaseReceiptError&,
                           const ZuzazadeZidevSignedModelReleaseReceiptError&) = default;
};

struct ZuzazadeZidevSignedModelReleaseReceipt {
    std::string signedManifestToken;
    std::string archiveSHA256;  // lower case
    std::string releaseID;
    std::map<std::string, std::string> modelPaths;

    friend bool operator==(const ZuzazadeZidevSignedModelReleaseReceipt&,
                           const ZuzazadeZidevSignedModelReleaseReceipt&) = default;

    // Checks, in this order: the measured checksum is a digest (before
    // anything else); the token verifies with `signedPayloadVerifier`; its
    // payload decodes (every key required); and token version 1, this build's
    // product code, manifest type "kelvora_model_release", the release id,
    // the archive checksum (ignoring case) and exactly the four expected,
    // safe model paths all match.
    static std::expected<ZuzazadeZidevSignedModelReleaseReceipt, ZuzazadeZidevSignedModelReleaseReceiptError> verify(
        std::string_view signedManifestToken, std::string_view actualArchiveSHA256,
        std::string_view expectedReleaseID, const std::map<std::string, std::string>& expectedModelPaths,
        const SignedPayloadVerification& signedPayloadVerifier = SignedPayloadVerifier::defaultVerification());
};

}  // namespace kelvora
