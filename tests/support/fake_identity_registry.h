#pragma once
// An identity registry for store tests: it answers verified, unknown or
// ambiguous as told, issues proofs when asked to, and records which proofs it
// was shown.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "engine/identity/import_photo_identity_resolver.h"

namespace kelvora::test {

class FakeIdentityRegistry final : public ImportPhotoIdentityRegistry {
public:
    // What every status, validation and binding check answers.
    std::atomic<ImportPhotoIdentityStatus> answer{ImportPhotoIdentityStatus::verified};
    // What `status(id, sha)` answers (the "verified current identity" check).
    std::atomic<ImportPhotoIdentityStatus> idStatus{ImportPhotoIdentityStatus::verified};
    std::atomic<bool> issuesProofs{false};
    std::atomic<int> issuedProofs{0}, assetChecks{0};
    // Called on the calling thread at the start of every binding check (a
    // proof's validation or a re-verification); set before the registry is
    // shared with other threads.
    std::function<void()> onBindingCheck;

    // Nonces of the proofs shown to `validateBindingProof`, in order.
    std::vector<Uuid> validatedNonces() const {
        std::lock_guard lock(mutex_);
        return validated_;
    }

    static ImportPhotoIdentityBindingProof makeProof() {
        ImportPhotoIdentityBindingProof proof;
        proof.nonce = Uuid::random();
        proof.issuerID = Uuid::random();
        return proof;
    }

    ImportPhotoIdentityResolution resolveResolution(const ImportPhotoIdentityRequest&) override { return {}; }
    std::optional<ImportPhotoIdentity> resolve(const ImportPhotoIdentityRequest&) override { return std::nullopt; }
    ImportPhotoIdentityStatus status(const std::optional<std::string>&) override { return idStatus; }
    ImportPhotoIdentityStatus status(const std::optional<std::string>&, const std::optional<std::string>&) override {
        return idStatus;
    }
    ImportPhotoIdentityStatus readOnlyStatus(const std::optional<std::string>&,
                                             const std::optional<std::string>&) override {
        return idStatus;
    }
    std::optional<ImportPhotoIdentityBindingProof> bindingProof(const ImportPhotoIdentityRequest&,
                                                                const std::optional<std::string>&,
                                                                const std::optional<std::string>&) override {
        if (!issuesProofs) return std::nullopt;
        ++issuedProofs;
        return makeProof();
    }
    ImportPhotoIdentityStatus validateBindingProof(const ImportPhotoIdentityBindingProof& proof,
                                                   const ImportPhotoIdentityRequest&, const std::optional<std::string>&,
                                                   const std::optional<std::string>&) override {
        if (onBindingCheck) onBindingCheck();
        std::lock_guard lock(mutex_);
        validated_.push_back(proof.nonce);
        return answer;
    }
    ImportPhotoIdentityStatus verifyCurrentAssetBinding(const ImportPhotoIdentityRequest&,
                                                        const std::optional<std::string>&,
                                                        const std::optional<std::string>&) override {
        if (onBindingCheck) onBindingCheck();
        ++assetChecks;
        return answer;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Uuid> validated_;
};

}  // namespace kelvora::test
