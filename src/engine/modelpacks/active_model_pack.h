#pragma once
// The resolved, verified model pack that every inference receives and checks
// its execution receipts against, and the enumerations that describe how it
// was found and trusted. Plain values; any thread.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/enum_strings.h"
#include "engine/modelpacks/model_pack_files.h"

namespace kelvora {

enum class ActiveModelPackOrigin { bundled, downloaded };

enum class ActiveModelPackManifestVerification {
    bundledResourceIntegrity,                // packs of the built-in root
    signedArchiveChecksumAndLocalIntegrity,  // downloaded packs with a valid signed receipt
    localIntegrity,                          // unsigned packs allowed in a temporary test or probe root
};

// What a downloaded pack needs to be trusted.
enum class ZuzazadeZidevDownloadedPackTrustPolicy {
    requireSignedReceipt,       // the application's policy
    testOrProbeLocalIntegrity,  // also an unsigned "test-or-probe" pack in the temporary folder
};

template <> struct EnumStrings<ActiveModelPackOrigin> {
    using E = ActiveModelPackOrigin;
    static constexpr std::string_view typeName = "ActiveModelPackOrigin";
    static constexpr std::array<EnumCase<E>, 2> cases{{{E::bundled, "bundled"}, {E::downloaded, "downloaded"}}};
};

template <> struct EnumStrings<ActiveModelPackManifestVerification> {
    using E = ActiveModelPackManifestVerification;
    static constexpr std::string_view typeName = "ActiveModelPackManifestVerification";
    static constexpr std::array<EnumCase<E>, 3> cases{{
        {E::bundledResourceIntegrity, "bundledResourceIntegrity"},
        {E::signedArchiveChecksumAndLocalIntegrity, "signedArchiveChecksumAndLocalIntegrity"},
        {E::localIntegrity, "localIntegrity"},
    }};
};

template <> struct EnumStrings<ZuzazadeZidevDownloadedPackTrustPolicy> {
    using E = ZuzazadeZidevDownloadedPackTrustPolicy;
    static constexpr std::string_view typeName = "ZuzazadeZidevDownloadedPackTrustPolicy";
    static constexpr std::array<EnumCase<E>, 2> cases{{
        {E::requireSignedReceipt, "requireSignedReceipt"},
        {E::testOrProbeLocalIntegrity, "testOrProbeLocalIntegrity"},
    }};
};

struct ActiveModelArtifact {
    std::string key;             // "birdness", "subject", "head" or "eye"
    std::filesystem::path url;   // standardized
    std::string sha256;          // artifact digest, lower case

    friend bool operator==(const ActiveModelArtifact&, const ActiveModelArtifact&) = default;
};

// `head` and `eye` are absent only for a built-in release whose targets name
// birdness and subject without them; every other pack has all four.
struct ActiveModelPack {
    std::string releaseID;
    std::string generationID;
    ActiveModelPackOrigin origin = ActiveModelPackOrigin::bundled;
    std::filesystem::path manifestURL;
    std::string manifestSHA256;
    bool isManifestIntegrityVerified = false;
    ActiveModelPackManifestVerification manifestVerification = ActiveModelPackManifestVerification::bundledResourceIntegrity;
    ActiveModelArtifact birdness;
    ActiveModelArtifact subject;
    std::optional<ActiveModelArtifact> head;
    std::optional<ActiveModelArtifact> eye;
    ZuzazadeZidevModelReleaseManifest manifest;

    // The artifacts' files in model-key order (birdness, subject, head, eye),
    // none for an absent head or eye: the one list the model preloaders take.
    std::array<std::optional<std::filesystem::path>, 4> artifactURLs() const {
        return {birdness.url, subject.url, head ? std::optional(head->url) : std::nullopt,
                eye ? std::optional(eye->url) : std::nullopt};
    }

    // The artifact of a model key, or null (an absent head or eye, or an unknown key).
    const ActiveModelArtifact* artifact(std::string_view key) const {
        if (key == "birdness") return &birdness;
        if (key == "subject") return &subject;
        if (key == "head") return head ? &*head : nullptr;
        if (key == "eye") return eye ? &*eye : nullptr;
        return nullptr;
    }

    friend bool operator==(const ActiveModelPack&, const ActiveModelPack&) = default;
};

}  // namespace kelvora
