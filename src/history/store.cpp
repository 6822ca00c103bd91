/*
 * Keeps scan records in one SQLite file inside the state directory. Opening checks the path's type
 * and mode first, then judges the database by its header and schema, and ends in a usable store,
 * an error, or a file renamed aside and a second attempt. Recording runs in one transaction: a
 * record equal in state to the package's newest row only updates that row, and a different one is
 * inserted with its files and findings before old rows are pruned. File texts are shared between
 * records by digest. Reading starts from a row of `scans` and adds files, wanted texts and
 * findings.
 */
#include "history/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iterator>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/log.hpp"
#include "platform/strict_json.hpp"

namespace rezedevi::history {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;

spdlog::logger& logger() { return platform::log::target("history"); }

// "REZH" in the file's header: a store of this program, not just any
// SQLite file.
constexpr std::int64_t application_id = 0x52455a48;

// The files SQLite keeps beside the store.
constexpr const char* companions[] = {"-wal", "-shm", "-journal"};

// Migration i brings the schema from version i to i + 1, and says so in
// user_version; each runs in the transaction that checks the version.
constexpr const char* migrations[] = {
    R"SQL(
CREATE TABLE scans (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  first_scanned INTEGER NOT NULL,  -- seconds since 1970, UTC
  last_scanned INTEGER NOT NULL,
  scans INTEGER NOT NULL,
  origin TEXT NOT NULL,            -- 'aur', 'directory' or 'pacman'
  pkgbase TEXT,
  version TEXT,
  known_to_aur INTEGER NOT NULL,   -- whether the next three come from an AUR reply
  maintainer TEXT,
  co_maintainers TEXT NOT NULL,    -- a JSON array of names
  submitter TEXT,
  source_url TEXT,
  snapshot_sha256 TEXT,
  status TEXT NOT NULL,
  score INTEGER NOT NULL,
  rule_set TEXT NOT NULL,
  details TEXT NOT NULL
);
CREATE INDEX scans_of_package ON scans (name, id);
CREATE TABLE contents (
  sha256 TEXT PRIMARY KEY,
  content BLOB NOT NULL
) WITHOUT ROWID;
CREATE TABLE files (
  scan INTEGER NOT NULL REFERENCES scans (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  path TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  PRIMARY KEY (scan, position)
) WITHOUT ROWID;
CREATE INDEX files_by_content ON files (sha256);
CREATE TABLE findings (
  scan INTEGER NOT NULL REFERENCES scans (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  rule TEXT NOT NULL,
  risk TEXT NOT NULL,
  message TEXT NOT NULL,
  file TEXT NOT NULL,
  line INTEGER NOT NULL,
  excerpt TEXT NOT NULL,
  penalty INTEGER NOT NULL,
  context TEXT NOT NULL,
  PRIMARY KEY (scan, position)
) WITHOUT ROWID;
PRAGMA application_id = 1380276808;
PRAGMA user_version = 1;
)SQL",
};
// One entry per step, so adding a migration raises the version by itself. Each entry must also set
// user_version to its index plus one: otherwise the next opening judges the store as older and
// runs the same step again.
constexpr std::int64_t schema_version = std::size(migrations);
// The schema text spells the id in decimal, which this check ties to the hexadecimal constant. It
// does not read the SQL, so a new id has to be changed in all three places.
static_assert(application_id == 1380276808);

// Fractions are cut off: 1500 ms after the epoch becomes 1 and reads back through `time_of` as
// 1000 ms. Times from the store are thus whole seconds.
std::int64_t seconds_of(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

TimePoint time_of(std::int64_t seconds) { return TimePoint(std::chrono::seconds(seconds)); }

// -- the file before SQLite opens it ------------------------------------------

struct Identity {
    // An inode number is unique only within one file system, so the two are compared together.
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

Identity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// lstat looks at a link itself, so even a dangling one counts as something being there. A failing
// lstat gives none, whatever its errno.
std::optional<Identity> current_identity(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return identity_of(st);
}

// What is at the store's place: nothing (when it is not to be made), a
// regular file SQLite may open, or something that is no store.
struct Inspection {
    enum class Verdict { Absent, Usable, NoStore } verdict = Verdict::Absent;
    std::string reason{};  // for NoStore
    // `move_aside` compares this with what is at the path before it renames the main file.
    Identity identity{};
};

// A link or a directory yields no descriptor to ask, so the identity comes from the path. If
// nothing is there, it stays zero, and `move_aside` leaves the main file's place alone.
Inspection no_store(std::string reason, const fs::path& path) {
    return {Inspection::Verdict::NoStore, std::move(reason), current_identity(path).value_or(Identity{})};
}

// A companion must be a regular file too: SQLite would open a link there
// and write through it.
std::optional<std::string> companion_problem(const fs::path& file) {
    for (const char* suffix : companions) {
        const fs::path companion = file.string() + suffix;
        struct stat st {};
        if (::lstat(companion.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) {
            return fmt::format("{} ist keine reguläre Datei", companion.filename().string());
        }
        // 0177 covers the owner's execute bit and all bits of group and others. Mode 0644 leaves
        // 0044 and is narrowed; 0600 leaves 0 and is not touched.
        if ((st.st_mode & 0177) != 0) {
            // The mode is changed through a descriptor opened with O_NOFOLLOW, so a link that
            // appears after the lstat is not followed. Unlike for the main file, a failure here
            // does not stop the opening.
            const files::Fd fd(::open(companion.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (fd.get() >= 0) (void)::fchmod(fd.get(), 0600);
        }
    }
    return std::nullopt;
}

// Opened without following a link and without waiting on a FIFO; made with
// mode 0600 when `create`, and narrowed to it when it is wider.
Result<Inspection> inspect(const fs::path& file, bool create) {
    // Checked before the open below, so that no main file is created next to a companion that has
    // to go. The verdict holds for the whole set: the main file, if there is one, is moved aside
    // along with its companions.
    if (auto problem = companion_problem(file)) return no_store(*std::move(problem), file);
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
    const files::Fd fd(::open(file.c_str(), flags, 0600));
    if (fd.get() < 0) {
        const int errnum = errno;
        // Only an opening that may not create takes a missing file as an answer. With `create`,
        // ENOENT means that part of the path above is missing, and is an error.
        if (errnum == ENOENT && !create) return Inspection{};
        if (errnum == ELOOP) return no_store("ein symbolischer Link", file);
        // Asking for write access makes open itself refuse a directory, so this case never reaches
        // the S_ISREG check.
        if (errnum == EISDIR) return no_store("ein Verzeichnis", file);
        return fail(files::file_error(file, errnum));
    }
    // Type, mode and identity are asked of the open descriptor, so all three belong to the same
    // file even if the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(files::file_error(file, errno));
    if (!S_ISREG(st.st_mode)) return no_store("keine reguläre Datei", file);
    // The mode given to open counts only for a file it creates; one that already existed with
    // wider rights is narrowed here.
    if ((st.st_mode & 0177) != 0 && ::fchmod(fd.get(), 0600) != 0) {
        return fail(files::file_error(file, errno));
    }
    return Inspection{Inspection::Verdict::Usable, {}, identity_of(st)};
}

// The state directory and the missing ones above it; the directory itself
// is the user's alone.
Status make_state_dir(const fs::path& dir) {
    if (auto made = files::create_directories(dir.parent_path()); !made) return made;
    // EEXIST is the normal outcome from the second run on.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(files::file_error(dir, errno));
    return {};
}

// Time zero gives "19700101T000000Z". strftime returns the length without the terminator, which is
// just what the string constructor needs.
std::string utc_stamp(TimePoint now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char buffer[32];
    return std::string(buffer, std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &utc));
}

// The first "<file>.broken-<time>[-n]" whose main file and companions are
// all free.
fs::path aside_name(const fs::path& file, TimePoint now) {
    const std::string base = fmt::format("{}.broken-{}", file.string(), utc_stamp(now));
    for (int n = 1;; ++n) {
        const fs::path candidate = n == 1 ? base : fmt::format("{}-{}", base, n);
        // SQLite finds a log by the database's name plus its suffix, so the moved files must share
        // one base name and all of them must be free. A second move within the same second gets
        // "-2", as the first has no number.
        bool free = !current_identity(candidate);
        for (const char* suffix : companions) free = free && !current_identity(candidate.string() + suffix);
        if (free) return candidate;
    }
}

// Moves the store and its companions aside, unless another run has done
// so already (the file is no longer the one that was judged), and says so.
Result<fs::path> move_aside(const fs::path& file, const Identity& judged, TimePoint now,
                           std::string_view reason) {
    const fs::path aside = aside_name(file, now);
    // ENOENT is let through because another run may rename the file between the comparison and
    // this call.
    if (current_identity(file) == judged && ::rename(file.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
        return fail(files::file_error(file, errno));
    }
    for (const char* suffix : companions) {
        const fs::path from = file.string() + suffix;
        // A store often has no companions at all, so a missing one is no failure.
        if (::rename(from.c_str(), (aside.string() + suffix).c_str()) != 0 && errno != ENOENT) {
            return fail(files::file_error(from, errno));
        }
    }
    logger().warn("Verlauf {} ist beschädigt oder nicht von rezedevi ({}): beiseitegelegt als {}, "
                  "ein neuer Verlauf beginnt",
                  files::display(file), reason, files::display(aside));
    return aside;
}

// -- the open file ------------------------------------------------------------

Result<std::int64_t> single_integer(Database& db, const char* sql) {
    // A query without a row gives 0, the same as a stored 0. The handle ends with this function,
    // so the statement is reset before the caller goes on.
    auto query = db.statement(sql);
    if (!query) return fail(std::move(query).error());
    auto row = query->step();
    if (!row) return fail(std::move(row).error());
    return *row ? query->integer(0) : 0;
}

// The kind decides what `open_database` does: Older and Fresh are migrated, Current is used as it
// is, Foreign is reported as no store and so moved aside, and Newer is an error that leaves the
// file in place.
enum class Kind { Current, Older, Fresh, Foreign, Newer };

struct Judgement {
    Kind kind = Kind::Foreign;
    // Filled for Foreign only, where it ends up in the log message.
    std::string reason{};
};

// What the open file holds, read in one statement so that a run creating
// the store at the same time is seen before or after, never halfway. This is
// the first read: a file that is no database fails here.
Result<Judgement> judge(Database& db) {
    auto query = db.statement(
        "SELECT (SELECT application_id FROM pragma_application_id), "
        "(SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_schema)");
    if (!query) return fail(std::move(query).error());
    auto row = query->step();
    if (!row) return fail(std::move(row).error());
    const std::int64_t id = query->integer(0), version = query->integer(1), tables = query->integer(2);
    // With a schema version of 1, a file of this id at version 2 is Newer, at 1 Current and at 0
    // Older.
    if (id == application_id) {
        if (version > schema_version) return Judgement{Kind::Newer};
        return Judgement{version == schema_version ? Kind::Current : Kind::Older};
    }
    // The empty file that `inspect` creates has zero for all three. The table count is needed
    // because many programs never set an application_id or a user_version, and their databases
    // must not be taken for empty ones.
    if (id == 0 && version == 0 && tables == 0) return Judgement{Kind::Fresh};
    return Judgement{Kind::Foreign, "eine fremde Datenbank"};
}

// Must run before `migrate`, outside any transaction: SQLite ignores a change of foreign_keys
// inside one and cannot switch to WAL there. foreign_keys holds for this connection only, so it is
// set at each opening; without it `prune` would leave the files and findings of deleted scans
// behind.
Status configure(Database& db) {
    // WAL lets readers go on while one run writes; NORMAL syncs at
    // checkpoints, not at every commit, which a crash of the process cannot
    // undo (the log is in the file system already).
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
                               "PRAGMA foreign_keys = ON"}) {
        if (Status done = db.execute(pragma); !done) return done;
    }
    return {};
}

// The version is read again inside the transaction: another run may have
// migrated since this one looked.
Status migrate(Database& db) {
    return db.transaction([&db]() -> Status {
        auto version = single_integer(db, "PRAGMA user_version");
        if (!version) return fail(std::move(version).error());
        // Each step starts where the one before ended, all in one transaction, so a failure leaves
        // the old version whole. If another run has migrated in the meantime, the loop runs zero
        // times.
        for (std::int64_t v = *version; v < schema_version; ++v) {
            if (Status done = db.execute(migrations[v]); !done) return done;
        }
        return {};
    });
}

// The open, judged, configured and current store, or why it is no store.
struct Opened {
    // On success exactly one of the two is set; `Store::open` relies on it and reads the reason
    // whenever there is no database.
    std::optional<Database> db{};
    std::optional<std::string> no_store{};  // the reason, when it is none
};

Result<Opened> open_database(const fs::path& file, const StoreOptions& options) {
    // Without SQLITE_OPEN_CREATE, SQLite opens only what `inspect` has found or made with its
    // narrow mode.
    auto db = Database::open(file, SQLITE_OPEN_READWRITE, options.busy_timeout);
    if (!db) return fail(std::move(db).error());
    // Only codes that mean corruption turn into "no store". Others, such as a busy database, stay
    // errors, so that a sound store is not moved away for a passing trouble. The code is the
    // connection's last failure, so no other database call may come in between.
    const auto no_store_on_corruption = [&](Error error) -> Result<Opened> {
        if (is_corruption(db->failure_code())) return Opened{std::nullopt, db->failure_text()};
        return fail(std::move(error));
    };
    auto judged = judge(*db);
    if (!judged) return no_store_on_corruption(std::move(judged).error());
    if (judged->kind == Kind::Foreign) return Opened{std::nullopt, judged->reason};
    // An error and not a verdict of no store, since the caller would then rename a valid history
    // and begin an empty one.
    if (judged->kind == Kind::Newer) {
        return fail(files::file_error(file, "stammt von einer neueren Version von rezedevi"));
    }
    if (Status done = configure(*db); !done) return no_store_on_corruption(std::move(done).error());
    // A current store is only read here, so that opening never waits for
    // another run's write.
    if (judged->kind != Kind::Current) {
        if (Status done = migrate(*db); !done) return no_store_on_corruption(std::move(done).error());
    }
    return Opened{std::move(*db)};
}

// -- rows -----------------------------------------------------------------

std::string_view origin_text(Origin origin) {
    switch (origin) {
        case Origin::Aur: return "aur";
        case Origin::Directory: return "directory";
        case Origin::PackageManager: return "pacman";
    }
    // Reached only by a value outside the enumerators; it agrees with the fallback in `origin_of`.
    return "aur";
}

// These texts are in stored rows and are compared when merging, so they must stay the exact
// counterparts of `origin_text`. Unknown text reads as Aur.
Origin origin_of(std::string_view text) {
    if (text == "directory") return Origin::Directory;
    if (text == "pacman") return Origin::PackageManager;
    return Origin::Aur;
}

// An empty list becomes "[]", which satisfies the NOT NULL column. Merging compares this text, so
// the same names in another order count as a change.
std::string names_json(const std::vector<std::string>& names) { return nlohmann::json(names).dump(); }

// `record_of` reads these by number, from id at 0 to details at 17. A column added or moved here
// has to be moved there too.
constexpr const char* record_columns =
    "id, name, first_scanned, last_scanned, scans, origin, pkgbase, version, known_to_aur, "
    "maintainer, co_maintainers, submitter, source_url, snapshot_sha256, status, score, rule_set, "
    "details";

// Fills only what the row of `scans` holds; files and findings stay empty until `full` adds them.
ScanRecord record_of(const Statement& row) {
    ScanRecord r;
    r.id = row.integer(0);
    r.name = row.text(1);
    r.first_scanned = time_of(row.integer(2));
    r.last_scanned = time_of(row.integer(3));
    r.scans = row.integer(4);
    r.origin = origin_of(row.text(5));
    r.pkgbase = row.optional_text(6);
    r.version = row.optional_text(7);
    // The flag tells an orphaned package from one without an AUR reply, as the maintainer is NULL
    // in both cases.
    if (row.integer(8) != 0) {
        r.hands = Hands{.maintainer = row.optional_text(9),
                        .co_maintainers = platform::strict_json::string_array(row.text(10))
                                              .value_or(std::vector<std::string>{}),
                        .submitter = row.optional_text(11)};
    }
    r.source_url = row.optional_text(12);
    r.snapshot_sha256 = row.optional_text(13);
    r.status = row.text(14);
    r.score = static_cast<std::uint32_t>(row.integer(15));
    r.rule_set = row.text(16);
    r.details = row.text(17);
    return r;
}

// Binds the columns that make a record's state, from ?3 on, in the order
// of `state_columns`.
void bind_state(Statement& s, const ScanRecord& r) {
    // Without a reply the columns still need values: NULL names, "[]" for the co-maintainers and 0
    // for the flag.
    const Hands none{};
    const Hands& hands = r.hands ? *r.hands : none;
    // Both the UPDATE in `merge_into_last` and the INSERT in `insert` are bound here, so ?3 to ?15
    // must mean the same in both. The callers bind ?1, the time, and ?2, the name.
    s.bind(3, origin_text(r.origin))
        .bind(4, r.pkgbase)
        .bind(5, r.version)
        .bind(6, std::int64_t{r.hands.has_value()})
        .bind(7, hands.maintainer)
        .bind(8, names_json(hands.co_maintainers))
        .bind(9, hands.submitter)
        .bind(10, r.source_url)
        .bind(11, r.snapshot_sha256)
        .bind(12, r.status)
        .bind(13, std::int64_t{r.score})
        .bind(14, r.rule_set)
        .bind(15, r.details);
}

}  // namespace

Result<Store> Store::open(const fs::path& state_dir, StoreOptions options) {
    if (Status made = make_state_dir(state_dir); !made) return fail(std::move(made).error());
    auto store = open(state_dir, std::move(options), true);
    if (!store) return fail(std::move(store).error());
    // Both dereferences hold: with `create` set, `inspect` never answers Absent, the one verdict
    // that gives an empty optional.
    return std::move(**store);
}

// Creates neither directory nor file. A file that is no store is still moved aside, after which
// the second attempt finds the place empty and the result is none.
Result<std::optional<Store>> Store::open_existing(const fs::path& state_dir, StoreOptions options) {
    return open(state_dir, std::move(options), false);
}

// A file that is no store is moved aside once and the opening begins anew;
// a second one in a row is an error (something keeps putting them there).
Result<std::optional<Store>> Store::open(const fs::path& state_dir, StoreOptions options, bool create) {
    const fs::path file = state_dir / store_file_name;
    // The second pass opens what the first made room for. If that is no store either, it is moved
    // aside as well before the error is returned.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto inspection = inspect(file, create);
        if (!inspection) return fail(std::move(inspection).error());
        if (inspection->verdict == Inspection::Verdict::Absent) return std::optional<Store>();
        std::string reason = std::move(inspection->reason);
        if (inspection->verdict == Inspection::Verdict::Usable) {
            auto opened = open_database(file, options);
            if (!opened) return fail(std::move(opened).error());
            if (opened->db) {
                const FileIdentity identity{inspection->identity.device, inspection->identity.inode};
                // The options are moved from only on this way out; a further pass still needs
                // their timeout and clock.
                return std::optional<Store>(Store(std::move(*opened->db), std::move(options), identity));
            }
            reason = std::move(*opened->no_store);
        }
        auto aside = move_aside(file, inspection->identity, options.clock(), reason);
        if (!aside) return fail(std::move(aside).error());
    }
    return fail(files::file_error(file, "ist wieder kein Verlauf von rezedevi"));
}

// Goes by the identity from the opening, so a new main file that another run has put there since
// is left in place. The logged reason is the connection's last failure, which says something only
// after a failed call.
Status Store::set_aside() {
    const Identity opened{static_cast<dev_t>(identity_.device), static_cast<ino_t>(identity_.inode)};
    auto aside = move_aside(db_.file(), opened, options_.clock(), db_.failure_text());
    if (!aside) return fail(std::move(aside).error());
    return {};
}

// `this->` is needed because the parameter hides the method's name.
Status Store::record(const ScanRecord& record) { return this->record(std::span(&record, 1)); }

Status Store::record(std::span<const ScanRecord> records) {
    // Read once before the transaction, so all records of a batch carry the same time, however
    // long the wait for the lock. The id, times and count inside the given records are not used.
    const std::int64_t now = seconds_of(options_.clock());
    return db_.transaction([&]() -> Status {
        for (const ScanRecord& record : records) {
            auto merged = merge_into_last(record, now);
            if (!merged) return fail(std::move(merged).error());
            // A merged record adds no row, so there is nothing to prune.
            if (*merged) continue;
            if (Status done = insert(record, now); !done) return done;
            if (Status done = prune(record.name); !done) return done;
        }
        // Runs after all writes but before COMMIT, with the write lock still held.
        if (options_.before_commit) options_.before_commit();
        return {};
    });
}

// Only the package's newest row can match: scans in states A, B, A give three rows, since the
// third is compared with B. Nullable columns use IS, because NULL = NULL is not true in SQL and
// such a record would never merge. File rows and findings are not compared themselves.
Result<bool> Store::merge_into_last(const ScanRecord& record, std::int64_t now) {
    auto update = db_.statement(
        "UPDATE scans SET last_scanned = ?1, scans = scans + 1 "
        "WHERE id = (SELECT max(id) FROM scans WHERE name = ?2) AND origin = ?3 AND pkgbase IS ?4 "
        "AND version IS ?5 AND known_to_aur = ?6 AND maintainer IS ?7 AND co_maintainers = ?8 "
        "AND submitter IS ?9 AND source_url IS ?10 AND snapshot_sha256 IS ?11 AND status = ?12 "
        "AND score = ?13 AND rule_set = ?14 AND details = ?15");
    if (!update) return fail(std::move(update).error());
    update->bind(1, now).bind(2, record.name);
    bind_state(*update, record);
    if (Status done = update->run(); !done) return fail(std::move(done).error());
    // An UPDATE that matches no row succeeds as well, so only the row count tells whether there
    // was something to merge into.
    return db_.changes() > 0;
}

Status Store::insert(const ScanRecord& record, std::int64_t now) {
    // The columns are listed out of table order so that the numbers agree with `bind_state`. ?1
    // serves twice, as first and last check.
    auto scan = db_.statement(
        "INSERT INTO scans (first_scanned, name, origin, pkgbase, version, known_to_aur, maintainer, "
        "co_maintainers, submitter, source_url, snapshot_sha256, status, score, rule_set, details, "
        "last_scanned, scans) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?1, 1)");
    if (!scan) return fail(std::move(scan).error());
    scan->bind(1, now).bind(2, record.name);
    bind_state(*scan, record);
    if (Status done = scan->run(); !done) return done;
    // SQLite gives a new row the largest id present plus one, which is why max(id) and ORDER BY id
    // DESC can stand for the newest record.
    const std::int64_t id = db_.last_insert_id();
    if (Status done = insert_files(id, record.files); !done) return done;
    return insert_findings(id, record.findings);
}

// Each text once, however many records name it, and no more than
// max_content_bytes of them for one record.
Status Store::insert_files(std::int64_t id, const std::vector<RecordedFile>& files) {
    std::uint64_t kept = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const RecordedFile& f = files[i];
        auto file = db_.statement("INSERT INTO files (scan, position, path, sha256) VALUES (?1, ?2, ?3, ?4)");
        if (!file) return fail(std::move(file).error());
        file->bind(1, id).bind(2, static_cast<std::int64_t>(i)).bind(3, f.path).bind(4, f.sha256);
        if (Status done = file->run(); !done) return done;
        // A text over the remaining budget is skipped, but later ones may still fit: with a limit
        // of 100, texts of 60, 50 and 30 bytes keep the first and the third. The row in `files` is
        // there in either case, so the digest is not lost.
        if (!f.content || kept + f.content->size() > max_content_bytes) continue;
        kept += f.content->size();
        // The digest may already be there from an earlier record or another file of this one; the
        // stored text then stays.
        auto content = db_.statement("INSERT OR IGNORE INTO contents (sha256, content) VALUES (?1, ?2)");
        if (!content) return fail(std::move(content).error());
        content->bind(1, f.sha256).bind_blob(2, *f.content);
        if (Status done = content->run(); !done) return done;
    }
    return {};
}

Status Store::insert_findings(std::int64_t id, const std::vector<RecordedFinding>& findings) {
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const RecordedFinding& f = findings[i];
        auto finding = db_.statement(
            "INSERT INTO findings (scan, position, rule, risk, message, file, line, excerpt, penalty, "
            "context) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        if (!finding) return fail(std::move(finding).error());
        finding->bind(1, id)
            .bind(2, static_cast<std::int64_t>(i))
            .bind(3, f.rule)
            .bind(4, f.risk)
            .bind(5, f.message)
            .bind(6, f.file)
            .bind(7, f.line)
            .bind(8, f.excerpt)
            .bind(9, f.penalty)
            .bind(10, f.context);
        if (Status done = finding->run(); !done) return done;
    }
    return {};
}

// The records beyond the kept ones go with their files and findings, and
// each content that no record names any longer goes with them.
Status Store::prune(std::string_view name) {
    // SQLite accepts OFFSET only after LIMIT, and -1 means no limit. If three records were kept,
    // ids 9, 7, 4, 2, 1 would give 2 and 1.
    auto old = db_.statement("SELECT id FROM scans WHERE name = ?1 ORDER BY id DESC LIMIT -1 OFFSET ?2");
    if (!old) return fail(std::move(old).error());
    old->bind(1, name).bind(2, static_cast<std::int64_t>(kept_records));
    // Collected to the end first, so that no row is deleted from `scans` while this query is still
    // stepping through it.
    std::vector<std::int64_t> ids;
    for (;;) {
        auto row = old->step();
        if (!row) return fail(std::move(row).error());
        if (!*row) break;
        ids.push_back(old->integer(0));
    }
    std::set<std::string> digests;
    for (const std::int64_t id : ids) {
        // The digests must be read before the DELETE below, whose cascade removes the very rows
        // that name them.
        auto named = db_.statement("SELECT sha256 FROM files WHERE scan = ?1");
        if (!named) return fail(std::move(named).error());
        named->bind(1, id);
        for (;;) {
            auto row = named->step();
            if (!row) return fail(std::move(row).error());
            if (!*row) break;
            digests.insert(named->text(0));
        }
        auto gone = db_.statement("DELETE FROM scans WHERE id = ?1");
        if (!gone) return fail(std::move(gone).error());
        if (Status done = gone->bind(1, id).run(); !done) return done;
    }
    // After all the deletions, so a text shared only by pruned records is found unused. One that a
    // kept record or another package names stays.
    for (const std::string& digest : digests) {
        auto unused = db_.statement(
            "DELETE FROM contents WHERE sha256 = ?1 AND NOT EXISTS (SELECT 1 FROM files WHERE sha256 = ?1)");
        if (!unused) return fail(std::move(unused).error());
        if (Status done = unused->bind(1, digest).run(); !done) return done;
    }
    return {};
}

Result<std::optional<ScanRecord>> Store::last_with_files(std::string_view name, const WantedTexts& wanted) {
    // Built once and then unchanged, so the connection finds its prepared statement again by this
    // text. Records without a snapshot digest are passed over.
    static const std::string sql = fmt::format(
        "SELECT {} FROM scans WHERE name = ?1 AND snapshot_sha256 IS NOT NULL ORDER BY id DESC LIMIT 1",
        record_columns);
    auto query = db_.statement(sql.c_str());
    // A failed preparation is not handled here but handed on to `full`, which returns its error.
    if (query) query->bind(1, name);
    return full(std::move(query), wanted);
}

Result<std::optional<ScanRecord>> Store::last_of_version(std::string_view name, std::string_view version) {
    static const std::string sql = fmt::format(
        "SELECT {} FROM scans WHERE name = ?1 AND version = ?2 AND snapshot_sha256 IS NOT NULL "
        "ORDER BY id DESC LIMIT 1",
        record_columns);
    auto query = db_.statement(sql.c_str());
    if (query) query->bind(1, name).bind(2, version);
    return full(std::move(query), every_text);
}

// Newest first and without files or findings. An unknown name gives an empty list, not an error.
Result<std::vector<ScanRecord>> Store::records(std::string_view name) {
    static const std::string sql =
        fmt::format("SELECT {} FROM scans WHERE name = ?1 ORDER BY id DESC", record_columns);
    auto query = db_.statement(sql.c_str());
    if (!query) return fail(std::move(query).error());
    query->bind(1, name);
    std::vector<ScanRecord> found;
    for (;;) {
        auto row = query->step();
        if (!row) return fail(std::move(row).error());
        if (!*row) return found;
        found.push_back(record_of(*query));
    }
}

Result<std::optional<ScanRecord>> Store::full(Result<Statement> query, const WantedTexts& wanted) {
    if (!query) return fail(std::move(query).error());
    auto row = query->step();
    if (!row) return fail(std::move(row).error());
    if (!*row) return std::optional<ScanRecord>();
    ScanRecord record = record_of(*query);
    // `query` still stands on its row here, which keeps SQLite's read transaction open. Files and
    // findings therefore come from the same state as the record, even if another run prunes it in
    // the meantime.
    if (Status done = read_files(record, wanted); !done) return fail(std::move(done).error());
    if (Status done = read_findings(record); !done) return fail(std::move(done).error());
    return std::optional<ScanRecord>(std::move(record));
}

Status Store::read_files(ScanRecord& record, const WantedTexts& wanted) {
    auto query = db_.statement("SELECT path, sha256 FROM files WHERE scan = ?1 ORDER BY position");
    if (!query) return fail(std::move(query).error());
    query->bind(1, record.id);
    for (;;) {
        auto row = query->step();
        if (!row) return fail(std::move(row).error());
        if (!*row) break;
        record.files.push_back({query->text(0), query->text(1)});
    }
    for (RecordedFile& file : record.files) {
        // The filter sees path and digest, with the content still unset.
        if (!wanted(file)) continue;
        auto text = db_.statement("SELECT content FROM contents WHERE sha256 = ?1");
        if (!text) return fail(std::move(text).error());
        text->bind(1, file.sha256);
        auto row = text->step();
        if (!row) return fail(std::move(row).error());
        // No row means the text was not stored, as when it exceeded the budget in `insert_files`;
        // the content stays none and the read goes on.
        if (*row) file.content = text->text(0);
    }
    return {};
}

Status Store::read_findings(ScanRecord& record) {
    auto query = db_.statement(
        "SELECT rule, risk, message, file, line, excerpt, penalty, context FROM findings "
        "WHERE scan = ?1 ORDER BY position");
    if (!query) return fail(std::move(query).error());
    query->bind(1, record.id);
    for (;;) {
        auto row = query->step();
        if (!row) return fail(std::move(row).error());
        if (!*row) return {};
        // Filled by position, so the SELECT's column order must follow the member order of
        // `RecordedFinding`.
        record.findings.push_back({query->text(0), query->text(1), query->text(2), query->text(3),
                                   query->integer(4), query->text(5), query->integer(6), query->text(7)});
    }
}

}  // namespace rezedevi::history
