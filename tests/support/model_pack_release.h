#pragma once
// Lays out model artifacts as a built-in-style release in a model root:
// "<root>/releases/current/manifest.json" naming a copy of each given artifact
// folder as "<key>.kmodel" beside it. Without a pointer file in the root, that
// manifest is the root's authority, so aimed at the update root (the "Models"
// folder of the configuration folder under KELVORA_RUNTIME_STORAGE_ROOT) it
// makes the pack the active one of the test process.
//
// The manifest lists the given keys as its targets and declares no hashes (a
// built-in release needs none; the registry fingerprints the copies). A pack
// of only "birdness" and "subject" resolves with head and eye absent.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kelvora::test {

struct ReleaseArtifact {
    std::string key;                    // "birdness", "subject", "head" or "eye"
    std::filesystem::path sourceFolder; // an artifact folder (for example a generated <name>.kmodel)
};

// Replaces any earlier "releases/current" of the root. Returns the manifest's
// path. Throws std::runtime_error when a copy or write fails.
std::filesystem::path layOutBuiltInRelease(const std::filesystem::path& modelRoot,
                                           const std::vector<ReleaseArtifact>& artifacts,
                                           const std::string& releaseID = "test-release");

}  // namespace kelvora::test
