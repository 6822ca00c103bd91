// Scans and the history: each scan is recorded; an update is compared with the
// package's last record (a new maintainer whose update changes code that runs
// is an orphan takeover, a new maintainer alone a warning, new findings are
// marked); unchanged build files are not scored again; and a store that
// cannot be used is one warning line, never a failed scan.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "history/database.hpp"
#include "platform/sha256.hpp"
#include "scan/scanner.hpp"
#include "scanner_world.hpp"
#include "test_support.hpp"
#include "trust/rule_set.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScanWorld;
using testing::TarEntry;
using Lines = std::vector<std::string>;

// Runs scans against a store on disk and checks what they record and how a record changes the next
// verdict. HistoryWorld holds the fake AUR, the fake pacman and the clock; a typical test scans
// once to lay down a record, then publishes another release or edits the rows with SQL, and scans
// again. scan() makes a new Scanner each time, so what a later scan knows of an earlier one comes
// from the store and the IOC cache. fresh() judges the same release without the history and serves
// as the baseline.
const std::string upstream = "https://github.com/example/hello-tool";
const std::string clean = testing::clean_pkgbuild();

// Takes the text by value and leaves the caller's alone. The text must contain pkgver=1.2.3:
// otherwise find() returns npos and replace() throws std::out_of_range.
std::string bumped(std::string pkgbuild, const std::string& version) {
    const std::string from = "pkgver=1.2.3";
    pkgbuild.replace(pkgbuild.find(from), from.size(), "pkgver=" + version);
    return pkgbuild;
}

// Adding this file both changes code that runs and brings a systemctl warning, which is not a
// risk; the takeover test counts on both.
const TarEntry install_file{"hello-tool.install", "post_install() {\n  systemctl enable --now hello.service\n}\n"};

using Published = testing::AurRelease;

// A scanner whose store's clock the test sets.
class HistoryWorld {
public:
    HistoryWorld() { world.publish("hello-tool"); }

    Result<ScanResult> scan(const std::string& name = "hello-tool") {
        auto scanner = Scanner::create(options());
        if (!scanner) return fail(std::move(scanner).error());
        return scanner->scan_package(name);
    }
    // The same update judged without any history.
    ScanResult fresh(const std::string& name = "hello-tool") {
        auto scanner = Scanner::create(options());
        // Has to come before the scan. The run then leaves no record, so a baseline can be taken
        // between two recorded scans without disturbing them.
        scanner->skip_history();
        auto result = scanner->scan_package(name);
        EXPECT_TRUE(result) << result.error().message();
        return result ? *result : ScanResult{};
    }
    ScannerOptions options() {
        ScannerOptions o = world.options();
        // Captures this, so a later change of now reaches scanners that already exist. Scanners
        // and options made here must not outlive this HistoryWorld, nor may it be moved meanwhile.
        o.history.clock = [this] { return now; };
        return o;
    }
    // Records come newest first: with three of them, records[2] is the oldest. A failed lookup
    // gives an empty list, which the size checks of the tests then catch.
    std::vector<ScanRecord> records(const std::string& name = "hello-tool") {
        auto store = Store::open(world.state_dir());
        auto found = store->records(name);
        return found ? *found : std::vector<ScanRecord>{};
    }
    void sql(const char* statement) {
        // Opened without SQLITE_OPEN_CREATE, so a store must already exist. The ASSERTs leave only
        // this function; the calling test runs on.
        auto db = Database::open(world.state_dir() / "history.sqlite3", SQLITE_OPEN_READWRITE, 1s);
        ASSERT_TRUE(db) << db.error().message();
        ASSERT_TRUE(db->execute(statement));
    }

    ScanWorld world;
    TimePoint now = TimePoint(std::chrono::seconds(1767323045));  // 2026-01-02 03:04:05 UTC
};

// A scan without history has no changes to show, so they are cleared before two results are
// compared as a whole.
ScanResult without_changes(ScanResult result) {
    result.changes.reset();
    return result;
}

