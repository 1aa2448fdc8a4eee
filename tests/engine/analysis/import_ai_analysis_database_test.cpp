/*
 * Tests the import AI SQLite store in its two shapes: production, where the file runs in WAL mode,
 * and the secure snapshot used for the test environment. A shared fixture supplies openOrFail,
 * databasePath, options, a temporary folder and the log lines the store emits, while the sqlite
 * helper inspects the file through the sqlite3 tool, apart from the store's own connection. The
 * shape tests check the exact schema-4 layout, the store id, file modes, moving damaged files
 * aside, refusing newer schemas, a single migration from the previous schema and leaving the file
 * untouched when a migration fails. The snapshot tests cover writers seeing each other's rows,
 * snapshots that vanish, empty or are damaged by others, and batched analysis writes.
 */
#include "engine/analysis/import_ai_analysis_database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis_database_test_support.h"
#include "base/process_runner.h"
#include "base/sha256.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace import_ai_analysis_database_test {
namespace {

namespace fs = std::filesystem;
using Env = ImportAIFeedbackEnvironment;
using test::fileMode;
using test::fileSHA256;
using test::sqlite;

// The schema as SQLite keeps it in sqlite_master: the creating statements
// without "IF NOT EXISTS", in creation order.
const std::vector<std::pair<std::string, std::string>> expectedSchema = {
    {"analyses", R"(CREATE TABLE analyses (
    source_cache_key TEXT PRIMARY KEY,
    source_path TEXT NOT NULL,
    status TEXT NOT NULL,
    model_version TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
))"},
    {"idx_import_ai_status", "CREATE INDEX idx_import_ai_status ON analyses(status)"},
    {"idx_import_ai_source_path", "CREATE INDEX idx_import_ai_source_path ON analyses(source_path)"},
    {"analysis_cache_entries", R"(CREATE TABLE analysis_cache_entries (
    cache_key TEXT PRIMARY KEY,
    photo_id TEXT NOT NULL,
    release_id TEXT NOT NULL,
    generation_id TEXT NOT NULL,
    scorer_version TEXT NOT NULL,
    preview_version TEXT NOT NULL,
    source_path TEXT NOT NULL,
    status TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
))"},
    {"idx_import_ai_cache_photo",
     "CREATE INDEX idx_import_ai_cache_photo ON analysis_cache_entries(photo_id, updated_at)"},
    {"idx_import_ai_cache_generation",
     "CREATE INDEX idx_import_ai_cache_generation ON analysis_cache_entries(release_id, generation_id)"},
    {"feedback_events", R"(CREATE TABLE feedback_events (
    feedback_id INTEGER PRIMARY KEY AUTOINCREMENT,
    source_cache_key TEXT NOT NULL,
    source_path TEXT NOT NULL,
    decision TEXT NOT NULL,
    ai_suggestion TEXT,
    ai_score REAL,
    model_version TEXT,
    payload_json TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
))"},
    {"idx_import_ai_feedback_source",
     "CREATE INDEX idx_import_ai_feedback_source ON feedback_events(source_cache_key, created_at)"},
    {"idx_import_ai_feedback_decision", "CREATE INDEX idx_import_ai_feedback_decision ON feedback_events(decision)"},
    {"feedback_events_v2", R"(CREATE TABLE feedback_events_v2 (
    event_id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    event_sequence INTEGER NOT NULL,
    environment TEXT NOT NULL,
    photo_id TEXT NOT NULL,
    source_cache_key TEXT NOT NULL,
    source_path TEXT NOT NULL,
    burst_id TEXT NOT NULL,
    release_id TEXT NOT NULL,
    generation_id TEXT NOT NULL,
    scorer_version TEXT NOT NULL,
    ranker_version TEXT NOT NULL,
    decision TEXT NOT NULL,
    decision_origin TEXT NOT NULL,
    ai_suggestion TEXT,
    ai_score REAL,
    ai_rank INTEGER,
    rating INTEGER NOT NULL,
    picked INTEGER NOT NULL,
    rejected INTEGER NOT NULL,
    payload_json TEXT NOT NULL,
    created_at TEXT NOT NULL,
    UNIQUE(session_id, event_sequence)
))"},
    {"idx_import_ai_feedback_v2_photo",
     "CREATE INDEX idx_import_ai_feedback_v2_photo ON feedback_events_v2(photo_id, session_id, event_sequence)"},
    {"idx_import_ai_feedback_v2_environment",
     "CREATE INDEX idx_import_ai_feedback_v2_environment ON feedback_events_v2(environment, decision_origin)"},
    {"feedback_store_meta", R"(CREATE TABLE feedback_store_meta (
    store_id TEXT PRIMARY KEY,
    schema_version INTEGER NOT NULL,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
))"},
    {"feedback_events_v3", R"(CREATE TABLE feedback_events_v3 (
    source_store_id TEXT NOT NULL,
    source_table TEXT NOT NULL,
    source_event_id TEXT NOT NULL,
    source_event_order INTEGER,
    event_id TEXT,
    session_id TEXT,
    event_sequence INTEGER,
    environment TEXT,
    stable_photo_id TEXT,
    cache_revision_key TEXT,
    payload_json TEXT NOT NULL,
    payload_sha256 TEXT NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY(source_store_id, source_table, source_event_id)
))"},
    {"idx_feedback_v3_store_event", R"(CREATE UNIQUE INDEX idx_feedback_v3_store_event
ON feedback_events_v3(source_store_id, event_id)
WHERE event_id IS NOT NULL)"},
    {"idx_feedback_v3_store_sequence", R"(CREATE UNIQUE INDEX idx_feedback_v3_store_sequence
ON feedback_events_v3(source_store_id, session_id, event_sequence)
WHERE session_id IS NOT NULL AND event_sequence IS NOT NULL)"},
    {"idx_feedback_v3_photo", R"(CREATE INDEX idx_feedback_v3_photo
ON feedback_events_v3(stable_photo_id, source_store_id, session_id))"},
    {"feedback_import_ledger", R"(CREATE TABLE feedback_import_ledger (
    source_store_id TEXT NOT NULL,
    source_table TEXT NOT NULL,
    source_event_id TEXT NOT NULL,
    payload_sha256 TEXT NOT NULL,
    status TEXT NOT NULL,
    imported_at TEXT NOT NULL,
    PRIMARY KEY(source_store_id, source_table, source_event_id)
))"},
    {"feedback_import_conflicts", R"(CREATE TABLE feedback_import_conflicts (
    source_store_id TEXT NOT NULL,
    source_table TEXT NOT NULL,
    source_event_id TEXT NOT NULL,
    existing_payload_sha256 TEXT NOT NULL,
    incoming_payload_sha256 TEXT NOT NULL,
    incoming_payload_json TEXT,
    observed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY(
        source_store_id, source_table, source_event_id,
        incoming_payload_sha256
    )
))"},
    {"feedback_source_observations", R"(CREATE TABLE feedback_source_observations (
    source_store_id TEXT NOT NULL,
    source_label TEXT NOT NULL,
    source_schema_version INTEGER NOT NULL,
    source_schema_version_known INTEGER NOT NULL
        CHECK(source_schema_version_known IN (0, 1)),
    database_sha256 TEXT NOT NULL,
    payload_state_sha256 TEXT NOT NULL,
    database_bytes INTEGER NOT NULL,
    event_count INTEGER NOT NULL,
    observed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY(
        source_store_id, database_sha256,
        payload_state_sha256, source_schema_version_known,
        source_schema_version
    )
))"},
};

