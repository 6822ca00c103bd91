/*
 * Checks how command lines are understood, first through cli::parse in this process and at the end
 * through the built binary. An outcome holds either a Cli with the command to run or a ParserExit
 * with a status and the text for each stream. Help and version end with 0 on standard output,
 * usage errors with 2 on standard error, and the other stream stays empty. Most tests are tables
 * of argument lists run through the local parse(), which adds the program name. Only the --dir
 * test and the binary runs touch the file system.
 */
#include <gtest/gtest.h>


#include <filesystem>

#include "app/cli.hpp"
#include "main_support.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

using Args = std::vector<std::string>;

// Takes a copy so that the program name can go in front as the first argument; the tables then
// list just the words a user would type.
cli::ParseOutcome parse(Args args) {
    args.insert(args.begin(), "/usr/bin/rezedevi");
    return cli::parse(args);
}

struct CommandCase {
    Args args;
    CliCommand expected;
};

// Rules that are easy to break: after "--" a word such as "-x" is a package, packages keep their
// order and duplicates, and one "=" directly after an option is its separator. So "-l=atomicarch"
// gives "atomicarch", while "--list==x" and the separate word "=x" both give "=x". A separate
// empty word is a value, though "--list=" is not.
TEST(CliParse, CommandLinesBecomeTheirCommand) {
    // The commands are filled by position. For Scan the order is packages, verbose, json, dir,
    // fail-on, format, offline, no-history; for ScanAll it is verbose, fail-on, format,
    // no-history. A new field in the middle would shift the meaning of these rows.
    const std::vector<CommandCase> cases = {
        {{"scan", "foo"}, cli::Scan{{"foo"}, false, false}},
        {{"scan", "-v", "foo", "--json"}, cli::Scan{{"foo"}, true, true}},
        {{"scan", "foo", "--fail-on", "warning"}, cli::Scan{{"foo"}, false, false, {}, ScanStatus::Warning}},
        {{"scan", "--fail-on=suspicious", "foo"}, cli::Scan{{"foo"}, false, false, {}, ScanStatus::Suspicious}},
        {{"scan", "--fail-on", "dangerous", "--", "-x"}, cli::Scan{{"-x"}, false, false, {}, ScanStatus::Dangerous}},
        {{"scan", "foo", "--verbose"}, cli::Scan{{"foo"}, true, false}},
        {{"scan", "Foo Bar"}, cli::Scan{{"Foo Bar"}, false, false}},
        {{"scan", "config"}, cli::Scan{{"config"}, false, false}},
        {{"scan", "--", "-x"}, cli::Scan{{"-x"}, false, false}},
        {{"scan", "b", "a", "b"}, cli::Scan{{"b", "a", "b"}, false, false}},
        {{"scan", "a", "--format", "json", "b"}, cli::Scan{{"a", "b"}, false, false, {}, {}, cli::Format::Json}},
        {{"scan", "--format=human", "a"}, cli::Scan{{"a"}, false, false}},
        {{"scan-all", "--format", "json"}, cli::ScanAll{false, {}, cli::Format::Json}},
        {{"check-ioc", "--format=json"}, cli::CheckIoc{"all", cli::Format::Json}},
        {{"scan-all"}, cli::ScanAll{false}},
        {{"scan-all", "-v"}, cli::ScanAll{true}},
        {{"scan-all", "--fail-on", "dangerous"}, cli::ScanAll{false, ScanStatus::Dangerous}},
        {{"scan", "foo", "--no-history"},
         cli::Scan{{"foo"}, false, false, {}, {}, cli::Format::Human, false, true}},
        {{"scan-all", "--no-history"}, cli::ScanAll{false, {}, cli::Format::Human, true}},
        {{"history", "yay"}, cli::History{"yay"}},
        {{"diff", "yay"}, cli::Diff{"yay"}},
        {{"diff", "yay", "1.0-1"}, cli::Diff{"yay", "1.0-1"}},
        {{"diff", "yay", "1.0-1", "2:1.1-3"}, cli::Diff{"yay", "1.0-1", "2:1.1-3"}},
        {{"diff", "--", "-x", "-1"}, cli::Diff{"-x", "-1"}},
        {{"check-ioc"}, cli::CheckIoc{"all"}},
        {{"check-ioc", "--list", "xyz"}, cli::CheckIoc{"xyz"}},
        {{"check-ioc", "--list=atomicarch"}, cli::CheckIoc{"atomicarch"}},
        {{"check-ioc", "-l", ""}, cli::CheckIoc{""}},
        {{"check-ioc", "-l=atomicarch"}, cli::CheckIoc{"atomicarch"}},
        {{"check-ioc", "-latomicarch"}, cli::CheckIoc{"atomicarch"}},
        {{"check-ioc", "-l", "=x"}, cli::CheckIoc{"=x"}},
        {{"check-ioc", "--list==x"}, cli::CheckIoc{"=x"}},
        {{"allow", "yay"}, cli::Allow{"yay"}},
        {{"deny", "yay"}, cli::Deny{"yay"}},
        {{"config"}, cli::Config{}},
        {{"install-hook"}, cli::InstallHook{}},
        {{"remove-hook"}, cli::RemoveHook{}},
        {{"cache"}, cli::Cache{}},
    };
    for (const auto& c : cases) {
        const auto outcome = parse(c.args);
        // The text after << is evaluated only when the check fails, and then the outcome does hold
        // a ParserExit, so std::get cannot throw.
        ASSERT_TRUE(std::holds_alternative<Cli>(outcome))
            << ::testing::PrintToString(c.args) << std::get<cli::ParserExit>(outcome).err;
        EXPECT_TRUE(std::get<Cli>(outcome) == Cli{c.expected}) << ::testing::PrintToString(c.args);
    }
}