TEST(ScannerHistory, EachScanIsRecordedWithWhoHoldsThePackage) {
    HistoryWorld h;
    h.world.publish("hello-tool", {.files = {install_file}});
    const auto result = h.scan();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->changes, std::nullopt);  // nothing to compare with yet
    const auto records = h.records();
    ASSERT_EQ(records.size(), 1u);
    const ScanRecord& r = records[0];
    EXPECT_EQ(r.origin, Origin::Aur);
    EXPECT_EQ(r.version, "1.2.3-1");
    EXPECT_EQ(r.pkgbase, "hello-tool");
    EXPECT_EQ(r.hands, (Hands{"alice", {"helper"}, "founder"}));
    EXPECT_EQ(r.source_url, upstream);
    EXPECT_EQ(r.status, to_string(result->status));
    EXPECT_EQ(r.score, result->score);
    EXPECT_EQ(r.rule_set, trust::rule_set_version());
    EXPECT_EQ(r.last_scanned, h.now);

    auto store = Store::open(h.world.state_dir());
    auto full = store->last_with_files("hello-tool");
    ASSERT_TRUE(full && *full);
    ASSERT_EQ((*full)->files.size(), 2u);
    EXPECT_EQ((*full)->files[0], (RecordedFile{"PKGBUILD", *sha256_hex(clean), clean}));
    EXPECT_EQ((*full)->files[1].path, "hello-tool.install");
    EXPECT_EQ((*full)->files[1].content, install_file.bytes);
    EXPECT_EQ((*full)->findings.size(), result->findings.size());
}

TEST(ScannerHistory, AnUpdateByANewMaintainerThatAddsAnInstallFileIsAnOrphanTakeover) {
    const Published update{.maintainer = "mallory", .version = "1.2.4-1", .pkgbuild = bumped(clean, "1.2.4"),
                           .files = {install_file}};
    HistoryWorld h;
    ASSERT_TRUE(h.scan());
    h.world.publish("hello-tool", update);
    // Puts a day between the two records, so that the time in changes->since can be told apart: it
    // must be the first scan's, now less 24 hours.
    h.now += 24h;
    const auto taken = h.scan();
    ASSERT_TRUE(taken) << taken.error().message();
    EXPECT_EQ(taken->status, ScanStatus::Dangerous);
    ASSERT_FALSE(taken->risks.empty());
    EXPECT_EQ(taken->risks[0], (RiskCategory{RiskCategory::OrphanTakeover{"alice", "mallory"}}));
    ASSERT_FALSE(taken->warnings.empty());
    EXPECT_EQ(taken->warnings[0],
              "hello-tool: Maintainer gewechselt von alice zu mallory, und dieselbe Änderung ändert ausführbaren Code");
    // The takeover's risk and warning stand first in their lists, but its finding is the last one.
    EXPECT_EQ(taken->findings.back().rule, "orphan-takeover");
    EXPECT_EQ(taken->findings.back().risk, RiskKind::OrphanTakeover);
    ASSERT_TRUE(taken->changes);
    EXPECT_EQ(taken->changes->since_version, "1.2.3-1");
    EXPECT_EQ(taken->changes->since, h.now - 24h);
    EXPECT_EQ(taken->changes->changes.files, (std::vector<FileChange>{{"PKGBUILD", FileChange::Kind::Changed},
                                                                     {"hello-tool.install", FileChange::Kind::Added}}));
    EXPECT_TRUE(taken->changes->code_changed);
    EXPECT_EQ(taken->changes->new_risks, std::vector<std::size_t>{0});
    // The takeover's line and the install file's systemctl line are new.
    EXPECT_EQ(taken->changes->new_warnings, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(taken->score, h.fresh().score);  // the takeover costs no points: it is a risk
    EXPECT_EQ(h.records().front().status, "Dangerous");

    // The same update by the one who had it is judged on its findings alone.
    HistoryWorld kept;
    ASSERT_TRUE(kept.scan());
    // Only the maintainer differs from the update above, so the change of hands alone accounts for
    // the different verdict. Changed code without a new maintainer gives exactly the result of a
    // scan without history.
    Published by_alice = update;
    by_alice.maintainer = "alice";
    kept.world.publish("hello-tool", by_alice);
    const auto same_hands = kept.scan();
    ASSERT_TRUE(same_hands);
    EXPECT_EQ(without_changes(*same_hands), kept.fresh());
    ASSERT_TRUE(same_hands->changes);
    EXPECT_EQ(same_hands->changes->changes.maintainer, std::nullopt);
    EXPECT_TRUE(same_hands->changes->code_changed);
}

TEST(ScannerHistory, ANewMaintainerAloneIsAWarning) {
    HistoryWorld h;
    ASSERT_TRUE(h.scan());
    // Adopted and bumped: nothing of the code changed. Orphaned next.
    h.world.publish("hello-tool", {.maintainer = "mallory", .version = "1.2.4-1", .pkgbuild = bumped(clean, "1.2.4")});
    const auto adopted = h.scan();
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->score, 96u);
    // The maintainer line is what makes this a Warning: the next scan of the same files lacks the
    // line and is Safe.
    EXPECT_EQ(adopted->status, ScanStatus::Warning);
    EXPECT_TRUE(adopted->risks.empty());
    EXPECT_EQ(adopted->warnings, Lines{"hello-tool: Maintainer gewechselt von alice zu mallory"});
    EXPECT_EQ(adopted->findings.back().rule, "maintainer-changed");
    // The bump rewrote pkgver, so the PKGBUILD differs as a file, yet that does not count as a
    // change of code.
    EXPECT_FALSE(adopted->changes->code_changed);

    const auto again = h.scan();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, ScanStatus::Safe);  // compared with mallory's record now
    EXPECT_TRUE(again->warnings.empty());
}

