#pragma once
// Signed tokens of the model-update service: "QV1.<payload>.<signature>", both
// segments base64url (trailing "=" optional), the signature an Ed25519
// signature over the bytes "QV1." plus the payload segment exactly as written.
// The check returns the payload bytes only when the signature verifies.
//
// The public key is built into the program (the CMake cache variable
// KELVORA_MODEL_SIGNING_PUBLIC_KEY); a build without one verifies no token.
// Callers that must accept another key (tests, the installer's activation
// trust) hand a `SignedPayloadVerification` made by `verifierWithPublicKey`
// wherever an operation is taken. Pure functions; any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

struct SignedPayloadError {
    enum class Case {
        malformedToken,           // not exactly three segments
        unsupportedTokenVersion,  // first segment is not "QV1"
        invalidEncoding,          // a segment is not valid base64url
        invalidSignature,         // the signature does not verify
        unusablePublicKey,        // the build has no key, or it cannot be made into a key
    };
    Case kind = Case::malformedToken;

    std::string description() const;
    friend bool operator==(const SignedPayloadError&, const SignedPayloadError&) = default;
};

// A token check: token text to the verified payload bytes.
using SignedPayloadVerification =
    std::function<std::expected<std::string, SignedPayloadError>(std::string_view token)>;

namespace SignedPayloadVerifier {

using PublicKey = std::array<std::uint8_t, 32>;

// The token check with the built-in key.
std::expected<std::string, SignedPayloadError> signedPayloadData(std::string_view token);
// The token check with a given key.
std::expected<std::string, SignedPayloadError> signedPayloadData(std::string_view token, const PublicKey& key);

// The segment check on the payload and signature segments (built-in key, or a
// given one).
std::expected<std::string, SignedPayloadError> verifySignedPayloadData(std::string_view payloadSegment,
                                                                       std::string_view signatureSegment);
std::expected<std::string, SignedPayloadError> verifySignedPayloadData(std::string_view payloadSegment,
                                                                       std::string_view signatureSegment,
                                                                       const std::optional<PublicKey>& key);

// The built-in key; none when the build was configured without one.
std::optional<PublicKey> builtInPublicKey();

// 64 hexadecimal digits (either case) to a key, pairwise, first digit most
// significant; none for anything else.
std::optional<PublicKey> publicKeyFromHex(std::string_view hex);

// base64url as tokens use it: "-" and "_" for "+" and "/", missing "=" padding
// restored, then standard base64 with no other characters and no white space.
std::optional<std::vector<std::uint8_t>> decodeBase64URL(std::string_view segment);

// The default operation (built-in key) and one bound to another key.
SignedPayloadVerification defaultVerification();
SignedPayloadVerification verifierWithPublicKey(const PublicKey& key);

}  // namespace SignedPayloadVerifier
}  // namespace kelvora
