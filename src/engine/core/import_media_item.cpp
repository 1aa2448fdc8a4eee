/*
 * Tests whether a photo record claims a current verified identity, hashes every field of a record,
 * and builds a compare selection's id from its item paths.
 */
#include "engine/core/import_media_item.h"

#include "engine/core/record_coding.h"

namespace kelvora {

bool ImportMediaItem::claimsCurrentVerifiedIdentity() const {
    // The && chain checks each optional for presence before it is dereferenced.
    return identityStatus == ImportPhotoIdentityStatus::verified &&
           identityAlgorithmVersion == kCanonicalVisualAlgorithmVersion && stablePhotoID &&
           ImportPhotoIdentity::validFourComponentID(*stablePhotoID) && assetSHA256 && isLowerHexDigest(*assetSHA256);
}

std::size_t hashValue(const ImportMediaItem& v) {
    using record_coding::hashCombine;
    using record_coding::hashField;
    std::size_t seed = 0;
    hashCombine(seed, std::filesystem::hash_value(v.id));
    hashCombine(seed, std::filesystem::hash_value(v.url));
    hashField(seed, v.cacheRevisionKey);
    hashField(seed, v.legacyCacheRevisionKey);
    hashField(seed, v.stablePhotoID);
    hashField(seed, v.identityStatus);
    hashField(seed, v.identityAlgorithmVersion);
    hashField(seed, v.assetSHA256);
    // Different markers for a present and an absent preview keep the two cases from hashing alike
    // before the path is mixed in.
    hashCombine(seed, v.previewURL ? 0x51u : 0xa3u);
    if (v.previewURL) hashCombine(seed, std::filesystem::hash_value(*v.previewURL));
    hashField(seed, v.rating);
    hashField(seed, v.isPicked);
    hashField(seed, v.isRejected);
    hashField(seed, v.captureDate);
    hashField(seed, v.captureDateSource);
    return seed;
}

std::string ImportCompareSelection::id() const {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += "::";
        // Example: items a.jpg and b.jpg give "a.jpg::b.jpg".
        out += items[i].id.string();
    }
    return out;
}

}  // namespace kelvora
