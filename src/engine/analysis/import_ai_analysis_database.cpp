/*
 * Opens, checks, migrates and keeps the SQLite store of analyses in one of two modes. In
 * production SQLite opens the file itself (WAL where the file system allows); in every other
 * environment the whole database lives in an in-memory connection loaded from the file's bytes,
 * and after each change outside a transaction it is serialized and written back atomically through
 * a secure directory. Impl's execute, prepare and stepDone wrap statements so that, outside a
 * transaction, memory is refreshed from the file before a statement and persisted after it.
 * openOnce inspects a file before anything writes to it; open moves a damaged file aside once and
 * retries, and leaves a newer schema untouched.
 */
#include "engine/analysis/import_ai_analysis_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>


#include "base/date.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "base/uuid.h"
#include "engine/analysis/import_ai_analysis_database_impl.h"
#include "engine/analysis/import_ai_analysis_sql.h"
#include "engine/runtime/file_log.h"
#include "engine/runtime/product_store_paths.h"

namespace kelvora {

namespace fs = std::filesystem;
namespace SQL = AnalysisDatabaseSQL;
using Error = ImportAIAnalysisDatabaseError;

namespace {

constexpr std::string_view unknownSqliteError = "unknown sqlite error";
constexpr std::string_view unknownSQLiteError = "unknown SQLite error";
// The mode for files this code creates: owner read and write only.
constexpr std::uint16_t ownerReadWrite = 0600;
constexpr int busyTimeoutMilliseconds = 5000;
// Companion files SQLite keeps beside a database.
constexpr std::string_view companionSuffixes[] = {"-wal", "-shm", "-journal"};
// Damaged copies of one second that may pile up before the opening gives up.
constexpr int maximumDamagedNameAttempts = 100;

// SQLite's message for the connection, or the fallback when there is no connection or the message
// is empty.
std::string connectionMessage(sqlite3* connection, std::string_view fallback) {
    if (!connection) return std::string(fallback);
    const char* message = sqlite3_errmsg(connection);
    return message && *message ? std::string(message) : std::string(fallback);
}

// Runs statements that return no rows, outside the snapshot protocol.
std::expected<void, Error> executeRaw(sqlite3* connection, std::string_view sql) {
    char* message = nullptr;
    // sqlite3_exec may allocate an error message; its text is copied before sqlite3_free releases
    // it.
    const int rc = sqlite3_exec(connection, std::string(sql).c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    std::string text = message && *message ? std::string(message) : connectionMessage(connection, unknownSqliteError);
    sqlite3_free(message);
    return std::unexpected(Error::queryFailed(std::move(text)));
}

bool isDamageCode(int rc) {
    // With extended result codes on, the primary code sits in the low byte: SQLITE_CORRUPT_VTAB
    // masks to SQLITE_CORRUPT and counts as damage.
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// What the check of a freshly opened or loaded database found.
struct Inspection {
    enum class Verdict { sound, damaged, newer, failed };
    Verdict verdict = Verdict::sound;
    std::string reason;          // damaged: what SQLite said
    std::int64_t version = 0;    // newer: the highest schema version seen
    std::optional<Error> error;  // failed
    int code = SQLITE_OK;        // failed: SQLite's extended result code
};

Inspection damaged(std::string reason) { return {Inspection::Verdict::damaged, std::move(reason), 0, std::nullopt}; }

Inspection failedWith(sqlite3* connection, int rc) {
    // A damage code at any step turns into a damaged verdict, so the file is moved aside instead
    // of the opening simply failing.
    if (isDamageCode(rc)) return damaged(connectionMessage(connection, unknownSqliteError));
    return {Inspection::Verdict::failed, {}, 0, Error::openFailed(connectionMessage(connection, unknownSqliteError)),
            rc};
}

// Every SQLite database file starts with this 16-byte text.
constexpr std::string_view sqliteHeaderMagic{"SQLite format 3\0", 16};

// A non-empty file that cannot be a database is damaged before SQLite looks
// at it (so a stale journal beside it is never played back onto it).
bool hasForeignHeader(std::string_view leadingBytes, std::int64_t fileSize) {
    // An empty file is a new database. Example: a 50-byte file is too short for SQLite's 100-byte
    // header and is damaged; a 4096-byte file that does not start with the magic text is damaged
    // too.
    if (fileSize == 0) return false;
    return fileSize < 100 || !leadingBytes.starts_with(sqliteHeaderMagic);
}

// The first 100 bytes and the size of the file, read without following a link.
std::optional<std::pair<std::string, std::int64_t>> leadingBytesOfFile(const std::string& path) {
    // O_NOFOLLOW makes the open fail on a link, which returns none.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return std::nullopt;
    std::string bytes(100, '\0');
    // A file shorter than 100 bytes gives fewer bytes; the string is cut to what was read, while
    // the size comes from fstat.
    const ssize_t got = ::pread(fd.get(), bytes.data(), bytes.size(), 0);
    if (got < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(got));
    return std::pair{std::move(bytes), static_cast<std::int64_t>(st.st_size)};
}

// One integer from a one-row query, or the inspection that explains why not.
std::expected<std::int64_t, Inspection> inspectionInteger(sqlite3* connection, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    SqliteStatement statement(raw);
    if (rc != SQLITE_OK) return std::unexpected(failedWith(connection, rc));
    const int step = statement.step();
    if (step == SQLITE_ROW) return statement.columnInt64(0);
    // A query that returns no row counts as 0.
    if (step == SQLITE_DONE) return 0;
    return std::unexpected(failedWith(connection, step));
}

// Checks a database before anything writes to it: quick_check, then the
// schema version of the file header and of the store's meta rows. Reads only.
Inspection inspectDatabase(sqlite3* connection) {
    {
        constexpr std::string_view quickCheck = "PRAGMA quick_check";
        sqlite3_stmt* raw = nullptr;
        const int rc =
            sqlite3_prepare_v2(connection, quickCheck.data(), static_cast<int>(quickCheck.size()), &raw, nullptr);
        SqliteStatement statement(raw);
        if (rc != SQLITE_OK) return failedWith(connection, rc);
        const int step = statement.step();
        if (step != SQLITE_ROW) return failedWith(connection, step);
        const auto answer = statement.columnText(0);
        // The first row must read exactly "ok"; any other first row, or a NULL, is damage and
        // carries SQLite's answer.
        if (answer != "ok") return damaged("PRAGMA quick_check: " + answer.value_or("no answer"));
    }
    auto userVersion = inspectionInteger(connection, "PRAGMA user_version");
    if (!userVersion) return userVersion.error();
    // The file's version is the higher of user_version and the meta table's highest version, so a
    // meta row newer than this build makes the file newer even when user_version is not.
    std::int64_t version = *userVersion;
    const auto hasMeta = AnalysisDatabaseQueries::tableExists(connection, "feedback_store_meta");
    // Failing to look for the meta table is a failed opening, not damage.
    if (!hasMeta) return {Inspection::Verdict::failed, {}, 0, Error::openFailed(hasMeta.error().payload)};
    if (*hasMeta) {
        auto metaVersion = inspectionInteger(connection, SQL::maximumMetaSchemaVersion);
        if (!metaVersion) return metaVersion.error();
        version = std::max(version, *metaVersion);
    }
    if (version > SQL::schemaVersion) return {Inspection::Verdict::newer, {}, version, std::nullopt};
    return {};
}

std::expected<SqliteConnection, Error> openConnection(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // Wrapped before rc is checked, since SQLite can hand back a handle even when opening fails,
    // and the message is read from that handle.
    SqliteConnection connection(raw);
    if (rc != SQLITE_OK) return std::unexpected(Error::openFailed(connectionMessage(raw, unknownSqliteError)));
    // Extended codes let isDamageCode and the hot-journal test in openOnce see the low byte they
    // compare.
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, busyTimeoutMilliseconds);
    return connection;
}

// Flags for the in-memory connection that holds a whole snapshot in the non-production mode.
constexpr int memoryFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_FULLMUTEX;

// Files of a newer schema are reported once per process and path: the store
// retries its opening on every call.
void reportNewerSchemaOnce(const ImportAIAnalysisDatabase::Impl& impl, const std::string& message) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    {
        std::lock_guard lock(mutex);
        // The set is keyed by path and checked under the lock; a path already present returns, and
        // the report itself is made outside the lock.
        if (!reported.insert(impl.path()).second) return;
    }
    impl.report(message);
}

// "20261212T180602Z"
std::string compactUTCTime(Date date) {
    // Only dashes and colons are dropped from the ISO 8601 text; everything else stays as iso8601
    // wrote it.
    std::string text = date.iso8601();
    std::string compact;
    for (char c : text)
        if (c != '-' && c != ':') compact += c;
    return compact;
}

bool entryExists(const fs::path& path) {
    std::error_code ec;
    // symlink_status counts a dangling link as an existing entry; the error_code overload keeps it
    // from throwing, and an error gives a status that is not found.
    return fs::exists(fs::symlink_status(path, ec));
}

// Moves a damaged file and its companions aside under a name that nothing
// holds yet; never replaces a file. The bytes stay as they were.
std::expected<std::string, Error> moveDamagedFileAside(const ImportAIAnalysisDatabase::Impl& impl) {
    const auto directory = impl.parentDirectory(false);
    const std::string leaf = impl.fileName();
    const std::string base = leaf + ".damaged-" + compactUTCTime(Date::now());
    const fs::path folder = impl.url.parent_path();
    // Names tried are base, then base-2 up to base-100. A name counts as taken when it or any of
    // its companion names exists, so the database and its journals land under matching names.
    // Without a parent directory no name is tried and the opening fails.
    for (int attempt = 1; directory && attempt <= maximumDamagedNameAttempts; ++attempt) {
        const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        bool taken = entryExists(folder / name);
        for (auto suffix : companionSuffixes) taken = taken || entryExists(folder / (name + std::string(suffix)));
        if (taken) continue;
        // A main file already gone is not moved, but its companions still are.
        if (entryExists(impl.url) && !directory->moveFileWithoutReplacing(leaf, name)) {
            if (entryExists(folder / name)) continue;  // another process took the name meanwhile
            break;
        }
        for (auto suffix : companionSuffixes) {
            const std::string companion = leaf + std::string(suffix);
            if (!entryExists(folder / companion)) continue;
            // A companion that cannot be moved ends the opening with an error, even though the
            // main file may already be aside.
            if (!directory->moveFileWithoutReplacing(companion, name + std::string(suffix)))
                return std::unexpected(Error::openFailed("Could not move the damaged database's companion " +
                                                         (folder / companion).string() + " aside"));
        }
        return name;
    }
    return std::unexpected(Error::openFailed("Could not move the damaged database aside: " + impl.path()));
}

}  // namespace

// ---------------------------------------------------------------- Impl

void ImportAIAnalysisDatabase::Impl::report(std::string message) const {
    // The caller's log function when one was given, else the build's own log.
    if (log)
        log(std::move(message));
    else
        BuildInfo::appendLog(std::move(message));
}

std::shared_ptr<KelvoraRuntimeStorage::SecureDirectory> ImportAIAnalysisDatabase::Impl::directoryOf(
    const fs::path& file, bool createIfNeeded) const {
    return KelvoraRuntimeStorage::secureDirectory(file.parent_path(), createIfNeeded, *fileManager,
                                                  runtimeStorageHomeDirectory, storageIOPreparationHook);
}

std::shared_ptr<KelvoraRuntimeStorage::SecureDirectory> ImportAIAnalysisDatabase::Impl::parentDirectory(
    bool createIfNeeded) const {
    return directoryOf(url, createIfNeeded);
}

// Autocommit is nonzero exactly when no transaction is open.
bool ImportAIAnalysisDatabase::Impl::outsideTransaction() const { return sqlite3_get_autocommit(db.get()) != 0; }

AnalysisDatabaseResult ImportAIAnalysisDatabase::Impl::execute(std::string_view sql) {
    // Order matters: take another writer's file before the statement, run it, then write the
    // result. Inside a transaction both steps are skipped; BEGIN runs with a refresh, and COMMIT,
    // found outside the transaction once done, persists the whole transaction at once.
    if (outsideTransaction())
        if (auto refreshed = refreshSecureSnapshotIfNeeded(); !refreshed) return refreshed;
    if (auto done = executeRaw(db.get(), sql); !done) return done;
    if (outsideTransaction()) return persistSecureSnapshotIfNeeded();
    return {};
}

AnalysisDatabaseValue<SqliteStatement> ImportAIAnalysisDatabase::Impl::prepare(std::string_view sql) {
    // Only the refresh happens here; the write-back follows in stepDone once the statement has
    // run.
    if (outsideTransaction())
        if (auto refreshed = refreshSecureSnapshotIfNeeded(); !refreshed) return std::unexpected(refreshed.error());
    return AnalysisDatabaseQueries::prepareOn(db.get(), sql, unknownSqliteError);
}

AnalysisDatabaseResult ImportAIAnalysisDatabase::Impl::stepDone(SqliteStatement& statement) {
    // Anything but SQLITE_DONE fails, including a statement that returned a row.
    if (statement.step() != SQLITE_DONE)
        return std::unexpected(Error::queryFailed(connectionMessage(db.get(), unknownSqliteError)));
    if (outsideTransaction()) return persistSecureSnapshotIfNeeded();
    return {};
}

AnalysisDatabaseResult ImportAIAnalysisDatabase::Impl::noteDeferredSave() {
    if (!usesSecureSnapshot) return {};
    // Example with the steady clock: 63 saves within two seconds stay in memory; the 64th save, or
    // any save two seconds after the first unwritten one, writes the snapshot.
    constexpr std::int64_t kBatchSaves = 64;
    constexpr auto kBatchAge = std::chrono::seconds(2);
    const auto now = snapshotClock ? snapshotClock() : std::chrono::steady_clock::now();
    ++unwrittenSaves;
    if (!unwrittenSince) unwrittenSince = now;
    if (unwrittenSaves < kBatchSaves && now - *unwrittenSince < kBatchAge) return {};
    return persistSecureSnapshotIfNeeded();
}

AnalysisDatabaseResult ImportAIAnalysisDatabase::Impl::persistSecureSnapshotIfNeeded() {
    // Nothing is written in production mode, while opening, inside a transaction, or while writes
    // are deferred.
    if (!usesSecureSnapshot || opening || !outsideTransaction() || deferringSnapshotWrite) return {};
    sqlite3_int64 size = 0;
    // Flag 0 makes SQLite return its own copy of the database, released with sqlite3_free. On
    // failure memory is marked for reload, so the next refresh goes back to the last good bytes.
    unsigned char* data = sqlite3_serialize(db.get(), "main", &size, 0);
    if (!data || size <= 0) {
        sqlite3_free(data);
        requiresDurableReload = true;
        return std::unexpected(Error::queryFailed("Unable to serialize descriptor-isolated SQLite snapshot"));
    }
    std::string bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    sqlite3_free(data);
    std::string digest = sha256Hex(bytes);
    // Nothing changed since the file was last read or written: leave it alone.
    if (!requiresDurableReload && durableSnapshotSHA256 == digest) {
        unwrittenSaves = 0;
        unwrittenSince.reset();
        return {};
    }
    const auto directory = parentDirectory(true);
    // A failed atomic write also marks memory for reload: the changes that could not be written
    // are dropped at the next refresh instead of surviving in memory only.
    if (!directory || !directory->writeDataAtomically(bytes, fileName(), ownerReadWrite)) {
        requiresDurableReload = true;
        return std::unexpected(
            Error::unsafePathCollision("SQLite snapshot destination is not isolated by a descriptor: " + path()));
    }
    // The written bytes become the last good copy and their digest the one the next refresh
    // compares with.
    durableSnapshotData = std::move(bytes);
    durableSnapshotSHA256 = std::move(digest);
    requiresDurableReload = false;
    unwrittenSaves = 0;
    unwrittenSince.reset();
    return {};
}

AnalysisDatabaseResult ImportAIAnalysisDatabase::Impl::refreshSecureSnapshotIfNeeded() {
    if (!usesSecureSnapshot || !outsideTransaction()) return {};
    // After a failed write, memory is restored from the last good bytes before the file is read;
    // without such bytes every statement fails here.
    if (requiresDurableReload) {
        if (!durableSnapshotData)
            return std::unexpected(
                Error::queryFailed("Unable to restore SQLite after failed durable snapshot publication"));
        if (auto loaded = AnalysisDatabaseQueries::deserialize(*durableSnapshotData, db.get(), false); !loaded)
            return loaded;
        requiresDurableReload = false;
        unwrittenSaves = 0;
        unwrittenSince.reset();
    }
    std::optional<std::string> bytes;
    {
        KelvoraRuntimeStorage::ProductStoreOperationScope operation;  // folder open and read share the roots
        const auto directory = parentDirectory(false);
        if (directory) bytes = directory->readData(fileName());
    }
    // No file and never a good copy means a store not yet written, which is fine; a file that
    // vanished after one was read is an error.
    if (!bytes) {
        if (!durableSnapshotData) return {};
        return std::unexpected(
            Error::unsafePathCollision("SQLite durable snapshot disappeared or became unsafe: " + path()));
    }
    std::string digest = sha256Hex(*bytes);
    // The usual path: the file is what this process last read or wrote, so memory already matches
    // and nothing is loaded.
    if (digest == durableSnapshotSHA256) return {};
    if (bytes->empty()) return std::unexpected(Error::openFailed("SQLite durable snapshot is empty: " + path()));
    // Another writer's file replaces memory, unwritten analysis saves included.
    unwrittenSaves = 0;
    unwrittenSince.reset();
    if (auto loaded = AnalysisDatabaseQueries::deserialize(*bytes, db.get(), false); !loaded) return loaded;
    // Another writer's snapshot is taken only when it is sound and not newer;
    // otherwise memory goes back to the last good bytes and every statement
    // fails until the file is mended (nothing is written over it).
    const auto inspection = inspectDatabase(db.get());
    if (inspection.verdict != Inspection::Verdict::sound) {
        if (durableSnapshotData) (void)AnalysisDatabaseQueries::deserialize(*durableSnapshotData, db.get(), false);
        // A failed inspection returns its own error; damaged and newer files give one common open
        // error.
        if (inspection.verdict == Inspection::Verdict::failed) return std::unexpected(*inspection.error);
        return std::unexpected(
            Error::openFailed("SQLite durable snapshot is damaged or of a newer schema: " + path()));
    }
    // The accepted file becomes the last good copy.
    durableSnapshotData = *bytes;
    durableSnapshotSHA256 = std::move(digest);
    return {};
}

AnalysisDatabaseValue<std::int64_t> ImportAIAnalysisDatabase::Impl::preparedCount(
    std::string_view sql, const std::vector<std::string>& bindings) {
    auto statement = prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    // SQLite's parameters count from 1, so binding i goes to parameter i + 1.
    for (std::size_t i = 0; i < bindings.size(); ++i) statement->bindText(static_cast<int>(i + 1), bindings[i]);
    if (statement->step() != SQLITE_ROW)
        return std::unexpected(Error::queryFailed(connectionMessage(db.get(), unknownSqliteError)));
    return statement->columnInt64(0);
}

AnalysisDatabaseValue<std::string> ImportAIAnalysisDatabase::Impl::localStoreID() {
    {
        auto select = prepare(SQL::selectStoreID);
        if (!select) return std::unexpected(select.error());
        const int rc = select->step();
        if (rc == SQLITE_ROW) {
            if (auto id = select->columnText(0)) return *id;
            return std::unexpected(Error::queryFailed("feedback_store_meta holds a store without an id"));
        }
        if (rc != SQLITE_DONE)
            return std::unexpected(Error::queryFailed(connectionMessage(db.get(), unknownSqliteError)));
    }
    // No meta row yet: a new random id is made and stored. Inside the migration transaction
    // stepDone does not write the snapshot; the commit does.
    std::string id = "kelvora-store-v1-" + Uuid::random().lowercased();
    auto insert = prepare(SQL::insertStoreMeta);
    if (!insert) return std::unexpected(insert.error());
    insert->bindText(1, id);
    if (auto done = stepDone(*insert); !done) return std::unexpected(done.error());
    return id;
}

AnalysisDatabaseResult ImportAIAnalysisDatabase::Impl::performMigration() {
    namespace Q = AnalysisDatabaseQueries;
    // The first nine schema statements run before the first-generation rows are counted, and the
    // rest after, so the count can be compared once the migration is done.
    for (std::size_t i = 0; i < 9; ++i)
        if (auto done = execute(SQL::schemaStatements[i]); !done) return done;
    const auto before = preparedCount(SQL::countFirstGenerationRows, {});
    if (!before) return std::unexpected(before.error());
    for (std::size_t i = 9; i < 19; ++i)
        if (auto done = execute(SQL::schemaStatements[i]); !done) return done;
    // A missing column is added; columnExists gives false on any query failure as well.
    if (!Q::columnExists(db.get(), "incoming_payload_json", "feedback_import_conflicts"))
        if (auto done = execute(SQL::addConflictPayloadColumn); !done) return done;

    const auto observations = Q::tableExists(db.get(), "feedback_source_observations");
    if (!observations) return std::unexpected(observations.error());
    const bool hasVersion =
        *observations && Q::columnExists(db.get(), "source_schema_version", "feedback_source_observations");
    const bool hasKnown =
        *observations && Q::columnExists(db.get(), "source_schema_version_known", "feedback_source_observations");
    // With no observation table, or one that already has both version columns, only the table
    // statement runs. Otherwise the old table is renamed, the new one made, its rows copied (with
    // the version when the old table had it) and the old table dropped.
    if (!*observations || (hasVersion && hasKnown)) {
        if (auto done = execute(SQL::schemaStatements[19]); !done) return done;
    } else {
        for (std::string_view sql :
             {SQL::renameObservationsToLegacy, SQL::schemaStatements[19],
              hasVersion ? SQL::copyLegacyObservationsKeepingVersion : SQL::copyLegacyObservationsZeroVersion,
              SQL::dropLegacyObservations})
            if (auto done = execute(sql); !done) return done;
    }

    if (auto id = localStoreID(); !id) return std::unexpected(id.error());
    if (auto done = execute(SQL::updateMetaSchemaVersion); !done) return done;
    if (auto done = migrateExistingFeedbackRows(); !done) return done;
    const auto after = preparedCount(SQL::countFirstGenerationRows, {});
    if (!after) return std::unexpected(after.error());
    // Migration must not change the number of first-generation rows; a difference fails the
    // opening, and the transaction rolls back.
    if (*after != *before)
        return std::unexpected(Error::queryFailed("Legacy feedback row count changed during migration"));
    const auto userVersion = Q::databaseUserVersion(db.get());
    if (!userVersion) return std::unexpected(userVersion.error());
    // user_version is written only when it differs from the build's schema version.
    if (*userVersion != SQL::schemaVersion)
        if (auto done = execute("PRAGMA user_version = 4"); !done) return done;
    return {};
}

// ---------------------------------------------------------------- transaction

AnalysisDatabaseValue<AnalysisDatabaseTransaction> AnalysisDatabaseTransaction::begin(
    ImportAIAnalysisDatabase::Impl& impl) {
    // BEGIN IMMEDIATE takes the write lock at the start, so a busy database waits out the busy
    // timeout here rather than failing part-way through.
    if (auto begun = impl.execute("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
    return AnalysisDatabaseTransaction(impl);
}

// The moved-from transaction is left inactive, so only one of the two rolls back.
AnalysisDatabaseTransaction::AnalysisDatabaseTransaction(AnalysisDatabaseTransaction&& other) noexcept
    : impl_(other.impl_), active_(std::exchange(other.active_, false)) {}

AnalysisDatabaseTransaction::~AnalysisDatabaseTransaction() {
    // An uncommitted transaction rolls back when it goes out of scope; a rollback error is
    // ignored.
    if (active_) (void)impl_->execute("ROLLBACK");
}

AnalysisDatabaseResult AnalysisDatabaseTransaction::commit() {
    auto committed = impl_->execute("COMMIT");
    // A COMMIT whose snapshot write failed has still ended the transaction.
    if (committed || impl_->outsideTransaction()) active_ = false;
    return committed;
}

// ---------------------------------------------------------------- queries

namespace AnalysisDatabaseQueries {

AnalysisDatabaseValue<SqliteStatement> prepareOn(sqlite3* connection, std::string_view sql,
                                                 std::string_view fallbackMessage) {
    sqlite3_stmt* raw = nullptr;
    // The length is passed, so the SQL need not end in a terminating NUL.
    const int rc = sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    SqliteStatement statement(raw);
    if (rc != SQLITE_OK) return std::unexpected(Error::queryFailed(connectionMessage(connection, fallbackMessage)));
    return statement;
}

AnalysisDatabaseValue<bool> tableExists(sqlite3* connection, std::string_view table) {
    auto statement = prepareOn(connection, SQL::tableExists, unknownSQLiteError);
    if (!statement) return std::unexpected(statement.error());
    statement->bindText(1, table);
    if (statement->step() != SQLITE_ROW)
        return std::unexpected(Error::queryFailed(connectionMessage(connection, unknownSQLiteError)));
    // The table's presence is read from the first column compared with 1.
    return statement->columnInt64(0) == 1;
}

bool columnExists(sqlite3* connection, std::string_view column, std::string_view table) {
    auto statement = prepareOn(connection, SQL::columnExists, unknownSQLiteError);
    // A statement that cannot be prepared counts as a missing column.
    if (!statement) return false;
    statement->bindText(1, table);
    statement->bindText(2, column);
    return statement->step() == SQLITE_ROW;
}

AnalysisDatabaseValue<std::int64_t> databaseUserVersion(sqlite3* connection) {
    auto statement = prepareOn(connection, "PRAGMA user_version", unknownSQLiteError);
    if (!statement) return std::unexpected(statement.error());
    if (statement->step() != SQLITE_ROW)
        return std::unexpected(Error::queryFailed(connectionMessage(connection, unknownSQLiteError)));
    return statement->columnInt64(0);
}

AnalysisDatabaseResult verifySourceIntegrity(sqlite3* connection) {
    auto statement = prepareOn(connection, "PRAGMA quick_check", unknownSQLiteError);
    // A failed prepare, no row or any answer but "ok" all give the same error.
    if (statement && statement->step() == SQLITE_ROW && statement->columnText(0) == "ok") return {};
    return std::unexpected(Error::queryFailed("Source feedback database failed PRAGMA quick_check"));
}

AnalysisDatabaseResult deserialize(std::string_view bytes, sqlite3* connection, bool readOnly) {
    if (bytes.empty()) return std::unexpected(Error::openFailed("Empty or unallocatable SQLite snapshot"));
    // The bytes are copied into SQLite's own allocation because with FREEONCLOSE SQLite frees the
    // buffer itself.
    auto* buffer = static_cast<unsigned char*>(sqlite3_malloc64(bytes.size()));
    if (!buffer) return std::unexpected(Error::openFailed("Empty or unallocatable SQLite snapshot"));
    std::memcpy(buffer, bytes.data(), bytes.size());
    // File-format write and read versions: 1 (rollback journal), so a file
    // taken from a WAL database loads into memory. The file is not changed.
    if (bytes.size() >= 20) buffer[18] = buffer[19] = 1;
    // A read-only load cannot grow; a writable one may grow as statements add pages.
    const unsigned flags = readOnly ? SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY
                                    : SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE;
    const auto size = static_cast<sqlite3_int64>(bytes.size());
    // With FREEONCLOSE SQLite owns the buffer even when this call fails.
    const int rc = sqlite3_deserialize(connection, "main", buffer, size, size, flags);
    if (rc != SQLITE_OK)
        return std::unexpected(Error::openFailed("SQLite snapshot deserialize failed (" + std::to_string(rc) + ")"));
    return {};
}

}  // namespace AnalysisDatabaseQueries

// ---------------------------------------------------------------- opening

namespace {

// One attempt at opening; a damaged file comes back as such so the caller
// can move it aside and try once more.
Inspection openOnce(ImportAIAnalysisDatabase::Impl& impl) {
    const auto fail = [](Error error) { return Inspection{Inspection::Verdict::failed, {}, 0, std::move(error)}; };
    // Every opening starts from nothing: no connection, no last good copy, no pending reload.
    impl.db.reset();
    impl.durableSnapshotData.reset();
    impl.durableSnapshotSHA256.reset();
    impl.requiresDurableReload = false;
    impl.opening = true;
    // Keeps `opening` set until openOnce returns by any path, so statements during migration write
    // no snapshot.
    struct OpeningEnds {
        ImportAIAnalysisDatabase::Impl& impl;
        ~OpeningEnds() { impl.opening = false; }
    } openingEnds{impl};

    if (!impl.usesSecureSnapshot) {
        const auto directory = impl.parentDirectory(true);
        if (!directory)
            return fail(Error::openFailed("The AI cache folder could not be created safely: " +
                                          impl.url.parent_path().string()));
        // The file exists 0600 before SQLite sees it, so it never takes the umask's mode.
        if (!directory->createExclusiveFile(impl.fileName(), false, ownerReadWrite) &&
            !directory->fileExists(impl.fileName()))
            return fail(Error::unsafePathCollision("SQLite database is not a regular file: " + impl.path()));
        // Read through a path that refuses a link, before SQLite opens the file.
        const auto leading = leadingBytesOfFile(impl.path());
        if (!leading) return fail(Error::openFailed("The AI cache file could not be read: " + impl.path()));
        // Damaged before any SQLite connection, so a journal beside it is never played back onto
        // it.
        if (hasForeignHeader(leading->first, leading->second)) return damaged("not an SQLite database");
        // The check runs on a read-only connection, so a damaged or newer file
        // is never written. Only a database that needs crash recovery (a hot
        // journal) is checked on the writable connection, after SQLite's own
        // recovery.
        bool needsRecovery = false;
        {
            // A read-only connection cannot roll back a hot journal, so the check fails with
            // SQLITE_READONLY; that case alone is not final and is checked again on the writable
            // connection.
            auto inspector = openConnection(impl.path(), SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX |
                                                             SQLITE_OPEN_NOFOLLOW);
            if (!inspector) return fail(inspector.error());
            auto inspection = inspectDatabase(inspector->get());
            needsRecovery = inspection.verdict == Inspection::Verdict::failed && (inspection.code & 0xff) == SQLITE_READONLY;
            if (inspection.verdict != Inspection::Verdict::sound && !needsRecovery) return inspection;
        }
        auto connection = openConnection(impl.path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                          SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW);
        if (!connection) return fail(connection.error());
        impl.db = std::move(*connection);
        if (needsRecovery) {
            // The writable connection recovers the journal on first read, and the inspection then
            // checks the recovered file.
            auto inspection = inspectDatabase(impl.db.get());
            if (inspection.verdict != Inspection::Verdict::sound) return inspection;
        }
        if (auto done = executeRaw(impl.db.get(), "PRAGMA busy_timeout = 5000"); !done) return fail(done.error());
        if (auto done = executeRaw(impl.db.get(), "PRAGMA temp_store = MEMORY"); !done) return fail(done.error());
    } else {
        const auto directory = impl.parentDirectory(true);
        if (!directory)
            return fail(Error::unsafePathCollision("Non-production SQLite parent is not isolated by a descriptor: " +
                                                   impl.path()));
        // Whole snapshots left by a writer that died before placing them.
        if (const auto removed =
                directory->removeStaleTemporaries(impl.fileName(), KelvoraRuntimeStorage::staleTemporariesCutoff()))
            impl.report("ai_cache stale_temporaries_removed count=" + std::to_string(removed));
        // A missing file gives a fresh store; a file that exists but cannot be read safely ends
        // the opening.
        auto bytes = directory->readData(impl.fileName());
        if (!bytes && entryExists(impl.url))
            return fail(Error::unsafePathCollision("SQLite snapshot is not a readable regular file: " + impl.path()));
        auto connection = openConnection(":memory:", memoryFlags);
        if (!connection) return fail(connection.error());
        impl.db = std::move(*connection);
        if (bytes && hasForeignHeader(std::string_view(*bytes).substr(0, 100), static_cast<std::int64_t>(bytes->size())))
            return damaged("not an SQLite database");
        // An empty file is not loaded; migration builds the schema in the empty memory database.
        if (bytes && !bytes->empty()) {
            if (auto loaded = AnalysisDatabaseQueries::deserialize(*bytes, impl.db.get(), false); !loaded)
                return fail(loaded.error());
            auto inspection = inspectDatabase(impl.db.get());
            if (inspection.verdict != Inspection::Verdict::sound) return inspection;
        }
        // The digest is of the bytes as read, before migration, so the write after migration is
        // skipped when migration changed nothing.
        if (bytes) {
            impl.durableSnapshotSHA256 = sha256Hex(*bytes);
            impl.durableSnapshotData = std::move(bytes);
        }
        // These change no page, so they are not written out on their own.
        for (std::string_view pragma : {"PRAGMA busy_timeout = 5000", "PRAGMA journal_mode = MEMORY",
                                        "PRAGMA temp_store = MEMORY", "PRAGMA synchronous = NORMAL"})
            if (auto done = executeRaw(impl.db.get(), pragma); !done) return fail(done.error());
    }

    {
        // The whole migration is one transaction; on any failure the transaction leaves scope
        // uncommitted and rolls back.
        auto transaction = AnalysisDatabaseTransaction::begin(impl);
        if (!transaction) return fail(transaction.error());
        if (auto migrated = impl.performMigration(); !migrated) return fail(migrated.error());
        if (auto committed = transaction->commit(); !committed) return fail(committed.error());
    }

    if (!impl.usesSecureSnapshot) {
        // Readers never block the writer, and NORMAL cannot corrupt a WAL
        // database on power loss. Where WAL is refused (a file system without
        // shared memory) the rollback journal keeps the safe default FULL.
        auto journal = AnalysisDatabaseQueries::prepareOn(impl.db.get(), "PRAGMA journal_mode = WAL", unknownSqliteError);
        if (!journal) return fail(journal.error());
        if (journal->step() != SQLITE_ROW) return fail(Error::queryFailed(impl.db.errorMessage(unknownSqliteError)));
        const bool walActive = journal->columnText(0) == "wal";
        journal = {};
        if (walActive)
            if (auto done = executeRaw(impl.db.get(), "PRAGMA synchronous = NORMAL"); !done) return fail(done.error());
    } else {
        // Cleared early so this one write of the migrated store goes ahead; the guard clears it
        // again on return.
        impl.opening = false;
        if (auto persisted = impl.persistSecureSnapshotIfNeeded(); !persisted) return fail(persisted.error());
    }
    return {};
}

}  // namespace

std::expected<std::unique_ptr<ImportAIAnalysisDatabase>, Error> ImportAIAnalysisDatabase::open(
    fs::path url, ImportAIAnalysisDatabaseOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->url = std::move(url);
    impl->fileManager = options.fileManager ? options.fileManager : &RuntimeFileManager::defaultManager();
    impl->runtimeStorageHomeDirectory = std::move(options.runtimeStorageHomeDirectory);
    impl->storageIOPreparationHook = std::move(options.storageIOPreparationHook);
    impl->log = std::move(options.log);
    impl->snapshotClock = std::move(options.snapshotClock);
    // Every environment other than production uses the in-memory snapshot.
    impl->usesSecureSnapshot = options.runtimeEnvironment != ImportAIFeedbackEnvironment::prod;

    // At most two attempts end in damage: the first moves the file aside and loops, the second
    // fails; sound, failed and newer each return at once.
    for (int attempt = 0;; ++attempt) {
        const Inspection outcome = openOnce(*impl);
        switch (outcome.verdict) {
            case Inspection::Verdict::sound:
                return std::unique_ptr<ImportAIAnalysisDatabase>(new ImportAIAnalysisDatabase(std::move(impl)));
            case Inspection::Verdict::failed:
                impl->db.reset();
                return std::unexpected(*outcome.error);
            case Inspection::Verdict::newer: {
                impl->db.reset();
                std::string text = impl->path() + " has schema version " + std::to_string(outcome.version) +
                                   ", newer than this build's " + std::to_string(SQL::schemaVersion) +
                                   "; it was left untouched";
                reportNewerSchemaOnce(*impl, "AI cache not opened: " + text);
                return std::unexpected(Error::newerSchema(std::move(text)));
            }
            case Inspection::Verdict::damaged: {
                impl->db.reset();
                if (attempt > 0)
                    return std::unexpected(Error::openFailed("A fresh AI cache could not be created at " +
                                                             impl->path() + ": " + outcome.reason));
                auto aside = moveDamagedFileAside(*impl);
                if (!aside) return std::unexpected(aside.error());
                impl->report("AI cache " + impl->path() + " was damaged (" + outcome.reason + "); kept as " +
                             *aside + ", starting a fresh store");
                break;
            }
        }
    }
}

ImportAIAnalysisDatabase::ImportAIAnalysisDatabase(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
std::expected<void, ImportAIAnalysisDatabase::Error> ImportAIAnalysisDatabase::flush() {
    // Nothing to write without unwritten saves; otherwise the persist may still skip writing when
    // the digest matches.
    if (impl_->unwrittenSaves == 0) return {};
    return impl_->persistSecureSnapshotIfNeeded();
}

ImportAIAnalysisDatabase::~ImportAIAnalysisDatabase() {
    // Pending saves are written when the store is destroyed; a write error is ignored.
    if (impl_ && impl_->unwrittenSaves > 0) (void)impl_->persistSecureSnapshotIfNeeded();
}

const fs::path& ImportAIAnalysisDatabase::url() const { return impl_->url; }
bool ImportAIAnalysisDatabase::usesSecureSnapshot() const { return impl_->usesSecureSnapshot; }

std::expected<std::string, Error> ImportAIAnalysisDatabase::localStoreID() { return impl_->localStoreID(); }

}  // namespace kelvora
