/*
 * Resolves absolute paths to a canonical form by walking their components through a
 * RuntimeFileManager's link answers, and builds the protected roots (the product folders of each
 * home plus the install prefixes) with lower-cased comparison paths that other paths are tested
 * against. A thread-local OperationMemo, installed by the outermost ProductStoreOperationScope,
 * caches the account home, the canonical homes and the built root sets for the current thread;
 * with no scope open, every call recomputes. canonicalFileURL and resolveComponents call each
 * other once per link met, raising the depth each time so a loop ends. Within one build of the
 * roots, LinkReadsOfOneBuild remembers each link read so shared parents are read once.
 */
#include "engine/runtime/product_store_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "base/unicode_text.h"

namespace kelvora::KelvoraRuntimeStorage {
namespace {

namespace fs = std::filesystem;

// Splits on '/' and drops empty pieces, so leading, repeated and trailing slashes vanish: "/a//b/"
// gives {"a","b"} and "/" gives nothing. The break on npos ends the loop after the last piece.
std::vector<std::string> splitNonEmpty(const std::string& path) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        const std::size_t stop = end == std::string::npos ? path.size() : end;
        if (stop > start) pieces.push_back(path.substr(start, stop - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pieces;
}

// Joins the first `count` pieces, each preceded by '/', so {"a","b"} gives "/a/b" with no trailing
// slash, and a count of 0 gives "/".
std::string joinAbsolute(const std::vector<std::string>& pieces, std::size_t count) {
    if (count == 0) return "/";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += '/';
        out += pieces[i];
    }
    return out;
}

// Special-cases the root so that appending to "/" gives "/x" rather than "//x".
fs::path appendingComponent(const std::string& base, const std::string& component) {
    return base == "/" ? fs::path("/" + component) : fs::path(base + "/" + component);
}

// What one operation has worked out so far (see ProductStoreOperationScope).
struct OperationMemo {
    // A separate flag, because a failed lookup (an empty accountHome) is itself a cached answer
    // and must not be retried within the operation.
    bool accountHomeKnown = false;
    std::optional<fs::path> accountHome;
    // Keyed by the file manager's address together with the home's text, so two managers may give
    // different answers for the same home.
    std::map<std::pair<const RuntimeFileManager*, std::string>, std::optional<fs::path>> canonicalHomes;
    struct Stores {
        const RuntimeFileManager* fileManager;
        std::optional<fs::path> homeDirectory;
        std::shared_ptr<const ProtectedProductStores> stores;
    };
    // Searched linearly by protectedProductStores; one entry per file manager and extra home seen
    // in the operation.
    std::vector<Stores> stores;
};

// Each thread has its own memo; null means no scope is open on this thread and every lookup is
// worked out afresh. Set and deleted only by the outermost scope.
thread_local OperationMemo* activeOperation = nullptr;

// The walk of canonicalFileURL from `current` (already resolved: absolute,
// no links, no "." or "..") through components[from...]. A ".." steps back
// from the folder reached so far, after every link before it was replaced,
// so "dir/link/../x" names the folder that holds x where the link points,
// as the kernel would open it.
std::optional<fs::path> resolveComponents(std::string current, const std::vector<std::string>& components,
                                          std::size_t from, const RuntimeFileManager& fileManager,
                                          int symlinkDepth) {
    for (std::size_t i = from; i < components.size(); ++i) {
        const std::string& component = components[i];
        if (component == ".") continue;
        if (component == "..") {
            const auto slash = current.rfind('/');
            // rfind gives 0 for "/a", which yields "/", and 0 for "/" itself, so ".." never climbs
            // above the root; "/a/b" becomes "/a".
            current = slash == 0 || slash == std::string::npos ? "/" : current.substr(0, slash);
            continue;
        }
        const fs::path candidate = appendingComponent(current, component);
        // On a link, the remaining components are appended to its destination and the whole text
        // is canonicalised again from the root at depth+1. For example, with current "/home/u", a
        // component "l" linking to "../x" and a remaining "y", the walk restarts on
        // "/home/u/../x/y", so the ".." is applied after the link has been replaced.
        if (auto destination = fileManager.destinationOfSymbolicLink(candidate.native())) {
            std::string next = !destination->empty() && destination->front() == '/'
                                   ? *destination
                                   : appendingComponent(current, *destination).native();
            for (std::size_t k = i + 1; k < components.size(); ++k) next += "/" + components[k];
            return canonicalFileURL(next, fileManager, symlinkDepth + 1);
        }
        // Neither a link nor (as far as the manager shows) an existing one: the component is kept
        // as written, which is how missing components stay in the result.
        current = candidate.native();
    }
    return fs::path(current);
}

// canonicalFileURL of `path`, which lies below `base`, a canonical form this
// operation has just worked out: only the components below `base` are read.
std::optional<fs::path> canonicalBelow(const fs::path& path, const fs::path& base,
                                       const RuntimeFileManager& fileManager) {
    const std::string& b = base.native();
    const std::string& p = path.native();
    // The offset of the first component below base, counting its separator. With base "/home/u"
    // and path "/home/u/.local/x", skip is 8 and p[7] is '/'. With path "/home/uu", p[7] is 'u',
    // so the path is not below base and falls back.
    const std::size_t skip = b == "/" ? 1 : b.size() + 1;
    // The path equals base, has another prefix, or is not strictly below base: it takes the full
    // walk from the root.
    if (p.size() <= skip || !p.starts_with(b) || p[skip - 1] != '/') return canonicalFileURL(path, fileManager);
    const std::vector<std::string> components = splitNonEmpty(p.substr(skip));
    for (const auto& c : components)
        if (c == "." || c == "..") return canonicalFileURL(path, fileManager);
    // Starts at depth 0 from base, which is trusted as already canonical, so only the components
    // below it are read.
    return resolveComponents(b, components, 0, fileManager, 0);
}

// Canonical form, else lexical normal form, else the path itself.
fs::path bestEffortCanonical(const fs::path& url, const RuntimeFileManager& fileManager) {
    if (auto canonical = canonicalFileURL(url, fileManager)) return *canonical;
    if (auto lexical = lexicallyNormalizedFileURL(url)) return *lexical;
    return url;
}


}  // namespace

static std::optional<fs::path> lookUpAccountHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1 when no limit is known; 16384 bytes is then the starting size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    for (;;) {
        const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the buffer was too small. Doubling stops once the size reaches 1<<20 bytes
        // (six doublings from 16384), after which ERANGE falls through and yields no home.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // rc 0 with found null means there is no entry for this user.
        if (rc != 0 || !found) return std::nullopt;
        break;
    }
    if (!found->pw_dir) return std::nullopt;
    const std::string home = found->pw_dir;
    if (home.empty() || home.front() != '/') return std::nullopt;
    return fs::path(home);
}

