/*
 * Owns SQLite connection and statement handles and releases them on destruction or replacement.
 * Moves hand the raw pointer over and leave the source null, so exactly one owner closes or
 * finalises it. Statement bindings copy their values and return SQLite's codes unchanged. The
 * column readers turn SQL NULL into an empty optional.
 */
#include "engine/analysis/sqlite_handles.h"

#include <sqlite3.h>

#include <utility>

namespace kelvora {

SqliteConnection::~SqliteConnection() { reset(); }

// The source is left null, so its destructor closes nothing.
SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
    // Without the self-check, reset would close the very handle about to be kept.
    if (this != &other) {
        reset();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

void SqliteConnection::reset() {
    // close_v2's result is ignored; with statements still unfinalised SQLite defers the close
    // until they are.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

std::string SqliteConnection::errorMessage(std::string_view fallback) const {
    if (!db_) return std::string(fallback);
    const char* message = sqlite3_errmsg(db_);
    // An empty message also falls back, so the caller always gets some text.
    if (!message || !*message) return std::string(fallback);
    return message;
}

SqliteStatement::~SqliteStatement() {
    if (statement_) sqlite3_finalize(statement_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        if (statement_) sqlite3_finalize(statement_);
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

int SqliteStatement::bindText(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may die after the call. The
    // explicit length means no terminator is needed.
    return sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int SqliteStatement::bindInt64(int index, std::int64_t value) {
    return sqlite3_bind_int64(statement_, index, static_cast<sqlite3_int64>(value));
}

int SqliteStatement::bindNull(int index) { return sqlite3_bind_null(statement_, index); }

// An empty optional binds SQL NULL at the same index.
int SqliteStatement::bind(int index, const std::optional<std::string>& text) {
    return text ? bindText(index, *text) : bindNull(index);
}

int SqliteStatement::bind(int index, const std::optional<std::int64_t>& value) {
    return value ? bindInt64(index, *value) : bindNull(index);
}

int SqliteStatement::step() { return sqlite3_step(statement_); }

bool SqliteStatement::columnIsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::optional<std::string> SqliteStatement::columnText(int column) const {
    // NULL is tested first so it stays distinct from an empty text.
    if (columnIsNull(column)) return std::nullopt;
    const auto* text = sqlite3_column_text(statement_, column);
    // The byte count is read after the text, so it matches the text just returned.
    const int length = sqlite3_column_bytes(statement_, column);
    // A non-NULL column with no text pointer gives an empty string rather than none.
    if (!text) return std::string();
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

std::int64_t SqliteStatement::columnInt64(int column) const {
    // A NULL column reads as 0 here; columnOptionalInt64 tells the two apart.
    return static_cast<std::int64_t>(sqlite3_column_int64(statement_, column));
}

std::optional<std::int64_t> SqliteStatement::columnOptionalInt64(int column) const {
    if (columnIsNull(column)) return std::nullopt;
    return columnInt64(column);
}

}  // namespace kelvora
