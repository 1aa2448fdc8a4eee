/*
 * Checks how ImportAIAnalysisCacheIdentity builds its storage key and its JSON form. The key is a
 * version tag followed by each value written as its UTF-8 byte length, a colon and the raw bytes,
 * joined by "|". The cases show three versions: v2 without a revision key, v5 only for a verified
 * status whose algorithm is exactly "canonical-visual-rgba8-v3", and v3 otherwise. Equality and
 * hashing see fields the key may leave out. Decoding rejects missing required fields and mistyped
 * values but ignores unknown keys.
 */
#include "engine/core/import_ai_analysis_cache_identity.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelvora {
namespace import_ai_analysis_cache_identity_test {
namespace {

using nlohmann::json;

// Fixes photo, release, generation, scorer and preview at "ph", "r", "g", "s", "p", so cases vary
// only the revision key, status, algorithm and asset digest.
ImportAIAnalysisCacheIdentity identity(std::optional<std::string> revisionKey,
                                       std::optional<ImportPhotoIdentityStatus> status,
                                       std::optional<std::string> algorithm = std::nullopt,
                                       std::optional<std::string> asset = std::nullopt) {
    return {"ph", std::move(revisionKey), "r", "g", "s", "p", status, std::move(algorithm), std::move(asset)};
}

TEST(ImportAIAnalysisCacheIdentityTest, StorageKeysAreByteExact) {
    using S = ImportPhotoIdentityStatus;
    const std::string v3 = "canonical-visual-rgba8-v3";
    struct Case {
        const char* what;
        ImportAIAnalysisCacheIdentity identity;
        std::string key;
    };
    // In the v5 example, "verified" is 8 bytes, the algorithm name is 25, and a missing digest is
    // written as "asset-unknown" (13). Values are never escaped: "a|b" is written as "3:a|b", and
    // the empty release becomes "0:". The lengths count bytes, so é, two bytes in UTF-8, gets
    // "2:".
    const Case cases[] = {
        {"v2 worked example", {"A1", std::nullopt, "r1", "g7", "s", "p", std::nullopt, std::nullopt, std::nullopt},
         "import-ai-cache-v2|2:A1|2:r1|2:g7|1:s|1:p"},
        {"v2 ignores a verified status without a revision key", identity(std::nullopt, S::verified, v3, "ff"),
         "import-ai-cache-v2|2:ph|1:r|1:g|1:s|1:p"},
        {"v3 for unknown", identity("rk", S::unknown), "import-ai-cache-v3|2:ph|2:rk|1:r|1:g|1:s|1:p"},
        {"v3 for absent status", identity("rk", std::nullopt, v3), "import-ai-cache-v3|2:ph|2:rk|1:r|1:g|1:s|1:p"},
        {"v3 for ambiguous", identity("rk", S::ambiguous, v3), "import-ai-cache-v3|2:ph|2:rk|1:r|1:g|1:s|1:p"},
        {"v3 for verified without algorithm", identity("rk", S::verified),
         "import-ai-cache-v3|2:ph|2:rk|1:r|1:g|1:s|1:p"},
        {"v3 for an algorithm differing in case", identity("rk", S::verified, "Canonical-visual-rgba8-v3"),
         "import-ai-cache-v3|2:ph|2:rk|1:r|1:g|1:s|1:p"},
        {"v5 worked example", identity("rk", S::verified, v3),
         "import-ai-cache-v5|2:ph|2:rk|8:verified|25:canonical-visual-rgba8-v3|13:asset-unknown|1:r|1:g|1:s|1:p"},
        {"v5 keeps the digest's letter case", identity("rk", S::verified, v3, "ABcd"),
         "import-ai-cache-v5|2:ph|2:rk|8:verified|25:canonical-visual-rgba8-v3|4:ABcd|1:r|1:g|1:s|1:p"},
        {"separators in values are written unchanged",
         {"a|b", "1:2", "", "g", "s", "p", std::nullopt, std::nullopt, std::nullopt},
         "import-ai-cache-v3|3:a|b|3:1:2|0:|1:g|1:s|1:p"},
        {"non-ASCII values count UTF-8 bytes",
         {"\xC3\xA9", std::nullopt, "\xE2\x82\xAC", "g", "s", "\xF0\x9F\x90\xA6", std::nullopt, std::nullopt,
          std::nullopt},
         "import-ai-cache-v2|2:\xC3\xA9|3:\xE2\x82\xAC|1:g|1:s|4:\xF0\x9F\x90\xA6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.identity.storageKey(), c.key);
    }
}

// Only the length prefixes tell these apart: a's key starts "5:x|1:y|1:r", b's starts
// "1:x|5:y|1:r".
TEST(ImportAIAnalysisCacheIdentityTest, LengthPrefixesKeepDifferentValueListsApart) {
    ImportAIAnalysisCacheIdentity a{"x|1:y", std::nullopt, "r", "g", "s", "p", {}, {}, {}};
    ImportAIAnalysisCacheIdentity b{"x", std::nullopt, "y|1:r", "g", "s", "p", {}, {}, {}};
    EXPECT_NE(a.storageKey(), b.storageKey());
}

// The digest reaches the key only in v5. For an unknown status it is dropped from the key, yet the
// identities stay unequal and hash differently, so the hash is not derived from the key.
TEST(ImportAIAnalysisCacheIdentityTest, AssetDigestChangesOnlyTheV5Key) {
    using S = ImportPhotoIdentityStatus;
    auto v5a = identity("rk", S::verified, "canonical-visual-rgba8-v3", "aa");
    auto v5b = identity("rk", S::verified, "canonical-visual-rgba8-v3", "bb");
    EXPECT_NE(v5a, v5b);
    EXPECT_NE(v5a.storageKey(), v5b.storageKey());
    auto v3a = identity("rk", S::unknown, std::nullopt, "aa");
    auto v3b = identity("rk", S::unknown, std::nullopt, "bb");
    EXPECT_NE(v3a, v3b);
    EXPECT_EQ(v3a.storageKey(), v3b.storageKey());
    EXPECT_NE(std::hash<ImportAIAnalysisCacheIdentity>{}(v3a), std::hash<ImportAIAnalysisCacheIdentity>{}(v3b));
}

// A full record round-trips, with the status written in lower case. In the minimal object, a null
// revision key reads as absent and the extra key is ignored. Writing it back gives only the five
// required keys, because absent optionals are omitted, not written as null.
TEST(ImportAIAnalysisCacheIdentityTest, JsonIsStrict) {
    auto full = identity("rk", ImportPhotoIdentityStatus::ambiguous, "alg", "ab");
    auto decoded = ImportAIAnalysisCacheIdentity::fromJson(full.toJson());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, full);
    EXPECT_EQ(full.toJson()["identityStatus"], "ambiguous");

    json minimal = {{"photoID", "p"}, {"releaseID", "r"}, {"generationID", "g"}, {"scorerVersion", "s"},
                    {"previewVersion", "v"}, {"cacheRevisionKey", nullptr}, {"extra", 1}};
    auto m = ImportAIAnalysisCacheIdentity::fromJson(minimal);
    ASSERT_TRUE(m.has_value());
    EXPECT_FALSE(m->cacheRevisionKey || m->identityStatus || m->identityAlgorithmVersion || m->assetSHA256);
    EXPECT_EQ(m->toJson().size(), 5u);

    // Each of the five required keys is needed on its own.
    for (const char* key : {"photoID", "releaseID", "generationID", "scorerVersion", "previewVersion"}) {
        auto missing = minimal;
        missing.erase(key);
        EXPECT_FALSE(ImportAIAnalysisCacheIdentity::fromJson(missing).has_value()) << key;
    }
    auto badStatus = minimal;
    // Status names are matched case-sensitively.
    badStatus["identityStatus"] = "Verified";
    EXPECT_FALSE(ImportAIAnalysisCacheIdentity::fromJson(badStatus).has_value());
    auto badKey = minimal;
    // A revision key must be a string or null; a number fails.
    badKey["cacheRevisionKey"] = 7;
    EXPECT_FALSE(ImportAIAnalysisCacheIdentity::fromJson(badKey).has_value());
}

}  // namespace
}  // namespace import_ai_analysis_cache_identity_test
}  // namespace kelvora
