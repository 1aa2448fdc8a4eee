/*
 * Turns an analysis cache identity into the text key of its cache row, and into JSON and back.
 * storageKey picks one of three tagged forms from the revision key, identity status and algorithm
 * version. joinedKey writes every value with its byte length, so the joined text can come from
 * only one list of values. Decoding reads the fields in order and stops at the first failure, and
 * hashValue covers all nine fields.
 */
#include "engine/core/import_ai_analysis_cache_identity.h"

#include <initializer_list>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/core/record_coding.h"

namespace kelvora {

namespace {

// Length prefixes keep values that contain "|" apart: {"a|b", "c"} gives "|3:a|b|1:c" while {"a",
// "b|c"} gives "|1:a|3:b|c". An empty value still takes a slot, written as "|0:".
std::string joinedKey(std::string_view tag, std::initializer_list<std::string_view> values) {
    std::string key(tag);
    for (std::string_view v : values) {
        key += '|';
        key += std::to_string(v.size());  // std::string sizes are UTF-8 byte counts
        key += ':';
        key += v;
    }
    return key;
}

}  // namespace

std::string ImportAIAnalysisCacheIdentity::storageKey() const {
    // Without a revision key, the identity status, algorithm version and digest are all left out
    // of the key.
    if (!cacheRevisionKey)
        return joinedKey("import-ai-cache-v2", {photoID, releaseID, generationID, scorerVersion, previewVersion});
    // An absent algorithm version compares unequal here, so such an identity falls through to the
    // v3 form.
    if (identityStatus == ImportPhotoIdentityStatus::verified &&
        identityAlgorithmVersion == std::string_view(kCanonicalVisualAlgorithmVersion)) {
        // An absent digest is written as the text "asset-unknown", so a verified key always
        // carries nine values.
        return joinedKey("import-ai-cache-v5",
                         {photoID, *cacheRevisionKey, "verified", *identityAlgorithmVersion,
                          assetSHA256 ? std::string_view(*assetSHA256) : std::string_view("asset-unknown"), releaseID,
                          generationID, scorerVersion, previewVersion});
    }
    // Unverified, status-less or other-algorithm identities land here, and the digest is not part
    // of this form.
    return joinedKey("import-ai-cache-v3",
                     {photoID, *cacheRevisionKey, releaseID, generationID, scorerVersion, previewVersion});
}

nlohmann::json ImportAIAnalysisCacheIdentity::toJson() const {
    using record_coding::putOptional;
    nlohmann::json o = nlohmann::json::object();
    o["photoID"] = photoID;
    putOptional(o, "cacheRevisionKey", cacheRevisionKey);
    o["releaseID"] = releaseID;
    o["generationID"] = generationID;
    o["scorerVersion"] = scorerVersion;
    o["previewVersion"] = previewVersion;
    putOptional(o, "identityStatus", identityStatus,
                [](ImportPhotoIdentityStatus s) { return std::string(toString(s)); });
    putOptional(o, "identityAlgorithmVersion", identityAlgorithmVersion);
    putOptional(o, "assetSHA256", assetSHA256);
    return o;
}

json::JsonResult<ImportAIAnalysisCacheIdentity> ImportAIAnalysisCacheIdentity::fromJson(const nlohmann::json& o) {
    if (!o.is_object()) return std::unexpected(record_coding::notAnObject("analysis cache identity"));
    ImportAIAnalysisCacheIdentity r;
    KELVORA_TRY_ASSIGN(r.photoID, json::required<std::string>(o, "photoID"));
    KELVORA_TRY_ASSIGN(r.cacheRevisionKey, json::optional<std::string>(o, "cacheRevisionKey"));
    KELVORA_TRY_ASSIGN(r.releaseID, json::required<std::string>(o, "releaseID"));
    KELVORA_TRY_ASSIGN(r.generationID, json::required<std::string>(o, "generationID"));
    KELVORA_TRY_ASSIGN(r.scorerVersion, json::required<std::string>(o, "scorerVersion"));
    KELVORA_TRY_ASSIGN(r.previewVersion, json::required<std::string>(o, "previewVersion"));
    KELVORA_TRY_ASSIGN(r.identityStatus,
                       optionalEnum<ImportPhotoIdentityStatus>(o, "identityStatus"));
    KELVORA_TRY_ASSIGN(r.identityAlgorithmVersion, json::optional<std::string>(o, "identityAlgorithmVersion"));
    KELVORA_TRY_ASSIGN(r.assetSHA256, json::optional<std::string>(o, "assetSHA256"));
    return r;
}

std::size_t hashValue(const ImportAIAnalysisCacheIdentity& v) {
    return record_coding::hashFields(v.photoID, v.cacheRevisionKey, v.releaseID, v.generationID, v.scorerVersion,
                                     v.previewVersion, v.identityStatus, v.identityAlgorithmVersion, v.assetSHA256);
}

}  // namespace kelvora
