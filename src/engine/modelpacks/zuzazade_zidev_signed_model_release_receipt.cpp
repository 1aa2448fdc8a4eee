/*
 * Verifies a signed model release receipt against the release it claims to cover. The caller's
 * verifier checks the signed token and returns its payload bytes. `decodePayload` turns those
 * bytes into a fixed record, and `verify` compares every field with the archive checksum, release
 * id and model paths the caller expects. Every field mismatch becomes `payloadMismatch`. Success
 * returns the token with the lower-case checksum, the release id and the paths.
 */
#include "engine/modelpacks/zuzazade_zidev_signed_model_release_receipt.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "engine/modelpacks/model_pack_files.h"
#include "engine/runtime/build_info.h"

namespace kelvora {
namespace {

using Error = ZuzazadeZidevSignedModelReleaseReceiptError;

// Mirrors the JSON keys token_version, product, manifest_type, release_id, archive_sha256 and
// models.
struct SignedModelReleaseReceiptPayload {
    std::int64_t tokenVersion = 0;
    std::string product;
    std::string manifestType;
    std::string releaseID;
    std::string archiveSHA256;
    std::map<std::string, std::string> models;
};

// Stops at the first field that is missing or of the wrong type. Top-level keys other than these
// six are not read.
json::JsonResult<SignedModelReleaseReceiptPayload> decodePayload(std::string_view bytes) {
    auto document = json::parse(bytes);
    if (!document) return std::unexpected(document.error());
    if (auto ok = json::expectObject(*document, "signed model release"); !ok) return std::unexpected(ok.error());
    const auto& o = *document;
    SignedModelReleaseReceiptPayload p;
    auto version = json::required<std::int64_t>(o, "token_version");
    if (!version) return std::unexpected(version.error());
    p.tokenVersion = *version;
    // Pairs each JSON key with a member pointer so the four required strings share one reading
    // loop.
    struct Field {
        std::string_view key;
        std::string SignedModelReleaseReceiptPayload::*member;
    };
    for (const Field field :
         {Field{"product", &SignedModelReleaseReceiptPayload::product},
          Field{"manifest_type", &SignedModelReleaseReceiptPayload::manifestType},
          Field{"release_id", &SignedModelReleaseReceiptPayload::releaseID},
          Field{"archive_sha256", &SignedModelReleaseReceiptPayload::archiveSHA256}}) {
        auto value = json::required<std::string>(o, field.key);
        if (!value) return std::unexpected(value.error());
        p.*field.member = std::move(*value);
    }
    auto models = json::required<nlohmann::json>(o, "models");
    if (!models) return std::unexpected(models.error());
    if (auto ok = json::expectObject(*models, "models"); !ok) return std::unexpected(ok.error());
    // Every value under "models" must be a string, or the whole payload is refused.
    for (const auto& [key, value] : models->items()) {
        auto path = json::value<std::string>(value, key);
        if (!path) return std::unexpected(path.error());
        p.models.emplace(key, std::move(*path));
    }
    return p;
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The count check rejects extra keys and the lookup rejects missing ones, so the four keys plus an
// "extra" fails on size.
bool namesExactlyTheFourModels(const std::map<std::string, std::string>& models) {
    if (models.size() != ModelPackFiles::modelKeys.size()) return false;
    for (const auto key : ModelPackFiles::modelKeys)
        if (!models.contains(std::string(key))) return false;
    return true;
}

}  // namespace

// The return after the switch covers a `kind` value outside the listed cases.
std::string ZuzazadeZidevSignedModelReleaseReceiptError::description() const {
    switch (kind) {
    case Case::invalidSignature: return "The model release receipt signature is invalid: " + payload;
    case Case::invalidPayload: return "The signed model release receipt could not be decoded: " + payload;
    case Case::invalidArchiveSHA256: return "The verified model archive checksum is not a SHA-256 digest.";
    case Case::payloadMismatch:
        return "The signed model release receipt does not match the archive release, checksum, and four model paths.";
    }
    return {};
}

std::expected<ZuzazadeZidevSignedModelReleaseReceipt, ZuzazadeZidevSignedModelReleaseReceiptError>
ZuzazadeZidevSignedModelReleaseReceipt::verify(std::string_view signedManifestToken,
                                               std::string_view actualArchiveSHA256,
                                               std::string_view expectedReleaseID,
                                               const std::map<std::string, std::string>& expectedModelPaths,
                                               const SignedPayloadVerification& signedPayloadVerifier) {
    // The checksum format is checked before the verifier runs, so a malformed checksum never
    // reaches the signature check.
    if (!ModelPackFiles::isSha256Digest(actualArchiveSHA256))
        return std::unexpected(Error{Error::Case::invalidArchiveSHA256, {}});
    // The verifier's own error description becomes the payload of `invalidSignature`.
    auto bytes = signedPayloadVerifier(signedManifestToken);
    if (!bytes) return std::unexpected(Error{Error::Case::invalidSignature, bytes.error().description()});
    auto payload = decodePayload(*bytes);
    if (!payload) return std::unexpected(Error{Error::Case::invalidPayload, payload.error().description()});

    // Both checksums are lower-cased before comparing. The model map must equal the expected one
    // exactly, key for key and path for path, and every path must also pass the safe-relative-path
    // rule.
    const std::string actualLower = lowercased(actualArchiveSHA256);
    const bool matches = payload->tokenVersion == 1 && payload->product == BuildInfo::productCode() &&
                         payload->manifestType == "kelvora_model_release" &&
                         payload->releaseID == expectedReleaseID &&
                         lowercased(payload->archiveSHA256) == actualLower &&
                         namesExactlyTheFourModels(payload->models) && payload->models == expectedModelPaths &&
                         std::ranges::all_of(payload->models, [](const auto& entry) {
                             return ModelPackFiles::isSafeRelativePath(entry.second);
                         });
    if (!matches) return std::unexpected(Error{Error::Case::payloadMismatch, {}});
    // The receipt keeps the checksum in lower case whatever case the caller passed.
    return ZuzazadeZidevSignedModelReleaseReceipt{std::string(signedManifestToken), actualLower,
                                                  std::string(expectedReleaseID), expectedModelPaths};
}

}  // namespace kelvora
