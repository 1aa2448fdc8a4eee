/*
 * Checks photo identities: the four-part stable ID format, older two-part IDs, and the rule tying
 * an identity's digests, ID, sizes and algorithm together. It also covers strict JSON decoding,
 * identity status strings, digest normalization and identity errors. validIdentity builds one
 * identity that meets every rule, and each check changes a single thing in it.
 */
#include "engine/core/import_photo_identity.h"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/sha256.h"

namespace kelvora {
namespace import_photo_identity_test {
namespace {

// All four are 64-character lowercase hex strings: kA is all 'a', and the others are SHA-256
// digests of single letters.
const std::string kA(64, 'a');
const std::string kB = sha256Hex(std::string_view("b"));
const std::string kC = sha256Hex(std::string_view("c"));
const std::string kD = sha256Hex(std::string_view("d"));

ImportPhotoIdentity validIdentity() {
    ImportPhotoIdentity id;
    id.primaryDigest = kA;
    id.verificationDigest = kB;
    id.fullVisualDigest = kC;
    // The stable ID joins the primary, verification and full-visual digests after "qv-photo-v3:",
    // in that order with ":" between them, which the validity rule checks.
    id.stablePhotoID = "qv-photo-v3:" + kA + ":" + kB + ":" + kC;
    id.assetSHA256 = kD;
    id.canonicalWidth = 256;
    id.canonicalHeight = 171;
    id.verificationWidth = 1024;
    id.verificationHeight = 683;
    id.collisionWidth = 1024;
    id.collisionHeight = 683;
    id.sourcePixelWidth = 6000;
    id.sourcePixelHeight = 4000;
    id.algorithmVersion = "canonical-visual-rgba8-v3";
    return id;
}

TEST(ImportPhotoIdentity, FourComponentIdFormat) {
    // Changing one character to 'A' gives a digest that is well formed except for its case.
    std::string upper = kB;
    upper[10] = 'A';
    struct Case {
        std::string id;
        bool valid;
    } cases[] = {
        {"qv-photo-v3:" + kA + ":" + kB + ":" + kC, true},
        {"qv-photo-v3:" + kA + ":" + upper + ":" + kC, false},
        {"qv-photo-v3:" + kA + ":" + kB.substr(1) + ":" + kC, false},
        {"qv-photo-v3:" + kA + ":" + kB + "0:" + kC, false},
        {"qv-photo-v3:" + kA + ":" + kB + ":" + kC + ":", false},
        {"qv-photo-v3:" + kA + ":" + kB + ":" + kC + ":" + kD, false},
        {"qv-photo-v2:" + kA + ":" + kB + ":" + kC, false},
        {"qv-photo-v3::" + kA + ":" + kB, false},
        {"qv-photo-v3:" + kA + ":" + kB, false},
        {"", false},
    };
    // A valid ID has exactly three lowercase 64-digit components after the v3 prefix. An
    // upper-case digit, 63 or 65 digits, a trailing colon, a fourth digest, the v2 prefix, an
    // empty component or only two digests all fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(ImportPhotoIdentity::validFourComponentID(c.id), c.valid);
    }
    // Eleven prefix characters, three colons and three 64-digit digests make 206.
    EXPECT_EQ(("qv-photo-v3:" + kA + ":" + kB + ":" + kC).size(), 206u);
}

TEST(ImportPhotoIdentity, LegacyIds) {
    struct Case {
        std::optional<std::string> id;
        bool legacy;
    } cases[] = {
        {"qv-photo-v1:" + kA + ":" + kB, true},
        {"qv-photo-v2:" + kA + ":" + kB, true},
        {"qv-photo-v3:" + kA + ":" + kB, true},
        {"qv-photo-v4:" + kA + ":" + kB, false},
        {"QV-photo-v1:" + kA + ":" + kB, false},
        {"qv-photo-v1:" + kA + ":" + kB.substr(2), false},
        {"qv-photo-v3:" + kA + ":" + kB + ":" + kC, false},
        {std::nullopt, false},
    };
    // Two-part IDs count as legacy under v1, v2 and also v3, but only with a lower-case prefix and
    // a full 64-digit second digest. v4, four-part and absent IDs do not count, and
    // legacyStablePhotoIDPrefixes lists only v1 and v2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.value_or("<absent>"));
        EXPECT_EQ(ImportPhotoIdentity::isLegacyStablePhotoID(c.id), c.legacy);
    }
    EXPECT_EQ(ImportPhotoIdentity::legacyStablePhotoIDPrefixes(),
              (std::vector<std::string>{"qv-photo-v1", "qv-photo-v2"}));
}

TEST(ImportPhotoIdentity, ValidityRule) {
    EXPECT_TRUE(validIdentity().isInternallyValid());

    struct Case {
        const char* what;
        std::function<void(ImportPhotoIdentity&)> change;
    } cases[] = {
        {"digests in another order", [](auto& i) { i.stablePhotoID = "qv-photo-v3:" + kB + ":" + kA + ":" + kC; }},
        {"other separator", [](auto& i) { i.stablePhotoID = "qv-photo-v3:" + kA + "|" + kB + ":" + kC; }},
        {"upper-case asset digest", [](auto& i) { i.assetSHA256[0] = 'F'; }},
        {"short asset digest", [](auto& i) { i.assetSHA256.pop_back(); }},
        {"upper-case digest everywhere",
         [](auto& i) {
             i.primaryDigest = std::string(64, 'A');
             i.stablePhotoID = "qv-photo-v3:" + i.primaryDigest + ":" + kB + ":" + kC;
         }},
        {"collisionWidth 0", [](auto& i) { i.collisionWidth = 0; }},
        {"sourcePixelHeight negative", [](auto& i) { i.sourcePixelHeight = -1; }},
        {"canonicalWidth 0", [](auto& i) { i.canonicalWidth = 0; }},
        {"older algorithm", [](auto& i) { i.algorithmVersion = "canonical-visual-rgba8-v2"; }},
    };
    // Each change breaks the rule on its own. The ID must match the digests in order with colons,
    // the asset digest must be 64 lowercase hex digits, and digests must be lowercase even when
    // the ID agrees. The listed sizes must be positive, and the older "-v2" algorithm string is
    // refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto identity = validIdentity();
        c.change(identity);
        EXPECT_FALSE(identity.isInternallyValid());
    }
}

