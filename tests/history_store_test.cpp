// The store of past scans: records come back as they went in, a rescan that
// finds nothing new only moves a record's time, ten records a package are
// kept, and the file is this program's or it is moved aside; concurrent
// writers and a writer killed in mid-transaction lose nothing committed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <thread>

#include <fmt/format.h>

#include "history/database.hpp"
#include "history/store.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixed points in time one day apart, counted from day 20000 after the epoch, so day(1) is 20001 *
// 24 hours. The tests can compare them exactly without reading the real clock.
TimePoint day(int n) { return TimePoint(std::chrono::hours(24 * (20000 + n))); }

// A store whose clock the test sets.
struct Clocked {
    TimePoint now = day(0);
    // The clock captures this, so the Clocked object must outlive the store that uses it and must
    // not be moved. In return, setting now takes effect at the store's next look at the clock,
    // without opening it again.
    StoreOptions options() {
        StoreOptions o;
        o.clock = [this] { return now; };
        return o;
    }
};

// A full record in which the optional parts are set. The version goes into the snapshot digest and
// into the digest and text of PKGBUILD, so two versions differ there, while hello.install is the
// same in each one and can be shared between records.
ScanRecord sample(const std::string& name = "hello-tool", const std::string& version = "1.0-1") {
    ScanRecord r;
    r.name = name;
    r.origin = Origin::Aur;
    r.pkgbase = name;
    r.version = version;
    r.hands = Hands{"alice", {"bob", "carol"}, "dave"};
    r.source_url = "https://github.com/example/" + name;
    r.snapshot_sha256 = std::string(64, 'a') + version;
    r.status = "Safe";
    r.score = 96;
    r.rule_set = "1-0000000000000000";
    r.details = R"({"warnings":[]})";
    r.files = {{"PKGBUILD", std::string(64, '1') + version, "pkgver=" + version + "\n"},
               {"hello.install", std::string(64, '2'), "post_install() {\n  :\n}\n"}};
    r.findings = {{"eval-variable", "RemoteCodeExecution", "Eval mit Variablen: eval $x", "hello.install", 7,
                   "eval $x", 90, "code"},
                  {"relay-tool", "", "Potentiell gefährlicher Befehl: nc", "PKGBUILD", 3, "nc -l", 10, "comment"}};
    return r;
}

std::int64_t count(Database& db, const char* sql) {
    auto query = db.statement(sql);
    EXPECT_TRUE(query) << query.error().message();
    auto row = query->step();
    EXPECT_TRUE(row && *row);
    return query->integer(0);
}

// Opens a connection of its own beside the store, to look at or alter the file behind its back. It
// throws because a gtest ASSERT needs a function returning void; the exception fails the test.
// Without the CREATE flag a missing file is an error instead of a new empty database.
Database raw(const fs::path& file, int flags = SQLITE_OPEN_READWRITE) {
    auto db = Database::open(file, flags, 1000ms);
    if (!db) throw std::runtime_error(db.error().message());
    return std::move(*db);
}

Database raw_create(const fs::path& file) { return raw(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); }

// lstat reports on the path itself and does not follow a link. The mask drops the file type and
// leaves the permission bits, including setuid, setgid and sticky.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The order of a directory_iterator is unspecified, so the names are sorted before a test compares
// them.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(HistoryStore, ARecordComesBackAsItWentIn) {
    testing::TempDir dir;
    Clocked clock;
    auto store = Store::open(dir / "state", clock.options());
    ASSERT_TRUE(store) << store.error().message();
    ScanRecord in = sample();
    // Texts that would end a quoted SQL value go in as values.
    in.name = "x'); DROP TABLE scans; --";
    // A double quote, a single quote, a backslash and a newline: characters that quoting or
    // escaping on the way in or out would change.
    in.details = "\"'\\\n";
    ASSERT_TRUE(store->record(in));

    auto out = store->last_with_files(in.name);
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_TRUE(*out);
    // The store assigns the id and both times, so these are filled in from the answer and from the
    // test's clock. The one comparison below then covers all the other fields, texts and findings
    // included.
    ScanRecord expected = in;
    expected.id = (*out)->id;
    expected.first_scanned = expected.last_scanned = clock.now;
    EXPECT_EQ(**out, expected);

    auto listed = store->records(in.name);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_TRUE(listed->front().files.empty());  // the listing carries no files
    EXPECT_EQ(listed->front().hands, in.hands);
}