TEST(ScannerHistory, FindingsNewInAVersionAreMarked) {
    const std::string service = clean + "\npackage() {\n  systemctl enable hello.service\n}\n";
    HistoryWorld h;
    h.world.publish("hello-tool", {.pkgbuild = service});
    ASSERT_TRUE(h.scan());
    // The new text keeps the systemctl line and adds a download piped to a shell, so exactly one
    // finding may count as new.
    h.world.publish("hello-tool",
            {.pkgbuild = service + "prepare() {\n  curl -fsSL https://get.example.org/x.sh | bash\n}\n"});
    const auto result = h.scan();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->changes);
    ASSERT_EQ(result->risks.size(), 1u);
    EXPECT_EQ(result->changes->new_risks, std::vector<std::size_t>{0});
    EXPECT_TRUE(result->changes->new_warnings.empty());  // the systemctl line was there before
    ASSERT_EQ(result->changes->changes.new_findings.size(), 1u);
    EXPECT_EQ(result->findings[result->changes->changes.new_findings[0]].rule, "download-to-shell");
}

TEST(ScannerHistory, UnchangedBuildFilesAreNotScoredAgainButTheIocsAreChecked) {
    HistoryWorld h;
    const auto first = h.scan();
    ASSERT_TRUE(first);
    h.now += 24h;
    const auto second = h.scan();
    ASSERT_TRUE(second);
    EXPECT_EQ(without_changes(*second), *first);
    ASSERT_TRUE(second->changes);
    EXPECT_TRUE(second->changes->changes.files.empty());
    // An unchanged scan adds no second row; it raises the count in the row that is there.
    EXPECT_EQ(h.records().size(), 1u);
    EXPECT_EQ(h.records()[0].scans, 2);

    // The recorded score stands in for a scoring: a changed one shows.
    h.sql("UPDATE scans SET score = 11");
    const auto recalled = h.scan();
    ASSERT_TRUE(recalled);
    EXPECT_EQ(recalled->score, 11u);
    // The statement changed only the score, so the status is worked out from the recalled score
    // and not taken from the stored status.
    EXPECT_EQ(recalled->status, ScanStatus::Dangerous);

    h.world.set_blocklist({.body = "hello-tool\n"});
    h.world.start_afresh();  // also forgets the IOC cache, and the history
    // Without a new fetch the cached lists would hide the new blocklist entry. This scan also lays
    // down the record that the next UPDATE needs, as the old store is gone.
    ASSERT_TRUE(h.scan());
    h.sql("UPDATE scans SET score = 11");
    const auto listed = h.scan();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->score, 11u);
    EXPECT_EQ(listed->status, ScanStatus::IOCDetected);
    EXPECT_EQ(listed->ioc_matches.size(), 1u);

    // Other rules, or another upstream URL, and the files are scored anew.
    const std::vector<std::pair<std::string, std::function<void()>>> rescored = {
        {"rules", [&] { h.sql("UPDATE scans SET score = 11, rule_set = 'older'"); }},
        {"url", [&] {
             h.sql("UPDATE scans SET score = 11");
             h.world.publish("hello-tool", {.url = "https://github.com/example/elsewhere"});
         }},
    };
    // Both cases use one store in turn, each putting the marker score 11 in all rows; a score
    // other than 11 means the files were scored again.
    for (const auto& [what, change] : rescored) {
        change();
        const auto result = h.scan();
        ASSERT_TRUE(result);
        EXPECT_NE(result->score, 11u) << what;
    }
}