struct ExitCase {
    Args args;
    int status;
    std::string expected_text;  // found on standard output for 0, standard error for 2
};

TEST(CliParse, HelpVersionAndUsageErrorsEndTheRun) {
    // An empty command line shows the help text but counts as an error: status 2 on standard
    // error. Commands and formats are case-sensitive; a near miss such as "scan-al" gets a hint,
    // "nope" gets none. In "-la --list b" the attached "a" is already the first value, so the
    // second option is one too many. "caf\xC3" ends in a lead byte without its continuation and is
    // refused as invalid UTF-8.
    const std::vector<ExitCase> cases = {
        {{}, 2, "Trust-Scoring + IOC-Scanner"},
        {{"--help"}, 0, "Zeigt Cache-Status"},
        {{"-h"}, 0, "Scannt ein einzelnes AUR-Paket"},
        {{"scan", "--help"}, 0, "Paketname"},
        {{"help"}, 0, "Zeigt Konfiguration"},
        {{"help", "check-ioc"}, 0, "Spezifische Liste prüfen (atomicarch, all)"},
        {{"-V"}, 0, "rezedevi 0.1.0\n"},
        {{"--version"}, 0, "rezedevi 0.1.0\n"},
        {{"scan", "--version"}, 2, "Fehler: Unerwartetes Argument: '--version'\n"},
        {{"config", "-V"}, 2, "Fehler: Unerwartetes Argument: '-V'\n"},
        {{"SCAN", "foo"}, 2, "Fehler: Unbekannter Befehl 'SCAN'\n  Tipp: Gemeint ist wohl 'scan'\n"},
        {{"scan-al"}, 2, "Fehler: Unbekannter Befehl 'scan-al'\n  Tipp: Gemeint ist wohl 'scan-all'\n"},
        {{"help", "nope"}, 2, "Fehler: Unbekannter Befehl 'nope'\n"},
        {{"--bogus"}, 2, "Fehler: Unerwartetes Argument: '--bogus'\n"},
        {{"--", "scan"}, 2, "Fehler: Unerwartetes Argument: '--'\n"},
        {{"scan"}, 2, "Fehler: Paketname fehlt (PACKAGE)\n"},
        {{"allow"}, 2, "Fehler: Paketname fehlt (PACKAGE)\n"},
        {{"deny"}, 2, "Fehler: Paketname fehlt (PACKAGE)\n"},
        {{"scan", "a", "b", "-x"}, 2, "Fehler: Unerwartetes Argument: '-x'\n"},
        {{"allow", "a", "b"}, 2, "Fehler: Unerwartetes Argument: 'b'\n"},
        {{"scan", "a", "--offline"}, 2, "Fehler: --offline gibt es nur mit --dir\n"},
        {{"scan", "a", "--format", "sarif"}, 2, "Fehler: --format sarif gibt es nur mit --dir\n"},
        {{"scan", "a", "--format", "xml"}, 2, "Fehler: Ungültiger Wert für --format: 'xml' (human, json, sarif)\n"},
        {{"scan-all", "--format", "sarif"}, 2, "Fehler: Ungültiger Wert für --format: 'sarif' (human, json)\n"},
        {{"check-ioc", "--format", "JSON"}, 2, "Fehler: Ungültiger Wert für --format: 'JSON' (human, json)\n"},
        {{"scan", "a", "--json", "--format", "json"}, 2,
         "Fehler: --json gehört zum Bericht: mit --format stehen die Daten schon in der Ausgabe\n"},
        {{"scan-all", "--json"}, 2, "Fehler: Unerwartetes Argument: '--json'\n"},
        {{"check-ioc", "--list"}, 2, "Fehler: --list braucht einen Wert (LIST)\n"},
        {{"check-ioc", "-l"}, 2, "Fehler: --list braucht einen Wert (LIST)\n"},
        {{"check-ioc", "--list="}, 2, "Fehler: --list braucht einen Wert (LIST)\n"},
        {{"check-ioc", "-la", "--list", "b"}, 2, "Fehler: --list darf nur einmal stehen\n"},
        {{"scan", "--json=xyz", "foo"}, 2, "Fehler: Ungültiger Wert für --json: 'xyz'\n"},
        {{"cache", "extra"}, 2, "Fehler: Unerwartetes Argument: 'extra'\n"},
        {{"help", "scan", "extra"}, 2, "Fehler: Unerwartetes Argument: 'extra'\n"},
        {{"scan", "foo", "-l=x"}, 2, "Fehler: Unerwartetes Argument: '-l=x'\n"},
        {{"check-ioc", "--", "-l=x"}, 2, "Fehler: Unerwartetes Argument: '-l=x'\n"},
        {{"scan", "caf\xC3"}, 2, "Fehler: Ungültiges UTF-8 in den Argumenten\n"},
    };
    for (const auto& c : cases) {
        const auto outcome = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<cli::ParserExit>(outcome))
            << ::testing::PrintToString(c.args);
        const auto& exit = std::get<cli::ParserExit>(outcome);
        EXPECT_EQ(exit.status, c.status) << ::testing::PrintToString(c.args);
        // The status decides which stream must carry the text; the other one has to be empty, so
        // that piped output never mixes with messages.
        const std::string& shown = c.status == 0 ? exit.out : exit.err;
        const std::string& silent = c.status == 0 ? exit.err : exit.out;
        // A usage error's message is its first line.
        const bool first_line = c.expected_text.starts_with("Fehler: ");
        EXPECT_TRUE(first_line ? shown.starts_with(c.expected_text)
                               : shown.find(c.expected_text) != std::string::npos)
            << ::testing::PrintToString(c.args) << "\n"
            << shown;
        EXPECT_EQ(silent, "") << ::testing::PrintToString(c.args);
    }
}