TEST(HistoryStore, OnlyADifferentStateAddsARecord) {
    testing::TempDir dir;
    Clocked clock;
    auto store = Store::open(dir / "state", clock.options());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->record(sample()));
    clock.now = day(1);
    ASSERT_TRUE(store->record(sample()));
    clock.now = day(2);
    ASSERT_TRUE(store->record(sample()));

    // Three equal scans on days 0, 1 and 2 end as one record: the count goes up to 3, the first
    // time stays and the last time moves.
    auto listed = store->records("hello-tool");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().scans, 3);
    EXPECT_EQ(listed->front().first_scanned, day(0));
    EXPECT_EQ(listed->front().last_scanned, day(2));

    // Each part of the state counts, an absent value as much as a present one.
    const std::vector<std::function<void(ScanRecord&)>> changes = {
        [](ScanRecord& r) { r.status = "Dangerous"; },
        [](ScanRecord& r) { r.hands->maintainer = std::nullopt; },
        [](ScanRecord& r) { r.hands = std::nullopt; },
        [](ScanRecord& r) { r.hands = Hands{"alice", {"bob"}, "dave"}; },
        [](ScanRecord& r) { r.source_url = std::nullopt; },
        [](ScanRecord& r) { r.rule_set = "2-0000000000000000"; },
        [](ScanRecord& r) { r.origin = Origin::Directory; },
    };
    // Each change is undone by recording the plain sample again, and that return is a new state
    // too. Seven changes give 1 + 2 * 7 = 15 records, which the limit cuts to kept_records; if
    // going back added nothing there would be only 1 + 7 = 8. The clock stands still at day 2, so
    // no difference comes from time.
    for (const auto& change : changes) {
        ScanRecord changed = sample();
        change(changed);
        ASSERT_TRUE(store->record(changed));
        ASSERT_TRUE(store->record(sample()));  // and back
    }
    listed = store->records("hello-tool");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), std::min<std::size_t>(1 + 2 * changes.size(), kept_records));
}

TEST(HistoryStore, TheLastTenRecordsOfAPackageAreKeptWithTheTextsTheyName) {
    testing::TempDir dir;
    Clocked clock;
    auto store = Store::open(dir / "state", clock.options());
    ASSERT_TRUE(store);
    // Versions 1-1 to 12-1 are twelve different states. The two oldest fall out, which leaves 12-1
    // at the front, newest first, down to 3-1 at the back.
    for (int v = 1; v <= 12; ++v) {
        clock.now = day(v);
        ASSERT_TRUE(store->record(sample("hello-tool", std::to_string(v) + "-1")));
    }
    // The limit counts per package: this record takes no place from hello-tool, whose ten are all
    // still there.
    ASSERT_TRUE(store->record(sample("other", "1-1")));
    auto listed = store->records("hello-tool");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), kept_records);
    EXPECT_EQ(listed->front().version, "12-1");
    EXPECT_EQ(listed->back().version, "3-1");
    // A version that is not kept is no error. The call succeeds and the optional inside is empty,
    // so the two levels have to be checked apart.
    auto gone = store->last_of_version("hello-tool", "2-1");
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);

    Database db = raw(store->file());
    // One text per kept PKGBUILD (and other's), the shared install file once.
    EXPECT_EQ(count(db, "SELECT count(*) FROM contents"), 10 + 1 + 1);
    // Eleven records remain, ten of hello-tool and one of other, with two files and two findings
    // each: 22 rows in either table. Rows left behind by the two dropped records would raise these
    // counts.
    EXPECT_EQ(count(db, "SELECT count(*) FROM files"), 2 * 11);
    EXPECT_EQ(count(db, "SELECT count(*) FROM findings"), 2 * 11);
}

