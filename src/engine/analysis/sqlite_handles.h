#pragma once
// Owning handles for SQLite connections and prepared statements, so every
// handle is closed or finalised on every path. SQLite's own header stays in
// the .cpp files: the types are only forward-declared here. Values are always
// bound, never put into statement texts. A handle is used by one thread at a
// time (its owner serialises the calls).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace kelvora {

// Closes the connection (sqlite3_close_v2) when destroyed. Move-only.
class SqliteConnection {
public:
    SqliteConnection() = default;
    explicit SqliteConnection(sqlite3* db) : db_(db) {}
    ~SqliteConnection();
    SqliteConnection(SqliteConnection&& other) noexcept;
    SqliteConnection& operator=(SqliteConnection&& other) noexcept;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    sqlite3* get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }
    void reset();

    // sqlite3_errmsg of the connection, or `fallback` without a handle.
    std::string errorMessage(std::string_view fallback) const;

private:
    sqlite3* db_ = nullptr;
};

// One prepared statement, finalised when destroyed. Move-only. Column
// indexes start at 0, parameter indexes at 1.
class SqliteStatement {
public:
    SqliteStatement() = default;
    explicit SqliteStatement(sqlite3_stmt* statement) : statement_(statement) {}
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    sqlite3_stmt* get() const { return statement_; }

    // Bindings copy their value (SQLITE_TRANSIENT). They return SQLite's code.
    int bindText(int index, std::string_view text);
    int bindInt64(int index, std::int64_t value);
    int bindNull(int index);
    int bind(int index, const std::optional<std::string>& text);
    int bind(int index, const std::optional<std::int64_t>& value);

    // sqlite3_step's result code.
    int step();

    bool columnIsNull(int column) const;
    // The column's text, or none when it is NULL.
    std::optional<std::string> columnText(int column) const;
    std::int64_t columnInt64(int column) const;
    std::optional<std::int64_t> columnOptionalInt64(int column) const;

private:
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace kelvora
