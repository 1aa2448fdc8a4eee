/*
 * Supplies the signing side of the model-pack tests, so tokens can be made with keys that exist
 * only for one test run. A SigningKey generates an Ed25519 pair through OpenSSL on construction.
 * It keeps the private key behind Impl and the raw public key in publicKey_. token wraps a payload
 * in the unpadded base64url that base64URL produces and signs the prefixed text. releasePayload
 * builds the JSON a release receipt carries, and writeArtifactFolder lays a small model folder out
 * on disk.
 */
#include "modelpacks_fixtures.h"

#include <openssl/evp.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "engine/runtime/build_info.h"
#include "support/temp_dir.h"

namespace kelvora::test {

// Each full group of three bytes becomes four characters, and a tail of one or two bytes becomes
// two or three characters with no '=' added. For "a" (0x61), v is 0x610000, which gives indexes 24
// and 16, so the result is "YQ".
std::string base64URL(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (rest == 2) out += alphabet[(v >> 6) & 63];
    }
    return out;
}

struct SigningKey::Impl {
    EVP_PKEY* key = nullptr;
    ~Impl() { EVP_PKEY_free(key); }
};

// impl_ is built before keygen, so if the constructor throws, the key already generated is still
// freed by Impl's destructor.
SigningKey::SigningKey() : impl_(std::make_unique<Impl>()) {
    impl_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    // length goes in as the buffer size and comes back as the number of bytes written; a missing
    // key, a failed read or any length other than 32 counts as failure.
    std::size_t length = publicKey_.size();
    if (!impl_->key || EVP_PKEY_get_raw_public_key(impl_->key, publicKey_.data(), &length) != 1 || length != 32)
        throw std::runtime_error("Ed25519 key generation failed");
}

SigningKey::~SigningKey() = default;

std::string SigningKey::sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // Ed25519 takes no separate digest, hence the null digest arguments and the one-shot
    // EVP_DigestSign; the context is freed before any throw.
    const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, impl_->key) == 1 &&
                    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok || length != 64) throw std::runtime_error("Ed25519 signing failed");
    return signature;
}

// The signature covers the prefix and the encoded segment as text, not the raw payload, so a
// differently encoded segment holding the same bytes no longer verifies.
std::string SigningKey::token(std::string_view payload) const {
    const std::string segment = base64URL(payload);
    return "QV1." + segment + "." + base64URL(sign("QV1." + segment));
}

std::string releasePayload(const std::string& releaseID, const std::string& archiveSHA256,
                           const std::map<std::string, std::string>& models) {
    nlohmann::json payload = {
        {"token_version", 1},
        {"product", BuildInfo::productCode()},
        {"manifest_type", "kelvora_model_release"},
        {"release_id", releaseID},
        {"archive_sha256", archiveSHA256},
        {"models", models},
    };
    return payload.dump();
}

void writeArtifactFolder(const std::filesystem::path& folder, const std::string& weights) {
    std::filesystem::create_directories(folder);
    writeFile(folder / "model.onnx", weights);
    writeFile(folder / "metadata.json", R"({"version":"test","classLabels":["bird","not_bird"]})");
}

}  // namespace kelvora::test