TEST(HistoryStore, TextIsKeptUpToOneMebibyteARecordAndTheDigestAlways) {
    testing::TempDir dir;
    auto store = Store::open(dir / "state");
    ASSERT_TRUE(store);
    ScanRecord big = sample();
    // The limit is for the texts of a record together. PKGBUILD takes 600 of 1024 KiB, big.patch
    // would bring it to 1100 and loses its text, and the small files after it still fit in the 424
    // KiB left. One file that is too large does not end the keeping for those that follow.
    big.files = {{"PKGBUILD", std::string(64, 'p'), std::string(600 * 1024, 'a')},
                 {"big.patch", std::string(64, 'b'), std::string(500 * 1024, 'b')},
                 {"small.install", std::string(64, 's'), "post_install() { :; }\n"},
                 {"empty.txt", std::string(64, 'e'), ""}};
    ASSERT_TRUE(store->record(big));
    auto out = store->last_with_files("hello-tool");
    ASSERT_TRUE(out && *out);
    ASSERT_EQ((*out)->files.size(), 4u);
    EXPECT_EQ((*out)->files[0], big.files[0]);
    EXPECT_EQ((*out)->files[1].sha256, big.files[1].sha256);
    // No value means that the text was not kept. This must stay distinct from an empty file, whose
    // text is kept as an empty string.
    EXPECT_EQ((*out)->files[1].content, std::nullopt);
    EXPECT_EQ((*out)->files[2], big.files[2]);
    EXPECT_EQ((*out)->files[3], big.files[3]);  // empty, yet kept

    // A reading may want some of the texts only.
    auto some = store->last_with_files("hello-tool", [](const RecordedFile& f) { return f.path == "small.install"; });
    ASSERT_TRUE(some && *some);
    // The predicate chooses which texts are loaded, not which files are listed: four entries come
    // back, and only the third has a text.
    std::vector<bool> with_text;
    for (const RecordedFile& f : (*some)->files) with_text.push_back(f.content.has_value());
    EXPECT_EQ(with_text, (std::vector<bool>{false, false, true, false}));
}

TEST(HistoryStore, TheFileIsAVersionedStoreInWriteAheadModeForTheUserAlone) {
    testing::TempDir dir;
    // With no mask in force, the modes checked below come from the store itself and not from the
    // umask of whoever runs the tests. The old mask is put back before the first ASSERT, so a
    // failure here cannot leak it into other tests.
    const ::mode_t old_umask = ::umask(0);
    auto store = Store::open(dir / "new/state");
    ::umask(old_umask);
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE(store->record(sample()));
    EXPECT_EQ(mode_of(dir / "new/state"), 0700u);
    // SQLite removes the log and the shared-memory file when the last connection closes. They can
    // be checked here because store is still open.
    for (const char* name : {"history.sqlite3", "history.sqlite3-wal", "history.sqlite3-shm"}) {
        EXPECT_EQ(mode_of(dir / "new/state" / name), 0600u) << name;
    }
    Database db = raw(store->file());
    // Both numbers live in the database file's header, so this second connection reads what the
    // store has written there.
    EXPECT_EQ(count(db, "PRAGMA user_version"), 1);
    EXPECT_EQ(count(db, "PRAGMA application_id"), 0x52455a48);
    auto mode = db.statement("PRAGMA journal_mode");
    ASSERT_TRUE(mode && *mode->step());
    EXPECT_EQ(mode->text(0), "wal");

    // A wider mode left by anything else is narrowed when the store is opened.
    ::chmod(store->file().c_str(), 0644);
    // The store opened here is a temporary and closes at once; the narrower mode has to remain on
    // the file.
    ASSERT_TRUE(Store::open(dir / "new/state"));
    EXPECT_EQ(mode_of(store->file()), 0600u);
}

// open_existing answers success with an empty optional when there is no store yet, whether the
// directory is missing or merely empty. A mere reader leaves neither a directory nor a database
// file behind.
TEST(HistoryStore, ReadingMakesNothing) {
    testing::TempDir dir;
    auto none = Store::open_existing(dir / "state");
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_FALSE(*none);
    EXPECT_FALSE(fs::exists(dir / "state"));
    fs::create_directories(dir / "state");
    auto still_none = Store::open_existing(dir / "state");
    ASSERT_TRUE(still_none);
    EXPECT_FALSE(*still_none);
    EXPECT_TRUE(fs::is_empty(dir / "state"));
}

