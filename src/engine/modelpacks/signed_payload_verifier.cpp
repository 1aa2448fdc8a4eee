/*
 * Verifies three-segment signed tokens and returns the decoded payload. checkToken counts the dots
 * and compares the first segment with the version tag. verifySignedPayloadData decodes the other
 * two segments from base64url, rebuilds the signed message from the tag and the payload text, and
 * passes both to ed25519Verifies, which checks them through OpenSSL's EVP one-shot interface. The
 * key is either parsed from the generated hex constant on each call or supplied by the caller.
 * defaultVerification and verifierWithPublicKey wrap the two token entry points as
 * SignedPayloadVerification callables.
 */
#include "engine/modelpacks/signed_payload_verifier.h"

#include <openssl/evp.h>

#include <memory>

#include "base/text_split.h"
#include "model_signing_public_key.h"

namespace kelvora {

std::string SignedPayloadError::description() const {
    // Each Case value returns its own text; the return after the switch covers an enum holding a
    // value outside the listed cases.
    switch (kind) {
    case Case::malformedToken: return "Malformed signed token.";
    case Case::unsupportedTokenVersion: return "Unsupported signed token version.";
    case Case::invalidEncoding: return "Invalid signed token encoding.";
    case Case::invalidSignature: return "Signed token signature is invalid.";
    case Case::unusablePublicKey: return "The model signing public key of this build is missing or unusable.";
    }
    return "Signed token signature is invalid.";
}

namespace SignedPayloadVerifier {
namespace {

constexpr std::string_view versionTag = "QV1";

// Maps a character of the standard base64 alphabet to its 6-bit value, 0 to 63. Any other
// character, including '=', gives -1, so callers must handle padding before calling this.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Either case is accepted, so "1f" and "1F" both give 1 and 15.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Only a key or context that cannot be set up becomes an error. Any other result of
// EVP_DigestVerify, including a signature of the wrong length, is a plain false.
std::expected<bool, SignedPayloadError> ed25519Verifies(const PublicKey& key, std::string_view message,
                                                        const std::vector<std::uint8_t>& signature) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    if (!pkey) return std::unexpected(SignedPayloadError{SignedPayloadError::Case::unusablePublicKey});
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return std::unexpected(SignedPayloadError{SignedPayloadError::Case::unusablePublicKey});
    const int result =
        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size());
    // Only 1 means verified; 0 and negative error codes both count as not verifying.
    return result == 1;
}

}  // namespace

// Works on a copy so the alphabet swap can write in place. Padding is restored to a multiple of
// four. For example, the 3-character "TWE" becomes "TWE=", decodes to the values 19, 22, 4 and 0,
// and with one pad yields the two bytes 77 and 97.
std::optional<std::vector<std::uint8_t>> decodeBase64URL(std::string_view segment) {
    std::string text(segment);
    for (char& c : text) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    // A length with remainder 1 gets "===". The decoder then meets '=' at place 1 of the last
    // group and rejects it, since one leftover character cannot carry a byte.
    if (const std::size_t remainder = text.size() % 4; remainder != 0) text.append(4 - remainder, '=');

    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // Only the final group may carry padding.
        const bool last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // A '=' counts as the value 0, so the 24-bit group below still assembles. The padding
            // count then decides how many of its bytes are emitted.
            if (c == '=') {
                // Padding only in the last group, only in its last two places,
                // and nothing but padding after it.
                if (!last || k < 2) return std::nullopt;
                ++padding;
                values[k] = 0;
                continue;
            }
            // Rejects a real character after a '=' in the same group, such as "AB=C".
            if (padding > 0) return std::nullopt;
            values[k] = base64Value(c);
            if (values[k] < 0) return std::nullopt;
        }
        // The four 6-bit values form one 24-bit number, most significant first.
        const std::uint32_t group = (static_cast<std::uint32_t>(values[0]) << 18) |
                                    (static_cast<std::uint32_t>(values[1]) << 12) |
                                    (static_cast<std::uint32_t>(values[2]) << 6) | static_cast<std::uint32_t>(values[3]);
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        // One pad drops the last byte and two pads drop the last two, so a group yields 3, 2 or 1
        // bytes.
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