// The command lines answered without the full parser get exactly its
// outcome, and every line near them still goes through it.
TEST(CliParse, ShortcutsAreWhatTheFullParserMakesOfTheirLines) {
    // The first three lines are the plain forms. The others differ from them by a further word, a
    // letter's case, a trailing space, a longer or shorter word or an added "=", which is where a
    // comparison that is too loose would answer wrongly.
    const std::vector<Args> lines = {
        {"--version"}, {"-V"}, {"config"},
        {"--version", "config"}, {"config", "--version"}, {"-V", "-V"}, {"config", "config"},
        {"config", "--"}, {"--", "config"}, {"config", "-h"}, {"--version="}, {"-V1"}, {"--Version"},
        {"-v"}, {"Config"}, {"config "}, {"configure"}, {"--vers"}, {""},
    };
    for (Args args : lines) {
        // parse_fully is called directly here, so the program name has to be added by hand for
        // both calls.
        args.insert(args.begin(), "/usr/bin/rezedevi");
        EXPECT_EQ(cli::parse(args), cli::parse_fully(args)) << ::testing::PrintToString(args);
    }
    // The loop shows only that both ways agree. This pins down what they agree on for one line.
    EXPECT_EQ(parse({"config"}), cli::ParseOutcome(Cli{cli::Config{}}));
}

