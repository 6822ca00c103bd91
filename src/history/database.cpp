#include "history/database.hpp"

#include <utility>

#include "platform/files.hpp"

namespace rezedevi::history {
namespace {

// SQLite copies the bytes of a value it is given, so a bound value may go
// away before the statement runs.
const auto copied = SQLITE_TRANSIENT;

}  // namespace

bool is_corruption(int code) noexcept {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)), bind_failure_(other.bind_failure_) {}

Statement::~Statement() {
    if (statement_ != nullptr) db_->lib_->reset(statement_);
}

void Statement::check_bind(int code) {
    if (code != SQLITE_OK && bind_failure_ == SQLITE_OK) bind_failure_ = code;
}

Statement& Statement::bind(int index, std::string_view text) {
    check_bind(db_->lib_->bind_text(statement_, index, text.data(), static_cast<int>(text.size()), copied));
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
    if (!text) {
        check_bind(db_->lib_->bind_null(statement_, index));
        return *this;
    }
    return bind(index, std::string_view(*text));
}

Statement& Statement::bind(int index, std::int64_t number) {
    check_bind(db_->lib_->bind_int64(statement_, index, number));
    return *this;
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
    // A null pointer would bind NULL: an empty file is an empty blob.
    static const char nothing = 0;
    const char* data = bytes.empty() ? &nothing : bytes.data();
    check_bind(db_->lib_->bind_blob(statement_, index, data, static_cast<int>(bytes.size()), copied));
    return *this;
}

Result<bool> Statement::step() {
    if (bind_failure_ != SQLITE_OK) return fail(db_->failure(bind_failure_));
    const int code = db_->lib_->step(statement_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    return fail(db_->failure(db_->lib_->extended_errcode(db_->db_)));
}

Status Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return fail(std::move(row).error());
        if (!*row) return {};
    }
}

bool Statement::is_null(int column) const {
    return db_->lib_->column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t Statement::integer(int column) const {
    return db_->lib_->column_int64(statement_, column);
}

std::string Statement::text(int column) const {
    // Blobs and texts alike: the bytes, then their count (in that order, as
    // asking for the count first could convert the value).
    const auto* bytes = static_cast<const char*>(db_->lib_->column_blob(statement_, column));
    const int size = db_->lib_->column_bytes(statement_, column);
    return bytes == nullptr ? std::string() : std::string(bytes, static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}

Result<Database> Database::open(const std::filesystem::path& file, int flags,
                                std::chrono::milliseconds busy_timeout) {
    auto lib = platform::sqlite::sqlite_library();
    if (!lib) return fail(std::move(lib).error());
    sqlite3* handle = nullptr;
    const int code = (*lib)->open_v2(file.c_str(), &handle, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
    Database db(**lib, handle, file);
    if (code != SQLITE_OK) {
        // Without a handle there is no message of its own.
        if (handle == nullptr) return fail(platform::files::file_error(file, (*lib)->errstr(code)));
        return fail(db.failure(code));
    }
    (*lib)->busy_timeout(handle, static_cast<int>(busy_timeout.count()));
    return db;
}

Database::Database(Database&& other) noexcept
    : lib_(other.lib_),
      db_(std::exchange(other.db_, nullptr)),
      file_(std::move(other.file_)),
      statements_(std::move(other.statements_)),
      failure_code_(other.failure_code_),
      failure_text_(std::move(other.failure_text_)) {
    other.statements_.clear();
}

Database::~Database() {
    for (auto& [sql, statement] : statements_) lib_->finalize(statement);
    // close_v2 also settles statements a failure left unfinished.
    if (db_ != nullptr) lib_->close_v2(db_);
}

// A failure of the file system says what the system said too: SQLite's
// "disk I/O error" alone would not tell a full disk from a broken one.
Error Database::failure(int code) {
    failure_code_ = code;
    failure_text_ = db_ != nullptr ? lib_->errmsg(db_) : lib_->errstr(code);
    const int primary = code & 0xff;
    const bool of_the_system = primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CANTOPEN;
    if (const int errnum = db_ != nullptr ? lib_->system_errno(db_) : 0; of_the_system && errnum != 0) {
        failure_text_ += ": " + platform::files::os_error(errnum).message();
    }
    return platform::files::file_error(file_, failure_text_);
}

Status Database::execute(const char* sql) {
    const int code = lib_->exec(db_, sql, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return fail(failure(lib_->extended_errcode(db_)));
    return {};
}

Result<Statement> Database::statement(const char* sql) {
    auto found = statements_.find(std::string_view(sql));
    if (found == statements_.end()) {
        sqlite3_stmt* prepared = nullptr;
        const int code = lib_->prepare_v2(db_, sql, -1, &prepared, nullptr);
        if (code != SQLITE_OK) return fail(failure(lib_->extended_errcode(db_)));
        found = statements_.emplace(sql, prepared).first;
    }
    lib_->reset(found->second);
    lib_->clear_bindings(found->second);
    return Statement(*this, found->second);
}

Status Database::transaction(const std::function<Status()>& body) {
    if (Status begun = execute("BEGIN IMMEDIATE"); !begun) return begun;
    Status done = body();
    if (done) done = execute("COMMIT");
    if (!done && lib_->get_autocommit(db_) == 0) {
        // Finished statements hold no lock, so the rollback cannot be refused.
        for (auto& [sql, statement] : statements_) lib_->reset(statement);
        (void)lib_->exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return done;
}

std::int64_t Database::last_insert_id() const { return lib_->last_insert_rowid(db_); }

int Database::changes() const { return lib_->changes(db_); }

}  // namespace rezedevi::history
