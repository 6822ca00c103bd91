/*
 * Pins the exact text of the program's error reports, then checks the built binary from outside
 * through its exit code, both output streams and the files it leaves. The ErrorReport tests call
 * app::error_report in-process, while the MainBinary tests run the binary in a BinaryWorld. Runs
 * of one world share its home, so a later run sees the configuration, cache and whitelist that
 * earlier runs or the test itself put there. Log output goes through lines_of before whole lines
 * are compared, and the expected lines begin at the level.
 */
#include <gtest/gtest.h>

#include <regex>

#include "app/run.hpp"
#include "console_capture.hpp"
#include "main_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

// A lone cause is indented without a number; from two causes on, each gets an index that starts at
// 0.
TEST(ErrorReport, MessageThenCausesNearestFirst) {
    EXPECT_EQ(app::error_report(Error("Konnte pacman nicht ausführen")),
              "Error: Konnte pacman nicht ausführen\n");
    EXPECT_EQ(
        app::error_report(Error("Konnte HTTP Client nicht erstellen", Error("no TLS backend"))),
        "Error: Konnte HTTP Client nicht erstellen\n"
        "\n"
        "Caused by:\n"
        "    no TLS backend\n");
    // Each wrap puts its message outside the error so far, so the chain built from "c" reads
    // outer, a, b, c, and the report has to follow that order.
    const Error deep = Error("c").wrap("b").wrap("a").wrap("outer");
    EXPECT_EQ(app::error_report(deep),
              "Error: outer\n"
              "\n"
              "Caused by:\n"
              "    0: a\n"
              "    1: b\n"
              "    2: c\n");
}

// Both the message and its cause are covered: a control byte such as 0x1b comes out as the four
// visible characters \x1b, so text from elsewhere cannot drive the terminal. The report's own line
// breaks stay real.
TEST(ErrorReport, ControlCharactersInMessagesAreEscaped) {
    EXPECT_EQ(app::error_report(Error("HTTP 500 \x1b[2Jgone", Error("\x1b]0;title\x07"))),
              "Error: HTTP 500 \\x1b[2Jgone\n\nCaused by:\n    \\x1b]0;title\\x07\n");
}

std::vector<std::string> lines_of(const std::string& out) {
    return testing::lines_without_stamps(out);
}

