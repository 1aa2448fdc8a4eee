/*
 * Builds a built-in-style release folder for tests. It empties releases/current under the model
 * root, copies each artifact folder in as <key>.kmodel, and then writes manifest.json. The
 * manifest lists each key as a target and maps it to its copy's name. The function returns the
 * manifest's path.
 */
#include "support/model_pack_release.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "support/temp_dir.h"

namespace kelvora::test {

namespace fs = std::filesystem;

fs::path layOutBuiltInRelease(const fs::path& modelRoot, const std::vector<ReleaseArtifact>& artifacts,
                              const std::string& releaseID) {
    const fs::path folder = modelRoot / "releases" / "current";
    // Removing the folder first keeps copies from an earlier layout from lingering beside the new
    // manifest.
    fs::remove_all(folder);
    fs::create_directories(folder);
    nlohmann::json manifest = nlohmann::json::object();
    manifest["release_id"] = releaseID;
    manifest["targets"] = nlohmann::json::array();
    manifest["models"] = nlohmann::json::object();
    for (const auto& artifact : artifacts) {
        const std::string name = artifact.key + ".kmodel";
        fs::copy(artifact.sourceFolder, folder / name, fs::copy_options::recursive);
        manifest["targets"].push_back(artifact.key);
        // The models map holds the file name relative to the manifest's folder, not a full path.
        manifest["models"][artifact.key] = name;
    }
    const auto bytes = json::write(manifest, {.trailingNewline = true, .escapeSlashes = true});
    // json::write returns either the bytes or an error, and the error's description becomes the
    // exception text.
    if (!bytes) throw std::runtime_error(bytes.error().description());
    const fs::path manifestPath = folder / "manifest.json";
    writeFile(manifestPath, *bytes);
    return manifestPath;
}

}  // namespace kelvora::test
