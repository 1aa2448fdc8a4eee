#pragma once
// Path canonicalisation and the protected product stores: the folders of the
// user's real Kelvora data and the install prefixes, which no process other
// than the installed production application may touch.
//
// Paths are std::filesystem::path values holding absolute paths; the
// canonical and lexical forms never end in "/" (except "/" itself). Nothing
// here throws or logs, and nothing is kept between operations: every answer is
// computed from the file system at the moment of the call, so any thread may
// call at any time. Within one short operation (see
// ProductStoreOperationScope) the protected roots and the account home are
// worked out once and shared by every check of that operation.

#include <filesystem>
#include <memory>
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

// The path with every existing symbolic link on the way (the last component
// included) replaced by its destination, component by component from the
// root; "." is dropped and ".." steps back from the folder reached so far,
// that is after the links before it were resolved (never lexically first,
// which would let "dir/link/../x" pass for "dir/x"). Components that do not
// exist stay as they are. The result has no links on the way (as far as the
// file system showed), no "." or "..", and no trailing "/". None for a path
// that is not absolute or needs more than `maximumSymlinkDepth` link
// substitutions (a loop). Callers pass depth 0.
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

// The protected roots of one file manager and extra home folder together with
// their comparison paths, as one operation sees them.
struct ProtectedProductStores {
    std::vector<std::filesystem::path> roots;  // as protectedProductStoreRoots() lists them
    std::vector<std::string> comparisonPaths;  // of each root, in the same order

    // True when the comparison path of `url`, computed now, equals that of a
    // root or lies below it.
    bool contains(const std::filesystem::path& url, const RuntimeFileManager& fileManager) const;
    // The same for a path the caller has just put in canonical form (its
    // comparison path is then its own lower-cased text).
    bool containsCanonical(const std::filesystem::path& canonicalURL) const;
};

// The protected roots with their comparison paths: built now, or, inside a
// ProductStoreOperationScope, built at the first use within the scope and
// shared by the scope's later checks. Never null.
std::shared_ptr<const ProtectedProductStores> protectedProductStores(
    const RuntimeFileManager& fileManager, const std::optional<std::filesystem::path>& homeDirectory);

// Marks one short storage operation on the calling thread (a secure directory
// operation with its two or three checks, one cache lookup). While it lives,
// the protected roots of each file manager and home folder, the account home
// and its canonical form are worked out at their first use and reused by the
// rest of the operation; the location under test (a descriptor's path, a
// requested folder) is still read and canonicalised afresh at every check.
// Scopes nest: inner scopes share the outermost one. Never keep one across
// long or waiting work (an extraction, a tool run), so that a change of the
// roots takes effect at the next operation. Not movable; thread-bound.
class ProductStoreOperationScope {
public:
    ProductStoreOperationScope();
    ~ProductStoreOperationScope();
    ProductStoreOperationScope(const ProductStoreOperationScope&) = delete;
    ProductStoreOperationScope& operator=(const ProductStoreOperationScope&) = delete;

    // canonicalFileURL of a home folder, worked out once per scope for each
    // file manager and home; computed now when no scope is open.
    static std::optional<std::filesystem::path> canonicalHomeDirectory(const std::filesystem::path& home,
                                                                       const RuntimeFileManager& fileManager);

private:
    bool owner_ = false;
};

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