TEST(MainBinary, ConfigOnTheFirstRunLogsTheCreationThenShowsThePaths) {
    testing::BinaryWorld world;
    const std::string home = world.home().string();
    const auto first = world.run({"config"}, {"NO_COLOR=1"});
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.err, "");
    // The whole output is compared, so an extra line or a changed order fails as well.
    EXPECT_EQ(lines_of(first.out), (std::vector<std::string>{
                                       "INFO rezedevi::config: Erstelle Standard-Konfiguration...",
                                       "INFO rezedevi::config: Konfiguration gespeichert: " + home +
                                           "/.config/rezedevi/config.toml",
                                       "⚙️  RezedEVI Konfiguration",
                                       "Config-Path: " + home + "/.config/rezedevi/config.toml",
                                       "Cache-Path: " + home + "/.cache/rezedevi/rezedevi",
                                   }));
    // An ASSERT, because the second run below is only meaningful if the first left a file to load.
    ASSERT_TRUE(std::filesystem::exists(world.config_file()));
    EXPECT_TRUE(std::filesystem::is_directory(world.home() / ".cache/rezedevi/rezedevi"));

    const auto second = world.run({"config"}, {"NO_COLOR=1"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(lines_of(second.out).front(), "INFO rezedevi::config: Lade Konfiguration von: " +
                                                home + "/.config/rezedevi/config.toml");
    // One loading line replaces the two creation lines of the first run, so five lines become
    // four.
    EXPECT_EQ(lines_of(second.out).size(), 4u);
}

TEST(MainBinary, XdgDirectoriesPlaceTheFileAndTheCachePath) {
    testing::BinaryWorld world;
    const auto xdg = world.dir().path();
    const auto r = world.run({"config"}, {"XDG_CONFIG_HOME=" + (xdg / "conf").string(),
                                          "XDG_CACHE_HOME=" + (xdg / "cache").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The line breaks on both sides of the needle tie it to a complete line, so a longer path that
    // merely contains this one does not pass.
    EXPECT_NE(r.out.find("\nConfig-Path: " + (xdg / "conf/rezedevi/config.toml").string() + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nCache-Path: " + (xdg / "cache/rezedevi/rezedevi").string() + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(std::filesystem::exists(xdg / "conf/rezedevi/config.toml"));
}

TEST(MainBinary, StylingFollowsTheEnvironmentForConsoleAndLogLines) {
    testing::BinaryWorld world;
    const auto plain = world.run({"config"}, {"NO_COLOR=1"});
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << plain.out;

    // Log lines follow the report's decision: forced, the level is coloured too.
    const auto forced = world.run({"config"}, {"CLICOLOR_FORCE=1", "NO_COLOR=1"});
    // CLICOLOR_FORCE wins although NO_COLOR is set too, and although the output is a pipe.
    EXPECT_NE(forced.out.find("\x1b[36m⚙️  RezedEVI Konfiguration\x1b[0m"), std::string::npos)
        << forced.out;
    // The needle ends before the message, so it holds whether the run creates the configuration or
    // loads it. The space before INFO lies inside the coloured part, and log lines reset with
    // \x1b[m where console lines use \x1b[0m.
    EXPECT_NE(forced.out.find("\x1b[32m INFO\x1b[m rezedevi::config: "), std::string::npos) << forced.out;

    // Standard output is a pipe here: neither console nor log lines are
    // styled, as a file written from a pipe must not hold escape sequences.
    const auto piped = world.run({"config"});
    EXPECT_NE(piped.out.find("\n⚙️  RezedEVI Konfiguration\n"), std::string::npos) << piped.out;
    EXPECT_EQ(piped.out.find('\x1b'), std::string::npos) << piped.out;
}

TEST(MainBinary, AMalformedConfigurationStopsEveryCommandBeforeItsOutput) {
    for (const std::string command : {"config", "cache", "scan"}) {
        // A new world for each command, so no command meets files that an earlier one left.
        testing::BinaryWorld world;
        std::filesystem::create_directories(world.config_file().parent_path());
        testing::write_file(world.config_file(), "config_path = 5\n");
        std::vector<std::string> args = {command};
        if (command == "scan") args.push_back("yay");
        const auto r = world.run(args, {"NO_COLOR=1"});
        EXPECT_EQ(r.exit_code, 1);
        // The column points at the value: "config_path = " takes 14 characters, so the 5 stands in
        // column 15.
        EXPECT_EQ(r.err, "Error: Konfiguration " + world.config_file().string() +
                             ": ungültiger Wert für `config_path` in Zeile 1. Korrigiere die Datei und "
                             "prüfe sie mit `rezedevi config`, oder lösche sie, um die Standardwerte "
                             "zurückzubekommen\n\nCaused by:\n"
                             "    invalid type: integer, expected a string for key `config_path` at "
                             "line 1, column 15\n");
        EXPECT_EQ(lines_of(r.out),
                  std::vector<std::string>{"INFO rezedevi::config: Lade Konfiguration von: " +
                                           world.config_file().string()});
        // The rejected file must survive byte for byte and not be replaced by the defaults.
        EXPECT_EQ(testing::read_file(world.config_file()), "config_path = 5\n");
    }
}

// A plain file stands where the base directory should be, so making a directory below it fails
// with ENOTDIR, which is error 20 on Linux.
TEST(MainBinary, ADirectoryThatCannotBeMadeIsAnErrorReport) {
    const struct {
        std::string variable;
        std::string never_printed;
        bool config_written;  // the configuration comes before the IOC cache
        std::string outer, directory;  // the message before the one naming the directory
    } cases[] = {
        {"XDG_CONFIG_HOME", "Konfiguration gespeichert", false,
         "Error: Konnte Konfiguration nicht speichern\n\nCaused by:\n    ", "rezedevi"},
        {"XDG_CACHE_HOME", "Config-Path", true, "Error: ", "rezedevi/rezedevi"},
    };
    for (const auto& c : cases) {
        testing::BinaryWorld world;
        testing::write_file(world.dir() / "plain-file", "");
        const auto r = world.run({"config"}, {c.variable + "=" + (world.dir() / "plain-file").string()});
        EXPECT_EQ(r.exit_code, 1) << c.variable;
        EXPECT_EQ(r.err, c.outer + (world.dir() / "plain-file" / c.directory).string() +
                             ": Not a directory (os error 20)\n")
            << c.variable;
        EXPECT_EQ(r.out.find(c.never_printed), std::string::npos) << r.out;
        // config_file() is the path below HOME. In the first case it must be absent, which also
        // shows that the program does not fall back to HOME when XDG_CONFIG_HOME is unusable.
        EXPECT_EQ(std::filesystem::exists(world.config_file()), c.config_written) << c.variable;
    }
}

// What needs no network: the whitelist, and the cache status and a failing
// scan against an IOC cache file that is fresh.
TEST(MainBinary, WhitelistCommandsAndTheCacheStatusOfAFreshCache) {
    testing::BinaryWorld world;
    const auto cache = world.home() / ".cache/rezedevi/rezedevi";
    std::filesystem::create_directories(cache);
    testing::write_file(cache / "iocs.json", "[]");

    auto r = world.run({"allow", "yay"}, {"NO_COLOR=1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out;
    // Only the last two lines are compared, as this first run may log other lines before them. The
    // ASSERT above keeps lines.end() - 2 within the vector.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"INFO rezedevi::scanner: yay zur Whitelist hinzugefügt",
                                        "✅ Erlaubt: yay"}));
    EXPECT_EQ(testing::read_file(cache / "whitelist.json"), "[\n  \"yay\"\n]");

    r = world.run({"cache"}, {"NO_COLOR=1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 6u);
    // Five of the last six lines are fixed; the sixth holds a time and is matched by its form
    // below. The whitelist count of 1 comes from the allow run before.
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - 6, lines.end() - 1),
        (std::vector<std::string>{
            "=== RezedEVI Cache Status ===", "INFO rezedevi::ioc_fetcher: 0 IOCs aus Cache geladen",
            "IOC-Einträge im Cache: 0", "Cache-Größe: 0.00 MB", "Whitelist-Einträge: 1"}));
    EXPECT_TRUE(std::regex_match(
        lines.back(), std::regex(R"(Letzte Aktualisierung: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << lines.back();

    r = world.run({"deny", "yay"}, {"NO_COLOR=1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).back(), "❌ Entfernt: yay");
    // Removing the last entry leaves the file in place with an empty array.
    EXPECT_EQ(testing::read_file(cache / "whitelist.json"), "[]");
}

TEST(MainBinary, AFailedCommandKeepsItsLinesAndReportsOnTheErrorStream) {
    testing::BinaryWorld world;
    const auto cache = world.home() / ".cache/rezedevi/rezedevi";
    // Makes whitelist.json itself a directory, so that reading it as a file fails.
    std::filesystem::create_directories(cache / "whitelist.json");
    auto r = world.run({"allow", "yay"}, {"NO_COLOR=1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Konnte Whitelist nicht lesen\n\nCaused by:\n    " +
                         (cache / "whitelist.json").string() +
                         ": keine reguläre Datei, sondern ein Verzeichnis\n");
    EXPECT_EQ(r.out.find("Erlaubt"), std::string::npos) << r.out;

    // Clears the first obstacle, so that the scan's failure comes from the unfinished JSON in
    // iocs.json. The directory is empty, so a plain remove is enough.
    std::filesystem::remove(cache / "whitelist.json");
    testing::write_file(cache / "iocs.json", "{");
    r = world.run({"scan", "yay"}, {"NO_COLOR=1"});
    EXPECT_EQ(r.exit_code, 1);
    // Only the beginning is compared; the wording of the cause is left open.
    EXPECT_TRUE(r.err.starts_with("Error: Konnte Cache nicht parsen\n\nCaused by:\n")) << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - 2, lines.end()),
        (std::vector<std::string>{"🔍 Scanne yay", "INFO rezedevi::scanner: Scanne Paket: yay"}));
}

// libcurl, libarchive and the libraries they pull in are most of the
// start-up cost; a command that fetches and unpacks nothing must not load them.
TEST(MainBinary, CommandsThatFetchNothingNeverLoadLibcurlOrLibarchive) {
    testing::BinaryWorld world;
    const auto cache = world.home() / ".cache/rezedevi/rezedevi";
    std::filesystem::create_directories(cache);
    testing::write_file(cache / "iocs.json", "[]");
    // The first element spells out its type because the loop deduces the list's type from it; a
    // bare brace list offers nothing to deduce from.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"config"}, {"cache"}, {"allow", "x"}, {"deny", "x"}}) {
        // With LD_DEBUG=files the glibc loader writes its report to standard error, so r.err is
        // searched here and not expected to be empty.
        const auto r = world.run(args, {"LD_DEBUG=files"});
        EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
        // The loader reports what it loads, so the report is known to be on
        // (libc: libstdc++ may be linked in).
        EXPECT_NE(r.err.find("libc.so"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << args[0];
        EXPECT_EQ(r.err.find("libarchive"), std::string::npos) << args[0];
    }
}

}  // namespace
}  // namespace rezedevi