// After its message, a usage error shows how the command is called and where
// to read more: the command's own usage, not the program's.
TEST(CliParse, AUsageErrorEndsWithTheUsageOfItsCommand) {
    // Required arguments stand bare in the usage and optional ones in brackets, as in "[BEFEHL]".
    // "SCAN" is no known command, so there is no usage of its own to show and the program's usage
    // takes its place.
    const std::vector<std::pair<Args, std::string>> cases = {
        {{"scan"},
         "Fehler: Paketname fehlt (PACKAGE)\n"
         "Aufruf: rezedevi scan [OPTIONEN] PACKAGE...\n"
         "Mehr dazu: rezedevi scan --help\n"},
        {{"check-ioc", "-l"},
         "Fehler: --list braucht einen Wert (LIST)\n"
         "Aufruf: rezedevi check-ioc [OPTIONEN]\n"
         "Mehr dazu: rezedevi check-ioc --help\n"},
        {{"help", "a", "b"},
         "Fehler: Unerwartetes Argument: 'b'\n"
         "Aufruf: rezedevi help [OPTIONEN] [BEFEHL]\n"
         "Mehr dazu: rezedevi help --help\n"},
        {{"SCAN"},
         "Fehler: Unbekannter Befehl 'SCAN'\n"
         "  Tipp: Gemeint ist wohl 'scan'\n"
         "Aufruf: rezedevi [OPTIONEN] BEFEHL\n"
         "Mehr dazu: rezedevi --help\n"},
    };
    for (const auto& [args, err] : cases) {
        EXPECT_EQ(std::get<cli::ParserExit>(parse(args)).err, err) << ::testing::PrintToString(args);
    }
}

// --dir must name a directory that holds a PKGBUILD, --fail-on one of three
// levels; anything else stops the run before a file is read or a request
// made (the binary's status 2 is checked with the other parser exits).
TEST(CliParse, DirAndFailOnValuesAreCheckedWhenParsing) {
    namespace fs = std::filesystem;
    const testing::TempDir dir;
    fs::create_directories(dir / "pkg");
    testing::write_file(dir / "pkg" / "PKGBUILD", "pkgname=pkg\n");
    fs::create_directories(dir / "linked");
    // The link leads to a real PKGBUILD, and the directory is still refused further down: a
    // symbolic link does not count as a PKGBUILD.
    fs::create_symlink(dir / "pkg" / "PKGBUILD", dir / "linked" / "PKGBUILD");
    fs::create_directories(dir / "empty");
    const std::string pkg = (dir / "pkg").string();

    const auto scan = parse({"scan", "pkg", "--dir", pkg, "--fail-on", "dangerous"});
    ASSERT_TRUE(std::holds_alternative<Cli>(scan)) << std::get<cli::ParserExit>(scan).err;
    // The directory is stored as the text given on the command line, next to the parsed level.
    EXPECT_TRUE(std::get<Cli>(scan) == (Cli{cli::Scan{{"pkg"}, false, false, pkg, ScanStatus::Dangerous}}));
    const auto offline = parse({"scan", "pkg", "--dir", pkg, "--offline", "--format", "sarif"});
    ASSERT_TRUE(std::holds_alternative<Cli>(offline)) << std::get<cli::ParserExit>(offline).err;
    EXPECT_TRUE(std::get<Cli>(offline) ==
                (Cli{cli::Scan{{"pkg"}, false, false, pkg, std::nullopt, cli::Format::Sarif, true}}));

    // "--dir" with a separate empty word has a value, which then fails as a directory; "--dir="
    // has none and fails earlier, with another message. scan-all has no --dir, so the option and
    // its value are both left over and reported together. Levels must match exactly: "Dangerous"
    // and "safe" are refused. The escape byte in a path comes back as the four characters \x1b.
    const std::vector<std::pair<Args, std::string>> rejected = {
        {{"scan", "x", "--dir", (dir / "empty").string()}, "Kein PKGBUILD in '" + (dir / "empty").string() + "'"},
        {{"scan", "x", "--dir", (dir / "linked").string()}, "Kein PKGBUILD in '" + (dir / "linked").string() + "'"},
        {{"scan", "x", "--dir", (dir / "missing").string()}, "Kein Verzeichnis: '" + (dir / "missing").string() + "'"},
        {{"scan", "x", "--dir", pkg + "/PKGBUILD"}, "Kein Verzeichnis: '" + pkg + "/PKGBUILD'"},
        {{"scan", "x", "--dir", ""}, "Kein Verzeichnis: ''"},
        {{"scan", "x", "--dir="}, "--dir braucht einen Wert (DIR)"},
        {{"scan", "x", "--dir", "a\x1b[2J"}, "Kein Verzeichnis: 'a\\x1b[2J'"},
        {{"scan", "x", "--fail-on", "Dangerous"}, "Ungültiger Wert für --fail-on: 'Dangerous' (warning, suspicious, dangerous)"},
        {{"scan", "x", "--fail-on", "safe"}, "Ungültiger Wert für --fail-on: 'safe' (warning, suspicious, dangerous)"},
        {{"scan-all", "--fail-on"}, "--fail-on braucht einen Wert (LEVEL)"},
        {{"scan-all", "--fail-on", "warning", "--fail-on", "dangerous"}, "--fail-on darf nur einmal stehen"},
        {{"scan-all", "--dir", pkg}, "Unerwartete Argumente: '--dir' '" + pkg + "'"},
        {{"scan", "a", "b", "--dir", pkg}, "Mit --dir wird genau ein Paket geprüft"},
    };
    for (const auto& [args, message] : rejected) {
        const auto outcome = parse(args);
        ASSERT_TRUE(std::holds_alternative<cli::ParserExit>(outcome)) << ::testing::PrintToString(args);
        const auto& exit = std::get<cli::ParserExit>(outcome);
        EXPECT_EQ(exit.status, 2);
        // The line break and the usage after the message fix the whole first line, so extra text
        // behind the message would be noticed. args[0] is the command, whose own usage must
        // follow.
        EXPECT_TRUE(exit.err.starts_with("Fehler: " + message + "\nAufruf: rezedevi " + args[0] + " [OPTIONEN]"))
            << ::testing::PrintToString(args) << "\n" << exit.err;
    }
}