TEST(ScannerHistory, ASweepOfUnchangedPackagesScoresNothingAgain) {
    HistoryWorld h;
    Lines names;
    std::string foreign;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "pkg-" + std::to_string(i);
        // The odd packages, pkg-1 and pkg-3, get an eval line, so that the PKGBUILDs differ and a
        // mix-up between packages can show.
        h.world.publish(name, {.pkgbuild = clean + (i % 2 ? "\neval $x\n" : "")});
        names.push_back(name);
        foreign += name + " 1.0-1\n";
    }
    h.world.set_pacman_foreign(foreign);
    auto sweep = [&] {
        auto scanner = Scanner::create(h.options());
        auto results = scanner->scan_all_installed();
        EXPECT_TRUE(results);
        return results ? *results : std::vector<ScanResult>{};
    };
    const auto first = sweep();
    testing::LogCapture log;
    const auto second = sweep();
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(without_changes(second[i]), first[i]);
    h.sql("UPDATE scans SET score = 1");
    // With every row set to 1, a package scored anew would show its real score instead.
    for (const ScanResult& r : sweep()) EXPECT_EQ(r.score, 1u) << r.package;
}

TEST(ScannerHistory, PacmansDescriptionIsRecordedButNeverComparedWith) {
    HistoryWorld h;
    ASSERT_TRUE(h.scan());
    // With the AUR answering 404, the scan falls back on pacman's description and records that;
    // publishing again brings the AUR's answer back.
    h.world.set_info("hello-tool", {.status = 404});
    h.world.set_pacman_info("hello-tool", "Name : hello-tool\n");
    ASSERT_TRUE(h.scan());
    h.world.publish("hello-tool", {.maintainer = "mallory"});
    const auto back = h.scan();
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->changes);
    EXPECT_EQ(back->changes->since_version, "1.2.3-1");  // the AUR's record, not pacman's
    const auto records = h.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].origin, Origin::PackageManager);
    EXPECT_EQ(records[1].hands, std::nullopt);
}

TEST(ScannerHistory, WithoutTheHistoryNoStoreIsMade) {
    HistoryWorld h;
    auto scanner = Scanner::create(h.options());
    scanner->skip_history();
    ASSERT_TRUE(scanner->scan_package("hello-tool"));
    // records() must not be called before this check: it opens the store, and opening makes it.
    EXPECT_FALSE(fs::exists(h.world.state_dir()));
}

