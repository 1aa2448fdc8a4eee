/*
 * Builds the inputs the update tests share. writeGeneratedRelease lays out four artifact folders
 * and a manifest.json whose digests come from the registry's own hashing. entriesOfFolder turns
 * such a folder into ZIP entries, and makeZip writes the entries into an in-memory ZIP through
 * libarchive's callback writer. signedManifestPayload assembles the JSON a test signs, taking the
 * archive's digest, size and address from the caller. The usual order is writeGeneratedRelease,
 * then entriesOfFolder, then makeZip, then signedManifestPayload.
 */
#include "model_update_fixtures.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <stdexcept>

#include "engine/modelpacks/zuzazade_zidev_model_registry.h"
#include "engine/runtime/build_info.h"
#include "modelpacks_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora::test {

namespace fs = std::filesystem;

// One map serves the manifest's models, the digest loop and the signed payload, so their keys
// always agree.
std::map<std::string, std::string> generatedModelPaths() {
    return {{"birdness", "birdness.kmodel"}, {"subject", "subject.kmodel"}, {"head", "head.kmodel"}, {"eye", "eye.kmodel"}};
}

nlohmann::json writeGeneratedRelease(const fs::path& folder, const std::string& releaseID, const std::string& seed,
                                     bool withHashes) {
    fs::create_directories(folder);
    nlohmann::json manifest = {{"release_id", releaseID},
                               {"targets", {"birdness", "subject", "head", "eye"}},
                               {"models", generatedModelPaths()}};
    nlohmann::json hashes = nlohmann::json::object();
    // Each digest is taken from the artifact folder just written, using the registry's own
    // function, so a manifest with hashes matches the folders on disk.
    for (const auto& [key, path] : generatedModelPaths()) {
        writeArtifactFolder(folder / path, seed + "-" + key);
        hashes[key] = *ZuzazadeZidevModelRegistry::artifactSHA256(folder / path);
    }
    // Without hashes the manifest keeps its targets and models and lacks only model_sha256.
    if (withHashes) manifest["model_sha256"] = hashes;
    writeFile(folder / "manifest.json", manifest.dump());
    return manifest;
}

namespace {

// Write callback for libarchive: appends each block to the std::string passed as client context
// and reports the full length as written, so the writer never sees a short write.
la_ssize_t appendToString(archive*, void* context, const void* buffer, std::size_t length) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

}  // namespace

std::string makeZip(const std::vector<ZipEntry>& entries) {
    std::string out;
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    // One byte per last block stops libarchive from padding the final block, so the string holds
    // exactly the ZIP bytes and its size and digest match what a test serves.
    archive_write_set_bytes_in_last_block(writer, 1);
    // Only the write callback is given; the open and close callbacks are null, and output goes
    // into out.
    if (archive_write_open(writer, &out, nullptr, appendToString, nullptr) != ARCHIVE_OK)
        throw std::runtime_error("zip open failed");
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        // Each kind sets its own type and permission bits; only files get a size, and a symlink
        // keeps its target in data.
        switch (e.kind) {
        case ZipEntry::Kind::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
            break;
        case ZipEntry::Kind::directory:
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            break;
        case ZipEntry::Kind::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, e.data.c_str());
            break;
        case ZipEntry::Kind::fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            archive_entry_set_perm(entry, 0644);
            break;
        }
        if (archive_write_header(writer, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(writer));
        // Only regular files with content get data; directories, links and FIFOs are header-only,
        // and an empty file has nothing to write.
        if (e.kind == ZipEntry::Kind::file && !e.data.empty())
            archive_write_data(writer, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    // Closing writes the ZIP's central directory into out, so out is complete only after this
    // call.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

std::vector<ZipEntry> entriesOfFolder(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) paths.push_back(entry.path());
    // Sorting gives a stable entry order, and since a path sorts before any longer path that
    // starts with it, each folder comes before its contents.
    std::ranges::sort(paths);
    std::vector<ZipEntry> entries;
    for (const auto& path : paths) {
        // The prefix is prepended as given, so callers pass it with its own trailing slash; folder
        // entries get a trailing slash of their own.
        const std::string relative = prefix + fs::relative(path, folder).string();
        if (fs::is_directory(path)) entries.push_back({relative + "/", ZipEntry::Kind::directory, {}});
        else entries.push_back({relative, ZipEntry::Kind::file, readFile(path)});
    }
    return entries;
}

nlohmann::json signedManifestPayload(const std::string& releaseID, const std::string& archiveSHA256,
                                     std::int64_t archiveSize, const std::string& downloadURL,
                                     const std::map<std::string, std::string>& models) {
    // Fixed values fill every field a signed manifest must carry, and tests erase or alter fields
    // afterward to exercise validation.
    return {{"token_version", 1},
            {"product", BuildInfo::productCode()},
            {"manifest_type", "kelvora_model_release"},
            {"release_id", releaseID},
            {"release_date", "2026-12-01"},
            {"minimum_app_build", "500"},
            {"archive_sha256", archiveSHA256},
            {"archive_size_bytes", archiveSize},
            {"download_url", downloadURL},
            {"models", models},
            {"issued_at", "2026-12-01T10:00:00Z"}};
}

}  // namespace kelvora::test