// A word of the command line comes back in an error message; it must not
// recolour or rewrite the terminal.
TEST(CliParse, WordsEchoedInUsageErrorsAreEscaped) {
    const std::vector<std::pair<Args, std::string>> cases = {
        {{"\x1b[2J"}, "Fehler: Unbekannter Befehl '\\x1b[2J'\n"},
        {{"allow", "a", "\x1b]0;title\x07"}, "Fehler: Unerwartetes Argument: '\\x1b]0;title\\x07'\n"},
        {{"help", "s\x1b[31m"}, "Fehler: Unbekannter Befehl 's\\x1b[31m'\n"},
        {{"scan", "--json=\x1b[1m", "foo"}, "Fehler: Ungültiger Wert für --json: '\\x1b[1m'\n"},
        // A line break or a C1 control cannot forge a line of its own either.
        {{"deny", "a", "x\nFehler: fake"}, "Fehler: Unerwartetes Argument: 'x\\nFehler: fake'\n"},
        {{"deny", "a", "\xC2\x9B" "2J"}, "Fehler: Unerwartetes Argument: '\\u{9b}2J'\n"},
    };
    for (const auto& [args, first_line] : cases) {
        const std::string err = std::get<cli::ParserExit>(parse(args)).err;
        EXPECT_TRUE(err.starts_with(first_line)) << ::testing::PrintToString(args) << "\n" << err;
        // The first check covers only the beginning of the text; this one makes sure that no later
        // line, such as the usage, repeats the raw byte.
        EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    }
}

