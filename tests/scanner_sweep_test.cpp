#include <gtest/gtest.h>

#include "scan/scanner.hpp"
#include "scanner_world.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {
using testing::ScanWorld;
using Lines = std::vector<std::string>;

Lines scanner_lines(const testing::LogCapture& log) {
    Lines lines;
    for (const auto& line : log.lines()) {
        if (line.find(" rezedevi::scanner: ") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

std::vector<std::pair<std::string, std::uint32_t>> names_and_scores(
    const std::vector<ScanResult>& results) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const auto& r : results) out.emplace_back(r.package, r.score);
    return out;
}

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
    const std::uint32_t low = (*results)[0].score;
    EXPECT_LT(low, 70u);
    using Named = std::vector<std::pair<std::string, std::uint32_t>>;
    EXPECT_EQ(names_and_scores(*results), (Named{{"low-a", low}, {"low-b", low}, {"high", 70}}));
    EXPECT_EQ(world.pacman_calls(), (Lines{"[-Qm]", "[-Qi][--][high]"}));
    EXPECT_EQ(scanner_lines(log),
              (Lines{
                  "INFO rezedevi::scanner: Scanne alle installierten AUR-Pakete...",
                  "INFO rezedevi::scanner: Scanne Paket: high",
                  "INFO rezedevi::scanner: Scanne Paket: low-a",
                  "INFO rezedevi::scanner: Scanne Paket: low-b",
              }));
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
    const std::string message =
        failed.warnings[0].substr(std::string("Scan fehlgeschlagen: ").size());
    EXPECT_TRUE(failed.warnings[0].starts_with("Scan fehlgeschlagen: error decoding response body"))
        << failed.warnings[0];
    EXPECT_TRUE(failed.ioc_matches.empty());
    EXPECT_EQ(results->back().package, "fine");
    EXPECT_EQ(scanner_lines(log).at(3),
              "WARN rezedevi::scanner: Fehler beim Scannen von broken: " + message);
}

TEST(ScannerSweep, EveryScanFailsWhenTheIocRetrievalDoes) {
    ScanWorld world;
    world.set_pacman_foreign("a 1\nb 2\n");
    std::filesystem::create_directories(world.ioc_cache_dir());
    testing::write_file(world.ioc_cache_dir() / "iocs.json", "{kaputt");
    testing::LogCapture log;
    const auto results = world.scanner().scan_all_installed();
    ASSERT_TRUE(results) << results.error().message();
    const ScanResult failed_a = failed_scan_result("a", Error("Konnte Cache nicht parsen"));
    const ScanResult failed_b = failed_scan_result("b", Error("Konnte Cache nicht parsen"));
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
    EXPECT_TRUE(world.targets().empty());
}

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
    world.set_pacman_foreign("foo 1\n", 1);
    auto scanner = world.scanner();
    auto results = scanner.scan_all_installed();
    ASSERT_FALSE(results);
    EXPECT_EQ(results.error().message(), "pacman -Qm fehlgeschlagen");

    ScannerOptions options = world.options();
    options.pacman = "rezedevi-no-such-pacman";
    results = Scanner::create(options)->scan_all_installed();
    ASSERT_FALSE(results);
    EXPECT_EQ(results.error().message(), "Konnte pacman nicht ausführen");
}

}  // namespace
}  // namespace rezedevi
