#pragma once
// The value records of the verified feedback export: one output line, the
// evidence of one database store file, the summary a successful export
// returns, and the export's one error type with its texts. Also the byte forms
// that are hashed or written: the JSON Lines content and the manifest digest,
// both compact JSON with sorted keys and "/" written as "\/". Plain values;
// any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "engine/core/import_ai_feedback_event.h"
#include "engine/core/import_photo_identity.h"

namespace kelvora {

// The state of one store file (database, -wal, -shm, -journal) at one moment.
struct ImportAIVerifiedFeedbackV2StoreFileEvidence {
    std::string component;  // "database", "wal", "shm" or "rollbackJournal"
    std::string filename;   // the database file name with the component's suffix
    bool present = false;
    std::optional<std::int64_t> byteCount;  // present exactly when the file is
    std::optional<std::string> sha256;      // lower-case hex; present exactly when the file is

    bool operator==(const ImportAIVerifiedFeedbackV2StoreFileEvidence&) const = default;

    // Sorted keys; absent optional values are left out (never null).
    nlohmann::json toJson() const;
    static json::JsonResult<ImportAIVerifiedFeedbackV2StoreFileEvidence> fromJson(const nlohmann::json& object);
};

// Four evidence records in the order database, wal, shm, rollbackJournal.
using ImportAIVerifiedFeedbackV2StoreManifest = std::vector<ImportAIVerifiedFeedbackV2StoreFileEvidence>;

// One line of the output file.
struct ImportAIVerifiedFeedbackV2Record {
    std::int64_t schemaVersion = 2;
    std::string sourceTable;
    std::string sourceEventID;
    ImportPhotoIdentityStatus identityStatus = ImportPhotoIdentityStatus::verified;
    std::string identityAlgorithmVersion{kCanonicalVisualAlgorithmVersion};
    std::string assetSHA256;
    ImportAIFeedbackEvent event;

    bool operator==(const ImportAIVerifiedFeedbackV2Record&) const = default;

    // Sorted keys at every level, the event included.
    nlohmann::json toJson() const;
    static json::JsonResult<ImportAIVerifiedFeedbackV2Record> fromJson(const nlohmann::json& object);
};

// What a successful export returns; every check its constants name has passed.
struct ImportAIVerifiedFeedbackV2Summary {
    std::int64_t schemaVersion = 2;
    std::string databasePath;
    std::string outputPath;
    std::string databaseSHA256Before;
    std::string databaseSHA256After;
    std::int64_t scannedEvents = 0;
    std::int64_t exportedEvents = 0;
    std::int64_t unknownEvents = 0;
    std::int64_t ambiguousEvents = 0;
    std::int64_t legacyEvents = 0;
    bool readOnly = true;
    std::string sqliteOpenMode = "mode=ro";
    std::string sqliteOpenedSource = "private-temporary-byte-exact-snapshot";
    std::string identityLookupMode = "read-only-non-mutating-ID+asset";
    ImportAIVerifiedFeedbackV2StoreManifest sourceStoreManifestBefore;
    ImportAIVerifiedFeedbackV2StoreManifest sourceStoreManifestAfter;
    std::string sourceStoreManifestSHA256Before;
    std::string sourceStoreManifestSHA256After;
    ImportAIVerifiedFeedbackV2StoreManifest snapshotManifestBeforeOpen;
    ImportAIVerifiedFeedbackV2StoreManifest snapshotManifestAfterRead;
    std::string snapshotManifestSHA256BeforeOpen;
    std::string snapshotManifestSHA256AfterRead;
    bool snapshotByteExact = true;
    bool snapshotReadOnlyUnchanged = true;
    std::string snapshotDirectoryMode = "0700";
    bool snapshotRemoved = true;
    std::string outputWriteMode = "openat-no-follow-atomic-exclusive-v1";
    bool outputPathRevalidatedBeforeCommit = true;
    bool outputFinalDescriptorPathVerified = true;

    bool operator==(const ImportAIVerifiedFeedbackV2Summary&) const = default;

    // Sorted keys (the 29 field names).
    nlohmann::json toJson() const;
    static json::JsonResult<ImportAIVerifiedFeedbackV2Summary> fromJson(const nlohmann::json& object);
    // The one-line form the command line prints: compact, sorted keys, "/" as
    // "\/" (the usual encoder form), without a line break.
    std::string encodedLine() const;
};

// The export's only error type; description() is the whole English sentence.
struct ImportAIVerifiedFeedbackV2ExporterError {
    enum class Case {
        databaseMissing,
        unsafeProductStoreOutput,
        openFailed,
        queryFailed,
        snapshotCreationFailed,
        snapshotIntegrityFailed,
        snapshotCleanupFailed,
        secureOutputWriteFailed,
        installedProductionRequired,
        unsafePathCollision,
        databaseChangedDuringExport,
    };

    Case kind = Case::installedProductionRequired;
    // The path of databaseMissing, the output path of unsafeProductStoreOutput,
    // or the message of the message-carrying cases.
    std::string text;
    std::string protectedStore;  // unsafeProductStoreOutput only

    bool operator==(const ImportAIVerifiedFeedbackV2ExporterError&) const = default;

    static ImportAIVerifiedFeedbackV2ExporterError databaseMissing(std::string path);
    static ImportAIVerifiedFeedbackV2ExporterError unsafeProductStoreOutput(std::string outputPath,
                                                                           std::string protectedStore);
    static ImportAIVerifiedFeedbackV2ExporterError openFailed(std::string message);
    static ImportAIVerifiedFeedbackV2ExporterError queryFailed(std::string message);
    static ImportAIVerifiedFeedbackV2ExporterError snapshotCreationFailed(std::string message);
    static ImportAIVerifiedFeedbackV2ExporterError snapshotIntegrityFailed(std::string message);
    static ImportAIVerifiedFeedbackV2ExporterError snapshotCleanupFailed(std::string message);
    static ImportAIVerifiedFeedbackV2ExporterError secureOutputWriteFailed(std::string message);
    static ImportAIVerifiedFeedbackV2ExporterError installedProductionRequired();
    static ImportAIVerifiedFeedbackV2ExporterError unsafePathCollision();
    static ImportAIVerifiedFeedbackV2ExporterError databaseChangedDuringExport();

    std::string description() const;
};

namespace ImportAIVerifiedFeedbackV2Exporter {

using Error = ImportAIVerifiedFeedbackV2ExporterError;
template <class T> using Result = std::expected<T, Error>;

// The file content: one compact sorted-key object per record, each line ended
// by "\n"; empty for no record. Fails (queryFailed) only for an event that
// cannot be written (a non-finite number).
Result<std::string> encodeOutputLines(const std::vector<ImportAIVerifiedFeedbackV2Record>& records);
// Appends one record's line (with its "\n") to `out`; on failure `out` is
// left as it was.
Result<void> appendOutputLine(std::string& out, const ImportAIVerifiedFeedbackV2Record& record);
// The same content in a few consecutive pieces (encoded side by side), so a
// large file is never copied into one string before it is written.
Result<std::vector<std::string>> encodeOutputPieces(const std::vector<ImportAIVerifiedFeedbackV2Record>& records);

// Lower-case hex SHA-256 of the manifest array as compact sorted-key JSON.
std::string manifestSHA256(const ImportAIVerifiedFeedbackV2StoreManifest& manifest);

// "<operation> [<errno>] <system text>" for the current errno, or for `errorNumber`.
std::string posixFailure(std::string_view operation);
std::string posixFailure(std::string_view operation, int errorNumber);

}  // namespace ImportAIVerifiedFeedbackV2Exporter

}  // namespace kelvora