// The help pages are the program's, laid out the same with every CLI11.
TEST(CliParse, HelpPagesAreGermanAndLaidOutByTheProgram) {
    // The pages are compared byte for byte, spaces included. Descriptions begin two columns after
    // the longest entry of the page, and all sections share that column: in the scan page
    // "--fail-on LEVEL" has 15 characters, so with the indent of 2 and the gap of 2 each
    // description begins after 19 columns, also the one for PACKAGE. A longer option would
    // therefore move every line of its page.
    const std::vector<std::pair<Args, std::string>> pages = {
        {{"--help"},
         "👻 Trust-Scoring + IOC-Scanner für Arch Linux AUR-Pakete\n"
         "\n"
         "Aufruf: rezedevi [OPTIONEN] BEFEHL\n"
         "\n"
         "Befehle:\n"
         "  scan           Scannt ein einzelnes AUR-Paket\n"
         "  scan-all       Scannt alle installierten AUR-Pakete\n"
         "  history        Zeigt die geprüften Versionen eines Pakets\n"
         "  diff           Zeigt die Änderungen an den Build-Dateien eines Pakets\n"
         "  check-ioc      Prüft gegen aktuelle IOC-Listen (Atomic Arch, etc.)\n"
         "  allow          Fügt Paket zur Whitelist hinzu\n"
         "  deny           Entfernt Paket von Whitelist\n"
         "  config         Zeigt Konfiguration\n"
         "  install-hook   Installiert ALPM-Hook\n"
         "  remove-hook    Entfernt ALPM-Hook\n"
         "  cache          Zeigt Cache-Status\n"
         "  help           Zeigt die Hilfe des Programms oder eines Befehls\n"
         "\n"
         "Optionen:\n"
         "  -h, --help     Zeigt diese Hilfe\n"
         "  -V, --version  Zeigt die Version\n"
         "\n"
         "Hilfe zu einem Befehl: rezedevi help BEFEHL\n"},
        {{"scan", "-h"},
         "Scannt ein einzelnes AUR-Paket\n"
         "\n"
         "Aufruf: rezedevi scan [OPTIONEN] PACKAGE...\n"
         "\n"
         "Argumente:\n"
         "  PACKAGE          Paketname\n"
         "\n"
         "Optionen:\n"
         "  -h, --help       Zeigt diese Hilfe\n"
         "  -v, --verbose    Zeigt detaillierte Analyse\n"
         "  --json           Gibt nach dem Bericht die JSON-Statuszeile aus\n"
         "  --dir DIR        Bewertet die Build-Dateien in DIR statt der des AUR\n"
         "  --offline        Mit --dir: ohne Netz, IOC-Liste aus dem Cache, ohne AUR-Daten\n"
         "  --fail-on LEVEL  Status 3 ab LEVEL (warning, suspicious, dangerous) oder Fehler\n"
         "  --format FORMAT  Ausgabe: human, json oder mit --dir sarif\n"
         "  --no-history     Ohne Vergleich mit dem Verlauf und ohne Eintrag darin\n"},
        {{"help", "check-ioc"},
         "Prüft gegen aktuelle IOC-Listen (Atomic Arch, etc.)\n"
         "\n"
         "Aufruf: rezedevi check-ioc [OPTIONEN]\n"
         "\n"
         "Optionen:\n"
         "  -h, --help       Zeigt diese Hilfe\n"
         "  -l, --list LIST  Spezifische Liste prüfen (atomicarch, all) [Standard: all]\n"
         "  --format FORMAT  Ausgabe: human oder json\n"},
        {{"help", "--help"},
         "Zeigt die Hilfe des Programms oder eines Befehls\n"
         "\n"
         "Aufruf: rezedevi help [OPTIONEN] [BEFEHL]\n"
         "\n"
         "Argumente:\n"
         "  BEFEHL      Befehl, dessen Hilfe gezeigt wird\n"
         "\n"
         "Optionen:\n"
         "  -h, --help  Zeigt diese Hilfe\n"},
    };
    for (const auto& [args, page] : pages) {
        EXPECT_EQ(std::get<cli::ParserExit>(parse(args)).out, page) << ::testing::PrintToString(args);
    }
}

// Every help page and usage error, searched for the words CLI11 itself would
// have written.
TEST(CliParse, NoTextOfTheParserStaysEnglish) {
    // These six lines reach what the loop below does not: the program's own page, a missing
    // command, a value given to a flag and an option without its value.
    std::vector<Args> lines = {{}, {"--help"}, {"help"}, {"--", "x"}, {"scan", "--json=x", "a"}, {"check-ioc", "-l"}};
    for (const char* command : {"scan", "scan-all", "check-ioc", "allow", "deny", "config", "install-hook",
                                "remove-hook", "cache", "help"}) {
        lines.push_back({command, "--help"});
        lines.push_back({"help", command});
        lines.push_back({command, "--bogus"});
        // Three words are too many for most commands but fine for scan, which takes any number of
        // packages.
        lines.push_back({command, "a", "b", "c"});
        lines.push_back({command});
    }
    // The search is case-sensitive and by substring, so a new German text must not contain one of
    // these words. "Optionen" passes because it does not contain "Options".
    const char* english[] = {"Usage",    "Options",  "Subcommand", "Positionals", "Print",       "Display", "REQUIRED",
                             "required", "expected", "Run with",   "TEXT",        "unrecognized", "Could not"};
    for (const Args& args : lines) {
        const auto outcome = parse(args);
        // Some of the lines are valid commands, for example "config" or "scan a b c", and have no
        // text to search.
        if (!std::holds_alternative<cli::ParserExit>(outcome)) continue;
        const auto& exit = std::get<cli::ParserExit>(outcome);
        for (const char* word : english) {
            EXPECT_EQ((exit.out + exit.err).find(word), std::string::npos)
                << word << " in " << ::testing::PrintToString(args) << ":\n"
                << exit.out << exit.err;
        }
        // The empty command line is left out because it prints the help text with status 2,
        // without the "Fehler: " in front.
        if (exit.status == 2 && !args.empty()) {
            EXPECT_TRUE(exit.err.starts_with("Fehler: ")) << exit.err;
        }
    }
}

