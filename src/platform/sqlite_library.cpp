/*
 * Fills a table of SQLite function pointers from the shared library at run time and hands out one
 * table for the whole process. load looks up every function and checks for failure once at the
 * end, so callers of sqlite_library get either a table whose lookups all succeeded or an error.
 */
#include "platform/sqlite_library.hpp"

#include "platform/shared_library.hpp"

#ifndef REZEDEVI_LIBSQLITE_SONAME
// SQLite 3 has kept this name since 2004.
#define REZEDEVI_LIBSQLITE_SONAME "libsqlite3.so.0"
#endif

namespace rezedevi::platform::sqlite {
namespace {

Result<SqliteLibrary> load() {
    SharedLibrary library("libsqlite3", REZEDEVI_LIBSQLITE_SONAME);
    SqliteLibrary s{};
    library.resolve("sqlite3_open_v2", s.open_v2);
    library.resolve("sqlite3_close_v2", s.close_v2);
    library.resolve("sqlite3_busy_timeout", s.busy_timeout);
    library.resolve("sqlite3_exec", s.exec);
    library.resolve("sqlite3_errmsg", s.errmsg);
    library.resolve("sqlite3_errstr", s.errstr);
    library.resolve("sqlite3_extended_errcode", s.extended_errcode);
    library.resolve("sqlite3_system_errno", s.system_errno);
    library.resolve("sqlite3_get_autocommit", s.get_autocommit);
    library.resolve("sqlite3_prepare_v2", s.prepare_v2);
    library.resolve("sqlite3_finalize", s.finalize);
    library.resolve("sqlite3_reset", s.reset);
    library.resolve("sqlite3_clear_bindings", s.clear_bindings);
    library.resolve("sqlite3_step", s.step);
    library.resolve("sqlite3_bind_text", s.bind_text);
    library.resolve("sqlite3_bind_blob", s.bind_blob);
    library.resolve("sqlite3_bind_int64", s.bind_int64);
    library.resolve("sqlite3_bind_null", s.bind_null);
    library.resolve("sqlite3_column_type", s.column_type);
    library.resolve("sqlite3_column_int64", s.column_int64);
    library.resolve("sqlite3_column_text", s.column_text);
    library.resolve("sqlite3_column_blob", s.column_blob);
    library.resolve("sqlite3_column_bytes", s.column_bytes);
    library.resolve("sqlite3_last_insert_rowid", s.last_insert_rowid);
    library.resolve("sqlite3_changes", s.changes);
    // A failed open or lookup does not stop the lines above; it only leaves null pointers and a
    // stored reason. This check keeps such a table from getting out.
    if (auto loaded = library.finish(); !loaded) return fail(std::move(loaded).error());
    return s;
}

}  // namespace

// The pointer refers to static storage inside load_once, so callers share it and must not free it.
// A failed load is not tried again.
Result<const SqliteLibrary*> sqlite_library() { return load_once<SqliteLibrary>(load); }

}  // namespace rezedevi::platform::sqlite
