#pragma once
// The drill's synthetic releases and its file helpers. A release is a copy of
// the built-in pack's four model folders in a folder of the drill's own
// temporary root, each copy stamped with a harmless generation marker file
// (so every release's models hash differently) and described by a release
// manifest the pack installer accepts. The corrupt candidate's birdness model
// gets one more small file (or, for a file model, 9 appended bytes) after it
// passed its smoke test, so its activation must roll back.
//
// Every file written here refuses to replace an existing one; nothing here
// deletes anything (the drill removes its whole temporary root). Synchronous;
// no state.

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "cli/runtime_drill/drill_evidence.h"
#include "engine/modelpacks/active_model_pack.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill {

inline constexpr std::string_view generationMarkerFileName = "kelvora-phase1-generation.txt";
inline constexpr std::string_view generationMarkerPrefix = "kelvora-phase1-generation=";
inline constexpr std::string_view corruptionMarkerFileName = "phase1-corruption-marker.bin";
inline constexpr std::string_view corruptionPayload = "QV-PHASE1";

// Copies, marks and describes the source pack's models in `releaseFolder`
// (created with "artifacts" when missing). Returns the manifest's model map
// (key to "artifacts/<key>.<extension>"), the installer's expected paths.
std::expected<std::map<std::string, std::string>, RunError> prepareSyntheticRelease(
    const ActiveModelPack& sourcePack, const std::string& releaseID, const std::filesystem::path& releaseFolder,
    const std::string& generationMarker, const RuntimeFileManager& fileManager);

// Adds the corruption payload to a model folder (as a new file) or a model
// file (appended and synced); incompleteSourcePack when nothing is there.
std::expected<void, RunError> corruptArtifact(const std::filesystem::path& artifactURL,
                                              const RuntimeFileManager& fileManager);

// The file's SHA-256, read in 1 MiB chunks.
std::expected<std::string, RunError> sha256File(const std::filesystem::path& url);

// The standardized path with links resolved, in NFC, lower-cased.
std::string comparisonPath(const std::filesystem::path& url);

// `url` is `root` or lies below it, by comparison paths.
bool isInside(const std::filesystem::path& url, const std::filesystem::path& root);

// Writes `bytes` as a new file, unsynced (the drill's temporary files need no
// durability); fails (EEXIST) rather than replace anything.
std::expected<void, RunError> writeNewFile(const std::filesystem::path& url, std::string_view bytes);

}  // namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill
