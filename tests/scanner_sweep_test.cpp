/*
 * Tests the sweep that scans every package pacman lists as foreign. A test fills a ScanWorld with
 * pacman output and AUR replies, runs scan_all_installed on a scanner made from it, and then
 * checks the results, the log lines, the pacman calls and the HTTP targets that the world
 * recorded. The world must be filled before the sweep runs. A sequential reference built on
 * scan_package serves as the yardstick: asking ahead may change the number and order of requests,
 * but not results, log or pacman calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/log.hpp"
#include "scan/scanner.hpp"
#include "scanner_world.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {
using testing::ScanWorld;
using Lines = std::vector<std::string>;

// Keeps only lines logged under the scanner's own target, so output of other parts cannot upset an
// exact comparison. The leading space and the closing colon and space make the match take the
// whole target name, not a part of a longer one.
Lines scanner_lines(const testing::LogCapture& log) {
    Lines lines;
    for (const auto& line : log.lines()) {
        if (line.find(" rezedevi::scanner: ") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

// The sequential reference logs through this, because its lines are compared as whole text with
// those of the sweep and so need the same target.
spdlog::logger& logger_of_sweep() { return platform::log::target("scanner"); }

// Reduces results to the two fields that show the sort, in the order given, so a test on ordering
// need not spell out status or warnings.
std::vector<std::pair<std::string, std::uint32_t>> names_and_scores(
    const std::vector<ScanResult>& results) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const auto& r : results) out.emplace_back(r.package, r.score);
    return out;
}

// The listing puts the highest score first, so an unsorted result would fail. The two low packages
// tie, and only a stable sort is bound to leave low-a ahead of low-b.
TEST(ScannerSweep, ScansInListingOrderAndSortsByScoreStably) {
    ScanWorld world;
    world.set_pacman_foreign("high 1-1\nlow-a 1-1\nlow-b 1-1\n");
    world.set_pacman_info("high", "Name : high\n");  // installed, unknown to the AUR
    // Two warnings, no checksums, an unknown host: well below pacman's 70.
    const std::string weak =
        "pkgname=weak\nsource=('http://files.example/weak.tar.gz')\n"
        "build() {\n  systemctl enable weak.service\n  cp x ~/.ssh/\n}\n";
    world.add_aur_package("low-a", weak, "http://files.example");
    world.add_aur_package("low-b", weak, "http://files.example");
    testing::LogCapture log;
    const auto results = world.scanner().scan_all_installed();
    ASSERT_TRUE(results) << results.error().message();

    ASSERT_EQ(results->size(), 3u);
    // Read from the result instead of written down: the test needs the two weak packages to tie
    // below 70, whatever their exact score is.
    const std::uint32_t low = (*results)[0].score;
    EXPECT_LT(low, 70u);
    using Named = std::vector<std::pair<std::string, std::uint32_t>>;
    EXPECT_EQ(names_and_scores(*results), (Named{{"low-a", low}, {"low-b", low}, {"high", 70}}));
    // Only the package that the AUR does not know is looked up with -Qi; the other two cost no
    // pacman call beyond the listing.
    EXPECT_EQ(world.pacman_calls(), (Lines{"[-Qm]", "[-Qi][--][high]"}));
    // Log lines follow the listing, with high first, although high comes last in the sorted
    // results.
    EXPECT_EQ(scanner_lines(log),
              (Lines{
                  "INFO rezedevi::scanner: Scanne alle installierten AUR-Pakete...",
                  "INFO rezedevi::scanner: Scanne Paket: high",
                  "INFO rezedevi::scanner: Scanne Paket: low-a",
                  "INFO rezedevi::scanner: Scanne Paket: low-b",
              }));
}

// A world with every kind of package a sweep meets: scored from the AUR,
// installed only, a snapshot that is gone, metadata without URLPath, two
// packages of one base, a name the AUR writes in other case, and more
// packages than are downloaded at once.
Lines mixed_world(ScanWorld& world, bool with_an_undecodable_record) {
    Lines names = {"clean", "installed-only", "gone", "no-path", "split-a", "Capital", "split-b"};
    const std::string weak = "pkgname=weak\nsource=('http://files.example/weak.tar.gz')\n";
    world.add_aur_package("clean", testing::clean_pkgbuild(), "https://github.com/x/clean");
    world.set_pacman_info("installed-only", "Name : installed-only\n");
    // Metadata points to a snapshot that is never set, so the info query succeeds and the download
    // is what fails.
    world.set_info("gone", {.body = testing::info_reply("gone", testing::snapshot_path("gone"))});
    world.set_info("no-path", {.body = testing::info_reply("no-path", std::nullopt)});
    for (const std::string name : {"split-a", "split-b"}) {
        // Both names carry the same snapshot path, which lets the test check that a shared base is
        // downloaded once.
        world.set_info(name, {.body = testing::info_reply(name, testing::snapshot_path("split"))});
    }
    world.set_snapshot("split", {.body = testing::make_snapshot("split", weak)});
    world.set_info("Capital", {.body = testing::info_reply("capital", testing::snapshot_path("capital"))});
    world.set_snapshot("capital", {.body = testing::make_snapshot("capital", weak)});
    // Even numbers get the weak PKGBUILD and odd ones the clean one, so each kind comes six times,
    // interleaved. Equal scores therefore lie apart in the listing, and the sort has to keep their
    // order.
    for (int i = 0; i < 12; ++i) {
        const std::string name = "pkg-" + std::to_string(i);
        world.add_aur_package(name, i % 2 == 0 ? weak : testing::clean_pkgbuild());
        names.push_back(name);
    }
    if (with_an_undecodable_record) {
        world.set_info("broken", {.body = R"({"resultcount": 1, "results": [{"Name": "broken"}]})"});
        // Goes between gone and no-path, so that good records stand on both sides of the bad one.
        // It has to happen before the listing is built from names below.
        names.insert(names.begin() + 3, "broken");
    }
    std::string listing;
    for (const std::string& name : names) listing += name + " 1.0-1\n";
    world.set_pacman_foreign(listing);
    return names;
}

// What the sweep gave before it asked ahead: each package scanned on its
// own, a failure as its placeholder, then sorted.
std::vector<ScanResult> one_after_the_other(Scanner& scanner, const Lines& names) {
    logger_of_sweep().info("Scanne alle installierten AUR-Pakete...");
    std::vector<ScanResult> results;
    for (const std::string& name : names) {
        auto scanned = scanner.scan_package(name);
        if (scanned) {
            results.push_back(std::move(*scanned));
            continue;
        }
        // Logged right after the failed scan and before the next one starts, which fixes where the
        // warning stands among the lines.
        logger_of_sweep().warn("Fehler beim Scannen von {}: {}", name, scanned.error().message());
        results.push_back(failed_scan_result(name, scanned.error()));
    }
    // Lowest score first; ties stay in listing order. Failed scans have score 0 and so move to the
    // front.
    std::stable_sort(results.begin(), results.end(),
                     [](const ScanResult& a, const ScanResult& b) { return a.score < b.score; });
    return results;
}

TEST(ScannerSweep, AsksAheadYetGivesWhatScanningOneAfterTheOtherGives) {
    for (const bool undecodable : {false, true}) {
        SCOPED_TRACE(undecodable ? "with an undecodable record" : "every record decodable");
        ScanWorld world;
        const Lines names = mixed_world(world, undecodable);
        std::vector<ScanResult> expected;
        Lines expected_lines;
        {
            // The block ends the life of this scanner and its log capture before the world is
            // reset and the sweep gets its own.
            auto sequential = world.scanner();
            testing::LogCapture log;
            expected = one_after_the_other(sequential, names);
            expected_lines = log.lines();
        }
        Lines expected_calls = world.pacman_calls();
        // The reference receives the names directly and never asks for the listing, whereas the
        // sweep starts with that call.
        expected_calls.insert(expected_calls.begin(), "[-Qm]");

        world.start_afresh();
        testing::LogCapture log;
        const auto results = world.scanner().scan_all_installed();
        ASSERT_TRUE(results) << results.error().message();
        EXPECT_EQ(*results, expected);
        // Compares every captured line, not just the scanner's, so a message from another target
        // that asking ahead adds or moves would show up too.
        EXPECT_EQ(log.lines(), expected_lines);
        EXPECT_EQ(world.pacman_calls(), expected_calls);

        // Each match adds 1, as true converts to 1. With the undecodable record there are 20
        // names, hence 21 info queries: the shared one and then one for each name.
        std::size_t info_queries = 0;
        std::size_t snapshots = 0;
        for (const std::string& target : world.targets()) {
            info_queries += target.starts_with("/rpc/v5/info?");
            snapshots += target.starts_with("/cgit/");
        }
        // One query for all; with a record that spoils it, one for each name.
        EXPECT_EQ(info_queries, undecodable ? 1 + names.size() : 1u);
        // Of the 19 names in the plain world, installed-only and no-path have no snapshot to
        // fetch, and the two split packages share one: 19 - 2 - 1 = 16. The undecodable record
        // adds none.
        EXPECT_EQ(snapshots, 16u);  // clean, gone, split (once), capital, twelve
        // At most one connection for each download at once, and one more:
        // the 404 closes its connection, as no error body is ever read.
        EXPECT_LE(world.connections(), aur::max_parallel_snapshots + 1);
    }
}

TEST(ScannerSweep, AHundredNamesAQuery) {
    ScanWorld world;
    std::string listing;
    for (int i = 0; i < 250; ++i) {
        const std::string name = "p" + std::to_string(i);
        // Metadata without URLPath: the scan fails at once, with no download.
        world.set_info(name, {.body = testing::info_reply(name, std::nullopt)});
        listing += name + " 1\n";
    }
    world.set_pacman_foreign(listing);
    const auto results = world.scanner().scan_all_installed();
    ASSERT_TRUE(results) << results.error().message();
    ASSERT_EQ(results->size(), 250u);
    // A failed scan does not fail the sweep: all 250 names still come back, each as a placeholder.
    for (const ScanResult& r : *results) EXPECT_EQ(r.status, ScanStatus::Unknown) << r.package;

    // Sent at once, so they may arrive in any order; each holds its names
    // in listing order.
    std::set<std::string> expected;
    // With a hundred names a query the chunks start at 0, 100 and 200. The min cuts the last one
    // short, so it runs from p200 to p249.
    for (std::size_t first = 0; first < 250; first += aur::max_names_per_info_query) {
        std::string query = "/rpc/v5/info?";
        for (std::size_t i = first; i < std::min<std::size_t>(250, first + aur::max_names_per_info_query); ++i) {
            query += (i > first ? "&arg[]=p" : "arg[]=p") + std::to_string(i);
        }
        expected.insert(query);
    }
    Lines queries = world.targets();
    std::erase_if(queries, [](const std::string& t) { return !t.starts_with("/rpc/v5/info?"); });
    EXPECT_EQ(std::set<std::string>(queries.begin(), queries.end()), expected);
    // The set above would hide a query sent twice; the count does not.
    EXPECT_EQ(queries.size(), 3u);
}

// The second and third info queries go out with the first, not after the
// downloads of the first query's packages: no info reply leaves the fake
// AUR before all three queries have come in.
TEST(ScannerSweep, EveryInfoQueryIsSentBeforeTheDownloadsStart) {
    ScanWorld world;
    std::string listing;
    for (int i = 0; i < 250; ++i) {
        const std::string name = "p" + std::to_string(i);
        world.add_aur_package(name, testing::clean_pkgbuild());
        listing += name + " 1\n";
    }
    world.set_pacman_foreign(listing);
    // A sweep that waited for the first reply before sending the next query could not bring in all
    // three, and the check on replies held in vain would report it.
    world.hold_info_replies_until(3);
    const auto results = world.scanner().scan_all_installed();
    ASSERT_TRUE(results) << results.error().message();
    for (const ScanResult& r : *results) EXPECT_EQ(r.status, ScanStatus::Safe) << r.package;
    EXPECT_FALSE(world.info_replies_held_in_vain());
    // Kept in a local so that both iterators below belong to the same vector.
    const Lines targets = world.targets();
    const auto first_download =
        std::find_if(targets.begin(), targets.end(), [](const std::string& t) { return t.starts_with("/cgit/"); });
    EXPECT_EQ(std::count_if(targets.begin(), first_download,
                            [](const std::string& t) { return t.starts_with("/rpc/v5/info?"); }),
              3);
    EXPECT_EQ(targets.size(), 2 + 3 + 250u);  // the feeds, the queries, each snapshot once
}

TEST(ScannerSweep, AFailedScanBecomesAnUnknownPlaceholderThatSortsFirst) {
    ScanWorld world;
    world.set_pacman_foreign("fine 1-1\nbroken 2-1\n");
    world.set_pacman_info("fine", "Name : fine\n");
    world.set_info("broken", {.body = "{\"resultcount\": 1, \"results\": [{}]}"});
    testing::LogCapture log;
    const auto results = world.scanner().scan_all_installed();
    ASSERT_TRUE(results) << results.error().message();
    ASSERT_EQ(results->size(), 2u);

    const ScanResult& failed = results->front();
    EXPECT_EQ(failed.package, "broken");
    EXPECT_EQ(failed.status, ScanStatus::Unknown);
    EXPECT_EQ(failed.score, 0u);
    ASSERT_EQ(failed.warnings.size(), 1u);
    // Cuts off the fixed prefix to get the bare error message, which the log line at the end must
    // repeat word for word.
    const std::string message =
        failed.warnings[0].substr(std::string("Scan fehlgeschlagen: ").size());
    EXPECT_TRUE(failed.warnings[0].starts_with("Scan fehlgeschlagen: error decoding response body"))
        << failed.warnings[0];
    EXPECT_TRUE(failed.ioc_matches.empty());
    EXPECT_EQ(results->back().package, "fine");
    // Index 3 follows the opening line and the two lines that announce fine and broken.
    EXPECT_EQ(scanner_lines(log).at(3),
              "WARN rezedevi::scanner: Fehler beim Scannen von broken: " + message);
}

TEST(ScannerSweep, EveryScanFailsWhenTheIocRetrievalDoes) {
    ScanWorld world;
    world.set_pacman_foreign("a 1\nb 2\n");
    std::filesystem::create_directories(world.ioc_cache_dir());
    // Not valid JSON, so loading the cached indicators fails for each package's scan.
    testing::write_file(world.ioc_cache_dir() / "iocs.json", "{kaputt");
    testing::LogCapture log;
    const auto results = world.scanner().scan_all_installed();
    ASSERT_TRUE(results) << results.error().message();
    ScanResult failed_a = failed_scan_result("a", Error("Konnte Cache nicht parsen"));
    ScanResult failed_b = failed_scan_result("b", Error("Konnte Cache nicht parsen"));
    // The stand-ins keep the whole error, its causes too.
    ASSERT_EQ(results->size(), 2u);
    ASSERT_TRUE(results->front().error);
    EXPECT_EQ(results->front().error->message, "Konnte Cache nicht parsen");
    EXPECT_FALSE(results->front().error->causes.empty());
    // The errors built above hold just a message, while the real one has causes as well. Taking
    // over the first result's error lets whole results be compared, and also demands that b failed
    // with an equal error.
    failed_a.error = failed_b.error = results->front().error;
    EXPECT_EQ(*results, (std::vector<ScanResult>{failed_a, failed_b}));
    EXPECT_EQ(failed_a.warnings, Lines{"Scan fehlgeschlagen: Konnte Cache nicht parsen"});
    EXPECT_EQ(scanner_lines(log),
              (Lines{
                  "INFO rezedevi::scanner: Scanne alle installierten AUR-Pakete...",
                  "INFO rezedevi::scanner: Scanne Paket: a",
                  "WARN rezedevi::scanner: Fehler beim Scannen von a: Konnte Cache nicht parsen",
                  "INFO rezedevi::scanner: Scanne Paket: b",
                  "WARN rezedevi::scanner: Fehler beim Scannen von b: Konnte Cache nicht parsen",
              }));
    // The failure comes before any request: neither feeds nor AUR are contacted.
    EXPECT_TRUE(world.targets().empty());
}

// Empty output means no foreign packages with either exit status, and the sweep then ends without
// a single request.
TEST(ScannerSweep, NoForeignPackageIsAnEmptyListAfterTheInfoLine) {
    for (int status : {0, 1}) {  // pacman 6 exits with 1 and says nothing then
        ScanWorld world;
        world.set_pacman_foreign("", status);
        testing::LogCapture log;
        const auto results = world.scanner().scan_all_installed();
        ASSERT_TRUE(results) << results.error().message();
        EXPECT_TRUE(results->empty());
        EXPECT_EQ(scanner_lines(log),
                  Lines{"INFO rezedevi::scanner: Scanne alle installierten AUR-Pakete..."});
        EXPECT_TRUE(world.targets().empty());
    }
}

TEST(ScannerSweep, AListingThatFailsFailsTheSweep) {
    ScanWorld world;
    // The same exit status 1 as in the empty case, but with output, counts as a failure of the
    // listing.
    world.set_pacman_foreign("foo 1\n", 1);
    auto scanner = world.scanner();
    auto results = scanner.scan_all_installed();
    ASSERT_FALSE(results);
    EXPECT_EQ(results.error().message(), "pacman -Qm fehlgeschlagen");

    ScannerOptions options = world.options();
    options.pacman = "rezedevi-no-such-pacman";
    // Here pacman cannot be started at all, which gives a different message. It surfaces in the
    // sweep, not when the scanner is created.
    results = Scanner::create(options)->scan_all_installed();
    ASSERT_FALSE(results);
    EXPECT_EQ(results.error().message(), "Konnte pacman nicht ausführen");
}

}  // namespace
}  // namespace rezedevi