std::optional<PublicKey> publicKeyFromHex(std::string_view hex) {
    // Exactly 32 bytes of two digits each; any other length is refused before a digit is read.
    if (hex.size() != 64) return std::nullopt;
    PublicKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = hexValue(hex[2 * i]);
        const int low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // The first digit of each pair is the high nibble; for example "a0" gives 10 * 16 + 0 =
        // 160.
        key[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return key;
}

// Parsed anew on every call. A constant that is not 64 hex digits yields no key, which later
// surfaces as unusablePublicKey.
std::optional<PublicKey> builtInPublicKey() { return publicKeyFromHex(generated::modelSigningPublicKeyHex); }

std::expected<std::string, SignedPayloadError> verifySignedPayloadData(std::string_view payloadSegment,
                                                                       std::string_view signatureSegment,
                                                                       const std::optional<PublicKey>& key) {
    // Both segments are decoded before the key is checked. A malformed token is therefore reported
    // as invalidEncoding even in a build with no key.
    const auto payload = decodeBase64URL(payloadSegment);
    if (!payload) return std::unexpected(SignedPayloadError{SignedPayloadError::Case::invalidEncoding});
    const auto signature = decodeBase64URL(signatureSegment);
    if (!signature) return std::unexpected(SignedPayloadError{SignedPayloadError::Case::invalidEncoding});
    std::string message;
    message.reserve(versionTag.size() + 1 + payloadSegment.size());
    // The signed message uses the payload segment exactly as it appears in the token, not its
    // decoded bytes. A payload re-encoded with different padding would not verify.
    message.append(versionTag).append(".").append(payloadSegment);
    if (!key) return std::unexpected(SignedPayloadError{SignedPayloadError::Case::unusablePublicKey});
    const auto verifies = ed25519Verifies(*key, message, *signature);
    if (!verifies) return std::unexpected(verifies.error());
    // The payload bytes are returned only after a positive verification.
    if (!*verifies) return std::unexpected(SignedPayloadError{SignedPayloadError::Case::invalidSignature});
    return std::string(payload->begin(), payload->end());
}

std::expected<std::string, SignedPayloadError> verifySignedPayloadData(std::string_view payloadSegment,
                                                                       std::string_view signatureSegment) {
    return verifySignedPayloadData(payloadSegment, signatureSegment, builtInPublicKey());
}

namespace {

std::expected<std::string, SignedPayloadError> checkToken(std::string_view token, const std::optional<PublicKey>& key) {
    // A token has three segments; counting the dots first keeps a hostile
    // token from being split into millions of pieces.
    std::size_t dots = 0;
    // Counting stops at the third dot, so a token with many dots is rejected after a bounded scan.
    for (const char c : token)
        if (c == '.' && ++dots > 2) break;
    if (dots != 2) return std::unexpected(SignedPayloadError{SignedPayloadError::Case::malformedToken});
    const auto segments = splitKeepingEmpty(token, '.');
    // Two dots guarantee three segments to index here; the tag must match exactly before any
    // decoding happens.
    if (segments[0] != versionTag)
        return std::unexpected(SignedPayloadError{SignedPayloadError::Case::unsupportedTokenVersion});
    return verifySignedPayloadData(segments[1], segments[2], key);
}

}  // namespace

std::expected<std::string, SignedPayloadError> signedPayloadData(std::string_view token) {
    return checkToken(token, builtInPublicKey());
}

std::expected<std::string, SignedPayloadError> signedPayloadData(std::string_view token, const PublicKey& key) {
    return checkToken(token, key);
}

SignedPayloadVerification defaultVerification() {
    // Calls the built-in-key overload per token, so the key is parsed for every token checked.
    return [](std::string_view token) { return signedPayloadData(token); };
}

SignedPayloadVerification verifierWithPublicKey(const PublicKey& key) {
    // The lambda copies the key, so the verifier stays usable after the caller's array goes away.
    return [key](std::string_view token) { return signedPayloadData(token, key); };
}

}  // namespace SignedPayloadVerifier
}  // namespace kelvora
