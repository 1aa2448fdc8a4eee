#pragma once
// The uniform in-memory forms of feedback rows of every table generation, of
// quarantined conflicts, of one read source database, and the pure text rules
// built on them (row order, payload-state text, derived store ids). Plain
// values and pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/import_ai_feedback_event.h"

namespace kelvora {

// Store id under which first-generation rows whose producing store is not
// recorded are filed.
inline constexpr std::string_view unknownLegacySourceStoreID = "legacy-source-unknown-v1";

// One feedback row of "feedback_events", "feedback_events_v2" or "feedback_events_v3".
struct SourceFeedbackRow {
    std::optional<std::string> sourceStoreID;  // only for rows read from feedback_events_v3
    std::string sourceTable;
    std::string sourceEventID;
    std::optional<std::int64_t> sourceEventOrder;
    std::string payloadJSON;
    std::string payloadSHA256;  // of payloadJSON's bytes
    std::string createdAt;
    ImportAIFeedbackEvent event;  // payloadJSON decoded

    bool operator==(const SourceFeedbackRow&) const = default;
};

// One row of a source's "feedback_import_conflicts".
struct SourceFeedbackConflictRow {
    std::string sourceStoreID;
    std::string sourceTable;
    std::string sourceEventID;
    std::string existingPayloadSHA256;
    std::string incomingPayloadSHA256;
    std::optional<std::string> incomingPayloadJSON;

    bool operator==(const SourceFeedbackConflictRow&) const = default;
};

enum class SourceRowImportResult { imported, unchanged, conflict };

// The outcome of one import of older feedback databases.
struct ImportAIFeedbackMigrationSummary {
    std::int64_t sourceStoreCount = 0;   // source files that existed and were read
    std::int64_t importedRowCount = 0;   // rows newly inserted
    std::int64_t unchangedRowCount = 0;  // rows already present with the same digest
    std::int64_t conflictCount = 0;      // rows whose key held another digest

    bool operator==(const ImportAIFeedbackMigrationSummary&) const = default;
};

// Everything read from one source database file.
struct SourceFeedbackRead {
    std::vector<SourceFeedbackRow> rows;
    std::vector<SourceFeedbackConflictRow> conflicts;
    std::int64_t sourceSchemaVersion = 0;  // its user_version
    std::string databaseSHA256;            // of the file's bytes as read
    std::string payloadStateSHA256;        // of payloadStateText(rows, conflicts)
    std::int64_t databaseBytes = 0;
};

// Legacy rows in import order: by table, then order (absent last), then event
// id, texts compared byte by byte; stable.
void sortLegacyFeedbackRows(std::vector<SourceFeedbackRow>& rows);

// The rows' and conflicts' lines ("event|<len>:<store>|<len>:<table>|<len>:<id>|<sha>"
// and "conflict|...|<existing>|<incoming>") joined with "\n", no final break.
std::string payloadStateText(const std::vector<SourceFeedbackRow>& rows,
                             const std::vector<SourceFeedbackConflictRow>& conflicts);

// "derived-feedback-store-v1-" + SHA-256 of the first three rows and first
// three conflicts (without lengths), so every store derives the same id for
// the same undeclared source.
std::string derivedSourceStoreID(const std::vector<SourceFeedbackRow>& rows,
                                 const std::vector<SourceFeedbackConflictRow>& conflicts);

}  // namespace kelvora
