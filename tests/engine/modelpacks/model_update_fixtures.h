#pragma once
// Fixtures of the installer and update-client tests: generated releases (four
// small artifact folders and a manifest.json), ZIP archives written with
// libarchive, and a signed release manifest payload as the service sends it.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvora::test {

// The model paths of a generated release: "<key>.kmodel" for each key.
std::map<std::string, std::string> generatedModelPaths();

// Writes a release into `folder`: four artifact folders (model.onnx holding
// "<seed>-<key>" and a metadata.json) and a manifest.json with the release id,
// the four targets, the models and, when `withHashes`, their digests. Returns
// the manifest's JSON so tests can alter and rewrite it.
nlohmann::json writeGeneratedRelease(const std::filesystem::path& folder, const std::string& releaseID,
                                     const std::string& seed = "weights", bool withHashes = true);

struct ZipEntry {
    enum class Kind { file, directory, symlink, fifo };
    std::string path;
    Kind kind = Kind::file;
    std::string data;  // file content, or the link target
};

// A ZIP archive of the entries, in their order.
std::string makeZip(const std::vector<ZipEntry>& entries);

// Every file and folder below `folder`, as entries under `prefix` ("" for the
// top level, else "<prefix>/").
std::vector<ZipEntry> entriesOfFolder(const std::filesystem::path& folder, const std::string& prefix);

// The payload of a signed release manifest as the update service signs it.
nlohmann::json signedManifestPayload(const std::string& releaseID, const std::string& archiveSHA256,
                                     std::int64_t archiveSize, const std::string& downloadURL,
                                     const std::map<std::string, std::string>& models);

}  // namespace kelvora::test