std::optional<fs::path> currentAccountHomeDirectory() {
    // With no scope open, the account database is read at every call; inside a scope it is read
    // once, and a failed read is remembered too.
    if (!activeOperation) return lookUpAccountHome();
    if (!activeOperation->accountHomeKnown) {
        activeOperation->accountHome = lookUpAccountHome();
        activeOperation->accountHomeKnown = true;
    }
    return activeOperation->accountHome;
}

std::optional<fs::path> lexicallyNormalizedFileURL(const fs::path& url) {
    const std::string& path = url.native();
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    std::vector<std::string> stack;
    // A stack of kept components: ".." pops one and is ignored at the root, so "/a/./b/../c/"
    // gives "/a/c" and "/../a" gives "/a".
    for (auto& piece : splitNonEmpty(path)) {
        if (piece == ".") continue;
        if (piece == "..") {
            if (!stack.empty()) stack.pop_back();
            continue;
        }
        stack.push_back(std::move(piece));
    }
    return fs::path(joinAbsolute(stack, stack.size()));
}

std::optional<fs::path> canonicalFileURL(const fs::path& url, const RuntimeFileManager& fileManager, int symlinkDepth) {
    // Checked before anything else: depth rises by one per link replaced, so the 65th substitution
    // fails, and a link loop ends here with none.
    if (symlinkDepth > maximumSymlinkDepth) return std::nullopt;
    const std::string& path = url.native();
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    return resolveComponents("/", splitNonEmpty(path), 0, fileManager, symlinkDepth);
}

std::string comparisonPath(const fs::path& url, const RuntimeFileManager& fileManager) {
    // Falls back through lexical and raw text before lower-casing, so a path that cannot be
    // resolved still compares by its text.
    return unicode_text::simpleLowercased(bestEffortCanonical(url, fileManager).native());
}

// These builders only append components, with no file access; buildProtectedProductStores
// canonicalises the results afterwards.
fs::path productApplicationSupportDirectory(const fs::path& home, std::string_view name) {
    return home / ".local" / "share" / name;
}

fs::path productCachesDirectory(const fs::path& home, std::string_view name) {
    return home / ".cache" / name;
}

// For home "/home/u" and name "X" this gives "/home/u/.local/state/X/Logs".
fs::path productLogsDirectory(const fs::path& home, std::string_view name) {
    return home / ".local" / "state" / name / "Logs";
}

fs::path productPreferencesDirectory(const fs::path& home) {
    return home / ".config" / "Kelvora";
}

