/*
 * Checks how a ScanResult becomes text: the header line, warnings and IOC matches, the optional
 * reasons, the JSON status line and the sweep listing. The report helper prints one result into a
 * fresh Captured and returns the text, so a test can compare two renderings of the same result,
 * such as styled against plain. Results are mostly built by hand, which allows pairs of score and
 * status chosen freely to show which of the two decides what.
 */
#include <gtest/gtest.h>

#include "app/console.hpp"
#include "console_capture.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {
using testing::Captured;
using testing::strip_sgr;

// The defaults give the plain report without reasons. Nothing is kept between calls, so the same
// result and options can be printed repeatedly and compared.
std::string report(const ScanResult& result, bool styling = false,
                   console::Detail detail = console::Detail::Findings) {
    Captured out(styling);
    console::print_scan_result(out.console(), result, detail);
    return out.text();
}

TEST(ConsoleReport, HeaderLinesByteForByte) {
    // The sign follows the score and the label follows the status, independently of each other.
    // The rows sit on the borders: red up to 30, yellow from 31 to 60, green from 61 to 100, and
    // white above 100. So 60 and 61 share the label WARNUNG but differ in sign, and an IOC match
    // with a score of 100 still gets the green one.
    const struct {
        std::uint32_t score;
        ScanStatus status;
        std::string expected;
    } cases[] = {
        {96, ScanStatus::Safe, "🟢 yay (96/100) - SICHER\n"},
        {0, ScanStatus::Dangerous, "🔴 yay (0/100) - GEFÄHRLICH!\n"},
        {30, ScanStatus::Dangerous, "🔴 yay (30/100) - GEFÄHRLICH!\n"},
        {31, ScanStatus::Suspicious, "🟡 yay (31/100) - VERDÄCHTIG\n"},
        {55, ScanStatus::Suspicious, "🟡 yay (55/100) - VERDÄCHTIG\n"},
        {60, ScanStatus::Warning, "🟡 yay (60/100) - WARNUNG\n"},
        {61, ScanStatus::Warning, "🟢 yay (61/100) - WARNUNG\n"},
        {70, ScanStatus::Warning, "🟢 yay (70/100) - WARNUNG\n"},
        {100, ScanStatus::IOCDetected, "🟢 yay (100/100) - IOC ERKANNT!\n"},
        {101, ScanStatus::Safe, "⚪ yay (101/100) - SICHER\n"},
        {0, ScanStatus::Unknown, "🔴 yay (0/100) - UNBEKANNT\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(report({"yay", {}, {}, c.score, c.status}), c.expected);
    }
}

TEST(ConsoleReport, WarningsThenIocLinesSoEachIocLineShowsTwice) {
    const std::string ioc = "MaliciousBuildScript: Atomic Arch Supply Chain Attack (Critical)";
    // The same text stands in the warnings and in the matches. The report prints both lists as
    // they are and removes no duplicates, warnings first.
    const ScanResult result{
        "evil", {"Keine Checksummen definiert", ioc}, {ioc}, 42, ScanStatus::IOCDetected};
    EXPECT_EQ(report(result),
              "🟡 evil (42/100) - IOC ERKANNT!\n"
              "  ⚠️  Keine Checksummen definiert\n"
              "  ⚠️  " +
                  ioc +
                  "\n"
                  "  🚨 IOC MATCH! - " +
                  ioc + "\n");
    // A failed scan is turned into an ordinary result with score 0, status Unknown and the error
    // as its only warning, so it prints through the same path.
    EXPECT_EQ(report(failed_scan_result("broken", Error("Konnte pacman nicht ausführen"))),
              "🔴 broken (0/100) - UNBEKANNT\n"
              "  ⚠️  Scan fehlgeschlagen: Konnte pacman nicht ausführen\n");
}

TEST(ConsoleReport, StylesOnlyTheirPiecesAndOnlyWhenActive) {
    const ScanResult result{"evil", {"w"}, {"m"}, 12, ScanStatus::IOCDetected};
    const std::string styled = report(result, true);
    // Styling may only add sequences: with them taken out, the text must equal the plain report.
    EXPECT_EQ(strip_sgr(styled), report(result));
    // Each piece includes its reset, so a colour running on into the next blank or word would not
    // match. The score 12 gives the red sign.
    for (const std::string piece : {
             "\x1b[31m🔴\x1b[0m ",                             // red, not bold
             " \x1b[1mevil\x1b[0m ",                          // bold name
             " \x1b[2m(12/100)\x1b[0m \x1b[2m-\x1b[0m ",      // dimmed score and hyphen
             "\x1b[1m\x1b[37m\x1b[41mIOC ERKANNT!\x1b[0m\n",  // white on red, bold
             "\n  \x1b[33m⚠️ \x1b[0m w\n",                // the sign and its blank, yellow
             "\n  \x1b[1m\x1b[31m🚨\x1b[0m \x1b[1m\x1b[31mIOC MATCH!\x1b[0m - m\n",
         }) {
        // PrintToString shows the ESC bytes of the expected piece as readable escapes in the
        // failure message.
        EXPECT_NE(styled.find(piece), std::string::npos)
            << ::testing::PrintToString(piece) << styled;
    }
    const struct {
        ScanStatus status;
        std::string label;
    } labels[] = {
        {ScanStatus::Safe, "\x1b[1m\x1b[32mSICHER\x1b[0m"},
        {ScanStatus::Warning, "\x1b[1m\x1b[33mWARNUNG\x1b[0m"},
        {ScanStatus::Suspicious, "\x1b[1m\x1b[93mVERDÄCHTIG\x1b[0m"},
        {ScanStatus::Dangerous, "\x1b[1m\x1b[31mGEFÄHRLICH!\x1b[0m"},
        {ScanStatus::Unknown, " \x1b[37mUNBEKANNT\x1b[0m"},
    };
    for (const auto& l : labels) {
        // The score 65 keeps the sign green in each row, so only the label's colour changes with
        // the status. For Unknown the expected text starts with the blank before the label, which
        // shows that no bold code precedes the white one.
        const std::string text = report({"p", {}, {}, 65, l.status}, true);
        EXPECT_NE(text.find(l.label + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\x1b[32m🟢\x1b[0m"), std::string::npos) << text;
    }
}

TEST(ConsoleReport, TextFromOutsideCannotReachTheTerminalRaw) {
    // Name, warning and match each carry an ESC, because all three can come from a scanned
    // package. They must come out as visible text, while the tab in the warning is kept.
    const ScanResult result{"pkg\x1b]0;owned\x07",
                            {"Kontext: ...\x1b[2J\x1b[1;1H...\tok"},
                            {"Backdoor: \x1b[8mhidden"},
                            50,
                            ScanStatus::IOCDetected};
    const std::string plain = report(result);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
    EXPECT_EQ(plain,
              "🟡 pkg\\x1b]0;owned\\x07 (50/100) - IOC ERKANNT!\n"
              "  ⚠️  Kontext: ...\\x1b[2J\\x1b[1;1H...\tok\n"
              "  🚨 IOC MATCH! - Backdoor: \\x1b[8mhidden\n");
    // Styled, every ESC left is one of the report's own colour sequences.
    EXPECT_EQ(strip_sgr(report(result, true)), plain);
}

TEST(ConsoleReport, TheJsonStatusLineHoldsTheScoreAndTheLevelName) {
    const struct {
        ScanStatus status;
        std::string name;
    } cases[] = {
        {ScanStatus::Safe, "Safe"},
        {ScanStatus::Warning, "Warning"},
        {ScanStatus::Suspicious, "Suspicious"},
        {ScanStatus::Dangerous, "Dangerous"},
        {ScanStatus::IOCDetected, "IOCDetected"},
        {ScanStatus::Unknown, "Unknown"},
    };
    for (const auto& c : cases) {
        Captured out(true);  // never styled
        // The name holds an ESC and the warning a quote, yet neither matters here: the object has
        // only the score and the status.
        console::print_scan_json(out.console(), {"x\x1b", {"\""}, {}, 87, c.status});
        EXPECT_EQ(out.text(), R"({"score":87,"status":")" + c.name + "\"}\n");
    }
}

TEST(ConsoleReport, TheSweepListingFollowsEachReportWithAnEmptyLine) {
    Captured out(false);
    const std::vector<ScanResult> results = {{"a", {"w"}, {}, 10, ScanStatus::Dangerous},
                                             {"b", {}, {}, 90, ScanStatus::Safe}};
    // The empty line follows the last report as well, not just the gaps between reports.
    console::print_sweep(out.console(), results);
    EXPECT_EQ(out.text(),
              "🔴 a (10/100) - GEFÄHRLICH!\n  ⚠️  w\n\n🟢 b (90/100) - SICHER\n\n");

    // An empty sweep prints nothing at all, not even an empty line.
    Captured none(false);
    console::print_sweep(none.console(), {});
    EXPECT_EQ(none.text(), "");
}

// -v: after the report, each risk as "⛔ kind: text", the four category
// scores and the files scored; every text from outside on one line.
TEST(ConsoleReport, TheReasonsFollowTheReportOnlyWhenAskedFor) {
    using Risk = RiskCategory;
    // The warning contains a line feed, which the report shows as \n so that one warning cannot
    // pass for two lines.
    ScanResult result{"evil", {"Potentiell gefährlicher Befehl erkannt: nc\nx"}, {"Backdoor"}, 20,
                      ScanStatus::IOCDetected};
    result.risks = {Risk{Risk::RemoteCodeExecution{"curl | sh (Kontext: ...\x1b[2J\n...)"}},
                    Risk{Risk::OrphanTakeover{"alice", "mallory\u202e"}}};
    result.categories = {make_category(shell_category, 0), make_category(source_category, 50)};
    result.files = {"PKGBUILD", "evil.install", "sub/\x1b[8m.sh"};
    // The report with reasons must begin with this exact text, so the lines listed below are just
    // what Reasons adds.
    const std::string findings = report(result);
    EXPECT_EQ(report(result, false, console::Detail::Reasons),
              findings +
                  "  ⛔ RemoteCodeExecution: curl | sh (Kontext: ...\\x1b[2J\\n...)\n"
                  "  ⛔ OrphanTakeover: alice → mallory\\u{202e}\n"
                  "  Shell-Script Sicherheit: 0/100\n"
                  "  Source-URL Vertrauen: 50/100\n"
                  "  📄 Geprüfte Dateien: PKGBUILD, evil.install, sub/\\x1b[8m.sh\n");
    // Only the sign is red; the reset comes before the blank, and the kind after it is unstyled.
    EXPECT_NE(report(result, true, console::Detail::Reasons).find("\n  \x1b[31m⛔\x1b[0m RemoteCodeExecution: "),
              std::string::npos);

    // pacman's description has no files; a sweep's failed scan no reasons.
    const ScanResult origin{"local", {}, {}, 70, ScanStatus::Warning};
    EXPECT_EQ(report(origin, false, console::Detail::Reasons),
              "🟢 local (70/100) - WARNUNG\n  📄 Geprüft: die Paketbeschreibung von pacman -Qi\n");
    // This result has no files either, but nothing was examined, so asking for reasons must not
    // add the line about the package description.
    const ScanResult failed = failed_scan_result("broken", Error("Konnte PKGBUILD nicht lesen"));
    EXPECT_EQ(report(failed, false, console::Detail::Reasons), report(failed));
}

}  // namespace
}  // namespace rezedevi
