#pragma once
// The files of a model root and their exact forms.
//
// A model root holds the four-model pack in one or more releases and names the
// active one through its release authority, consulted in this order:
// "active-release.json" (the downloaded pointer, written by the pack
// installer), "current-release.json" (a built-in pointer) and
// "releases/current/manifest.json" (a built-in manifest). Generation folders
// are "<release id>--<generation id>" and never change once they exist.
//
// Readers here are pure functions of the bytes they are given; writers produce
// compact JSON with sorted keys, "/" escaped as "\/" and one trailing line
// feed, through the project JSON writer, so digests over stored files are
// reproducible byte for byte. Any thread.

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/blank_text.h"
#include "base/json.h"

namespace kelvora {

// Read form of "active-release.json" and "current-release.json". Each key may be
// absent or null; a key holding anything other than a string makes the whole
// file unreadable.
struct ManifestPointer {
    std::optional<std::string> manifest;
    std::optional<std::string> path;  // used only when "manifest" is absent
    std::optional<std::string> generationID;
    std::optional<std::string> manifestSHA256;

    friend bool operator==(const ManifestPointer&, const ManifestPointer&) = default;
};

// Written form of "active-release.json"; all three keys are always written.
struct ActiveReleasePointer {
    std::string generationID;
    std::string manifest;  // "<generation folder>/manifest.json"
    std::string manifestSHA256;
};

// Any "manifest.json" the registry reads, decoded tolerantly (see
// ModelPackFiles::readReleaseManifest).
struct ZuzazadeZidevModelReleaseManifest {
    std::optional<std::string> releaseID;
    std::optional<std::string> runName;
    std::optional<std::string> generatedAt;
    std::vector<std::string> targets;
    std::map<std::string, std::string> models;       // model key -> safe relative path
    std::map<std::string, std::string> modelSHA256;  // model key -> artifact digest
    std::optional<std::string> generationID;
    std::optional<std::string> verifiedArchiveSHA256;
    std::optional<std::string> signedReleaseManifest;
    std::optional<std::string> localIntegrityScope;

    friend bool operator==(const ZuzazadeZidevModelReleaseManifest&,
                           const ZuzazadeZidevModelReleaseManifest&) = default;
};

// The "manifest.json" the installer writes into a generation. Optional values
// that are absent are left out of the file.
struct ActivationManifest {
    std::string releaseID;
    std::string generationID;
    std::vector<std::string> targets;
    std::map<std::string, std::string> models;
    std::map<std::string, std::string> modelSHA256;
    std::optional<std::string> verifiedArchiveSHA256;  // only with a signed receipt
    std::optional<std::string> signedReleaseManifest;  // only with a signed receipt
    std::optional<std::string> localIntegrityScope;    // only without one
};

namespace ModelPackFiles {

// The four model keys, in the order every walk over the models uses.
inline constexpr std::array<std::string_view, 4> modelKeys = {"birdness", "subject", "head", "eye"};

inline constexpr std::string_view activeReleasePointerName = "active-release.json";
inline constexpr std::string_view currentReleasePointerName = "current-release.json";
inline constexpr std::string_view builtInManifestPath = "releases/current/manifest.json";
inline constexpr std::string_view activationLockName = ".activation.lock";
inline constexpr std::string_view stagingFolderPrefix = ".activation-staging-";
inline constexpr std::string_view testOrProbeScope = "test-or-probe";

// Authority and manifest files are small; a larger one is refused unread so a
// hostile root cannot make a resolution read without end.
inline constexpr std::uint64_t maximumPackFileBytes = 1u << 20;

// A path every pointer, manifest and signed receipt must use: non-empty, no
// white space or line break at either end, not starting with "/" or "~", no
// NUL, and no piece between slashes that is empty, "." or "..".
bool isSafeRelativePath(std::string_view path);

// One or more of A-Z, a-z, 0-9, ".", "_" and "-" (release and generation ids).
bool isReleaseIdentifier(std::string_view text);

// 64 hexadecimal digits of either case.
bool isSha256Digest(std::string_view text);

// `text` without white space and line breaks (Unicode's) at both ends.
using ::kelvora::trimmingWhitespaceAndNewlines;

// The absolute form of `path` with "." and ".." removed and repeated or
// trailing slashes dropped, without consulting the file system (links are not
// resolved). A relative path is taken against the working folder.
std::filesystem::path standardized(const std::filesystem::path& path);

// JSON bytes to a pointer, or the JSON reader's error (not JSON, not an
// object, or a key holding a value that is not a string).
json::JsonResult<ManifestPointer> readManifestPointer(std::string_view bytes);

// JSON bytes to a manifest. For each field the keys of its row are tried in
// order and the first present key whose value has the field's type supplies
// it; a key of another type (or null) is skipped. Fails only when the bytes are
// not a JSON object.
json::JsonResult<ZuzazadeZidevModelReleaseManifest> readReleaseManifest(std::string_view bytes);

// The stored bytes of a pointer and of a generation manifest.
json::JsonResult<std::string> writeActiveReleasePointer(const ActiveReleasePointer& pointer);
json::JsonResult<std::string> writeActivationManifest(const ActivationManifest& manifest);

}  // namespace ModelPackFiles
}  // namespace kelvora