const std::vector<fs::path>& productInstallPrefixes() {
    // Never destroyed, like every value on the log writer's path: a line
    // queued while the process stops builds the log folder's path through here
    // after the exit handlers began.
    static const auto* prefixes = new std::vector<fs::path>{
        "/opt/kelvora", "/opt/kelvora-dev", "/opt/kelvora-baseline", "/opt/Dovi Selvane", "/opt/DoviSelvane",
    };
    return *prefixes;
}

namespace {

// The link answers of one build of the protected roots: each path is read
// once however many roots pass through it (the product folders of a home
// share ".local", the install prefixes "/opt"). Lives for that build only.
class LinkReadsOfOneBuild final : public RuntimeFileManager {
public:
    explicit LinkReadsOfOneBuild(const RuntimeFileManager& inner) : inner_(inner) {}

    // try_emplace inserts an empty answer first, and only a fresh insert asks the inner manager,
    // so a "not a link" answer is remembered as well and each path is read once.
    std::optional<std::string> destinationOfSymbolicLink(const std::string& path) const override {
        auto [it, inserted] = answers_.try_emplace(path);
        if (inserted) it->second = inner_.destinationOfSymbolicLink(path);
        return it->second;
    }
    std::optional<fs::path> temporaryDirectory() const override { return inner_.temporaryDirectory(); }
    std::optional<fs::path> fallbackTemporaryDirectory() const override {
        return inner_.fallbackTemporaryDirectory();
    }
    fs::path homeDirectoryForCurrentUser() const override { return inner_.homeDirectoryForCurrentUser(); }

private:
    const RuntimeFileManager& inner_;
    // Mutable so the const override can fill it. The object is a local of one build, used on one
    // thread, so the map is not locked.
    mutable std::map<std::string, std::optional<std::string>> answers_;
};

std::shared_ptr<const ProtectedProductStores> buildProtectedProductStores(const RuntimeFileManager& fileManager,
                                                                          const std::optional<fs::path>& homeDirectory) {
    std::vector<fs::path> homes;
    // Homes are listed in order: account home, default manager's home, then the optional extra
    // home.
    if (auto account = currentAccountHomeDirectory()) homes.push_back(*account);
    // The default manager's home always, so an injected file manager cannot
    // hide the real home's product folders.
    homes.push_back(RuntimeFileManager::defaultManager().homeDirectoryForCurrentUser());
    if (homeDirectory) homes.push_back(*homeDirectory);

    const LinkReadsOfOneBuild links(fileManager);
    auto stores = std::make_shared<ProtectedProductStores>();
    auto& roots = stores->roots;
    // Homes that are the same folder (the account home is usually $HOME too)
    // give the same seven roots; they are listed again, not worked out again.
    std::map<std::string, std::vector<fs::path>> rootsOfHome;
    for (const auto& home : homes) {
        // Keyed by the home's raw text. Account home and $HOME are often the same text, so their
        // seven folders are computed once and appended twice. Three distinct homes give 21 folders
        // plus the 5 prefixes, 26 roots in all.
        auto [known, inserted] = rootsOfHome.try_emplace(home.native());
        if (inserted) {
            // Passed the real manager rather than the link cache, so the result is memoised per
            // scope by manager and home.
            const auto canonical = ProductStoreOperationScope::canonicalHomeDirectory(home, fileManager);
            // When the home cannot be resolved, base is its lexical or raw form, and each folder
            // below it then gets the full walk.
            const fs::path base = canonical ? *canonical : bestEffortCanonical(home, links);
            std::vector<fs::path> folders;
            for (const char* product : {"Kelvora", "DoviSelvane"})
                folders.push_back(productApplicationSupportDirectory(base, product));
            for (const char* product : {"Kelvora", "DoviSelvane"})
                folders.push_back(productCachesDirectory(base, product));
            for (const char* product : {"Kelvora", "DoviSelvane"})
                folders.push_back(productLogsDirectory(base, product));
            folders.push_back(productPreferencesDirectory(base));
            // Below a canonical home only the product components are read.
            for (auto& folder : folders) {
                // Below a canonical base only the product components are read; otherwise each
                // folder is walked from the root.
                auto resolved = canonical ? canonicalBelow(folder, base, links) : canonicalFileURL(folder, links);
                // Unresolved folders (for example a link loop) fall back to lexical form, and are
                // otherwise left as built.
                if (!resolved) resolved = lexicallyNormalizedFileURL(folder);
                if (resolved) folder = *resolved;
            }
            known->second = std::move(folders);
        }
        roots.insert(roots.end(), known->second.begin(), known->second.end());
    }
    // Goes through the same link cache, so a shared parent such as "/opt" is read once for all the
    // prefixes.
    for (const auto& prefix : productInstallPrefixes()) roots.push_back(bestEffortCanonical(prefix, links));
    // Each root is in canonical form already (else lexical, when it could not
    // be resolved), so its comparison path is its own lower-cased text.
    stores->comparisonPaths.reserve(roots.size());
    // One comparison path per root, same order and count, which comparisonPathInside relies on.
    for (const auto& root : roots) stores->comparisonPaths.push_back(unicode_text::simpleLowercased(root.native()));
    return stores;
}

bool comparisonPathInside(const std::string& path, const std::vector<std::string>& rootPaths) {
    for (const auto& rootPath : rootPaths) {
        if (path == rootPath) return true;
        // A match needs the root's text followed by '/': with root "/a", "/a/b" is inside but
        // "/ab" is not.
        if (path.size() > rootPath.size() && path.compare(0, rootPath.size(), rootPath) == 0 &&
            path[rootPath.size()] == '/')
            return true;
    }
    return false;
}

}  // namespace

