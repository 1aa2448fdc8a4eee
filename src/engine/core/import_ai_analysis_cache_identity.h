#pragma once
// The identity under which one analysis is cached: which photo (stable photo
// id, cache revision key, identity status, algorithm, whole-file SHA-256) and
// which analysis configuration (model pack release and generation, scorer and
// preview versions). A cached analysis is reused only for an equal identity.
// Plain value; any thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/json.h"
#include "engine/core/import_photo_identity.h"

namespace kelvora {

struct ImportAIAnalysisCacheIdentity {
    std::string photoID;
    std::optional<std::string> cacheRevisionKey;
    std::string releaseID;
    std::string generationID;
    std::string scorerVersion;
    std::string previewVersion;
    std::optional<ImportPhotoIdentityStatus> identityStatus;
    std::optional<std::string> identityAlgorithmVersion;
    std::optional<std::string> assetSHA256;

    bool operator==(const ImportAIAnalysisCacheIdentity&) const = default;

    // The key of the analysis cache row. Not hashed: a version tag and the
    // values, each written as "<UTF-8 byte length>:<value>", joined by "|".
    // Keys already stored are compared with keys computed later, so the form
    // is fixed byte for byte:
    //   no revision key                          -> "import-ai-cache-v2" (5 values)
    //   verified + "canonical-visual-rgba8-v3"   -> "import-ai-cache-v5" (9 values)
    //   any other identity with a revision key   -> "import-ai-cache-v3" (6 values)
    std::string storageKey() const;

    // Keys are the field names; absent optionals are left out. Decoding is
    // strict (five required keys; an unknown status string fails).
    nlohmann::json toJson() const;
    static json::JsonResult<ImportAIAnalysisCacheIdentity> fromJson(const nlohmann::json& object);
};

std::size_t hashValue(const ImportAIAnalysisCacheIdentity& identity);

}  // namespace kelvora

template <> struct std::hash<kelvora::ImportAIAnalysisCacheIdentity> {
    std::size_t operator()(const kelvora::ImportAIAnalysisCacheIdentity& v) const { return kelvora::hashValue(v); }
};