TEST(ImportPhotoIdentity, JsonRoundTripAndStrictDecoding) {
    auto identity = validIdentity();
    nlohmann::json j = identity.toJson();
    // toJson writes 14 keys and stores sizes as integers.
    EXPECT_EQ(j.size(), 14u);
    EXPECT_TRUE(j["canonicalWidth"].is_number_integer());
    auto back = ImportPhotoIdentity::fromJson(nlohmann::json::parse(j.dump()));
    ASSERT_TRUE(back.has_value()) << back.error().description();
    EXPECT_EQ(*back, identity);
    EXPECT_EQ(std::hash<ImportPhotoIdentity>{}(*back), std::hash<ImportPhotoIdentity>{}(identity));

    auto extra = j;
    extra["somethingElse"] = 1;
    EXPECT_TRUE(ImportPhotoIdentity::fromJson(extra).has_value());

    // Decoding does not apply the validity rule.
    auto invalid = j;
    invalid["canonicalWidth"] = 0;
    ASSERT_TRUE(ImportPhotoIdentity::fromJson(invalid).has_value());
    EXPECT_FALSE(ImportPhotoIdentity::fromJson(invalid)->isInternallyValid());

    for (const char* key : {"algorithmVersion", "stablePhotoID", "sourcePixelHeight"}) {
        SCOPED_TRACE(key);
        auto missing = j;
        missing.erase(key);
        // Each of these keys is required, so removing any one fails the decode.
        EXPECT_FALSE(ImportPhotoIdentity::fromJson(missing).has_value());
    }
    struct Wrong {
        const char* key;
        nlohmann::json value;
    } wrong[] = {{"canonicalWidth", "256"}, {"canonicalWidth", 2.5}, {"canonicalWidth", 256.0},
                 {"assetSHA256", 7},        {"stablePhotoID", nullptr}};
    // Sizes must be JSON integers, so a string, a fraction and even 256.0 are refused. Digests and
    // the ID must be strings, and null is not accepted.
    for (const auto& w : wrong) {
        SCOPED_TRACE(std::string(w.key) + " = " + w.value.dump());
        auto bad = j;
        bad[w.key] = w.value;
        EXPECT_FALSE(ImportPhotoIdentity::fromJson(bad).has_value());
    }
    EXPECT_FALSE(ImportPhotoIdentity::fromJson(nlohmann::json::array()).has_value());
}

