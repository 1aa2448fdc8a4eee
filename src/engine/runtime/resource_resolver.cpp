/*
 * Works out the candidate folders that may hold repository data and model files.
 * LookupContext::current gathers the environment once (the installed-production flag, home,
 * working folder, bundle resources and config folder), and the candidate functions take that
 * context, reading the file system only for existence checks. Candidate lists are lexically
 * normalised and de-duplicated with the first occurrence kept, so list order is priority order.
 * Model roots are then kept only when they hold the expected marker files.
 */
#include "engine/runtime/resource_resolver.h"

#include <set>
#include <string>
#include <system_error>

#include "engine/runtime/build_info.h"
#include "engine/runtime/config_manager.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora::ResourceResolver {

namespace fs = std::filesystem;

namespace {

// Lexical normal form without a trailing separator ("/" itself stays).
fs::path standardized(const fs::path& path) {
    // lexically_normal keeps a trailing separator, which the loop strips: "/x/./y/" gives "/x/y",
    // while "/" stays as it is.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

// Compares the standardised text; the first occurrence wins, and the standardised form is what is
// returned.
std::vector<fs::path> deduplicated(const std::vector<fs::path>& paths) {
    std::vector<fs::path> out;
    std::set<std::string> seen;
    for (const auto& path : paths) {
        fs::path s = standardized(path);
        if (seen.insert(s.string()).second) out.push_back(std::move(s));
    }
    return out;
}

bool pathExists(const fs::path& path) {
    // The error_code overloads make unreadable or missing paths count as absent instead of
    // throwing.
    std::error_code ec;
    return fs::exists(path, ec);
}

bool isDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

}  // namespace

LookupContext LookupContext::current() {
    LookupContext context;
    context.installedProduction = BuildInfo::isInstalledProductionBundle();
    context.homeDirectory = RuntimeFileManager::defaultManager().homeDirectoryForCurrentUser();
    std::error_code ec;
    // The working folder is kept only when it was read without error and is absolute; otherwise
    // relative dataset roots cannot be anchored.
    if (fs::path cwd = fs::current_path(ec); !ec && cwd.is_absolute()) context.currentDirectory = cwd;
    context.bundleResourcesDirectory = ResourceResolver::bundleResourcesDirectory();
    context.configDirectory = ConfigManager::shared().configDirectoryURL();
    return context;
}

std::optional<fs::path> bundleResourcesDirectory() {
    const auto executable = BuildInfo::executablePath();
    if (!executable) return std::nullopt;
    // The executable's grandparent is the prefix: "/p/bin/app" gives "/p", and the share subfolder
    // is tried before "resources".
    const fs::path prefix = executable->parent_path().parent_path();
    for (const fs::path& candidate : {prefix / "share" / "kelvora", prefix / "resources"})
        if (isDirectory(candidate)) return candidate;
    return std::nullopt;
}

std::vector<fs::path> repositoryRootCandidates(const std::optional<fs::path>& datasetRoot,
                                               bool includeBundleResource, const LookupContext& context) {
    std::vector<fs::path> list;
    if (datasetRoot) {
        fs::path root = *datasetRoot;
        // A relative dataset root is anchored at the working folder; if that folder is unknown it
        // stays relative and is dropped.
        if (root.is_relative() && context.currentDirectory) root = *context.currentDirectory / root;
        // Two levels up from the dataset root: "/r/data/set" gives "/r".
        if (root.is_absolute()) list.push_back(standardized(root).parent_path().parent_path());
    }
    list.push_back(context.homeDirectory / "Documents" / "Kelvora");
    if (context.currentDirectory) list.push_back(*context.currentDirectory);
    if (includeBundleResource && context.bundleResourcesDirectory) list.push_back(*context.bundleResourcesDirectory);
    return deduplicated(list);
}

std::vector<fs::path> zuzazadeZidevModelRootCandidates(const std::optional<fs::path>& datasetRoot,
                                                       bool includeBundleResource, const LookupContext& context) {
    std::vector<fs::path> bases;
    // An installed production build looks only at bundle resources, and only when that folder
    // exists now; other builds use the repository candidates.
    if (context.installedProduction) {
        if (includeBundleResource && context.bundleResourcesDirectory && isDirectory(*context.bundleResourcesDirectory))
            bases.push_back(*context.bundleResourcesDirectory);
    } else {
        bases = repositoryRootCandidates(datasetRoot, includeBundleResource, context);
    }
    std::vector<fs::path> mapped;
    for (const auto& base : bases) mapped.push_back(base / "models" / "zuzazade-zidev");
    const fs::path updateRoot = context.configDirectory / "Models";

    std::vector<fs::path> ordered;
    // The config "Models" folder comes first, except when a dataset root is given outside
    // production, where it goes last so the repository's models take priority.
    const bool updateRootLast = datasetRoot && !context.installedProduction;
    if (!updateRootLast) ordered.push_back(updateRoot);
    ordered.insert(ordered.end(), mapped.begin(), mapped.end());
    if (updateRootLast) ordered.push_back(updateRoot);

    std::vector<fs::path> result;
    for (auto& root : deduplicated(ordered))
        if (containsZuzazadeZidevModelAuthority(root)) result.push_back(std::move(root));
    return result;
}

bool containsZuzazadeZidevModelAuthority(const fs::path& root) {
    // Any one release pointer file is enough. Otherwise each of the four groups needs at least one
    // member present, and the second group accepts either of its two files.
    for (const char* pointer : {"active-release.json", "current-release.json", "releases/current/manifest.json"})
        if (pathExists(root / pointer)) return true;
    static const std::vector<std::vector<const char*>> groups = {
        {"current-birdness.kmodel"},
        {"current-subject.kmodel", "current-main.kmodel"},
        {"current-head.kmodel"},
        {"current-eye.kmodel"},
    };
    for (const auto& group : groups) {
        bool found = false;
        for (const char* member : group)
            if (pathExists(root / member)) {
                found = true;
                break;
            }
        if (!found) return false;
    }
    return true;
}

}  // namespace kelvora::ResourceResolver
