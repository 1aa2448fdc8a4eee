#pragma once
// Runtime environment and storage roots. The installed production application
// keeps its data in the user's product folders; every other process (a
// development build, a test run, a diagnostic probe) gets an isolated runtime
// root of its own, "<environment>-<pid>-<token>", below a per-user temporary
// base, so it never touches the user's data nor shares files with another
// process. Locations that callers inject pass the storage gate, which outside
// production swaps an unsafe location for a fresh quarantine location.
//
// Nothing here throws, logs or creates folders (apart from the verified
// per-user temporary base, see RuntimeFileManager). Roots are recomputed on
// every call; callers that use a folder often keep the path they got. Any
// thread may call.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/shared_enumerations.h"
#include "engine/runtime/build_info.h"
#include "engine/runtime/product_store_paths.h"
#include "engine/runtime/runtime_file_manager.h"
#include "engine/runtime/secure_directory.h"

namespace kelvora::KelvoraRuntimeStorage {

inline constexpr std::string_view storageRootVariable = "KELVORA_RUNTIME_STORAGE_ROOT";

// The process facts the folder operations read: its id and its environment
// variables.
struct RuntimeProcessInfo {
    std::int32_t processIdentifier = 0;
    std::map<std::string, std::string> environment;

    // This process, with its environment variables as they are now.
    static RuntimeProcessInfo current();
};

// The inputs of the environment rule.
struct RuntimeEnvironmentInputs {
    std::vector<std::string> arguments;  // the executable path first
    std::map<std::string, std::string> environment;
    std::string processName;
    std::string appChannel;
    std::function<bool()> isInstalledProductionBundle;  // asked only when the channel is "prod"
};

// The rule, first match winning: `probe` for an argument equal to a probe
// switch; `test` under a test runner (its variables, an ".xctest" first
// argument, or a process name containing "test" in any case); `prod` for the
// "prod" channel in the installed production bundle; else `dev`. Pure.
ImportAIFeedbackEnvironment runtimeEnvironment(const RuntimeEnvironmentInputs& inputs);

// Fixes the identity of this process: the build facts, executable path and
// production test (BuildInfo::captureProcessFacts with `options`), then the
// runtime environment from `argv`, the environment variables, the process
// name and those facts. `main` calls it first thing, before any thread
// starts. The first capture wins; a process that never calls it (a test
// executable) captures at the first use, from /proc/self/cmdline.
void captureProcessStartup(int argc, const char* const* argv, const BuildInfo::StartupOptions& options = {});

// The environment of this process, as captured at start (see above) and
// constant for the rest of the process (an upgraded executable does not
// change it).
ImportAIFeedbackEnvironment currentEnvironment();
bool isProductionEnvironment();

// A random lower-case UUID fixed for the life of the process.
const std::string& processIsolationToken();

// The wall-clock time this process started (taken while its statics were
// initialised, before `main`).
Date processStartDate();

// A store's temporary file modified before this was left by an earlier
// process that died while writing it. Two seconds before the process start:
// file times come from the kernel's coarse clock (a tick behind the precise
// one) and some file systems keep only whole or even seconds, so a file this
// process writes in its first moments can look older than its start.
Date staleTemporariesCutoff();

// "<environment>-<pid>-<token>".
std::string isolatedRootName(ImportAIFeedbackEnvironment environment, std::int32_t processIdentifier);

// The isolated root of `environment`: below the base named by
// KELVORA_RUNTIME_STORAGE_ROOT (absolute, after trimming) when it resolves
// outside every protected product store; else below the temporary directory's
// "Kelvora-Runtime"; else below the fallback temporary directory; else the
// fail-closed root below /dev/null, where nothing can ever be created. In
// canonical form. Never absent; nothing is created.
std::filesystem::path isolatedRuntimeRoot(
    ImportAIFeedbackEnvironment environment,
    const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
    const RuntimeProcessInfo& processInfo = RuntimeProcessInfo::current(),
    const std::optional<std::filesystem::path>& homeDirectory = std::nullopt);

// The folder operations. Production: the product folders below the standardised
// account home (~/.cache/Kelvora/<name>, ~/.cache/Kelvora/ImportPhotoIdentity,
// ~/.local/share/Kelvora/ImportPhotoIdentityGuards, ~/.local/share/Kelvora); a
// production process without a usable account home gets a fail-closed path
// below /dev/null. Otherwise R/Caches/<name>, R/ImportPhotoIdentity,
// R/ImportPhotoIdentityGuards and R, with R the isolated root.
std::filesystem::path cacheDirectory(
    std::string_view name, ImportAIFeedbackEnvironment environment = currentEnvironment(),
    const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
    const RuntimeProcessInfo& processInfo = RuntimeProcessInfo::current(),
    const std::optional<std::filesystem::path>& accountHomeDirectory = currentAccountHomeDirectory());
// The scanner's RAW thumbnail folder, cacheDirectory("ImportPreviews"): the
// scanner, the disk cache's pruning, the cache cleaner, the probes and the
// settings window all name it through here.
inline constexpr std::string_view thumbnailCacheFolderName = "ImportPreviews";
std::filesystem::path thumbnailCacheDirectory();
std::filesystem::path identityCacheDirectory(
    ImportAIFeedbackEnvironment environment = currentEnvironment(),
    const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
    const RuntimeProcessInfo& processInfo = RuntimeProcessInfo::current(),
    const std::optional<std::filesystem::path>& accountHomeDirectory = currentAccountHomeDirectory());
std::filesystem::path identityGuardDirectory(
    ImportAIFeedbackEnvironment environment = currentEnvironment(),
    const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
    const RuntimeProcessInfo& processInfo = RuntimeProcessInfo::current(),
    const std::optional<std::filesystem::path>& accountHomeDirectory = currentAccountHomeDirectory());
std::filesystem::path writableRoot(
    ImportAIFeedbackEnvironment environment = currentEnvironment(),
    const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
    const RuntimeProcessInfo& processInfo = RuntimeProcessInfo::current(),
    const std::optional<std::filesystem::path>& accountHomeDirectory = currentAccountHomeDirectory());

// The folder of the user-defaults file: ~/.config/Kelvora below the account
// home in production (the fail-closed path when there is no usable home),
// otherwise R/Preferences with R the isolated root.
std::filesystem::path preferencesDirectory(
    ImportAIFeedbackEnvironment environment = currentEnvironment(),
    const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
    const RuntimeProcessInfo& processInfo = RuntimeProcessInfo::current(),
    const std::optional<std::filesystem::path>& accountHomeDirectory = currentAccountHomeDirectory());

// The product folder below the account home that production stores use
// (~/.local/share/Kelvora), or the fail-closed path when there is no usable home.
std::filesystem::path productionApplicationSupportDirectory(
    const std::optional<std::filesystem::path>& accountHomeDirectory);

// In production always true. Otherwise true when `url` canonicalises (links
// resolved before any "..", see canonicalFileURL) outside every protected
// product store and its canonical path holds nothing yet, or holds what
// `kind` asks (a directory, or a regular file with exactly one link).
bool isSafeNonProductionStorageURL(const std::filesystem::path& url, StorageNodeKind kind,
                                   const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
                                   const std::optional<std::filesystem::path>& homeDirectory = std::nullopt);

// The canonical path of `url` (the one isSafeNonProductionStorageURL judges)
// when that test holds; none otherwise. Ignores the environment: callers
// outside production open the returned path, never the requested text.
std::optional<std::filesystem::path> judgedNonProductionLocation(
    const std::filesystem::path& url, StorageNodeKind kind,
    const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
    const std::optional<std::filesystem::path>& homeDirectory = std::nullopt);

// The storage gate every store passes its location through. In production
// the requested location unchanged. Otherwise, when the location is safe, the
// canonical path the gate judged: callers open that path, never the
// requested text, so a link or ".." in the request cannot lead a later
// path-based open (SQLite, exiftool) anywhere the gate did not look. An
// unsafe location gives a new quarantine location
// R/RejectedRuntimeStorageInjection/<sanitised namespace>/<new uuid>[/<file name>]
// (a file keeps the requested file name, or "rejected-store" without one).
std::filesystem::path isolatedNonProductionStorageURL(
    const std::filesystem::path& requestedURL, StorageNodeKind kind, std::string_view quarantineNamespace,
    ImportAIFeedbackEnvironment environment = currentEnvironment(),
    const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
    const std::optional<std::filesystem::path>& homeDirectory = std::nullopt);

// Every character that is not a letter, mark, digit, "-" or "_" becomes "-";
// an empty result becomes "runtime-store".
std::string sanitizedPathComponent(std::string_view text);

}  // namespace kelvora::KelvoraRuntimeStorage