// What stands in the store's place, and whether the store may follow a
// link: each is moved aside (the link itself, never its target) and a new
// store begins.
TEST(HistoryStore, AFileThatIsNoStoreOfOursIsMovedAsideAndANewOneBegins) {
    // make puts the obstacle into the state directory and may point a link at the outside file.
    // reason is the text the log line must give in its brackets.
    struct Case {
        std::string what;
        std::function<void(const fs::path& state, const fs::path& outside)> make;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"garbage", [](const fs::path& s, const fs::path&) { testing::write_file(s / "history.sqlite3", std::string(5000, 'x')); },
         "file is not a database"},
        {"a foreign database",
         [](const fs::path& s, const fs::path&) {
             // This is a valid SQLite file, so it opens without complaint. It has to be told apart
             // by what it holds, unlike the garbage above, which SQLite itself refuses.
             Database db = raw_create(s / "history.sqlite3");
             ASSERT_TRUE(db.execute("CREATE TABLE songs (title TEXT)"));
         },
         "eine fremde Datenbank"},
        {"a link out of the directory",
         [](const fs::path& s, const fs::path& outside) { fs::create_symlink(outside, s / "history.sqlite3"); },
         "ein symbolischer Link"},
        {"a link in place of the log",
         [](const fs::path& s, const fs::path& outside) {
             // Opening and closing a store first leaves a good main file and frees the name of the
             // log, because SQLite deletes the log on the last close. The link then stands beside
             // a database that is itself in order.
             ASSERT_TRUE(Store::open(s));
             fs::create_symlink(outside, s / "history.sqlite3-wal");
         },
         "history.sqlite3-wal ist keine reguläre Datei"},
        {"a directory", [](const fs::path& s, const fs::path&) { fs::create_directory(s / "history.sqlite3"); },
         "ein Verzeichnis"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        const fs::path state = dir / "state", outside = dir / "precious";
        fs::create_directories(state);
        testing::write_file(outside, "not to be touched");
        c.make(state, outside);
        testing::LogCapture log;
        Clocked clock;
        // The fixed time makes the name of the moved file predictable: its suffix is this moment
        // in UTC.
        clock.now = TimePoint(std::chrono::seconds(1767323045));  // 2026-01-02 03:04:05 UTC
        auto store = Store::open(state, clock.options());
        ASSERT_TRUE(store) << store.error().message();
        ASSERT_TRUE(store->record(sample()));
        EXPECT_EQ(testing::read_file(outside), "not to be touched");
        const fs::path aside = state / "history.sqlite3.broken-20260102T030405Z";
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], fmt::format("WARN rezedevi::history: Verlauf {} ist beschädigt oder nicht von "
                                              "rezedevi ({}): beiseitegelegt als {}, ein neuer Verlauf beginnt",
                                              (state / "history.sqlite3").string(), c.reason, aside.string()));
        // symlink_status looks at the link itself and not at its target. When the log is what was
        // wrong, the moved file carries the suffix -wal after the new name, so either of the two
        // names will do.
        const bool main_moved = fs::exists(fs::symlink_status(aside));
        const bool log_moved = fs::exists(fs::symlink_status(aside.string() + "-wal"));
        EXPECT_TRUE(main_moved || log_moved);
        auto again = store->records("hello-tool");
        ASSERT_TRUE(again);
        EXPECT_EQ(again->size(), 1u);
    }
}

TEST(HistoryStore, AStoreOfANewerSchemaIsLeftAloneAndNotUsed) {
    testing::TempDir dir;
    ASSERT_TRUE(Store::open(dir / "state"));
    {
        // The inner block closes this connection before the store is opened again, so its log is
        // folded into the main file and removed.
        Database db = raw(dir / "state/history.sqlite3");
        ASSERT_TRUE(db.execute("PRAGMA user_version = 99"));
    }
    const auto newer = Store::open(dir / "state");
    ASSERT_FALSE(newer);
    EXPECT_EQ(newer.error().message(),
              (dir / "state/history.sqlite3").string() + ": stammt von einer neueren Version von rezedevi");
    // The exact list shows that nothing was moved aside and that the refused opening left no log
    // or shared-memory file.
    EXPECT_EQ(names_in(dir / "state"), (std::vector<std::string>{"history.sqlite3"}));
}

// Thirty runs at once, each with its connection: every record arrives. They
// wait for each other as long as it takes: thirty writers in turn on two
// loaded cores can outlast the program's three seconds, and how long one
// waits is not what this shows.
TEST(HistoryStore, ConcurrentWritersLoseNothing) {
    testing::TempDir dir;
    constexpr int writers = 30;
    StoreOptions patient;
    patient.busy_timeout = testing::ample_time_limit;
    // The barrier holds the threads until all thirty have started, so that they open the store
    // together. The directory does not exist yet, which makes them contend for creating the store
    // as well as for writing to it.
    std::barrier start(writers);
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i) {
        // i is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            auto store = Store::open(dir / "state", patient);
            if (!store) {
                ADD_FAILURE() << store.error().message();
                ++failures;
                return;
            }
            // The records under own names show that none is lost, since each package has just one.
            // Those under the shared name make the writers trim the same package at the same time:
            // thirty versions go in and kept_records remain.
            for (const ScanRecord& r : {sample("own-" + std::to_string(i)), sample("shared", std::to_string(i) + "-1")}) {
                const Status done = store->record(r);
                if (!done) ADD_FAILURE() << done.error().message();
                failures += !done;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    auto store = Store::open(dir / "state");
    ASSERT_TRUE(store);
    for (int i = 0; i < writers; ++i) {
        auto own = store->records("own-" + std::to_string(i));
        ASSERT_TRUE(own);
        EXPECT_EQ(own->size(), 1u) << i;
    }
    auto shared = store->records("shared");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->size(), kept_records);
}

