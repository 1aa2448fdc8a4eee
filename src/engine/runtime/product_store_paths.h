#pragma once
// Path canonicalisation and the protected product stores: the folders of the
// user's real Kelvora data and the install prefixes, which no process other
// than the installed production application may touch.
//
// Paths are std::filesystem::path values holding absolute paths; the
// canonical and lexical forms never end in "/" (except "/" itself). Nothing
// here throws, logs or caches: every answer is computed from the file system
// at the moment of the call, so any thread may call at any time.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/runtime/runtime_file_manager.h"

namespace kelvora::KelvoraRuntimeStorage {

// Link substitutions allowed while canonicalising; one more gives none.
inline constexpr int maximumSymlinkDepth = 64;

// The home folder of the effective user from the account database
// (getpwuid_r), unchanged; none when there is no entry or the home is empty or
// not absolute. Never the $HOME variable.
std::optional<std::filesystem::path> currentAccountHomeDirectory();

// "." and ".." removed, repeated and trailing "/" dropped ("/.." stays "/").
// None for a path that is not absolute or holds a NUL byte. No file access.
std::optional<std::filesystem::path> lexicallyNormalizedFileURL(const std::filesystem::path& url);

// Lexical normal form with every existing symbolic link on the way (the last
// component included) replaced by its destination, component by component;
// components that do not exist stay as they are. None for a path that is not
// absolute or needs more than `maximumSymlinkDepth` link substitutions (a loop).
// Callers pass depth 0.
std::optional<std::filesystem::path> canonicalFileURL(
    const std::filesystem::path& url,
    const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
    int symlinkDepth = 0);

// The canonical form (else the lexical form, else the path itself) lower-cased
// by Unicode simple case mapping, for comparisons that ignore letter case.
std::string comparisonPath(const std::filesystem::path& url, const RuntimeFileManager& fileManager);

// The product folders of one home folder on this platform.
std::filesystem::path productApplicationSupportDirectory(const std::filesystem::path& home, std::string_view name);
std::filesystem::path productCachesDirectory(const std::filesystem::path& home, std::string_view name);
std::filesystem::path productLogsDirectory(const std::filesystem::path& home, std::string_view name);
std::filesystem::path productPreferencesDirectory(const std::filesystem::path& home);

// The five install prefixes that hold product builds; the first holds the
// installed production executable.
const std::vector<std::filesystem::path>& productInstallPrefixes();

// For each home folder (account home when known, the default file manager's
// home ($HOME), then `homeDirectory` when given): its seven product folders (application data,
// caches and logs of Kelvora and of the internal product name, and the
// preferences folder); then the install prefixes. Each entry canonical where
// possible. Duplicates are kept; nothing is cached.
std::vector<std::filesystem::path> protectedProductStoreRoots(
    const RuntimeFileManager& fileManager, const std::optional<std::filesystem::path>& homeDirectory);

// True when the comparison path of `url` equals that of a root or lies below it.
bool isInsideProtectedProductStore(const std::filesystem::path& url,
                                   const std::vector<std::filesystem::path>& protectedRoots,
                                   const RuntimeFileManager& fileManager);

// True when `url` lies in a protected product store; a path that cannot be
// canonicalised (relative, link loop) counts as protected.
bool isProtectedProductStoreURL(const std::filesystem::path& url,
                                const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
                                const std::optional<std::filesystem::path>& homeDirectory = std::nullopt);

}  // namespace kelvora::KelvoraRuntimeStorage