bool ProtectedProductStores::contains(const fs::path& url, const RuntimeFileManager& fileManager) const {
    // Canonicalises `url` at every call; containsCanonical skips that step for a path already
    // resolved.
    return comparisonPathInside(comparisonPath(url, fileManager), comparisonPaths);
}

bool ProtectedProductStores::containsCanonical(const fs::path& canonicalURL) const {
    return comparisonPathInside(unicode_text::simpleLowercased(canonicalURL.native()), comparisonPaths);
}

std::shared_ptr<const ProtectedProductStores> protectedProductStores(const RuntimeFileManager& fileManager,
                                                                     const std::optional<fs::path>& homeDirectory) {
    if (!activeOperation) return buildProtectedProductStores(fileManager, homeDirectory);
    // Linear search by the manager's address and an equal extra home. Entries are shared pointers,
    // so a result stays valid after the scope deletes its memo.
    for (const auto& entry : activeOperation->stores)
        if (entry.fileManager == &fileManager && entry.homeDirectory == homeDirectory) return entry.stores;
    auto stores = buildProtectedProductStores(fileManager, homeDirectory);
    activeOperation->stores.push_back({&fileManager, homeDirectory, stores});
    return stores;
}

std::vector<fs::path> protectedProductStoreRoots(const RuntimeFileManager& fileManager,
                                                 const std::optional<fs::path>& homeDirectory) {
    // Returns a copy of the roots, so the caller's vector does not share the cached set.
    return protectedProductStores(fileManager, homeDirectory)->roots;
}

ProductStoreOperationScope::ProductStoreOperationScope() {
    // A nested scope neither allocates nor owns; it uses the outer memo, which lives until the
    // outermost scope ends.
    if (activeOperation) return;
    activeOperation = new OperationMemo();
    owner_ = true;
}

ProductStoreOperationScope::~ProductStoreOperationScope() {
    if (!owner_) return;
    // Drops the memo's references to cached root sets; callers still holding a shared pointer keep
    // theirs.
    delete activeOperation;
    activeOperation = nullptr;
}

std::optional<fs::path> ProductStoreOperationScope::canonicalHomeDirectory(const fs::path& home,
                                                                           const RuntimeFileManager& fileManager) {
    if (!activeOperation) return canonicalFileURL(home, fileManager);
    // A failed canonicalisation (none) is cached too and not retried within the scope.
    auto [it, inserted] = activeOperation->canonicalHomes.try_emplace({&fileManager, home.native()});
    if (inserted) it->second = canonicalFileURL(home, fileManager);
    return it->second;
}

bool isInsideProtectedProductStore(const fs::path& url, const std::vector<fs::path>& protectedRoots,
                                   const RuntimeFileManager& fileManager) {
    const std::string path = comparisonPath(url, fileManager);
    for (const auto& root : protectedRoots) {
        // Unlike ProtectedProductStores, each root's comparison path is recomputed at every call,
        // so the file system is read for every root.
        const std::string rootPath = comparisonPath(root, fileManager);
        if (path == rootPath) return true;
        if (path.size() > rootPath.size() && path.compare(0, rootPath.size(), rootPath) == 0 &&
            path[rootPath.size()] == '/')
            return true;
    }
    return false;
}

bool isProtectedProductStoreURL(const fs::path& url, const RuntimeFileManager& fileManager,
                                const std::optional<fs::path>& homeDirectory) {
    const auto canonical = canonicalFileURL(url, fileManager);
    if (!canonical) return true;
    // The canonical form is computed once here and compared as text via containsCanonical, not
    // canonicalised again through contains.
    return protectedProductStores(fileManager, homeDirectory)->containsCanonical(*canonical);
}

}  // namespace kelvora::KelvoraRuntimeStorage
