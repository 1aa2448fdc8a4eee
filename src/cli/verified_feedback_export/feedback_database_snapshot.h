#pragma once
// The read-only snapshot of the feedback database: a manifest (presence, size,
// SHA-256) of the database file and its SQLite side files, read without
// following links, and a byte-exact copy of the present files into a private
// owner-only folder, sealed read-only (0400) and proved equal to the
// manifest. SQLite only ever opens the copy; the live database is never
// opened. Unless said otherwise below, a call returns when its work is done;
// inside, a helper thread hashes each 1 MiB chunk while the caller reads
// (and writes) the next ones, through a few reused buffers, so memory does
// not grow with the database.

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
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

// A store manifest taken in two halves: the files are looked up and opened
// (status checked) when this is made, on the calling thread, and hashed on
// a helper thread from then on; finish() waits and returns what
// storeManifest gives, errors in the same order. With `holdUntilFinish`,
// finish() also proves every file unchanged since it was opened (the same
// file and link, size and times; an absent file still absent), so the
// manifest holds for that moment; when anything changed, the manifest is
// taken again then. With `sideFilesFirst` the side files are hashed before
// the database and waitForSideFiles() returns once they are. Destroying it
// unfinished stops the reading.
class StoreManifestReading {
public:
    StoreManifestReading(std::filesystem::path databaseURL, bool holdUntilFinish, bool sideFilesFirst = false);
    ~StoreManifestReading();
    StoreManifestReading(const StoreManifestReading&) = delete;
    StoreManifestReading& operator=(const StoreManifestReading&) = delete;
    Result<ImportAIVerifiedFeedbackV2StoreManifest> finish();  // once
    void waitForSideFiles();
    void closeFiles();  // after finish(): the descriptors it held

private:
    struct State;
    std::unique_ptr<State> state_;
};

class PendingSnapshotProof;

// Whether the copy's flush and manifest are waited for before
// storeManifestWithEarlySnapshot returns, or go on beside the caller until
// finishProof().
enum class EarlySnapshotProof { waited, beside };

// The first source manifest with the private snapshot made during it: when
// a first look finds what the manifest's checks accept (a database with one
// link, no rollback journal, WAL and SHM together), each store file is read
// once for both, hashed and written to the copy. The copy is then proved
// against the manifest with the same checks and errors as
// createReadOnlySnapshot. `snapshot` is empty when no copy was made or the
// manifest found other files than the first look: the caller then checks the
// manifest and copies after. A snapshot not taken is removed on destruction.
// With EarlySnapshotProof::beside, a taken snapshot is not proved yet:
// finishProof() waits for the proof and fills its manifest.
struct ManifestWithEarlySnapshot {
    Result<ImportAIVerifiedFeedbackV2StoreManifest> manifest;
    std::optional<Result<ReadOnlySnapshot>> snapshot;

    ManifestWithEarlySnapshot();
    ManifestWithEarlySnapshot(ManifestWithEarlySnapshot&& other) noexcept;
    ManifestWithEarlySnapshot& operator=(ManifestWithEarlySnapshot&&) = delete;
    ~ManifestWithEarlySnapshot();
    std::optional<Result<ReadOnlySnapshot>> takeSnapshot();
    // Returns once the pending proof no longer reads what opening the copy
    // may touch: SQLite, run by a privileged user, sets the owner of the WAL
    // and SHM files it opens again (their status-change time moves), never
    // the database's. So the proof hashes those first; the database's hash
    // may go on while SQLite reads.
    void waitBeforeOpen();
    // The copy flushed and its manifest equal to the source's; nothing to do
    // when the proof was waited for. Removes nothing on failure.
    Result<void> finishProof(ReadOnlySnapshot& taken);

private:
    friend ManifestWithEarlySnapshot storeManifestWithEarlySnapshot(const std::filesystem::path&,
                                                                    const RuntimeFileManager&, EarlySnapshotProof);
    std::unique_ptr<PendingSnapshotProof> proof_;
};
ManifestWithEarlySnapshot storeManifestWithEarlySnapshot(
    const std::filesystem::path& sourceDatabaseURL,
    const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
    EarlySnapshotProof proof = EarlySnapshotProof::waited);

// Copies one regular file to a new 0400 file, checking the source against
// `expected` and against change while copying. No partial copy remains on failure.
Result<void> copyRegularFileReadOnly(const std::filesystem::path& from, const std::filesystem::path& to,
                                     const ImportAIVerifiedFeedbackV2StoreFileEvidence& expected);

// Removes the snapshot folder and what it holds; the error text on failure.
std::expected<void, std::string> removeSnapshotDirectory(const std::filesystem::path& directoryURL);

}  // namespace kelvora::ImportAIVerifiedFeedbackV2Exporter
