/*
 * Runs the IOC check and the cache status report against a ScanWorld, which supplies the pacman
 * listing, the two lists and the cache directory, and compares the printed German text exactly.
 * The world outlives the scanners made from it, so a second scanner finds the cache files the
 * first one left. Both commands print their heading before they load anything, which is why
 * failing runs still leave that one line in the output.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "app/commands.hpp"
#include "app/console.hpp"
#include "console_capture.hpp"
#include "scanner_world.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {
namespace fs = std::filesystem;
using testing::Captured;
using testing::ScanWorld;

// Makes a new scanner on each call, so only the state kept in the world carries over. Without a
// status pointer a failed check fails the test; with one, the caller judges the result. The text
// printed up to a failure is returned either way.
std::string check_ioc(ScanWorld& world, std::string_view list, Status* status = nullptr) {
    auto scanner = world.scanner();
    Captured out(false);
    app::HumanPrinter printer(out.console(), out.console());
    const Status s = run_check_ioc(printer, scanner, list);
    if (status)
        *status = s;
    else
        EXPECT_TRUE(s) << s.error().message();
    return out.text();
}

TEST(ConsoleCheckIoc, CountsFindingsNotPackagesGistEntriesFirst) {
    ScanWorld world;
    world.set_pacman_foreign("clean 1.0-1\nEvil 2.0-1\n");
    world.set_gist({.body = "evil\n"});
    world.set_blocklist({.body = "EVIL\nother\n"});
    const std::string findings =
        "⚠️  Bedrohungen gefunden: 2\n"
        "  🔴 Evil - MaliciousBuildScript: Atomic Arch Supply Chain Attack (Critical)\n"
        "  🔴 Evil - Unknown(\"community_reported\"): Community-reported suspicious package "
        "(Medium)\n";
    EXPECT_EQ(check_ioc(world, "all"), "🛡️ Prüfe IOC-Listen: all\n" + findings);
    // The list only labels the heading; the cache answers the second time.
    EXPECT_EQ(check_ioc(world, "xyz"), "🛡️ Prüfe IOC-Listen: xyz\n" + findings);
    // Two checks with two scanners led to one request per list, so the second scanner read what
    // the first had stored.
    EXPECT_EQ(world.targets(), (std::vector<std::string>{"/gist", "/blocklist"}));
}

TEST(ConsoleCheckIoc, NoFindings) {
    // An empty listing and one without a listed name must read the same. Each round has its own
    // world, so no cache carries over.
    for (const std::string listing : {"", "clean 1.0-1\n"}) {
        ScanWorld world;
        world.set_pacman_foreign(listing);
        world.set_gist({.body = "evil\n"});
        EXPECT_EQ(check_ioc(world, "atomicarch"),
                  "🛡️ Prüfe IOC-Listen: atomicarch\n✅ Keine Bedrohungen gefunden!\n");
    }
}

TEST(ConsoleCheckIoc, FailuresComeAfterTheHeading) {
    ScanWorld world;
    world.set_pacman_foreign("x 1\n", 3);
    Status status;
    EXPECT_EQ(check_ioc(world, "a\x1b[2J", &status), "🛡️ Prüfe IOC-Listen: a\\x1b[2J\n");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "pacman -Qm fehlgeschlagen");

    // A cache that cannot be parsed ends the check instead of being fetched anew. The single
    // pacman call counted below stems from the first check.
    testing::write_file(world.ioc_cache_dir() / "iocs.json", "{");
    EXPECT_EQ(check_ioc(world, "all", &status), "🛡️ Prüfe IOC-Listen: all\n");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "Konnte Cache nicht parsen");
    EXPECT_EQ(world.pacman_calls().size(), 1u);  // the IOC list comes first
}

// Findings follow the order of the installed packages, and within one package the order of the IOC
// list. Names match regardless of case and are reported as installed: "a" meets the entries "a"
// and "A" and gives two findings, both named "a", while "c" gives none. The final flag is true for
// High only.
TEST(ConsoleCheckIoc, FindingsCarryTheDiagnosticFormsAndTheConfidenceFlag) {
    const auto entry = [](std::string name, ThreatType threat, Confidence confidence) {
        return IocEntry{std::move(name), std::move(threat), "s", "2025-01-01", "d", confidence};
    };
    const std::vector<IocEntry> iocs = {
        entry("a", {ThreatKind::Backdoor}, Confidence::High),
        entry("b", {ThreatKind::Unknown, "say \"hi\"\n"}, Confidence::Low),
        entry("A", {ThreatKind::Rootkit}, Confidence::Medium),
    };
    const std::vector<InstalledPackage> installed = {{"b", "1"}, {"a", "1"}, {"c", "1"}};
    EXPECT_EQ(find_ioc_findings(installed, iocs),
              (std::vector<console::IocFinding>{
                  {"b", "Unknown(\"say \\\"hi\\\"\\n\")", "d", "Low", false},
                  {"a", "Backdoor", "d", "High", true},
                  {"a", "Rootkit", "d", "Medium", false},
              }));
}

std::string local_time(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    std::tm local{};
    ::localtime_r(&st.st_mtim.tv_sec, &local);
    char buffer[32];
    // strftime returns the length without the terminator, here 19, which bounds the string.
    return std::string(buffer, std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local));
}

std::string cache_status(Scanner& scanner) {
    Captured out(false);
    const Status s = show_cache_status(out.console(), scanner);
    EXPECT_TRUE(s) << s.error().message();
    return out.text();
}

TEST(ConsoleCacheStatus, AFreshEmptyCache) {
    ScanWorld world;
    fs::create_directories(world.ioc_cache_dir());
    testing::write_file(world.ioc_cache_dir() / "iocs.json", "[]");
    auto scanner = world.scanner();
    EXPECT_EQ(cache_status(scanner),
              "=== RezedEVI Cache Status ===\n"
              "IOC-Einträge im Cache: 0\n"
              "Cache-Größe: 0.00 MB\n"
              "Whitelist-Einträge: 0\n"
              "Letzte Aktualisierung: " +
                  local_time(world.ioc_cache_dir() / "iocs.json") + "\n");
    // A fresh file holding an empty list counts as a usable cache, so nothing is requested.
    EXPECT_TRUE(world.targets().empty());
}

TEST(ConsoleCacheStatus, AfterARetrievalCountsOnlyRegularFilesDirectlyInTheDirectory) {
    ScanWorld world;
    world.set_gist({.body = "a\nb\n"});
    world.set_blocklist({.body = "c\n"});
    const fs::path dir = world.ioc_cache_dir();
    fs::create_directories(dir / "sub");
    // 1.5 MiB prints as 1.50 MB, so the unit is 1024 * 1024 bytes. Counting the file in sub would
    // give 2.50, and following the link 3.00.
    testing::write_file(dir / "big", std::string(1024 * 1024 + 512 * 1024, 'x'));
    testing::write_file(dir / "sub" / "ignored", std::string(1024 * 1024, 'x'));
    fs::create_symlink(dir / "big", dir / "link");
    auto scanner = world.scanner();
    ASSERT_TRUE(scanner.add_to_whitelist("yay") && scanner.add_to_whitelist("paru"));

    const std::string text = cache_status(scanner);
    // 1.5 MiB plus the few hundred bytes of iocs.json and whitelist.json.
    EXPECT_EQ(text,
              "=== RezedEVI Cache Status ===\n"
              "IOC-Einträge im Cache: 3\n"
              "Cache-Größe: 1.50 MB\n"
              "Whitelist-Einträge: 2\n"
              "Letzte Aktualisierung: " +
                  local_time(dir / "iocs.json") + "\n");
}

TEST(ConsoleCacheStatus, AFailedRetrievalEndsItAfterTheHeading) {
    ScanWorld world;
    fs::create_directories(world.ioc_cache_dir());
    // This is valid JSON, but its entry has no fields, and it fails with the same message as
    // broken JSON.
    testing::write_file(world.ioc_cache_dir() / "iocs.json", "[{}]");
    auto scanner = world.scanner();
    Captured out(false);
    const Status s = show_cache_status(out.console(), scanner);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "Konnte Cache nicht parsen");
    EXPECT_EQ(out.text(), "=== RezedEVI Cache Status ===\n");
}

}  // namespace
}  // namespace rezedevi
