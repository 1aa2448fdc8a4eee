#pragma once
// The drill's first three phases: bind the run to the installed application
// (its install prefix, executable and build facts, with their hashes), refuse
// an output path that could damage the application, a product store, an
// existing file or the photograph, refuse a photograph that is unreadable or
// RAW, give the photograph a content identity through a resolver of the
// drill's own over a private temporary folder, and resolve the built-in pack
// read-only, proving it is a verified built-in pack inside the resources.
//
// Nothing here writes anything except the private identity folder.
// Synchronous; on the drill's thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/runtime_drill/drill_evidence.h"
#include "engine/core/import_media_item.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/modelpacks/active_model_pack.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill {

inline constexpr std::string_view installedApplicationPath = "/opt/kelvora";
inline constexpr std::string_view identityRootPrefix = "kelvora-phase1-runtime-drill-identity-";
inline constexpr std::string_view temporaryRootPrefix = "kelvora-phase1-runtime-drill-";

// What the drill learns of the running application. `current()` reads the
// process's captured facts; tests pass a staged layout of their own.
struct InstalledBinding {
    // The running executable, canonical (none: it could not be read at start).
    std::optional<std::filesystem::path> executablePath;
    // The build-facts file, which stands for the application's property list.
    std::filesystem::path buildFactsFile;
    // The application's resources folder, or none.
    std::optional<std::filesystem::path> resourcesDirectory;
    std::optional<std::string> bundleIdentifier;
    // Where the installed application must live.
    std::filesystem::path expectedApplicationPath{std::string(installedApplicationPath)};

    static InstalledBinding current();
};

struct InstalledApplicationFacts {
    std::filesystem::path bundleURL;      // the install prefix, links resolved
    std::filesystem::path executableURL;  // standardized, links not resolved
    std::filesystem::path infoPlistURL;   // the build-facts file, standardized
    std::string executableSHA256;
    double executableModificationTime = 0;  // seconds since 1970
    std::string infoPlistSHA256;
};

// The install prefix of an executable: the parent of its folder.
std::filesystem::path bundleOfExecutable(const std::filesystem::path& executable);

std::expected<InstalledApplicationFacts, RunError> bindInstalledApplication(const InstalledBinding& binding);

std::expected<void, DrillError> guardOutputPath(const std::filesystem::path& outputURL,
                                                const std::filesystem::path& photoURL,
                                                const std::filesystem::path& bundleURL,
                                                const RuntimeFileManager& fileManager);

// A photograph larger than this is refused (the largest RAW files are a few
// hundred megabytes).
inline constexpr std::uint64_t kMaximumPhotographBytes = 2ull << 30;

// Opens the photograph once (no link followed, never waiting on a named pipe
// or a device), requires a regular file of at most kMaximumPhotographBytes
// that is not a RAW file, and returns its SHA-256 read through that descriptor.
std::expected<std::string, DrillError> guardPhotograph(const std::filesystem::path& photoURL);

// The content-aware cache revision key of the photograph.
std::string photographCacheRevisionKey(const std::filesystem::path& photoURL);

// A new folder "<prefix><random lower-case UUID>" in the file manager's
// private temporary folder, mode 0700, made without intermediate folders.
std::expected<std::filesystem::path, RunError> createDrillFolder(std::string_view prefix,
                                                                 const RuntimeFileManager& fileManager);

struct PhotographIdentity {
    std::shared_ptr<ImportPhotoIdentityResolver> resolver;
    ImportMediaItem item;
};

// The drill's own resolver over `identityRoot`, the photograph's identity and
// the photograph item every analysis of the run uses.
std::expected<PhotographIdentity, RunError> resolvePhotographIdentity(const std::filesystem::path& photoURL,
                                                                      const std::string& cacheRevisionKey,
                                                                      const std::filesystem::path& identityRoot);

// <resources>/models/zuzazade-zidev, standardized.
std::filesystem::path sourceRootOf(const std::filesystem::path& resourcesDirectory);

// The built-in pack of the source root, resolved read-only with the
// application's trust policy.
std::expected<ActiveModelPack, RunError> resolveSourcePack(const std::filesystem::path& sourceRoot,
                                                           const RuntimeFileManager& fileManager);

// Built in, integrity-verified, every artifact and the manifest inside the root.
std::expected<void, DrillError> verifySourcePack(const ActiveModelPack& pack, const std::filesystem::path& sourceRoot);

std::string originName(const ActiveModelPack& pack);

}  // namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill
