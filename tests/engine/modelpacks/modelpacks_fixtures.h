#pragma once
// Shared fixtures of the model-pack tests: Ed25519 key pairs made at run time,
// signed tokens, and small artifact folders.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/modelpacks/signed_payload_verifier.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora::test {

// base64url without padding.
std::string base64URL(std::string_view bytes);

// A fresh Ed25519 key pair.
class SigningKey {
public:
    SigningKey();
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    const SignedPayloadVerifier::PublicKey& publicKey() const { return publicKey_; }
    SignedPayloadVerification verifier() const { return SignedPayloadVerifier::verifierWithPublicKey(publicKey_); }

    // The raw 64-byte signature of `message`.
    std::string sign(std::string_view message) const;
    // "QV1.<payload>.<signature>" with both segments unpadded base64url.
    std::string token(std::string_view payload) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    SignedPayloadVerifier::PublicKey publicKey_{};
};

// The JSON payload of a signed model release, as the update service signs it.
std::string releasePayload(const std::string& releaseID, const std::string& archiveSHA256,
                           const std::map<std::string, std::string>& models);

// An artifact folder like the generated test models: model.onnx holding
// `weights` and a metadata.json.
void writeArtifactFolder(const std::filesystem::path& folder, const std::string& weights);

// A file manager whose temporary folder is a given one (or none).
class TemporaryFolderFileManager : public RuntimeFileManager {
public:
    explicit TemporaryFolderFileManager(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}
    std::optional<std::filesystem::path> temporaryDirectory() const override { return folder_; }

private:
    std::optional<std::filesystem::path> folder_;
};

}  // namespace kelvora::test