// Splits on newlines without a trailing empty piece: "a\nb\n" gives {"a", "b"}, "a\n\nb" keeps the
// empty middle line, and an empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Strips the newline and trailing spaces that sqlite3 prints after each value, so single values
// compare directly with literals.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The rows of every table, in a fixed order: what "nothing changed" compares.
std::string contents(const fs::path& database) { return sqlite(database, ".dump"); }

// Returns sorted file names, so a listing of the same folder before and after compares equal
// regardless of directory order.
std::vector<fs::path> entriesIn(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// Parameterised over the runtime environment: prod is the production shape, and the other value
// instantiated, test, is the snapshot shape.
class ShapeTest : public test::AnalysisDatabaseTest, public ::testing::WithParamInterface<Env> {
protected:
    bool production() const { return GetParam() == Env::prod; }
};

// Names the two instantiations Production and Snapshot in the test output.
std::string shapeName(const ::testing::TestParamInfo<Env>& info) {
    return info.param == Env::prod ? "Production" : "Snapshot";
}

TEST_P(ShapeTest, FreshStoreHasSchemaFourExactly) {
    auto database = openOrFail(GetParam());
    ASSERT_TRUE(database);
    // The snapshot shape is in use exactly when the environment is not production.
    EXPECT_EQ(database->usesSecureSnapshot(), !production());
    const auto path = databasePath();

    EXPECT_EQ(trimmed(sqlite(path, "PRAGMA user_version")), "4");
    EXPECT_EQ(trimmed(sqlite(path, "PRAGMA integrity_check")), "ok");
    // The nine named tables plus sqlite_sequence, which SQLite creates for the AUTOINCREMENT key
    // of feedback_events.
    EXPECT_EQ(trimmed(sqlite(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")),
              "analyses\nanalysis_cache_entries\nfeedback_events\nfeedback_events_v2\nfeedback_events_v3\n"
              "feedback_import_conflicts\nfeedback_import_ledger\nfeedback_source_observations\n"
              "feedback_store_meta\nsqlite_sequence");
    // Only explicitly created indexes have non-null sql; the automatic ones behind primary keys
    // and UNIQUE do not. The 11 matches the index entries in expectedSchema.
    EXPECT_EQ(trimmed(sqlite(path, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL")),
              "11");
    // Every text byte for byte; sqlite3 prints one text per line, so compare row by row.
    for (const auto& [name, sql] : expectedSchema) {
        SCOPED_TRACE(name);
        const auto stored = sqlite(path, "SELECT sql FROM sqlite_master WHERE name = '" + name + "'");
        // sqlite3 ends each row with a newline, so a statement that spans several lines is still
        // one row followed by one newline.
        EXPECT_EQ(stored, sql + "\n");
    }

    // feedback_store_meta must hold exactly one row, printed by sqlite3 as the store id, a bar and
    // the schema version.
    const auto meta = lines(sqlite(path, "SELECT store_id, schema_version FROM feedback_store_meta"));
    ASSERT_EQ(meta.size(), 1u);
    const std::string prefix = "kelvora-store-v1-";
    // The prefix, a 36-character UUID and "|4" (two characters).
    ASSERT_EQ(meta[0].size(), prefix.size() + 36 + 2);
    EXPECT_EQ(meta[0].substr(0, prefix.size()), prefix);
    const std::string uuid = meta[0].substr(prefix.size(), 36);
    // Only lower-case hex digits and hyphens may appear.
    EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos) << uuid;
    EXPECT_EQ(meta[0].substr(prefix.size() + 36), "|4");
    // The id the database reports is the stored id without the version suffix.
    ASSERT_EQ(database->localStoreID().value_or(""), prefix + uuid);

    // The file must be owner read-write only and its folder owner-only.
    EXPECT_EQ(fileMode(path), 0600u);
    EXPECT_EQ(fileMode(path.parent_path()), 0700u);
    if (production()) {
        EXPECT_EQ(trimmed(sqlite(path, "PRAGMA journal_mode")), "wal");
        // The WAL and shared-memory files may not exist at this moment, so their modes are checked
        // only when present.
        for (const char* suffix : {"-wal", "-shm"}) {
            const fs::path companion = path.string() + suffix;
            if (fs::exists(companion)) EXPECT_EQ(fileMode(companion), 0600u) << suffix;
        }
    }

    // A second opening changes nothing; a snapshot file is not even rewritten.
    const auto before = contents(path);
    const auto digest = fileSHA256(path);
    database.reset();
    auto again = openOrFail(GetParam());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->localStoreID().value_or(""), prefix + uuid);
    EXPECT_EQ(contents(path), before);
    if (!production()) EXPECT_EQ(fileSHA256(path), digest);
    // A clean opening and reopening log nothing.
    EXPECT_TRUE(logLines.empty());
}

// A file that is not a database at all, and a database cut short.
TEST_P(ShapeTest, DamagedFilesAreKeptAsideAndAFreshStoreTakesTheirPlace) {
    const auto path = databasePath();
    // Each case builds a damaged store with make(); garbage also leaves a stale rollback journal
    // beside it.
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"garbage",
         [&] {
             // Guards against treating unknown bytes as an empty database to overwrite.
             test::writeFile(path, std::string(3000, 'x') + "not a database");
             test::writeFile(path.string() + "-journal", "stale journal bytes");
         }},
        {"truncated",
         [&] {
             // Guards against a half-written or cut file being migrated in place.
             const fs::path full = temp.path() / "full.sqlite";
             test::buildFixture(full, "previous_schema_store.sql");
             // Three hundred rows, each with 800 hex characters, spread the database over many
             // pages, so cutting the file in half cuts real data.
             sqlite(full,
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                    "INSERT INTO analyses SELECT 'k' || i, '/p', 'complete', 'm', hex(randomblob(400)), "
                    "CURRENT_TIMESTAMP FROM n");
             const auto bytes = test::readFile(full);
             test::writeFile(path, bytes.substr(0, bytes.size() / 2));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty owner-only folder, so the moved-aside files found
        // afterwards are its own.
        fs::remove_all(path.parent_path());
        fs::create_directories(path.parent_path());
        fs::permissions(path.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
        c.make();
        // Kept to show that the moved-aside file holds exactly the damaged bytes.
        const auto damagedBytes = test::readFile(path);
        logLines.clear();

        auto database = openOrFail(GetParam());
        ASSERT_TRUE(database);
        EXPECT_EQ(trimmed(sqlite(path, "PRAGMA user_version")), "4");
        EXPECT_EQ(trimmed(sqlite(path, "SELECT COUNT(*) FROM feedback_store_meta")), "1");

        std::vector<fs::path> aside;
        // Sorted, a moved-aside journal follows its database, because its name only appends
        // "-journal".
        for (const auto& name : entriesIn(path.parent_path()))
            if (name.string().starts_with("import-ai.sqlite.damaged-")) aside.push_back(name);
        ASSERT_FALSE(aside.empty());
        EXPECT_EQ(test::readFile(path.parent_path() / aside.front()), damagedBytes);
        if (std::string(c.name) == "garbage") {
            ASSERT_EQ(aside.size(), 2u);
            EXPECT_EQ(aside[1].string(), aside[0].string() + "-journal");
            EXPECT_EQ(test::readFile(path.parent_path() / aside[1]), "stale journal bytes");
        }
        // Each recovery writes one log line that mentions the damage.
        ASSERT_EQ(logLines.size(), 1u);
        EXPECT_NE(logLines[0].find("damaged"), std::string::npos) << logLines[0];
    }
}

TEST_P(ShapeTest, NewerSchemaIsLeftByteIdentical) {
    const struct {
        const char* name;
        const char* sql;
    } cases[] = {
        {"user_version", "PRAGMA user_version = 5; CREATE TABLE future (x);"},
        {"meta", "CREATE TABLE feedback_store_meta (store_id TEXT PRIMARY KEY, schema_version INTEGER NOT NULL,"
                 " created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
                 " INSERT INTO feedback_store_meta VALUES ('kelvora-store-v1-x', 5, '2030-01-01 00:00:00');"
                 " PRAGMA user_version = 4;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = temp.path() / (std::string("AIData-") + c.name) / "import-ai.sqlite";
        fs::create_directories(path.parent_path());
        sqlite(path, c.sql);
        const auto digest = fileSHA256(path);
        const auto entries = entriesIn(path.parent_path());
        logLines.clear();

        // Opening twice shows that the refusal repeats with the same kind and message, not only
        // the first time.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto opened = ImportAIAnalysisDatabase::open(path, options(GetParam()));
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().kind, ImportAIAnalysisDatabaseError::Case::newerSchema);
            const auto text = opened.error().description();
            EXPECT_TRUE(text.starts_with("Could not open AI cache: " + path.string())) << text;
            EXPECT_NE(text.find("schema version 5"), std::string::npos) << text;
        }
        // Neither the file nor its folder changes: no moved-aside copy, journal or WAL file
        // appears.
        EXPECT_EQ(fileSHA256(path), digest);
        EXPECT_EQ(entriesIn(path.parent_path()), entries);
        EXPECT_EQ(logLines.size(), 1u);  // once per process, however often the store retries
    }
}

// A store of the previous schema: conflicts without their payload column,
// observations without version columns, feedback in the first two generations.
TEST_P(ShapeTest, MigratesThePreviousSchemaOnceAndCompletely) {
    const auto path = databasePath();
    fs::create_directories(path.parent_path());
    test::buildFixture(path, "previous_schema_store.sql");
    // A fresh store would get a random UUID, so matching this fixed id shows the migration kept
    // the store id it found.
    const std::string localID = "kelvora-store-v1-0f1e2d3c-4b5a-4968-8776-655443322110";

    auto database = openOrFail(GetParam());
    ASSERT_TRUE(database);
    EXPECT_EQ(database->localStoreID().value_or(""), localID);
    EXPECT_EQ(trimmed(sqlite(path, "PRAGMA user_version")), "4");
    EXPECT_EQ(trimmed(sqlite(path, "SELECT store_id || '|' || schema_version FROM feedback_store_meta")),
              localID + "|4");
    // First-generation rows get the legacy-source id, their old row number as source event id and
    // order, and empty event, session and photo columns; second-generation rows are attributed to
    // the local store.
    EXPECT_EQ(trimmed(sqlite(path,
                             "SELECT source_store_id, source_table, source_event_id, source_event_order, event_id, "
                             "session_id, event_sequence, environment, stable_photo_id, cache_revision_key, created_at "
                             "FROM feedback_events_v3 ORDER BY source_table, source_event_id")),
              "legacy-source-unknown-v1|feedback_events|1|1||||||key-a|2026-01-02 10:00:00\n"
              "legacy-source-unknown-v1|feedback_events|2|2||||||key-b|2026-01-02 10:01:00\n" +
                  localID + "|feedback_events_v2|evt-1|1|evt-1|session-1|1|prod|photo-1|key-c|2026-01-03T10:00:00Z\n" +
                  localID + "|feedback_events_v2|evt-2|2|evt-2|session-1|2|prod|photo-2|key-d|2026-01-03T10:00:00Z");
    EXPECT_EQ(trimmed(sqlite(path, "SELECT DISTINCT status FROM feedback_import_ledger")), "imported");
    // One ledger row per migrated event, four in all, each marked imported.
    EXPECT_EQ(trimmed(sqlite(path, "SELECT COUNT(*) FROM feedback_import_ledger")), "4");
    // Each stored digest must be the SHA-256 of its payload; the row splits at the first bar,
    // which a hex digest cannot contain.
    for (const auto& row : lines(sqlite(path, "SELECT payload_sha256 || '|' || payload_json FROM feedback_events_v3"))) {
        const auto bar = row.find('|');
        EXPECT_EQ(row.substr(0, bar), sha256Hex(row.substr(bar + 1))) << row;
    }
    EXPECT_EQ(trimmed(sqlite(path, "SELECT COUNT(*) FROM feedback_events")), "2");  // the old log stays
    // A conflict carried over from the old table gets a null incoming payload in the new column.
    EXPECT_EQ(trimmed(sqlite(path, "SELECT source_store_id, incoming_payload_json IS NULL FROM feedback_import_conflicts")),
              "other-store|1");
    // Without a version column in the old table, observations get version 0 marked as unknown.
    EXPECT_EQ(trimmed(sqlite(path, "SELECT source_store_id, source_label, source_schema_version, "
                                   "source_schema_version_known, database_bytes, event_count, observed_at "
                                   "FROM feedback_source_observations")),
              "kelvora-legacy-prod-v1|kelvora-cache|0|0|8192|5|2026-01-05 08:00:00");
    // No table or index with a _legacy suffix remains.
    EXPECT_EQ(trimmed(sqlite(path, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%_legacy'")), "0");
    EXPECT_EQ(trimmed(sqlite(path, "PRAGMA integrity_check")), "ok");
    // The two first-generation rows remain countable through the store.
    EXPECT_EQ(database->legacyFeedbackRowCount().value_or(-1), 2);

    // Reopening a migrated store must not migrate again, so the dump stays equal.
    const auto before = contents(path);
    database.reset();
    auto again = openOrFail(GetParam());
    ASSERT_TRUE(again);
    EXPECT_EQ(contents(path), before);
}

TEST_P(ShapeTest, ObservationsKeepTheirVersionWhenTheOldTableHadOne) {
    const auto path = databasePath();
    fs::create_directories(path.parent_path());
    test::buildFixture(path, "previous_schema_store.sql");
    // Gives the old observation table a version column that holds 3.
    sqlite(path, "ALTER TABLE feedback_source_observations ADD COLUMN source_schema_version INTEGER NOT NULL DEFAULT 3");
    ASSERT_TRUE(openOrFail(GetParam()));
    // The stored 3 is kept, but the version is still marked as unknown.
    EXPECT_EQ(trimmed(sqlite(path, "SELECT source_schema_version, source_schema_version_known "
                                   "FROM feedback_source_observations")),
              "3|0");
    EXPECT_EQ(trimmed(sqlite(path, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%_legacy'")), "0");
}

TEST_P(ShapeTest, AFailingMigrationLeavesTheFileAsItWas) {
    // Runs once with a rollback-journal file and once with a WAL-mode file, because the two differ
    // in their header bytes.
    for (const bool walHeader : {false, true}) {
        SCOPED_TRACE(walHeader ? "file of a WAL database" : "file of a rollback-journal database");
        const auto path = temp.path() / (walHeader ? "wal" : "delete") / "import-ai.sqlite";
        fs::create_directories(path.parent_path());
        test::buildFixture(path, "previous_schema_store.sql");
        // An unterminated JSON payload on event 2 makes the migration stop with a queryFailed
        // error that names that event.
        sqlite(path, "UPDATE feedback_events SET payload_json = '{\"broken\"' WHERE feedback_id = 2");
        if (walHeader) sqlite(path, "PRAGMA journal_mode = WAL");
        const auto digest = fileSHA256(path);
        const auto entries = entriesIn(path.parent_path());

        auto opened = ImportAIAnalysisDatabase::open(path, options(GetParam()));
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, ImportAIAnalysisDatabaseError::Case::queryFailed);
        EXPECT_TRUE(opened.error().description().starts_with(
            "AI SQLite failed: Invalid feedback_events payload for source event 2: "))
            << opened.error().description();
        // Digest and listing are unchanged: nothing partly migrated, no journal and no moved-aside
        // copy is left.
        EXPECT_EQ(fileSHA256(path), digest);
        EXPECT_EQ(entriesIn(path.parent_path()), entries);
    }
}

// A store left by a process that died inside a transaction (a hot rollback
// journal beside it) is recovered by SQLite, not mistaken for damage and not
// refused by the read-only check.
TEST(ProductionStoreRecovery, AHotJournalIsRolledBackAtOpening) {
    test::ScopedTempDir temp;
    // Points the runtime storage root at this test's own temporary folder while the test runs.
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", temp.path().native()};
    const auto path = temp.path() / "AIData" / "import-ai.sqlite";
    fs::create_directories(path.parent_path());
    test::buildFixture(path, "previous_schema_store.sql");
    // Writes enough large rows that the update below cannot fit in a ten-page cache.
    sqlite(path,
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
           "INSERT INTO analyses SELECT 'k' || i, '/p', 'complete', 'm', hex(randomblob(400)), "
           "CURRENT_TIMESTAMP FROM n");
    const auto payloads = sqlite(path, "SELECT sum(length(payload_json)) FROM analyses");
    // The update spills pages into the file, then the tool kills itself.
    const auto script = temp.path() / "crash.sql";
    // With cache spill on, SQLite writes changed pages into the database before commit and keeps
    // the originals in the rollback journal; killing the sqlite3 process then leaves that journal
    // hot.
    test::writeFile(script,
                    "PRAGMA cache_size = 10;\nPRAGMA cache_spill = 1;\nBEGIN;\n"
                    "UPDATE analyses SET payload_json = 'x';\n.shell kill -9 $PPID\n");
    ProcessRequest request;
    request.program = "/usr/bin/sqlite3";
    request.arguments = {"-batch", path.string(), ".read " + script.string()};
    const auto crashed = ProcessRunner::run(request);
    ASSERT_TRUE(crashed);
    // exited is false, so the tool ended by a signal rather than a normal exit.
    ASSERT_FALSE(crashed->exited);
    ASSERT_TRUE(fs::exists(path.string() + "-journal"));

    std::vector<std::string> logLines;
    ImportAIAnalysisDatabaseOptions options;
    options.runtimeEnvironment = Env::prod;
    options.log = [&](std::string line) { logLines.push_back(std::move(line)); };
    // Opened directly as production, without the fixture, so the production opening meets the hot
    // journal.
    auto opened = ImportAIAnalysisDatabase::open(path, options);
    ASSERT_TRUE(opened) << opened.error().description();
    EXPECT_TRUE(logLines.empty());
    // The payload total matches the value from before the crash, so the half-applied update was
    // rolled back.
    EXPECT_EQ(sqlite(path, "SELECT sum(length(payload_json)) FROM analyses"), payloads);
    EXPECT_EQ(trimmed(sqlite(path, "PRAGMA user_version")), "4");
    EXPECT_FALSE(fs::exists(path.string() + "-journal"));
}

// Each ShapeTest runs once per shape.
INSTANTIATE_TEST_SUITE_P(BothShapes, ShapeTest, ::testing::Values(Env::prod, Env::test), shapeName);

// ---------------------------------------------------------------- snapshot shape only

class SnapshotStoreTest : public test::AnalysisDatabaseTest {};

TEST_F(SnapshotStoreTest, AnotherWritersRowsAreSeenByTheNextStatement) {
    // Two handles on one snapshot file; the first never reopens, yet it must see the save made
    // through the second.
    auto first = openOrFail(Env::test);
    auto second = openOrFail(Env::test);
    ASSERT_TRUE(first && second);
    const auto analysis = test::verifiedAnalysis("/photos/a.cr3");
    ASSERT_TRUE(second->save(analysis));
    second.reset();  // an analysis save reaches the file with its batch, at the latest at closing
    // load returns an expected holding an optional: the outer level carries errors, the inner one
    // a missing row.
    const auto loaded = first->load(*analysis.cacheIdentity);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(**loaded, analysis);
}

TEST_F(SnapshotStoreTest, DeletedOrEmptiedSnapshotsFailEveryStatement) {
    const auto path = databasePath();
    const auto identity = *test::verifiedAnalysis("/photos/a.cr3").cacheIdentity;
    {
        auto database = openOrFail(Env::test);
        ASSERT_TRUE(database);
        // Removes the file while the handle is still open.
        fs::remove(path);
        // The failure must repeat on each statement, not just the first one after removal.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto loaded = database->load(identity);
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error().description(),
                      "Unsafe feedback path collision: SQLite durable snapshot disappeared or became unsafe: " +
                          path.string());
        }
        EXPECT_FALSE(fs::exists(path));  // nothing is recreated silently
    }
    {
        auto database = openOrFail(Env::test);
        ASSERT_TRUE(database);
        // Empties the file in place.
        ASSERT_EQ(::truncate(path.c_str(), 0), 0);
        const auto saved = database->saveFeedback(test::contractEvent("e1", 1));
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().description(),
                  "Could not open AI cache: SQLite durable snapshot is empty: " + path.string());
        // The empty file stays empty; no new store is written over it.
        EXPECT_EQ(fs::file_size(path), 0u);
    }
}

TEST_F(SnapshotStoreTest, ASnapshotTakenFromAWalDatabaseLoads) {
    const auto path = databasePath();
    fs::create_directories(path.parent_path());
    test::buildFixture(path, "previous_schema_store.sql");
    sqlite(path, "PRAGMA journal_mode = WAL");
    // Bytes 18 and 19 of a SQLite header are the file-format write and read versions, and 2 marks
    // a WAL database.
    const auto header = test::readFile(path).substr(18, 2);
    ASSERT_EQ(header, std::string("\x02\x02", 2));
    auto database = openOrFail(Env::test);
    ASSERT_TRUE(database);
    const auto rows = database->readFeedbackRows(true);
    ASSERT_TRUE(rows);
    // The four feedback rows of the migrated fixture are read through the snapshot.
    EXPECT_EQ(rows->size(), 4u);
    EXPECT_EQ(trimmed(sqlite(path, "PRAGMA user_version")), "4");
}

// A committed change whose snapshot cannot be written is reported once; the
// next statement goes back to the file's state, so nothing unwritten is seen.
TEST_F(SnapshotStoreTest, AFailedSnapshotWriteIsRolledBackByTheNextStatement) {
    const auto path = databasePath();
    const fs::path home = temp.path() / "home";
    const fs::path protectedFolder = home / ".local/share/Kelvora";
    fs::create_directories(protectedFolder);
    bool armed = false;
    int calls = 0;
    auto settings = options(Env::test);
    settings.runtimeStorageHomeDirectory = home;
    // The second folder opening of a write is the snapshot write (the first is
    // the re-read before "BEGIN"): the folder moves into the product's own
    // store just then, so the secure directory refuses it.
    settings.storageIOPreparationHook = [&] {
        // On the second preparation call of the armed write, the folder is moved under the
        // protected location.
        if (armed && ++calls == 2) fs::rename(path.parent_path(), protectedFolder / "AIData");
    };
    auto opened = ImportAIAnalysisDatabase::open(path, settings);
    ASSERT_TRUE(opened) << opened.error().description();
    auto& database = **opened;

    // Armed only around this one save, so the opening and the later reads run unhindered.
    armed = true;
    const auto saved = database.saveFeedback(test::contractEvent("e1", 1));
    armed = false;
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().description(),
              "Unsafe feedback path collision: SQLite snapshot destination is not isolated by a descriptor: " +
                  path.string());
    // Moves the folder back so later statements reach the file again.
    fs::rename(protectedFolder / "AIData", path.parent_path());

    const auto rows = database.readFeedbackRows(true);
    ASSERT_TRUE(rows) << rows.error().description();
    // The committed but unwritten feedback is not visible.
    EXPECT_TRUE(rows->empty());
    EXPECT_EQ(trimmed(sqlite(path, "SELECT COUNT(*) FROM feedback_events_v3")), "0");
    // A repeated save then writes normally and reaches the file.
    ASSERT_TRUE(database.saveFeedback(test::contractEvent("e1", 1)));
    EXPECT_EQ(trimmed(sqlite(path, "SELECT COUNT(*) FROM feedback_events_v3")), "1");
}

// A snapshot written by another process that is damaged is not taken over:
// statements fail, and the file is not overwritten.
TEST_F(SnapshotStoreTest, ADamagedRewriteByAnotherWriterIsNotAdopted) {
    const auto path = databasePath();
    auto database = openOrFail(Env::test);
    ASSERT_TRUE(database);
    // Overwrites the snapshot with 4096 bytes that are not a database, as a different writer
    // might.
    test::writeFile(path, std::string(4096, 'z'));
    const auto saved = database->saveFeedback(test::contractEvent("e1", 1));
    ASSERT_FALSE(saved);
    // The failure is openFailed, and the foreign bytes stay in place.
    EXPECT_EQ(saved.error().kind, ImportAIAnalysisDatabaseError::Case::openFailed);
    EXPECT_EQ(test::readFile(path), std::string(4096, 'z'));
}

// The analysis with a photo id of its own, so each one is a row of its own.
ImportAIAnalysis numberedAnalysis(int index) {
    auto analysis = test::verifiedAnalysis("/photos/" + std::to_string(index) + ".nef");
    char hex[9];
    // Formats the index as eight hex digits, making each photo id distinct, so each save adds a
    // new row.
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(index));
    analysis.cacheIdentity->photoID = "qv-photo-v3:" + std::string(56, 'a') + hex + ":" + std::string(64, 'b') + ":" +
                                      std::string(64, 'c');
    analysis.errorMessage = std::string(2000, 'x');  // about the size of a real record
    return analysis;
}

// Counts rows as the sqlite3 tool sees them in the file, that is, only analyses already written
// out.
std::int64_t rowCount(const fs::path& path) {
    return std::stoll(trimmed(test::sqlite(path, "SELECT COUNT(*) FROM analysis_cache_entries")));
}

// Analysis saves reach the file in batches: after 64, when the oldest
// unwritten one is 2 s old, with any other write, and at closing.
TEST_F(SnapshotStoreTest, AnalysisSavesAreWrittenInBatches) {
    auto now = std::chrono::steady_clock::time_point{};
    auto settings = options(Env::test);
    // The store reads time from this clock, so the test advances time by hand.
    settings.snapshotClock = [&] { return now; };
    auto opened = ImportAIAnalysisDatabase::open(databasePath(), settings);
    ASSERT_TRUE(opened) << opened.error().description();
    auto database = std::move(*opened);
    const fs::path path = databasePath();
    int next = 0;
    auto save = [&](int count) {
        for (int i = 0; i < count; ++i) ASSERT_TRUE(database->save(numberedAnalysis(next++)));
    };
    save(63);
    EXPECT_EQ(rowCount(path), 0);
    // The 64th unwritten save writes the whole batch.
    save(1);
    EXPECT_EQ(rowCount(path), 64);

    save(1);
    now += std::chrono::milliseconds(1999);
    // 1999 ms after the oldest unwritten save, nothing has been written yet.
    save(1);
    EXPECT_EQ(rowCount(path), 64);
    now += std::chrono::milliseconds(1);
    // At 2000 ms the 65th to 67th saves are written together, giving 67 rows.
    save(1);
    EXPECT_EQ(rowCount(path), 67);

    save(1);  // a decision is written at once, and the batch with it
    ASSERT_TRUE(database->saveFeedback(test::contractEvent("e1", 1)));
    // The 68th analysis, saved just before, is written together with the feedback.
    EXPECT_EQ(rowCount(path), 68);

    save(2);
    database.reset();
    // Closing writes the last two.
    EXPECT_EQ(rowCount(path), 70);
}

// Snapshot store of a 500-photo run: the bytes written (as /proc/self/io
// counts them) stay below five times the final file, where one snapshot per
// save wrote the growing database 500 times.
TEST_F(SnapshotStoreTest, FiveHundredSavesWriteLessThanFiveTimesTheFinalDatabase) {
    // Reads wchar from /proc/self/io, the bytes this process has asked to write so far.
    auto writtenBytes = [] {
        const std::string io = test::readFile("/proc/self/io");
        const auto at = io.find("wchar: ");
        return std::stoll(io.substr(at + 7));
    };
    auto settings = options(Env::test);
    // The clock never advances, so only the count of 64 triggers writes: seven full batches (448
    // rows) and the last 52 at closing.
    settings.snapshotClock = [] { return std::chrono::steady_clock::time_point{}; };  // batches by count alone
    const auto before = writtenBytes();
    {
        auto opened = ImportAIAnalysisDatabase::open(databasePath(), settings);
        ASSERT_TRUE(opened) << opened.error().description();
        for (int i = 0; i < 500; ++i) ASSERT_TRUE((*opened)->save(numberedAnalysis(i)));
    }
    const auto written = writtenBytes() - before;
    const auto size = static_cast<std::int64_t>(fs::file_size(databasePath()));
    std::cout << "500 saves: " << written << " bytes written for a " << size << "-byte database ("
              << static_cast<double>(written) / static_cast<double>(size) << " x)\n";
    EXPECT_EQ(rowCount(databasePath()), 500);
    // The bound is five times the final file size; the printed ratio shows the actual figure.
    EXPECT_LT(written, 5 * size);
}

}  // namespace
}  // namespace import_ai_analysis_database_test
}  // namespace kelvora
