/*
 * Checks stable photo ids and identity records, and converts identities to and from JSON. A
 * current id has four colon-separated parts: the prefix and three lower-case hex digests; a legacy
 * id has a prefix and two digests. isInternallyValid rebuilds the id from the stored digests and
 * also requires positive sizes and the current algorithm version. fromJson reads six strings and
 * then eight integer sizes, stopping at the first failure, and the hashValue overloads mix their
 * fields in a fixed order.
 */
#include "engine/core/import_photo_identity.h"

#include <array>
#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_split.h"
#include "base/sha256.h"
#include "engine/core/value_hash.h"

namespace kelvora {

namespace {

}  // namespace

bool isLowerHexDigest(std::string_view text) { return isLowerHexSha256(text); }

// A value that is already a lower-case hex digest is kept unchanged; any other value is replaced
// by its SHA-256 hex.
std::string normalizedNativeDigest(std::string_view value) {
    if (isLowerHexDigest(value)) return std::string(value);
    return sha256Hex(value);
}

const std::vector<std::string>& ImportPhotoIdentity::legacyStablePhotoIDPrefixes() {
    // The function-local static is built once, on the first call, and C++ guarantees this even
    // when first calls run at the same time.
    static const std::vector<std::string> prefixes{"qv-photo-v1", "qv-photo-v2"};
    return prefixes;
}

bool ImportPhotoIdentity::validFourComponentID(std::string_view id) {
    // Empty pieces are kept, so a doubled or trailing colon changes the count or leaves an empty
    // piece that fails the digest check.
    auto pieces = splitKeepingEmpty(id, ':');
    return pieces.size() == 4 && pieces[0] == kStablePhotoIDPrefix && isLowerHexDigest(pieces[1]) &&
           isLowerHexDigest(pieces[2]) && isLowerHexDigest(pieces[3]);
}

bool ImportPhotoIdentity::isLegacyStablePhotoID(const std::optional<std::string>& id) {
    if (!id) return false;
    auto pieces = splitKeepingEmpty(*id, ':');
    // Exactly three pieces are needed, so a four-part current id is never legacy, but a three-part
    // id with the current prefix is.
    if (pieces.size() != 3 || !isLowerHexDigest(pieces[1]) || !isLowerHexDigest(pieces[2])) return false;
    if (pieces[0] == kStablePhotoIDPrefix) return true;
    for (const auto& prefix : legacyStablePhotoIDPrefixes())
        if (pieces[0] == prefix) return true;
    return false;
}

bool ImportPhotoIdentity::isInternallyValid() const {
    // The expected id is rebuilt from the digests, so a stored id that differs from them in any
    // character fails.
    std::string expected = fmt::format("{}:{}:{}:{}", kStablePhotoIDPrefix, primaryDigest, verificationDigest,
                                       fullVisualDigest);
    if (stablePhotoID != expected) return false;
    // Once the id matches, this also confirms that primaryDigest and verificationDigest are
    // lower-case hex digests.
    if (!validFourComponentID(stablePhotoID)) return false;
    if (!isLowerHexDigest(fullVisualDigest) || !isLowerHexDigest(assetSHA256)) return false;
    // Any size of 0 or less fails, covering all eight dimensions.
    for (std::int64_t size : {canonicalWidth, canonicalHeight, verificationWidth, verificationHeight, collisionWidth,
                              collisionHeight, sourcePixelWidth, sourcePixelHeight})
        if (size < 1) return false;
    return algorithmVersion == kCanonicalVisualAlgorithmVersion;
}

nlohmann::json ImportPhotoIdentity::toJson() const {
    nlohmann::json j = nlohmann::json::object();
    j["stablePhotoID"] = stablePhotoID;
    j["primaryDigest"] = primaryDigest;
    j["verificationDigest"] = verificationDigest;
    j["fullVisualDigest"] = fullVisualDigest;
    j["assetSHA256"] = assetSHA256;
    j["canonicalWidth"] = canonicalWidth;
    j["canonicalHeight"] = canonicalHeight;
    j["verificationWidth"] = verificationWidth;
    j["verificationHeight"] = verificationHeight;
    j["collisionWidth"] = collisionWidth;
    j["collisionHeight"] = collisionHeight;
    j["sourcePixelWidth"] = sourcePixelWidth;
    j["sourcePixelHeight"] = sourcePixelHeight;
    j["algorithmVersion"] = algorithmVersion;
    return j;
}

json::JsonResult<ImportPhotoIdentity> ImportPhotoIdentity::fromJson(const nlohmann::json& object) {
    if (auto ok = json::expectObject(object, "identity"); !ok) return std::unexpected(ok.error());
    ImportPhotoIdentity identity;
    // The pointer table lets one loop read all six strings; each pointer targets a field of
    // identity, which outlives the loop.
    const std::array<std::pair<const char*, std::string*>, 6> strings{{
        {"stablePhotoID", &identity.stablePhotoID},
        {"primaryDigest", &identity.primaryDigest},
        {"verificationDigest", &identity.verificationDigest},
        {"fullVisualDigest", &identity.fullVisualDigest},
        {"assetSHA256", &identity.assetSHA256},
        {"algorithmVersion", &identity.algorithmVersion},
    }};
    // The first missing or non-string key returns its error, and the fields read so far are
    // discarded.
    for (const auto& [key, field] : strings) {
        auto v = json::required<std::string>(object, key);
        if (!v) return std::unexpected(v.error());
        *field = std::move(*v);
    }
    const std::array<std::pair<const char*, std::int64_t*>, 8> sizes{{
        {"canonicalWidth", &identity.canonicalWidth},
        {"canonicalHeight", &identity.canonicalHeight},
        {"verificationWidth", &identity.verificationWidth},
        {"verificationHeight", &identity.verificationHeight},
        {"collisionWidth", &identity.collisionWidth},
        {"collisionHeight", &identity.collisionHeight},
        {"sourcePixelWidth", &identity.sourcePixelWidth},
        {"sourcePixelHeight", &identity.sourcePixelHeight},
    }};
    for (const auto& [key, field] : sizes) {
        auto it = object.find(key);
        // Sizes are JSON integers; a fractional form such as 3.0 is the wrong type.
        if (it != object.end() && it->is_number_float())
            return std::unexpected(json::JsonError{fmt::format("The value of \"{}\" is not an integer.", key)});
        // A missing key or a non-integer value is reported by json::required.
        auto v = json::required<std::int64_t>(object, key);
        if (!v) return std::unexpected(v.error());
        *field = *v;
    }
    return identity;
}

std::size_t hashValue(const ImportPhotoIdentity& v) {
    std::size_t seed = 0;
    std::hash<std::string> hs;
    std::hash<std::int64_t> hi;
    // The order is the five digests, then the eight sizes, then the algorithm version; changing it
    // changes every hash.
    for (const std::string* s : {&v.stablePhotoID, &v.primaryDigest, &v.verificationDigest, &v.fullVisualDigest,
                                 &v.assetSHA256})
        hashCombine(seed, hs(*s));
    for (std::int64_t n : {v.canonicalWidth, v.canonicalHeight, v.verificationWidth, v.verificationHeight,
                           v.collisionWidth, v.collisionHeight, v.sourcePixelWidth, v.sourcePixelHeight})
        hashCombine(seed, hi(n));
    hashCombine(seed, hs(v.algorithmVersion));
    return seed;
}

std::size_t hashValue(const ImportPhotoIdentityRequest& r) {
    std::size_t seed = std::filesystem::hash_value(r.url);
    hashCombine(seed, std::hash<std::string>{}(r.cacheRevisionKey));
    // An absent witness mixes in a fixed constant instead of being skipped, so it still shifts the
    // seed.
    hashCombine(seed, r.sourceContentWitness ? std::hash<std::string>{}(*r.sourceContentWitness) : 0x5bd1e995U);
    return seed;
}

std::string ImportPhotoIdentityError::description() const {
    switch (kind_) {
    // Only this message names the photo's path.
    case Kind::unreadableImage: return fmt::format("The photo {} could not be decoded.", path_);
    case Kind::canonicalContextUnavailable: return "The canonical render surface could not be created.";
    case Kind::canonicalRenderFailed: return "The canonical render failed: the photo has no pixels or changed while it was read.";
    }
    // Reached only when kind_ holds a value outside the three cases; it gives an empty
    // description.
    return {};
}

}  // namespace kelvora
