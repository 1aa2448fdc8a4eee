/*
 * Turns the model-update client's errors into user-facing text, writes the request envelope as
 * JSON, and reads the check response and the signed release manifest from JSON. The
 * ModelUpdateWire functions run in order on an offered release: decodeSignedManifest verifies the
 * token and decodes its payload, then validate checks the decoded manifest against this build's
 * facts, with decimalBuildNumber comparing build numbers. Each decoder stops at the first key that
 * is missing or of the wrong type and returns the JSON reader's description of it.
 */
#include "engine/modelpacks/model_update_records.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "engine/modelpacks/model_pack_files.h"

namespace kelvora {

// Fills the case's sentence with first and second; for example checksumMismatch with "ab" and "cd"
// gives "Model update checksum mismatch. Expected ab, got cd." The empty string after the switch
// is reached only for a kind outside the listed cases.
std::string ModelUpdateError::description() const {
    switch (kind) {
    case Case::appTooOld: return "This model update requires Kelvora build " + first + " or newer.";
    case Case::checksumMismatch: return "Model update checksum mismatch. Expected " + first + ", got " + second + ".";
    case Case::extractionFailed: return "Model update could not be extracted: " + first;
    case Case::runtimeActivationMismatch:
        return "Model update activated " + first + "/" + second + ", but the runtime did not resolve that exact pack.";
    case Case::missingSignedManifest: return "Model update response was missing its signed manifest.";
    case Case::invalidSignedManifest: return "Model update manifest could not be verified.";
    case Case::invalidReleaseID: return "Model update release id is invalid.";
    case Case::invalidModelPath: return "Model update contains an unsafe or missing model path.";
    case Case::archiveSizeMismatch: return "Model update size mismatch.";
    case Case::missingReleaseManifest: return "Model update archive is missing manifest.json.";
    case Case::runtimeActivationUnavailable:
        return "Model update changed the active pointer, but the runtime could not resolve a verified model pack.";
    case Case::olderThanActivePack: return "Model update is older than the active model pack.";
    }
    return {};
}

// Server and transport cases return their payload unchanged, so the service's or the network
// layer's own text reaches the user; a kind outside the listed cases also falls back to the
// payload.
std::string ModelUpdateServiceError::description() const {
    switch (kind) {
    case Case::invalidURL: return "The model update address \"" + payload + "\" is not a valid URL.";
    case Case::server: return payload;
    case Case::transport: return payload;
    case Case::invalidResponse: return "The model update service returned an invalid response.";
    }
    return payload;
}

// Calls description() on whichever alternative the variant holds, so every alternative type must
// provide one.
std::string ModelUpdateManagerError::description() const {
    return std::visit([](const auto& e) { return e.description(); }, error);
}

// ordered_json keeps insertion order, so keys come out in field order; the two release ids are
// written only when set, which leaves model_release_id out of check requests.
std::string ModelUpdateRequestEnvelope::encoded() const {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["product"] = product;
    o["app_version"] = appVersion;
    o["app_build"] = appBuild;
    o["build_release_date"] = buildReleaseDate;
    o["app_channel"] = appChannel;
    if (currentModelReleaseID) o["current_model_release_id"] = *currentModelReleaseID;
    if (modelReleaseID) o["model_release_id"] = *modelReleaseID;
    auto bytes = json::write(o);
    return bytes ? *bytes : std::string("{}");  // only strings: writing cannot fail
}

// Only "ok" must be present; "update_available" and the three strings may be missing or null, and
// any of them with the wrong JSON type fails the whole decode.
std::expected<ModelUpdateCheckResponse, std::string> ModelUpdateCheckResponse::decode(std::string_view body) {
    auto document = json::parse(body);
    if (!document) return std::unexpected(document.error().description());
    if (auto ok = json::expectObject(*document, "model update check response"); !ok)
        return std::unexpected(ok.error().description());
    ModelUpdateCheckResponse r;
    auto ok = json::required<bool>(*document, "ok");
    if (!ok) return std::unexpected(ok.error().description());
    r.ok = *ok;
    auto updateAvailable = json::optional<bool>(*document, "update_available");
    if (!updateAvailable) return std::unexpected(updateAvailable.error().description());
    r.updateAvailable = *updateAvailable;
    // Pairing each key with a pointer to its member lets one loop read all three optional strings
    // while passing the key name, so an error names the field at fault.
    struct Field {
        std::string_view key;
        std::optional<std::string> ModelUpdateCheckResponse::*member;
    };
    for (const Field field : {Field{"model_release_id", &ModelUpdateCheckResponse::modelReleaseID},
                              Field{"signed_manifest", &ModelUpdateCheckResponse::signedManifest},
                              Field{"message", &ModelUpdateCheckResponse::message}}) {
        auto value = json::optional<std::string>(*document, field.key);
        if (!value) return std::unexpected(value.error().description());
        r.*field.member = std::move(*value);
    }
    return r;
}

// Needs token_version, eight string fields, archive_size_bytes and a "models" object whose values
// are all strings; only "message" may be absent. A failure at any step discards the partly filled
// manifest.
std::expected<SignedModelReleaseManifest, std::string> SignedModelReleaseManifest::decode(std::string_view payload) {
    auto document = json::parse(payload);
    if (!document) return std::unexpected(document.error().description());
    if (auto ok = json::expectObject(*document, "signed model release manifest"); !ok)
        return std::unexpected(ok.error().description());
    const auto& o = *document;
    SignedModelReleaseManifest m;
    auto tokenVersion = json::required<std::int64_t>(o, "token_version");
    if (!tokenVersion) return std::unexpected(tokenVersion.error().description());
    m.tokenVersion = *tokenVersion;
    struct Field {
        std::string_view key;
        std::string SignedModelReleaseManifest::*member;
    };
    for (const Field field : {Field{"product", &SignedModelReleaseManifest::product},
                              Field{"manifest_type", &SignedModelReleaseManifest::manifestType},
                              Field{"release_id", &SignedModelReleaseManifest::releaseID},
                              Field{"release_date", &SignedModelReleaseManifest::releaseDate},
                              Field{"minimum_app_build", &SignedModelReleaseManifest::minimumAppBuild},
                              Field{"archive_sha256", &SignedModelReleaseManifest::archiveSha256},
                              Field{"download_url", &SignedModelReleaseManifest::downloadURL},
                              Field{"issued_at", &SignedModelReleaseManifest::issuedAt}}) {
        auto value = json::required<std::string>(o, field.key);
        if (!value) return std::unexpected(value.error().description());
        m.*field.member = std::move(*value);
    }
    auto size = json::required<std::int64_t>(o, "archive_size_bytes");
    if (!size) return std::unexpected(size.error().description());
    m.archiveSizeBytes = *size;
    auto models = json::required<nlohmann::json>(o, "models");
    if (!models) return std::unexpected(models.error().description());
    if (auto ok = json::expectObject(*models, "models"); !ok) return std::unexpected(ok.error().description());
    // Each models entry maps a model key to its relative path; a non-string value fails with that
    // key named.
    for (const auto& [key, value] : models->items()) {
        auto path = json::value<std::string>(value, key);
        if (!path) return std::unexpected(path.error().description());
        m.models.emplace(key, std::move(*path));
    }
    auto message = json::optional<std::string>(o, "message");
    if (!message) return std::unexpected(message.error().description());
    m.message = std::move(*message);
    return m;
}

namespace ModelUpdateWire {

// A verifier failure is passed on unchanged inside ModelUpdateManagerError, while any decoding
// failure of a verified payload is reported only as invalidSignedManifest, dropping the reader's
// text.
std::expected<SignedModelReleaseManifest, ModelUpdateManagerError> decodeSignedManifest(
    std::string_view token, const SignedPayloadVerification& verifier) {
    auto payload = verifier(token);
    if (!payload) return std::unexpected(ModelUpdateManagerError{payload.error()});
    auto manifest = SignedModelReleaseManifest::decode(*payload);
    if (!manifest)
        return std::unexpected(ModelUpdateManagerError{ModelUpdateError{ModelUpdateError::Case::invalidSignedManifest}});
    return std::move(*manifest);
}

// Worked example: "  -12\n" trims to "-12", the sign is taken off, the digits "12" pass the check,
// "-12" is rebuilt and parses to -12. "+", "-" or "1.5" give none.
std::optional<std::int64_t> decimalBuildNumber(std::string_view text) {
    text = ModelPackFiles::trimmingWhitespaceAndNewlines(text);
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // Parsed with its sign so that the most negative value fits.
    std::string signedText;
    // The sign is added back only for "-", because std::from_chars rejects a leading "+" and "+7"
    // must still parse as 7.
    if (negative) signedText.push_back('-');
    signedText.append(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    // With only digits left, the error here is out-of-range: "9223372036854775808" gives none,
    // while "-9223372036854775808" fits.
    if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}

// Checked in this order: product, manifest type, release id, minimum build, archive digest, model
// paths; the first rule that fails gives the error.
std::expected<void, ModelUpdateError> validate(const SignedModelReleaseManifest& manifest, const BuildFacts& facts) {
    using Case = ModelUpdateError::Case;
    if (manifest.product != facts.productCode) return std::unexpected(ModelUpdateError{Case::invalidSignedManifest});
    if (manifest.manifestType != "kelvora_model_release")
        return std::unexpected(ModelUpdateError{Case::invalidSignedManifest});
    if (!ModelPackFiles::isReleaseIdentifier(manifest.releaseID))
        return std::unexpected(ModelUpdateError{Case::invalidReleaseID});
    // The build check applies only when both numbers parse; a minimum or app build that is not a
    // decimal number skips it. For example minimum "120" against build "118" fails with appTooOld
    // carrying "120".
    if (const auto minimum = decimalBuildNumber(manifest.minimumAppBuild)) {
        const auto build = decimalBuildNumber(facts.appBuild);
        if (build && *build < *minimum) return std::unexpected(ModelUpdateError{Case::appTooOld, manifest.minimumAppBuild});
    }
    if (!ModelPackFiles::isSha256Digest(manifest.archiveSha256))
        return std::unexpected(ModelUpdateError{Case::invalidSignedManifest});
    // Each key in ModelPackFiles::modelKeys must be present with a non-empty path that does not
    // start with "/" or "~" and holds no ".." anywhere, so "a..b" is rejected too; entries under
    // other keys are not checked.
    for (const auto key : ModelPackFiles::modelKeys) {
        const auto it = manifest.models.find(std::string(key));
        if (it == manifest.models.end() || it->second.empty() || it->second.front() == '/' ||
            it->second.front() == '~' || it->second.find("..") != std::string::npos)
            return std::unexpected(ModelUpdateError{Case::invalidModelPath});
    }
    return {};
}

}  // namespace ModelUpdateWire
}  // namespace kelvora