TEST(HistoryStore, AWriterWaitsForALockOnlyAsLongAsItsBusyTimeout) {
    testing::TempDir dir;
    ASSERT_TRUE(Store::open(dir / "state"));
    Database holder = raw(dir / "state/history.sqlite3");
    // BEGIN IMMEDIATE takes the write lock at once, before anything is written. In write-ahead
    // mode others can still read, so the opening below succeeds and only the recording has to
    // wait, for 50 ms.
    ASSERT_TRUE(holder.execute("BEGIN IMMEDIATE"));
    StoreOptions impatient;
    impatient.busy_timeout = 50ms;
    auto store = Store::open(dir / "state", impatient);
    ASSERT_TRUE(store);
    const Status blocked = store->record(sample());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message(), (dir / "state/history.sqlite3").string() + ": database is locked");
    // Once the lock is released the same store object can write again; the failed attempt has left
    // no transaction open in it.
    ASSERT_TRUE(holder.execute("COMMIT"));
    EXPECT_TRUE(store->record(sample()));
}

// A child that has committed three records and is killed inside its fourth
// transaction: the three are there, the fourth is not, and the store goes on.
TEST(HistoryStore, AWriterKilledInMidTransactionLosesNoCommittedRecord) {
    testing::TempDir dir;
    ASSERT_TRUE(Store::open(dir / "state"));  // loads SQLite before the fork
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // No connection is open at this point, as the store above was a temporary. That matters
    // because a SQLite connection must not be carried across a fork; parent and child each open
    // their own later.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        int committed = 0;
        StoreOptions options;
        // Called inside the transaction, just before it is committed. For the first three records
        // committed is 0, 1 and 2 and the hook returns; in the fourth it is 3, so the child
        // reports w and then sleeps with the transaction open.
        options.before_commit = [&] {
            if (committed < 3) return;
            (void)!::write(pipe_fds[1], "w", 1);  // inside the fourth: wait to be killed
            for (;;) ::pause();
        };
        auto store = Store::open(dir / "state", options);
        for (int v = 1; store && v <= 4; ++v) {
            ScanRecord big = sample("hello-tool", std::to_string(v) + "-1");
            // A text of 256 KiB gives the transaction real bulk. Its letter depends on the
            // version: v = 3 gives 'a' + 3 = 'd', which the parent looks for in the third record.
            big.files[0].content = std::string(256 * 1024, static_cast<char>('a' + v));
            if (!store->record(big)) break;
            ++committed;
            (void)!::write(pipe_fds[1], "c", 1);
        }
        ::_exit(1);
    }
    ::close(pipe_fds[1]);
    // The parent has closed its writing end, so if the child stops early the read meets the end of
    // the pipe instead of blocking. Three c and then w prove that three records are committed and
    // the fourth is under way before the kill.
    std::string heard;
    char c = 0;
    while (heard.size() < 4 && ::read(pipe_fds[0], &c, 1) == 1) heard += c;
    ::close(pipe_fds[0]);
    ASSERT_EQ(heard, "cccw");
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have died of the signal. A normal exit would mean that it left its loop and
    // was not killed in mid-transaction.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto store = Store::open(dir / "state");
    ASSERT_TRUE(store) << store.error().message();
    auto listed = store->records("hello-tool");
    ASSERT_TRUE(listed);
    std::vector<std::string> versions;
    for (const ScanRecord& r : *listed) versions.push_back(r.version.value_or(""));
    EXPECT_EQ(versions, (std::vector<std::string>{"3-1", "2-1", "1-1"}));
    auto third = store->last_of_version("hello-tool", "3-1");
    ASSERT_TRUE(third && *third);
    EXPECT_EQ((*third)->files[0].content, std::string(256 * 1024, 'd'));
    // The names and texts above could be right in a damaged file, so SQLite checks its own
    // structures as well; its answer is the single row "ok" when it finds nothing. After that the
    // interrupted version can be recorded as if for the first time.
    Database db = raw(store->file());
    auto check = db.statement("PRAGMA integrity_check");
    ASSERT_TRUE(check && *check->step());
    EXPECT_EQ(check->text(0), "ok");
    EXPECT_TRUE(store->record(sample("hello-tool", "4-1")));
}

}  // namespace
}  // namespace rezedevi