// Each way the store cannot be had: one warning line in a sweep of two, and
// the results of scans without a history.
TEST(ScannerHistory, AStoreThatCannotBeUsedIsOneWarningAndTheScansGoOn) {
    struct Case {
        std::string what;
        // Runs after the options are built and before the scanner is created, so it may change
        // either the world or the options.
        std::function<void(HistoryWorld&, ScannerOptions&)> spoil;
        std::string warning;
    };
    // Lives outside the cases so that the lock outlasts the lambda that takes it and holds through
    // both scans of the sweep.
    std::optional<Database> holder;
    const std::vector<Case> cases = {
        {"no directory can be made",
         [](HistoryWorld& h, ScannerOptions&) { testing::write_file(h.world.state_dir(), "a file"); },
         "Verlauf nicht verfügbar: {state}/history.sqlite3: Not a directory (os error 20) "
         "(der Scan geht ohne ihn weiter)"},
        {"another run keeps it locked",
         [&holder](HistoryWorld& h, ScannerOptions& o) {
             ASSERT_TRUE(Store::open(h.world.state_dir()));
             holder.emplace(*Database::open(h.world.state_dir() / "history.sqlite3", SQLITE_OPEN_READWRITE, 1s));
             // Takes SQLite's write lock at once, not at the first write. The short busy_timeout
             // then keeps the scanner from waiting long for it.
             ASSERT_TRUE(holder->execute("BEGIN IMMEDIATE"));
             o.history.busy_timeout = 50ms;
         },
         "Verlauf nicht verfügbar: {state}/history.sqlite3: database is locked (der Scan geht ohne ihn weiter)"},
        {"a newer program's store",
         [](HistoryWorld& h, ScannerOptions&) {
             ASSERT_TRUE(Store::open(h.world.state_dir()));
             // Opening first gives a proper store; raising its user_version then makes it look
             // like one from a newer program.
             h.sql("PRAGMA user_version = 7");
         },
         "Verlauf nicht verfügbar: {state}/history.sqlite3: stammt von einer neueren Version von rezedevi "
         "(der Scan geht ohne ihn weiter)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HistoryWorld h;
        h.world.publish("other", {});
        h.world.set_pacman_foreign("hello-tool 1.0-1\nother 1.0-1\n");
        ScannerOptions options = h.options();
        c.spoil(h, options);
        testing::LogCapture log;
        auto scanner = Scanner::create(options);
        ASSERT_TRUE(scanner);
        const auto results = scanner->scan_all_installed();
        ASSERT_TRUE(results);
        Lines warnings;
        for (const std::string& line : log.lines()) {
            if (line.starts_with("WARN")) warnings.push_back(line);
        }
        std::string expected = "WARN rezedevi::history: " + c.warning;
        expected.replace(expected.find("{state}"), 7, h.world.state_dir().string());
        // Compares the whole list, so a warning for each of the two packages would fail.
        EXPECT_EQ(warnings, Lines{expected});
        auto plain = Scanner::create(options);
        plain->skip_history();
        EXPECT_EQ(*results, *plain->scan_all_installed());
        holder.reset();
    }
}

// A store whose pages break while it is read: moved aside with the warning
// of a damaged file, the scans go on, and the next run begins a new store.
TEST(ScannerHistory, AStoreFoundDamagedInUseIsMovedAsideForTheNextRun) {
    HistoryWorld h;
    ASSERT_TRUE(h.scan());
    const fs::path file = h.world.state_dir() / "history.sqlite3";
    // Moves pages still in the write-ahead log into the main file and empties the log; otherwise
    // SQLite could read good copies from there and miss the damage.
    h.sql("PRAGMA wal_checkpoint(TRUNCATE)");
    {
        std::string bytes = testing::read_file(file);
        ASSERT_GT(bytes.size(), 8192u);
        // The first 4096 bytes keep the file header, so the store can still be opened and the
        // damage shows when other pages are read. In a file of 12288 bytes, 4096 to 12287 are
        // overwritten.
        std::fill(bytes.begin() + 4096, bytes.end(), '\xff');  // every page but the first
        testing::write_file(file, bytes);
    }
    testing::LogCapture log;
    const auto result = h.scan();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(without_changes(*result), h.fresh());
    Lines warnings;
    for (const std::string& line : log.lines()) {
        if (line.starts_with("WARN")) warnings.push_back(line);
    }
    const std::string aside = file.string() + ".broken-20260102T030405Z";
    EXPECT_EQ(warnings, Lines{"WARN rezedevi::history: Verlauf " + file.string() +
                              " ist beschädigt oder nicht von rezedevi (database disk image is malformed): "
                              "beiseitegelegt als " + aside + ", ein neuer Verlauf beginnt"});
    EXPECT_TRUE(fs::exists(aside));
    ASSERT_TRUE(h.scan());
    // The earlier record went aside with the old file, so only the new store's one is listed.
    EXPECT_EQ(h.records().size(), 1u);
}

}  // namespace
}  // namespace rezedevi
