#pragma once
// The read-only snapshot of the feedback database: a manifest (presence, size,
// SHA-256) of the database file and its SQLite side files, read without
// following links, and a byte-exact copy of the present files into a private
// owner-only folder, sealed read-only (0400) and proved equal to the
// manifest. SQLite only ever opens the copy; the live database is never
// opened. Every call returns when its work is done; inside, a helper thread
// hashes each 1 MiB chunk while the caller reads (and writes) the next ones,
// through a few reused buffers, so memory does not grow with the database.

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/verified_feedback_export/verified_feedback_export_formats.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora::ImportAIVerifiedFeedbackV2Exporter {

// The store files, in manifest order.
struct SnapshotComponent {
    std::string_view component;
    std::string_view suffix;  // appended to the database path
};
inline constexpr std::array<SnapshotComponent, 4> snapshotComponents{{
    {"database", ""},
    {"wal", "-wal"},
    {"shm", "-shm"},
    {"rollbackJournal", "-journal"},
}};

// Prefix of the snapshot folder's name; an upper-case UUID follows.
inline constexpr std::string_view snapshotDirectoryPrefix = "Kelvora-verified-feedback-v2-";

struct FileDigest {
    std::int64_t byteCount = 0;
    std::string sha256;
};

// The private snapshot: its folder, the copied database inside it (same file
// name as the source) and the snapshot's manifest right after copying.
struct ReadOnlySnapshot {
    std::filesystem::path directoryURL;
    std::filesystem::path databaseURL;
    ImportAIVerifiedFeedbackV2StoreManifest manifestBeforeOpen;
    std::string manifestSHA256BeforeOpen;
};

// The four evidence records of the database at `databaseURL` (the files are
// never followed through a link and must each have one physical link).
Result<ImportAIVerifiedFeedbackV2StoreManifest> storeManifest(const std::filesystem::path& databaseURL);

// Opens `url` without following a link, checks it is the file `expectedLinkMetadata`
// (from lstat) described, digests it and checks nothing changed meanwhile.
Result<FileDigest> hashRegularFileNoFollow(const std::filesystem::path& url, const struct stat& expectedLinkMetadata,
                                           std::string_view component);

// Byte count and SHA-256 of an open descriptor read from its current offset to the end.
Result<FileDigest> digestDescriptor(int fd, std::string_view component);

// Creates the private folder "Kelvora-verified-feedback-v2-<UUID>" in the
// per-user temporary folder of `fileManager` (0700, owned by this user,
// checked), copies every present file of `sourceManifest` into it and proves
// the copy equals the manifest. On failure the folder is removed.
Result<ReadOnlySnapshot> createReadOnlySnapshot(const std::filesystem::path& sourceDatabaseURL,
                                                const ImportAIVerifiedFeedbackV2StoreManifest& sourceManifest,
                                                const std::string& sourceManifestSHA256,
                                                const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager());

// The first source manifest with the private snapshot copied beside it (the
// two read the store files separately, at the same time). The copy starts
// only when a first look finds what the manifest's checks accept (a database
// with one link, no rollback journal, WAL and SHM together) and is proved
// against the manifest once that is done, with the same checks and errors as
// createReadOnlySnapshot. `snapshot` is empty when no copy was started or the
// manifest found other files than the first look: the caller then checks the
// manifest and copies after. A snapshot not taken is removed on destruction.
struct ManifestWithEarlySnapshot {
    Result<ImportAIVerifiedFeedbackV2StoreManifest> manifest;
    std::optional<Result<ReadOnlySnapshot>> snapshot;

    ManifestWithEarlySnapshot() = default;
    ManifestWithEarlySnapshot(ManifestWithEarlySnapshot&& other) noexcept
        : manifest(std::move(other.manifest)), snapshot(other.takeSnapshot()) {}
    ManifestWithEarlySnapshot& operator=(ManifestWithEarlySnapshot&&) = delete;
    ~ManifestWithEarlySnapshot();
    std::optional<Result<ReadOnlySnapshot>> takeSnapshot();
};
ManifestWithEarlySnapshot storeManifestWithEarlySnapshot(
    const std::filesystem::path& sourceDatabaseURL,
    const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager());

// Copies one regular file to a new 0400 file, checking the source against
// `expected` and against change while copying. No partial copy remains on failure.
Result<void> copyRegularFileReadOnly(const std::filesystem::path& from, const std::filesystem::path& to,
                                     const ImportAIVerifiedFeedbackV2StoreFileEvidence& expected);

// Removes the snapshot folder and what it holds; the error text on failure.
std::expected<void, std::string> removeSnapshotDirectory(const std::filesystem::path& directoryURL);

}  // namespace kelvora::ImportAIVerifiedFeedbackV2Exporter
