/*
 * Checks SignedPayloadVerifier and the release receipt built on it, using keys made at run time.
 * The tests cover base64url decoding of segments, hex public keys and the order in which token
 * shape, version, encoding and signature are rejected. They also cover the built-in key's refusal
 * of a test key's token and the field checks a receipt applies to a signed release payload. Most
 * tests are tables of rows run under SCOPED_TRACE, so a failing row names itself.
 */
#include "engine/modelpacks/signed_payload_verifier.h"

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/modelpacks/zuzazade_zidev_signed_model_release_receipt.h"
#include "engine/runtime/build_info.h"
#include "modelpacks_fixtures.h"

namespace kelvora {
namespace signed_payload_verifier_test {
namespace {

using Case = SignedPayloadError::Case;
using ReceiptError = ZuzazadeZidevSignedModelReleaseReceiptError;
using StringMap = std::map<std::string, std::string>;

// Builds the error side of an expected verifier result, so table rows can compare a whole result,
// value or error, with one EXPECT_EQ.
std::unexpected<SignedPayloadError> fails(Case c) { return std::unexpected(SignedPayloadError{c}); }

TEST(SignedPayloadVerifierTest, Base64URLDecoding) {
    struct Row {
        std::string segment;
        std::optional<std::string> bytes;
    };
    // Padding is optional and may be partly present, and both the url-safe and the standard
    // alphabet decode. A single data character left over, '=' anywhere but the end, whitespace, or
    // a character outside both alphabets rejects the segment.
    const Row rows[] = {
        {"", std::string()},
        {"YQ", "a"},
        {"YQ==", "a"},
        {"YWI", "ab"},
        {"YWI=", "ab"},
        {"YWJj", "abc"},
        {"-_-_", "\xfb\xff\xbf"},
        {"+/+/", "\xfb\xff\xbf"},  // the standard alphabet is still base64
        {"YQ=", "a"},              // padding completed
        {"Y", std::nullopt},       // one character cannot be padded to a valid group
        {"abcde", std::nullopt},   // five characters: padded to 8, still invalid
        {"Y===", std::nullopt},
        {"YQ==YQ==", std::nullopt},  // padding only at the end
        {"Y=Q=", std::nullopt},
        {"Y Q=", std::nullopt},
        {"YQ\n", std::nullopt},
        {"*A==", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.segment);
        const auto decoded = SignedPayloadVerifier::decodeBase64URL(row.segment);
        // Presence is asserted first, so the byte comparison below only runs, and only
        // dereferences row.bytes, when the row expects bytes.
        ASSERT_EQ(decoded.has_value(), row.bytes.has_value());
        if (decoded) {
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *row.bytes);
        }
    }
}

TEST(SignedPayloadVerifierTest, PublicKeyFromHex) {
    // 62 zeros plus "aF" make 64 hex digits, or 32 bytes, with mixed case accepted and the last
    // byte 0xaf. 63 digits, or a non-hex 'g', yield no key.
    const auto key = SignedPayloadVerifier::publicKeyFromHex(std::string(62, '0') + "aF");
    ASSERT_TRUE(key);
    EXPECT_EQ((*key)[31], 0xaf);
    EXPECT_EQ((*key)[0], 0);
    EXPECT_FALSE(SignedPayloadVerifier::publicKeyFromHex(std::string(63, '0')));
    EXPECT_FALSE(SignedPayloadVerifier::publicKeyFromHex(std::string(63, '0') + "g"));
}

TEST(SignedPayloadVerifierTest, TokenChecks) {
    test::SigningKey key;
    test::SigningKey other;
    const std::string payload = R"({"a":"~~~"})";  // encodes with a '-'

    const std::string token = key.token(payload);
    const auto verify = key.verifier();
    ASSERT_EQ(verify(token), payload);

    const std::string segment = test::base64URL(payload);
    const std::string signature = test::base64URL(key.sign("QV1." + segment));
    // A valid signature for an empty payload segment, whose signed text is just the prefix.
    const std::string emptySignature = test::base64URL(key.sign("QV1."));
    std::string plusSegment = segment;
    for (char& c : plusSegment)
        if (c == '-') c = '+';
    ASSERT_NE(plusSegment, segment) << "the payload must encode with a '-' for this row";

    struct Row {
        const char* name;
        std::string token;
        std::expected<std::string, SignedPayloadError> expected;
    };
    // The rows fix the order of checks: exactly three dot-separated segments, then a
    // case-sensitive version prefix, then decoding of both segments, then the signature over the
    // segments as received. Padding on the signature segment is harmless because only its bytes
    // matter. Padding or '+' in the payload segment decodes to the same bytes yet fails, since the
    // signed text changed. A signature segment that decodes to too few bytes is a signature
    // failure, not an encoding one.
    const Row rows[] = {
        {"padded signature segment", "QV1." + segment + "." + signature + "==", payload},
        {"two segments", "QV1." + segment, fails(Case::malformedToken)},
        {"four segments", token + ".x", fails(Case::malformedToken)},
        {"empty token", "", fails(Case::malformedToken)},
        {"lower-case version", "qv1." + segment + "." + signature, fails(Case::unsupportedTokenVersion)},
        {"next version", "QV2." + segment + "." + signature, fails(Case::unsupportedTokenVersion)},
        {"star in payload", "QV1.*" + segment + "." + signature, fails(Case::invalidEncoding)},
        {"blank in payload", "QV1. " + segment + "." + signature, fails(Case::invalidEncoding)},
        {"five-character signature", "QV1." + segment + ".abcde", fails(Case::invalidEncoding)},
        {"re-encoded with padding", "QV1." + segment + "=." + signature, fails(Case::invalidSignature)},
        {"re-encoded with +", "QV1." + plusSegment + "." + signature, fails(Case::invalidSignature)},
        {"another key", other.token(payload), fails(Case::invalidSignature)},
        {"empty payload, wrong signature", "QV1.." + signature, fails(Case::invalidSignature)},
        {"empty payload signed", "QV1.." + emptySignature, std::string()},
        {"short signature", "QV1." + segment + ".AAAA", fails(Case::invalidSignature)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(verify(row.token), row.expected);
    }
    // These texts are pinned because receipt errors embed them, as the receipt rows below show.
    EXPECT_EQ(SignedPayloadError{Case::malformedToken}.description(), "Malformed signed token.");
    EXPECT_EQ(SignedPayloadError{Case::unsupportedTokenVersion}.description(), "Unsupported signed token version.");
    EXPECT_EQ(SignedPayloadError{Case::invalidEncoding}.description(), "Invalid signed token encoding.");
    EXPECT_EQ(SignedPayloadError{Case::invalidSignature}.description(), "Signed token signature is invalid.");
}

// A build may carry no built-in key, and then even a well-formed token fails with
// unusablePublicKey. Otherwise the test key's signature cannot match, so a test key's token is
// refused in either build.
TEST(SignedPayloadVerifierTest, BuiltInKeyNeverAcceptsATestKeysToken) {
    test::SigningKey key;
    const std::string token = key.token("{}");
    const auto result = SignedPayloadVerifier::signedPayloadData(token);
    if (SignedPayloadVerifier::builtInPublicKey()) {
        EXPECT_EQ(result, fails(Case::invalidSignature));
    } else {
        EXPECT_EQ(result, fails(Case::unusablePublicKey));
    }
    // Shape errors come first, key or no key.
    EXPECT_EQ(SignedPayloadVerifier::signedPayloadData("a.b"), fails(Case::malformedToken));
    // The callable from defaultVerification keeps the same order: the '*' fails decoding whichever
    // key case applies.
    EXPECT_EQ(SignedPayloadVerifier::defaultVerification()("QV1.*.x"), fails(Case::invalidEncoding));
}

// Each test gets a fresh key, a 64-character lower-case digest and four model paths. Payloads are
// signed with that key and checked with its own verifier rather than the built-in key.
class ReceiptTest : public ::testing::Test {
protected:
    test::SigningKey key;
    const std::string archive = std::string(63, 'a') + "b";
    const StringMap models = {{"birdness", "b.kmodel"}, {"subject", "s.kmodel"}, {"head", "h.kmodel"}, {"eye", "e.kmodel"}};

    auto verify(const std::string& token, const std::string& actual, const StringMap& expectedModels) {
        return ZuzazadeZidevSignedModelReleaseReceipt::verify(token, actual, "r7", expectedModels, key.verifier());
    }
    // Starts from a good release payload and applies a JSON merge patch. A given value replaces
    // that field, and a null removes the key, which is how the row without models is made.
    std::string signedPayload(nlohmann::json patch) {
        auto payload = nlohmann::json::parse(test::releasePayload("r7", archive, models));
        payload.merge_patch(patch);
        return key.token(payload.dump());
    }
};

TEST_F(ReceiptTest, ReceiptChecks) {
    const std::string good = key.token(test::releasePayload("r7", archive, models));
    StringMap fiveModels = models;
    fiveModels["extra"] = "x.kmodel";
    StringMap rootedPath = models;
    rootedPath["eye"] = "/e.kmodel";
    std::string oneDigitOff = archive;
    oneDigitOff[0] = 'c';
    std::string upperCase = archive;
    // Goes through unsigned char because std::toupper needs a value representable as unsigned
    // char; every letter of the digest becomes upper case.
    std::ranges::transform(upperCase, upperCase.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });

    struct Row {
        const char* name;
        std::string token;
        std::string actual;
        StringMap expectedModels;
        std::optional<ReceiptError::Case> error;
        std::string message;
    };
    // The checksum shape is checked before the token, so a 63-digit checksum is reported even with
    // a malformed token. Signature failures wrap the verifier's own description, and decode
    // failures carry the parser's reason. A fifth model, a path starting with '/', or any field
    // that differs from what the caller expects is a payloadMismatch. An empty message means only
    // the kind is checked.
    const Row rows[] = {
        {"63-digit checksum first, even with a malformed token", "QV1.x", archive.substr(1), models,
         ReceiptError::Case::invalidArchiveSHA256, "The verified model archive checksum is not a SHA-256 digest."},
        {"malformed token", "QV1.x", archive, models, ReceiptError::Case::invalidSignature,
         "The model release receipt signature is invalid: Malformed signed token."},
        {"payload without models", signedPayload({{"models", nullptr}}), archive, models,
         ReceiptError::Case::invalidPayload,
         "The signed model release receipt could not be decoded: The required key \"models\" is missing."},
        {"token_version as text", signedPayload({{"token_version", "1"}}), archive, models,
         ReceiptError::Case::invalidPayload,
         "The signed model release receipt could not be decoded: The value of \"token_version\" is not an integer."},
        {"payload not JSON", key.token("nope"), archive, models, ReceiptError::Case::invalidPayload,
         "The signed model release receipt could not be decoded: The data is not valid JSON."},
        {"a fifth model", key.token(test::releasePayload("r7", archive, fiveModels)), archive, fiveModels,
         ReceiptError::Case::payloadMismatch,
         "The signed model release receipt does not match the archive release, checksum, and four model paths."},
        {"a leading slash", key.token(test::releasePayload("r7", archive, rootedPath)), archive, rootedPath,
         ReceiptError::Case::payloadMismatch, ""},
        {"paths differ from the expected ones", good, archive, rootedPath, ReceiptError::Case::payloadMismatch, ""},
        {"one digit off", good, oneDigitOff, models, ReceiptError::Case::payloadMismatch, ""},
        {"token version 2", signedPayload({{"token_version", 2}}), archive, models, ReceiptError::Case::payloadMismatch, ""},
        {"another product", signedPayload({{"product", "other"}}), archive, models, ReceiptError::Case::payloadMismatch, ""},
        {"another manifest type", signedPayload({{"manifest_type", "x"}}), archive, models,
         ReceiptError::Case::payloadMismatch, ""},
        {"another release", signedPayload({{"release_id", "r8"}}), archive, models, ReceiptError::Case::payloadMismatch, ""},
        {"case-only difference passes", good, upperCase, models,
         std::nullopt, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = verify(row.token, row.actual, row.expectedModels);
        if (!row.error) {
            // The streamed description is only evaluated when the assertion fails, so error() is
            // read only on an error result.
            ASSERT_TRUE(result) << result.error().description();
            // For the upper-case row the receipt still holds the lower-case digest, not the text
            // passed in.
            EXPECT_EQ(*result, (ZuzazadeZidevSignedModelReleaseReceipt{row.token, archive, "r7", models}));
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, *row.error);
        if (!row.message.empty()) {
            EXPECT_EQ(result.error().description(), row.message);
        }
    }
}

}  // namespace
}  // namespace signed_payload_verifier_test
}  // namespace kelvora
