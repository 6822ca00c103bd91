#include <gtest/gtest.h>

#include <sstream>

#include "app/cli.hpp"
#include "main_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

using Args = std::vector<std::string>;

cli::ParseOutcome parse(Args args) {
    args.insert(args.begin(), "/usr/bin/rezedevi");
    return cli::parse(args);
}

struct CommandCase {
    Args args;
    CliCommand expected;
};

TEST(CliParse, CommandLinesBecomeTheirCommand) {
    const std::vector<CommandCase> cases = {
        {{"scan", "foo"}, cli::Scan{"foo", false, false}},
        {{"scan", "-v", "foo", "--json"}, cli::Scan{"foo", true, true}},
        {{"scan", "foo", "--verbose"}, cli::Scan{"foo", true, false}},
        {{"scan", "Foo Bar"}, cli::Scan{"Foo Bar", false, false}},
        {{"scan", "config"}, cli::Scan{"config", false, false}},
        {{"scan", "--", "-x"}, cli::Scan{"-x", false, false}},
        {{"scan-all"}, cli::ScanAll{false}},
        {{"scan-all", "-v"}, cli::ScanAll{true}},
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
    const std::vector<ExitCase> cases = {
        {{}, 2, "Trust-Scoring + IOC-Scanner"},
        {{"--help"}, 0, "Zeigt Cache-Status"},
        {{"-h"}, 0, "Scannt ein einzelnes AUR-Paket"},
        {{"scan", "--help"}, 0, "Paketname"},
        {{"help"}, 0, "Zeigt Konfiguration"},
        {{"help", "check-ioc"}, 0, "Spezifische Liste prüfen (atomicarch, all)"},
        {{"-V"}, 0, "rezedevi 0.1.0\n"},
        {{"--version"}, 0, "rezedevi 0.1.0\n"},
        {{"scan", "--version"}, 2, "--version"},
        {{"config", "-V"}, 2, "-V"},
        {{"SCAN", "foo"}, 2, "unrecognized subcommand 'SCAN'"},
        {{"scan-al"}, 2, "unrecognized subcommand 'scan-al'"},
        {{"help", "nope"}, 2, "unrecognized subcommand 'nope'"},
        {{"--bogus"}, 2, "--bogus"},
        {{"scan"}, 2, "PACKAGE"},
        {{"allow"}, 2, "PACKAGE"},
        {{"deny"}, 2, "PACKAGE"},
        {{"scan", "a", "b"}, 2, "not expected: b"},
        {{"scan-all", "--json"}, 2, "--json"},
        {{"check-ioc", "--list"}, 2, "--list"},
        {{"cache", "extra"}, 2, "not expected: extra"},
        {{"scan", "foo", "-l=x"}, 2, "not expected: -l=x"},
        {{"check-ioc", "--", "-l=x"}, 2, "not expected: -l=x"},
        {{"scan", "caf\xC3"}, 2, "invalid UTF-8"},
    };
    for (const auto& c : cases) {
        const auto outcome = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<cli::ParserExit>(outcome))
            << ::testing::PrintToString(c.args);
        const auto& exit = std::get<cli::ParserExit>(outcome);
        EXPECT_EQ(exit.status, c.status) << ::testing::PrintToString(c.args);
        const std::string& shown = c.status == 0 ? exit.out : exit.err;
        const std::string& silent = c.status == 0 ? exit.err : exit.out;
        EXPECT_NE(shown.find(c.expected_text), std::string::npos)
            << ::testing::PrintToString(c.args) << "\n"
            << shown;
        EXPECT_EQ(silent, "") << ::testing::PrintToString(c.args);
    }
}

TEST(CliParse, HelpListsTheSubcommandsInOrderWithTheirTexts) {
    const auto outcome = parse({"--help"});
    const std::string help = std::get<cli::ParserExit>(outcome).out;
    EXPECT_TRUE(help.starts_with("👻 Trust-Scoring + IOC-Scanner für Arch Linux AUR-Pakete\n"))
        << help;
    const std::vector<std::pair<std::string, std::string>> listed = {
        {"scan", "Scannt ein einzelnes AUR-Paket"},
        {"scan-all", "Scannt alle installierten AUR-Pakete"},
        {"check-ioc", "Prüft gegen aktuelle IOC-Listen (Atomic Arch, etc.)"},
        {"allow", "Fügt Paket zur Whitelist hinzu"},
        {"deny", "Entfernt Paket von Whitelist"},
        {"config", "Zeigt Konfiguration"},
        {"install-hook", "Installiert ALPM-Hook"},
        {"remove-hook", "Entfernt ALPM-Hook"},
        {"cache", "Zeigt Cache-Status"},
        {"help", "Print this message or the help of the given subcommand"},
    };
    // The layout is CLI11's (and differs between its versions); the names,
    // their order and their texts are the program's.
    std::istringstream lines(help);
    std::string line;
    for (const auto& [name, about] : listed) {
        bool found = false;
        while (!found && std::getline(lines, line)) {
            const std::size_t start = line.find_first_not_of(" \t");
            found = start != std::string::npos &&
                    line.compare(start, name.size() + 1, name + " ") == 0 &&
                    line.substr(line.find_first_not_of(" \t", start + name.size())) == about;
        }
        EXPECT_TRUE(found) << name << " missing or out of order:\n" << help;
    }
}

TEST(CliParse, SubcommandHelpShowsItsArguments) {
    const std::string scan = std::get<cli::ParserExit>(parse({"help", "scan"})).out;
    for (const char* text :
         {"PACKAGE", "Paketname", "-v,--verbose", "Zeigt detaillierte Analyse", "--json"}) {
        EXPECT_NE(scan.find(text), std::string::npos) << text << "\n" << scan;
    }
    const std::string check = std::get<cli::ParserExit>(parse({"check-ioc", "-h"})).out;
    EXPECT_NE(check.find("Spezifische Liste prüfen (atomicarch, all)"), std::string::npos) << check;
    EXPECT_NE(check.find("LIST"), std::string::npos) << check;
    // The version option belongs to the top level only.
    EXPECT_EQ(scan.find("--version"), std::string::npos) << scan;
}

// Through the binary: the streams, the statuses, and that a command line the
// parser ends touches nothing.
TEST(CliBinary, ParserExitsUseTheirStreamAndStatusAndCreateNothing) {
    const std::vector<ExitCase> cases = {
        {{}, 2, "Trust-Scoring"},
        {{"--help"}, 0, "Zeigt Cache-Status"},
        {{"help", "scan"}, 0, "Paketname"},
        {{"--version"}, 0, "rezedevi 0.1.0\n"},
        {{"scan", "--version"}, 2, "--version"},
        {{"SCAN", "foo"}, 2, "SCAN"},
        {{"scan-al"}, 2, "scan-al"},
        {{"scan"}, 2, "PACKAGE"},
        {{"scan", "a", "b"}, 2, "b"},
        {{"scan-all", "--json"}, 2, "--json"},
        {{"check-ioc", "--list"}, 2, "--list"},
    };
    for (const auto& c : cases) {
        testing::BinaryWorld world;
        const auto r = world.run(c.args);
        EXPECT_EQ(r.exit_code, c.status) << ::testing::PrintToString(c.args) << r.err;
        if (c.status == 0) {
            EXPECT_NE(r.out.find(c.expected_text), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.expected_text), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(world.entries(), std::vector<std::string>{"home"})
            << ::testing::PrintToString(c.args);
    }
}

}  // namespace
}  // namespace rezedevi
