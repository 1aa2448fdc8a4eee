/*
 * Holds every SQL text the analysis database runs. The schema builds the analysis tables (by
 * source path and by cache key), three generations of feedback events, the store's meta row, the
 * import ledger, import conflicts and source observations. The other texts migrate older stores to
 * schema 4, read and write cached analyses, record this store's own feedback with its ledger row,
 * copy feedback rows from other stores (checking payload digests and recording conflicts), and
 * move unattributed first-generation rows to a declared store. Constraints decide what a repeated
 * row does: plain inserts fail on a taken key, `OR IGNORE` drops the row, and the upserts change
 * only the columns they name.
 */
#pragma once
// The statement texts of the analysis database, fixed constants: values are
// always bound, never put into a text. The schema statements are also what
// SQLite keeps in sqlite_master, so they are never reformatted. Internal to
// the analysis database.

#include <array>
#include <string_view>

namespace kelvora::AnalysisDatabaseSQL {

// `insertStoreMeta` and `updateMetaSchemaVersion` write the literal 4 rather than this constant,
// so a new schema version has to change those texts too.
inline constexpr int schemaVersion = 4;

// The schema of version 4 in the order the migration runs them (1 to 20).
inline constexpr std::array<std::string_view, 20> schemaStatements{{
    // 1
    "CREATE TABLE IF NOT EXISTS analyses (\n    source_cache_key TEXT PRIMARY KEY,\n    source_path TEXT NOT NULL,\n    status TEXT NOT NULL,\n    model_version TEXT NOT NULL,\n    payload_json TEXT NOT NULL,\n    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP\n)",
    // 2
    "CREATE INDEX IF NOT EXISTS idx_import_ai_status ON analyses(status)",
    // 3
    "CREATE INDEX IF NOT EXISTS idx_import_ai_source_path ON analyses(source_path)",
    // 4
    "CREATE TABLE IF NOT EXISTS analysis_cache_entries (\n    cache_key TEXT PRIMARY KEY,\n    photo_id TEXT NOT NULL,\n    release_id TEXT NOT NULL,\n    generation_id TEXT NOT NULL,\n    scorer_version TEXT NOT NULL,\n    preview_version TEXT NOT NULL,\n    source_path TEXT NOT NULL,\n    status TEXT NOT NULL,\n    payload_json TEXT NOT NULL,\n    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP\n)",
    // 5
    "CREATE INDEX IF NOT EXISTS idx_import_ai_cache_photo ON analysis_cache_entries(photo_id, updated_at)",
    // 6
    "CREATE INDEX IF NOT EXISTS idx_import_ai_cache_generation ON analysis_cache_entries(release_id, generation_id)",
    // 7
    "CREATE TABLE IF NOT EXISTS feedback_events (\n    feedback_id INTEGER PRIMARY KEY AUTOINCREMENT,\n    source_cache_key TEXT NOT NULL,\n    source_path TEXT NOT NULL,\n    decision TEXT NOT NULL,\n    ai_suggestion TEXT,\n    ai_score REAL,\n    model_version TEXT,\n    payload_json TEXT NOT NULL,\n    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP\n)",
    // 8
    "CREATE INDEX IF NOT EXISTS idx_import_ai_feedback_source ON feedback_events(source_cache_key, created_at)",
    // 9
    "CREATE INDEX IF NOT EXISTS idx_import_ai_feedback_decision ON feedback_events(decision)",
    // 10
    "CREATE TABLE IF NOT EXISTS feedback_events_v2 (\n    event_id TEXT PRIMARY KEY,\n    session_id TEXT NOT NULL,\n    event_sequence INTEGER NOT NULL,\n    environment TEXT NOT NULL,\n    photo_id TEXT NOT NULL,\n    source_cache_key TEXT NOT NULL,\n    source_path TEXT NOT NULL,\n    burst_id TEXT NOT NULL,\n    release_id TEXT NOT NULL,\n    generation_id TEXT NOT NULL,\n    scorer_version TEXT NOT NULL,\n    ranker_version TEXT NOT NULL,\n    decision TEXT NOT NULL,\n    decision_origin TEXT NOT NULL,\n    ai_suggestion TEXT,\n    ai_score REAL,\n    ai_rank INTEGER,\n    rating INTEGER NOT NULL,\n    picked INTEGER NOT NULL,\n    rejected INTEGER NOT NULL,\n    payload_json TEXT NOT NULL,\n    created_at TEXT NOT NULL,\n    UNIQUE(session_id, event_sequence)\n)",
    // 11
    "CREATE INDEX IF NOT EXISTS idx_import_ai_feedback_v2_photo ON feedback_events_v2(photo_id, session_id, event_sequence)",
    // 12
    "CREATE INDEX IF NOT EXISTS idx_import_ai_feedback_v2_environment ON feedback_events_v2(environment, decision_origin)",
    // 13
    "CREATE TABLE IF NOT EXISTS feedback_store_meta (\n    store_id TEXT PRIMARY KEY,\n    schema_version INTEGER NOT NULL,\n    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP\n)",
    // 14
    "CREATE TABLE IF NOT EXISTS feedback_events_v3 (\n    source_store_id TEXT NOT NULL,\n    source_table TEXT NOT NULL,\n    source_event_id TEXT NOT NULL,\n    source_event_order INTEGER,\n    event_id TEXT,\n    session_id TEXT,\n    event_sequence INTEGER,\n    environment TEXT,\n    stable_photo_id TEXT,\n    cache_revision_key TEXT,\n    payload_json TEXT NOT NULL,\n    payload_sha256 TEXT NOT NULL,\n    created_at TEXT NOT NULL,\n    PRIMARY KEY(source_store_id, source_table, source_event_id)\n)",
    // 15
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_feedback_v3_store_event\nON feedback_events_v3(source_store_id, event_id)\nWHERE event_id IS NOT NULL",
    // 16
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_feedback_v3_store_sequence\nON feedback_events_v3(source_store_id, session_id, event_sequence)\nWHERE session_id IS NOT NULL AND event_sequence IS NOT NULL",
    // 17
    "CREATE INDEX IF NOT EXISTS idx_feedback_v3_photo\nON feedback_events_v3(stable_photo_id, source_store_id, session_id)",
    // 18
    "CREATE TABLE IF NOT EXISTS feedback_import_ledger (\n    source_store_id TEXT NOT NULL,\n    source_table TEXT NOT NULL,\n    source_event_id TEXT NOT NULL,\n    payload_sha256 TEXT NOT NULL,\n    status TEXT NOT NULL,\n    imported_at TEXT NOT NULL,\n    PRIMARY KEY(source_store_id, source_table, source_event_id)\n)",
    // 19
    "CREATE TABLE IF NOT EXISTS feedback_import_conflicts (\n    source_store_id TEXT NOT NULL,\n    source_table TEXT NOT NULL,\n    source_event_id TEXT NOT NULL,\n    existing_payload_sha256 TEXT NOT NULL,\n    incoming_payload_sha256 TEXT NOT NULL,\n    incoming_payload_json TEXT,\n    observed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,\n    PRIMARY KEY(\n        source_store_id, source_table, source_event_id,\n        incoming_payload_sha256\n    )\n)",
    // 20
    "CREATE TABLE IF NOT EXISTS feedback_source_observations (\n    source_store_id TEXT NOT NULL,\n    source_label TEXT NOT NULL,\n    source_schema_version INTEGER NOT NULL,\n    source_schema_version_known INTEGER NOT NULL\n        CHECK(source_schema_version_known IN (0, 1)),\n    database_sha256 TEXT NOT NULL,\n    payload_state_sha256 TEXT NOT NULL,\n    database_bytes INTEGER NOT NULL,\n    event_count INTEGER NOT NULL,\n    observed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,\n    PRIMARY KEY(\n        source_store_id, database_sha256,\n        payload_state_sha256, source_schema_version_known,\n        source_schema_version\n    )\n)",
}};

// Reads the first-generation table, which schema statement 7 creates when absent; an empty table
// gives 0.
inline constexpr std::string_view countFirstGenerationRows =
    "SELECT COUNT(*) FROM feedback_events";
// Schema statement 19 already declares this column, but `CREATE TABLE IF NOT EXISTS` leaves an
// older table as it is. SQLite rejects the ALTER when the column is already there, which
// `columnExists` can detect beforehand.
inline constexpr std::string_view addConflictPayloadColumn =
    "ALTER TABLE feedback_import_conflicts ADD COLUMN incoming_payload_json TEXT";
// Starts the rebuild of the observations table under its wider primary key. After the rename,
// schema statement 20 creates the new table, one of the two copies below fills it, and the drop
// comes last, because both copies read from the legacy table.
inline constexpr std::string_view renameObservationsToLegacy =
    "ALTER TABLE feedback_source_observations\nRENAME TO feedback_source_observations_legacy";
inline constexpr std::string_view dropLegacyObservations =
    "DROP TABLE feedback_source_observations_legacy";
// Carries each legacy row's schema version across but marks it as not known (0), which the new
// CHECK allows.
inline constexpr std::string_view copyLegacyObservationsKeepingVersion =
    "INSERT INTO feedback_source_observations (\n    source_store_id, source_label, source_schema_version,\n    source_schema_version_known, database_sha256,\n    payload_state_sha256, database_bytes, event_count,\n    observed_at\n)\nSELECT source_store_id, source_label, source_schema_version,\n       0, database_sha256, payload_state_sha256,\n       database_bytes, event_count, observed_at\nFROM feedback_source_observations_legacy";
// Never reads `source_schema_version` from the legacy table, so it also works where that column is
// absent. It writes 0 both for the version and for whether the version is known.
inline constexpr std::string_view copyLegacyObservationsZeroVersion =
    "INSERT INTO feedback_source_observations (\n    source_store_id, source_label, source_schema_version,\n    source_schema_version_known, database_sha256,\n    payload_state_sha256, database_bytes, event_count,\n    observed_at\n)\nSELECT source_store_id, source_label, 0,\n       0, database_sha256, payload_state_sha256,\n       database_bytes, event_count, observed_at\nFROM feedback_source_observations_legacy";
// Returns no row on an empty meta table. With several rows and no ORDER BY, SQLite does not fix
// which one comes back.
inline constexpr std::string_view selectStoreID =
    "SELECT store_id FROM feedback_store_meta LIMIT 1";
// Binds only the store id; `created_at` takes its column default.
inline constexpr std::string_view insertStoreMeta =
    "INSERT INTO feedback_store_meta(store_id, schema_version)\nVALUES (?, 4)";
// Table names in sqlite_master are unique, so the count is 0 or 1. The name is bound, never
// spliced into the text.
inline constexpr std::string_view tableExists =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?";
// `cache_key` is the primary key, so this yields at most one payload.
inline constexpr std::string_view selectCachedAnalysis =
    "SELECT payload_json\nFROM analysis_cache_entries\nWHERE cache_key = ?";
// When the key already exists, only the path, status, payload and time are replaced. The photo id,
// release, generation, scorer and preview versions keep the values of the first insert.
inline constexpr std::string_view upsertCachedAnalysis =
    "INSERT INTO analysis_cache_entries (\n    cache_key, photo_id, release_id, generation_id,\n    scorer_version, preview_version, source_path, status,\n    payload_json, updated_at\n)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)\nON CONFLICT(cache_key) DO UPDATE SET\n    source_path = excluded.source_path,\n    status = excluded.status,\n    payload_json = excluded.payload_json,\n    updated_at = CURRENT_TIMESTAMP";
// The table name is a literal, so twelve values are bound, in column order. A repeated event id,
// or a repeated session and sequence, fails against the primary key or the partial unique indexes.
inline constexpr std::string_view insertLocalFeedback =
    "INSERT INTO feedback_events_v3 (\n    source_store_id, source_table, source_event_id, source_event_order,\n    event_id, session_id, event_sequence, environment,\n    stable_photo_id, cache_revision_key,\n    payload_json, payload_sha256, created_at\n)\nVALUES (?, 'feedback_events_v3', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Writes status 'local'. A second row with the same store, table and event id fails, because this
// is a plain INSERT.
inline constexpr std::string_view insertLocalLedger =
    "INSERT INTO feedback_import_ledger (\n    source_store_id, source_table, source_event_id,\n    payload_sha256, status, imported_at\n) VALUES (?, 'feedback_events_v3', ?, ?, 'local', CURRENT_TIMESTAMP)";
// The digests of this store's own rows that share an event's id or its
// session and sequence (at most two rows).
inline constexpr std::string_view selectLocalFeedbackDigests =
    "SELECT payload_sha256\nFROM feedback_events_v3\nWHERE source_store_id = ?1 AND source_table = 'feedback_events_v3'\n  AND (source_event_id = ?2 OR (session_id = ?3 AND event_sequence = ?4))";
// Has no WHERE clause, so every analysis row is removed; the feedback tables are untouched.
inline constexpr std::string_view deleteAnalyses =
    "DELETE FROM analyses";
// Empties the cache-keyed analyses just as `deleteAnalyses` empties the path-keyed ones.
inline constexpr std::string_view deleteCacheEntries =
    "DELETE FROM analysis_cache_entries";
// Returns `feedback_id` twice: as TEXT, so it fits `source_event_id`, and as an integer for the
// event order.
inline constexpr std::string_view selectFirstGenerationRows =
    "SELECT CAST(feedback_id AS TEXT), feedback_id, payload_json, created_at\nFROM feedback_events\nORDER BY feedback_id";
// `created_at` is TEXT and compares as a string; `event_id` breaks ties between equal times.
inline constexpr std::string_view selectSecondGenerationRows =
    "SELECT event_id, event_sequence, payload_json, created_at\nFROM feedback_events_v2\nORDER BY created_at, event_id";
// `source_event_order` may be NULL, and SQLite sorts NULLs first in ascending order.
inline constexpr std::string_view selectV3Rows =
    "SELECT source_store_id, source_table, source_event_id,\n       source_event_order, payload_json, payload_sha256, created_at\nFROM feedback_events_v3\nORDER BY source_store_id, source_table, source_event_order, source_event_id";
// Leaves out the store, so a nonzero count means the same event with the same digest is already
// held under some store.
inline constexpr std::string_view countExactRowInAnyStore =
    "SELECT COUNT(*)\nFROM feedback_events_v3\nWHERE source_table = ? AND source_event_id = ? AND payload_sha256 = ?";
// Matches the whole primary key, so it yields zero or one digest.
inline constexpr std::string_view selectStoredDigest =
    "SELECT payload_sha256\nFROM feedback_events_v3\nWHERE source_store_id = ? AND source_table = ? AND source_event_id = ?";
// Unlike the local insert, every value is bound, including `source_table`. A taken primary key or
// unique index makes the insert fail.
inline constexpr std::string_view insertImportedFeedback =
    "INSERT INTO feedback_events_v3 (\n    source_store_id, source_table, source_event_id, source_event_order,\n    event_id, session_id, event_sequence, environment,\n    stable_photo_id, cache_revision_key,\n    payload_json, payload_sha256, created_at\n) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// `OR IGNORE` keeps the first ledger row for a key; a later status or digest for the same event is
// dropped.
inline constexpr std::string_view insertLedgerIfAbsent =
    "INSERT OR IGNORE INTO feedback_import_ledger (\n    source_store_id, source_table, source_event_id,\n    payload_sha256, status, imported_at\n) VALUES (?, ?, ?, ?, ?, CURRENT_TIMESTAMP)";
// Keeps one row per incoming digest. A repeat only fills in the payload when the stored one is
// NULL or '{}'; otherwise the DO UPDATE's WHERE is false and the row stays unchanged, with no
// error.
inline constexpr std::string_view upsertImportConflict =
    "INSERT INTO feedback_import_conflicts (\n    source_store_id, source_table, source_event_id,\n    existing_payload_sha256, incoming_payload_sha256,\n    incoming_payload_json\n) VALUES (?, ?, ?, ?, ?, ?)\nON CONFLICT(\n    source_store_id, source_table, source_event_id,\n    incoming_payload_sha256\n) DO UPDATE SET\n    incoming_payload_json = excluded.incoming_payload_json\nWHERE feedback_import_conflicts.incoming_payload_json IS NULL\n   OR feedback_import_conflicts.incoming_payload_json = '{}'";
// On a repeated key only `status` changes; the digest and `imported_at` of the first row remain.
inline constexpr std::string_view upsertConflictLedger =
    "INSERT INTO feedback_import_ledger (\n    source_store_id, source_table, source_event_id,\n    payload_sha256, status, imported_at\n) VALUES (?, ?, ?, ?, ?, CURRENT_TIMESTAMP)\nON CONFLICT(source_store_id, source_table, source_event_id)\nDO UPDATE SET status = excluded.status";
// Always marks the schema version as known (1). An identical key (store, both digests, version) is
// dropped silently, and `observed_at` takes its default.
inline constexpr std::string_view insertSourceObservation =
    "INSERT OR IGNORE INTO feedback_source_observations (\n    source_store_id, source_label, source_schema_version,\n    source_schema_version_known, database_sha256,\n    payload_state_sha256, database_bytes, event_count\n) VALUES (?, ?, ?, 1, ?, ?, ?, ?)";
// Stricter than `upsertImportConflict`: a stored payload is replaced only when it is NULL and the
// incoming one is not. A stored '{}' stays.
inline constexpr std::string_view insertSourceConflict =
    "INSERT INTO feedback_import_conflicts (\n    source_store_id, source_table, source_event_id,\n    existing_payload_sha256, incoming_payload_sha256,\n    incoming_payload_json\n) VALUES (?, ?, ?, ?, ?, ?)\nON CONFLICT(\n    source_store_id, source_table, source_event_id,\n    incoming_payload_sha256\n) DO UPDATE SET\n    incoming_payload_json = excluded.incoming_payload_json\nWHERE feedback_import_conflicts.incoming_payload_json IS NULL\n  AND excluded.incoming_payload_json IS NOT NULL";
// Restricts the count to one store's first-generation rows; `countLocalLegacyFeedbackRows` counts
// them across all stores.
inline constexpr std::string_view countTargetFirstGenerationRows =
    "SELECT COUNT(*) FROM feedback_events_v3\nWHERE source_store_id = ? AND source_table = 'feedback_events'";
// These ids come from `CAST(feedback_id AS TEXT)`, so they order as text: "10" sorts before "9".
inline constexpr std::string_view selectUnknownLegacyDigests =
    "SELECT source_event_id, payload_sha256\nFROM feedback_events_v3\nWHERE source_store_id = 'legacy-source-unknown-v1'\n  AND source_table = 'feedback_events'\nORDER BY source_event_id";

// Replaces the "PRAGMA table_info(" + name text: the names are bound.
inline constexpr std::string_view columnExists = "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2";
// Schema version of the store's meta rows (checked before anything is written).
inline constexpr std::string_view maximumMetaSchemaVersion =
    "SELECT COALESCE(MAX(schema_version), 0) FROM feedback_store_meta";
// Written only when it would change something, so a current store stays untouched.
inline constexpr std::string_view updateMetaSchemaVersion =
    "UPDATE feedback_store_meta SET schema_version = 4 WHERE schema_version IS NOT 4";
// Counts imported first-generation rows whatever their store, placeholder store included.
inline constexpr std::string_view countLocalLegacyFeedbackRows =
    "SELECT COUNT(*) FROM feedback_events_v3 WHERE source_table = 'feedback_events'";

// A source's conflicts, with or without the payload column of schema 4.
inline constexpr std::string_view selectSourceConflictsWithPayload =
    "SELECT source_store_id, source_table, source_event_id,\n       existing_payload_sha256, incoming_payload_sha256,\n       incoming_payload_json\nFROM feedback_import_conflicts\nORDER BY source_store_id, source_table, source_event_id,\n         incoming_payload_sha256";
// Selects NULL as the sixth column, so a store without the schema-4 payload column returns the
// same six columns as `selectSourceConflictsWithPayload`.
inline constexpr std::string_view selectSourceConflictsWithoutPayload =
    "SELECT source_store_id, source_table, source_event_id,\n       existing_payload_sha256, incoming_payload_sha256,\n       NULL\nFROM feedback_import_conflicts\nORDER BY source_store_id, source_table, source_event_id,\n         incoming_payload_sha256";

// Moving unattributed first-generation rows to a declared store: one fixed
// statement per table.
inline constexpr std::array<std::string_view, 3> reattributeUnknownLegacyRows{{
    "UPDATE feedback_events_v3\nSET source_store_id = ?\nWHERE source_store_id = 'legacy-source-unknown-v1'\n  AND source_table = 'feedback_events'",
    "UPDATE feedback_import_ledger\nSET source_store_id = ?\nWHERE source_store_id = 'legacy-source-unknown-v1'\n  AND source_table = 'feedback_events'",
    "UPDATE feedback_import_conflicts\nSET source_store_id = ?\nWHERE source_store_id = 'legacy-source-unknown-v1'\n  AND source_table = 'feedback_events'",
}};

}  // namespace kelvora::AnalysisDatabaseSQL