TEST(CliParse, SubcommandHelpShowsItsArguments) {
    const std::string scan = std::get<cli::ParserExit>(parse({"help", "scan"})).out;
    for (const char* text :
         {"PACKAGE", "Paketname", "-v, --verbose", "Zeigt detaillierte Analyse", "--json"}) {
        EXPECT_NE(scan.find(text), std::string::npos) << text << "\n" << scan;
    }
    // Here the page is asked for with the command's own -h, above with "help"; both ways have to
    // lead to the arguments.
    const std::string check = std::get<cli::ParserExit>(parse({"check-ioc", "-h"})).out;
    EXPECT_NE(check.find("Spezifische Liste prüfen (atomicarch, all)"), std::string::npos) << check;
    EXPECT_NE(check.find("LIST"), std::string::npos) << check;
    // The version option belongs to the top level only.
    EXPECT_EQ(scan.find("--version"), std::string::npos) << scan;
}

// Through the binary: the streams, the statuses, and that a command line the
// parser ends touches nothing.
TEST(CliBinary, ParserExitsUseTheirStreamAndStatusAndCreateNothing) {
    // The expected texts are shorter than in the tables above, which already fix the wording; here
    // it is enough to recognise the right message. The two --dir rows differ in kind: the first
    // path does not exist, while "/" is a directory and fails for want of a PKGBUILD.
    const std::vector<ExitCase> cases = {
        {{}, 2, "Trust-Scoring"},
        {{"--help"}, 0, "Zeigt Cache-Status"},
        {{"help", "scan"}, 0, "Paketname"},
        {{"--version"}, 0, "rezedevi 0.1.0\n"},
        {{"scan", "--version"}, 2, "Fehler: Unerwartetes Argument: '--version'"},
        {{"SCAN", "foo"}, 2, "Fehler: Unbekannter Befehl 'SCAN'"},
        {{"scan-al"}, 2, "scan-al"},
        {{"scan"}, 2, "PACKAGE"},
        {{"allow", "a", "b"}, 2, "b"},
        {{"scan", "a", "--offline"}, 2, "--offline"},
        {{"scan-all", "--json"}, 2, "--json"},
        {{"check-ioc", "--list"}, 2, "--list"},
        {{"scan", "x", "--dir", "/nonexistent-rezedevi-dir"}, 2, "Fehler: Kein Verzeichnis"},
        {{"scan", "x", "--dir", "/"}, 2, "Fehler: Kein PKGBUILD in '/'"},
        {{"scan-all", "--fail-on", "x"}, 2, "--fail-on"},
    };
    for (const auto& c : cases) {
        // Each case gets a world of its own, so that nothing left by one run can be blamed on the
        // next.
        testing::BinaryWorld world;
        const auto r = world.run(c.args);
        // Standard error goes into the failure text, since a wrong status is mostly explained
        // there.
        EXPECT_EQ(r.exit_code, c.status) << ::testing::PrintToString(c.args) << r.err;
        if (c.status == 0) {
            EXPECT_NE(r.out.find(c.expected_text), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.expected_text), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
        // The listing must hold "home" and nothing else, for help and version just as for errors:
        // the parser has to end the run before any code that writes is reached.
        EXPECT_EQ(world.entries(), std::vector<std::string>{"home"})
            << ::testing::PrintToString(c.args);
    }
}

}  // namespace
}  // namespace rezedevi