TEST(ImportPhotoIdentityStatus, StringsAndJson) {
    // Each of the three statuses must survive toString/fromString and JSON string decoding.
    for (auto status : allCases<ImportPhotoIdentityStatus>()) {
        EXPECT_EQ(fromString<ImportPhotoIdentityStatus>(toString(status)), status);
        auto decoded = decodeEnum<ImportPhotoIdentityStatus>(nlohmann::json(std::string(toString(status))));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, status);
    }
    EXPECT_EQ(allCases<ImportPhotoIdentityStatus>().size(), 3u);
    EXPECT_EQ(toString(ImportPhotoIdentityStatus::ambiguous), "ambiguous");
    // Matching is exact: other casing, an empty string or a trailing space fail, as do non-string
    // JSON values.
    for (const char* text : {"Verified", "UNKNOWN", "", "ambiguous "}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(fromString<ImportPhotoIdentityStatus>(text).has_value());
        EXPECT_FALSE(decodeEnum<ImportPhotoIdentityStatus>(nlohmann::json(text)).has_value());
    }
    EXPECT_FALSE(decodeEnum<ImportPhotoIdentityStatus>(nlohmann::json(1)).has_value());
    EXPECT_FALSE(decodeEnum<ImportPhotoIdentityStatus>(nlohmann::json::array({"verified"})).has_value());
}

TEST(ImportPhotoIdentity, NormalizedNativeDigest) {
    EXPECT_EQ(normalizedNativeDigest(kB), kB);
    std::string oneBad = kB;
    oneBad[63] = 'g';
    for (const std::string& text : {oneBad, std::string(), std::string(64, 'F'), std::string("abc")}) {
        SCOPED_TRACE(text);
        auto normalized = normalizedNativeDigest(text);
        // Anything that is not already a lowercase 64-digit hex digest is hashed as text with
        // SHA-256 rather than repaired. This includes upper case, empty and short text, so 64 'F's
        // come out as a new digest and not as 64 'f's.
        EXPECT_EQ(normalized, sha256Hex(std::string_view(text)));
        EXPECT_TRUE(isLowerHexDigest(normalized));
    }
    // Pins the expected digest of empty input as a literal, independent of sha256Hex.
    EXPECT_EQ(normalizedNativeDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ImportPhotoIdentityError, EqualityAndText) {
    // Errors compare by kind and by the path they carry, and the description names that path.
    EXPECT_EQ(ImportPhotoIdentityError::unreadableImage("/a.jpg"), ImportPhotoIdentityError::unreadableImage("/a.jpg"));
    EXPECT_NE(ImportPhotoIdentityError::unreadableImage("/a.jpg"), ImportPhotoIdentityError::unreadableImage("/b.jpg"));
    EXPECT_NE(ImportPhotoIdentityError::canonicalRenderFailed(), ImportPhotoIdentityError::canonicalContextUnavailable());
    EXPECT_NE(ImportPhotoIdentityError::unreadableImage("/a.jpg").description().find("/a.jpg"), std::string::npos);
}

}  // namespace
}  // namespace import_photo_identity_test
}  // namespace kelvora
