#pragma once
// Where data that ships with the application, or sits next to a working copy
// of it, may be found, and from those the candidate roots of the four-model
// Zuzazade Zidev pack. The model locator asks for the model roots (no dataset
// root, bundle resources included) each time it checks which pack is active
// and works on the first root returned.
//
// Nothing here is cached or written: every call recomputes from the process
// and the file system, so a pack installed while the application runs is
// found by the next call. Any thread.

#include <filesystem>
#include <optional>
#include <vector>

namespace kelvora::ResourceResolver {

// The facts of the process that the lookups read; tests pass their own.
struct LookupContext {
    // Whether this is the installed production application.
    bool installedProduction = false;
    // The user's home folder as the environment reports it.
    std::filesystem::path homeDirectory;
    // The process's working folder; none when it cannot be read.
    std::optional<std::filesystem::path> currentDirectory;
    // The application's resources folder; none when there is none.
    std::optional<std::filesystem::path> bundleResourcesDirectory;
    // ConfigManager::shared().configDirectoryURL().
    std::filesystem::path configDirectory;

    static LookupContext current();
};

// The resources folder of this executable: <executable folder>/../share/kelvora
// in an installed layout (/opt/kelvora/share/kelvora), else the "resources"
// folder beside the build tree (<executable folder>/../resources); none when
// neither exists.
std::optional<std::filesystem::path> bundleResourcesDirectory();

// In priority order, lexically normalised, without duplicates: the dataset
// root's grandparent (when given), <home>/Documents/Kelvora, the working folder,
// and the resources folder (when `includeBundleResource` and there is one).
std::vector<std::filesystem::path> repositoryRootCandidates(
    const std::optional<std::filesystem::path>& datasetRoot, bool includeBundleResource,
    const LookupContext& context = LookupContext::current());

// The roots below which a model pack with an authority exists, in priority
// order, without duplicates. Candidates are <configuration folder>/Models and
// <repository root>/models/zuzazade-zidev; without a dataset root the update
// folder comes first, with one it comes last. The installed production
// application never consults development roots (working folder, Documents,
// dataset roots): there only the update folder and the resources folder's pack count.
std::vector<std::filesystem::path> zuzazadeZidevModelRootCandidates(
    const std::optional<std::filesystem::path>& datasetRoot, bool includeBundleResource,
    const LookupContext& context = LookupContext::current());

// True when `root` holds a pointer file ("active-release.json",
// "current-release.json" or "releases/current/manifest.json"), or else one
// model artifact (<name>.kmodel) of each of the four groups birdness
// ("current-birdness"), subject ("current-subject" or "current-main"), head
// ("current-head") and eye ("current-eye"). Existence only; links followed.
bool containsZuzazadeZidevModelAuthority(const std::filesystem::path& root);

}  // namespace kelvora::ResourceResolver
