#pragma once
// The model registry: which model pack is active under one model root, and may
// it be trusted. It finds the root's release authority, reads the pointer and
// the manifest, proves the manifest against the pointer, fingerprints the
// artifacts, derives the generation id and, for a downloaded pack, checks the
// signed release receipt. It also gives the authority token, a cheap
// fingerprint of the authority file that changes whenever the active release
// changes.
//
// A registry is a plain value without cache, lock or state: build one per
// task. Every call reads the disk anew; a resolution reads every byte of every
// artifact, the token only the small authority file. Any thread; blocks on
// file I/O. Nothing is written and nothing is logged.
//
// The artifact digest (artifactSHA256) is the fingerprint every part of the
// model runtime agrees on: SHA-256 over length-prefixed fields ("<byte
// count>:<bytes>"), the format tag "artifact-file-v1" or
// "artifact-directory-v1", then for a single file its size and contents, for a
// folder every entry in byte order of its relative path ("D" and the path for
// a folder; "F", the path, the size and the contents for a file). Links are
// never followed; anything but folders and regular files is refused.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/sha256.h"
#include "engine/modelpacks/active_model_pack.h"
#include "engine/modelpacks/signed_payload_verifier.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora {

struct ZuzazadeZidevModelRegistryError {
    enum class Case {
        modelHashMismatch,        // payload: the model key
        unreadableArtifact,       // payload: the path
        symbolicLinkInArtifact,   // payload: the path
        missingReleaseAuthority,
        invalidPointer,
        invalidReleaseID,
        incompleteManifest,
        invalidModelPath,
        mixedOrMissingArtifacts,
        incompleteModelHashes,
        manifestHashMismatch,
        missingGenerationID,
        generationMismatch,
        invalidSignedReceipt,
        unsignedDownloadedPack,
        // An error of the platform (reading a file, parsing JSON) passed on
        // unchanged; payload: its own description.
        platformError,
    };
    Case kind = Case::missingReleaseAuthority;
    std::string payload;

    std::string description() const;
    friend bool operator==(const ZuzazadeZidevModelRegistryError&, const ZuzazadeZidevModelRegistryError&) = default;
};

// Bounds of the walk over an artifact folder. A folder beyond them is refused
// as unreadable, so a hostile tree cannot make a resolution run without end.
struct ArtifactWalkLimits {
    std::size_t maximumEntries = 100'000;
    std::size_t maximumDepth = 64;
};

struct ZuzazadeZidevModelRegistry {
    using Error = ZuzazadeZidevModelRegistryError;

    std::filesystem::path modelRoot;
    // Supplies the temporary folder of the test-or-probe rule. Never null; must
    // outlive the registry.
    const RuntimeFileManager* fileManager = &RuntimeFileManager::defaultManager();
    ZuzazadeZidevDownloadedPackTrustPolicy downloadedPackTrustPolicy =
        ZuzazadeZidevDownloadedPackTrustPolicy::requireSignedReceipt;
    SignedPayloadVerification signedPayloadVerifier = SignedPayloadVerifier::defaultVerification();

    // The active pack of the root, complete and verified, or the error of the
    // first check that fails.
    std::expected<ActiveModelPack, Error> resolveActiveModelPack() const;

    // "<authority file path>|<lower-case SHA-256 of its bytes>", or
    // missingReleaseAuthority, or the reading error.
    std::expected<std::string, Error> authorityToken() const;

    // The artifact digest of a file or folder (see above). Reads the artifact
    // and nothing else.
    static std::expected<std::string, Error> artifactSHA256(const std::filesystem::path& url,
                                                            const ArtifactWalkLimits& limits = {});

    // Feeds one keyed field: decimal byte count of `field`, ":", the bytes.
    static void updateHash(Sha256& hash, std::string_view field);

    // How many artifact files this process has read for digests so far. A
    // diagnostic counter for tests and probes.
    static std::uint64_t artifactFileReadCount();
};

}  // namespace kelvora
