// A thin layer over one SQLite connection: statements prepared once per
// connection and kept, values bound by position (never spliced into the SQL
// text), transactions that roll back on every failure, and errors as values
// that name the file and keep SQLite's result code for the caller to judge.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "platform/sqlite_library.hpp"

namespace rezedevi::history {

// One use of a prepared statement of a Database. Binding starts at 1; a
// value that cannot be bound is reported by the next step. The statement is
// reset when the handle goes away, so that no read stays open after it.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::optional<std::string>& text);
    Statement& bind(int index, std::int64_t number);
    Statement& bind_blob(int index, std::string_view bytes);

    // true while a row is there to be read; false once the statement is done.
    Result<bool> step();
    // Steps to the end, for statements that give no rows.
    Status run();

    bool is_null(int column) const;
    std::int64_t integer(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optional_text(int column) const;

private:
    friend class Database;
    Statement(class Database& db, sqlite3_stmt* statement) : db_(&db), statement_(statement) {}
    void check_bind(int code);

    Database* db_;
    sqlite3_stmt* statement_;
    int bind_failure_ = SQLITE_OK;
};

class Database {
public:
    // SQLITE_OPEN_* flags; the file is never followed through a symbolic link.
    static Result<Database> open(const std::filesystem::path& file, int flags,
                                 std::chrono::milliseconds busy_timeout);

    Database(Database&&) noexcept;
    Database& operator=(Database&&) = delete;
    ~Database();

    // SQL without parameters: pragmas and the schema.
    Status execute(const char* sql);
    // The statement for `sql`, prepared on first use and reset for this one.
    Result<Statement> statement(const char* sql);
    // `body` between BEGIN IMMEDIATE and COMMIT: the write lock is taken at
    // the start, so that waiting for it is the busy timeout's and a reader
    // never has to give up midway. Any failure rolls everything back.
    Status transaction(const std::function<Status()>& body);

    // The extended result code of the last failure, SQLITE_OK before any.
    int failure_code() const { return failure_code_; }
    // SQLite's message for it, without the file's name.
    const std::string& failure_text() const { return failure_text_; }
    std::int64_t last_insert_id() const;
    int changes() const;
    const std::filesystem::path& file() const { return file_; }

private:
    friend class Statement;
    Database(const platform::sqlite::SqliteLibrary& lib, sqlite3* db, std::filesystem::path file)
        : lib_(&lib), db_(db), file_(std::move(file)) {}
    // "<file>: <SQLite's message>", with its code kept.
    Error failure(int code);

    const platform::sqlite::SqliteLibrary* lib_;
    sqlite3* db_;
    std::filesystem::path file_;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
    int failure_code_ = SQLITE_OK;
    std::string failure_text_;
};

// Whether a result code says the file is not a sound database of any kind.
bool is_corruption(int code) noexcept;

}  // namespace rezedevi::history
