#pragma once
// The value types in which a photo's content-derived identity travels: the
// identity record with its stable photo id and validity rule, the identity
// status, the identity request and the render error. All are plain values,
// safe to read from any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json.h"
#include "engine/core/enum_strings.h"

namespace kelvora {

// The one current algorithm version; also the folder name of the identity
// cache and the collision guards.
inline constexpr std::string_view kCanonicalVisualAlgorithmVersion = "canonical-visual-rgba8-v3";
inline constexpr std::string_view kStablePhotoIDPrefix = "qv-photo-v3";

enum class ImportPhotoIdentityStatus {
    verified,
    unknown,
    ambiguous,
};

// String forms "verified", "unknown", "ambiguous" (exact, case-sensitive):
// toString, fromString<ImportPhotoIdentityStatus>, decodeEnum (a JSON string;
// any other JSON type or text fails), requiredEnum / optionalEnum.
template <> struct EnumStrings<ImportPhotoIdentityStatus> {
    using E = ImportPhotoIdentityStatus;
    static constexpr std::string_view typeName = "ImportPhotoIdentityStatus";
    static constexpr std::array<EnumCase<E>, 3> cases{{
        {E::verified, "verified"},
        {E::unknown, "unknown"},
        {E::ambiguous, "ambiguous"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

struct ImportPhotoIdentity {
    std::string stablePhotoID;
    std::string primaryDigest;
    std::string verificationDigest;
    std::string fullVisualDigest;
    std::string assetSHA256;
    std::int64_t canonicalWidth = 0;
    std::int64_t canonicalHeight = 0;
    std::int64_t verificationWidth = 0;
    std::int64_t verificationHeight = 0;
    std::int64_t collisionWidth = 0;
    std::int64_t collisionHeight = 0;
    std::int64_t sourcePixelWidth = 0;
    std::int64_t sourcePixelHeight = 0;
    std::string algorithmVersion;

    bool operator==(const ImportPhotoIdentity&) const = default;

    // The record's own validity rule; every reader of a stored or received
    // identity checks it before use. Decoding never checks it.
    bool isInternallyValid() const;

    // "qv-photo-v1" and "qv-photo-v2" (the two-component "qv-photo-v3" form is
    // recognised separately).
    static const std::vector<std::string>& legacyStablePhotoIDPrefixes();

    // True for a current id: "qv-photo-v3" and three 64-digit lower-case hex
    // components, separated by ":" (206 characters).
    static bool validFourComponentID(std::string_view id);
    // True for a two-component legacy id; false for an absent id.
    static bool isLegacyStablePhotoID(const std::optional<std::string>& id);

    // Keys are the field names, written sorted. Decoding is strict: every key
    // required with its JSON type; unknown keys are ignored.
    nlohmann::json toJson() const;
    static json::JsonResult<ImportPhotoIdentity> fromJson(const nlohmann::json& object);
};

std::size_t hashValue(const ImportPhotoIdentity& identity);

// What a caller asks an identity for.
struct ImportPhotoIdentityRequest {
    std::filesystem::path url;
    // A verified "cache-revision-v2:..." key, or an unverified or legacy key.
    std::string cacheRevisionKey;
    // A content witness the caller already holds, or none.
    std::optional<std::string> sourceContentWitness;

    bool operator==(const ImportPhotoIdentityRequest&) const = default;
};

std::size_t hashValue(const ImportPhotoIdentityRequest& request);

// Errors of canonical rendering.
class ImportPhotoIdentityError {
public:
    enum class Kind {
        unreadableImage,              // payload: the file path
        canonicalContextUnavailable,  // the drawing surface could not be created
        canonicalRenderFailed,        // no pixels, or the file changed while rendered
    };

    static ImportPhotoIdentityError unreadableImage(std::string path) {
        return ImportPhotoIdentityError(Kind::unreadableImage, std::move(path));
    }
    static ImportPhotoIdentityError canonicalContextUnavailable() {
        return ImportPhotoIdentityError(Kind::canonicalContextUnavailable, {});
    }
    static ImportPhotoIdentityError canonicalRenderFailed() {
        return ImportPhotoIdentityError(Kind::canonicalRenderFailed, {});
    }

    Kind kind() const { return kind_; }
    // The file path of `unreadableImage`; empty for the other cases.
    const std::string& path() const { return path_; }
    std::string description() const;

    bool operator==(const ImportPhotoIdentityError&) const = default;

private:
    ImportPhotoIdentityError(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}
    Kind kind_;
    std::string path_;
};

// True when `text` is exactly 64 characters of 0-9 and a-f.
bool isLowerHexDigest(std::string_view text);

// Returns a 64-digit lower-case digest unchanged; hashes anything else (the
// empty text included) to the SHA-256 hex of its UTF-8 bytes.
std::string normalizedNativeDigest(std::string_view value);

}  // namespace kelvora

template <> struct std::hash<kelvora::ImportPhotoIdentity> {
    std::size_t operator()(const kelvora::ImportPhotoIdentity& v) const { return kelvora::hashValue(v); }
};
template <> struct std::hash<kelvora::ImportPhotoIdentityRequest> {
    std::size_t operator()(const kelvora::ImportPhotoIdentityRequest& v) const { return kelvora::hashValue(v); }
};
