/*
 * Checks how rule hits in a build script turn into a score, warnings, risks and findings, and how
 * that result is combined with the URL, checksum and maintainer checks. Apart from the
 * TrustShellScan test, no pattern is searched: a helper looks up a rule by id and hands ShellTally
 * a byte span as if the rule had matched there. finish() then consumes the tally and returns the
 * ShellAnalysis that is compared. The expected messages are written out in full, so a change to a
 * rule's description, penalty or context width has to be repeated here.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "trust/constants.hpp"
#include "trust/scorer.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

using trust::ShellTally;
using trust::Span;

// Returns a reference into the rule table, not a copy, because hit() derives the rule's index from
// its address. An unknown id throws, so a mistyped or renamed rule fails the test instead of
// dereferencing null.
const trust::Rule& rule_of(std::string_view id) {
    const trust::Rule* rule = trust::find_rule(id);
    if (rule == nullptr) throw std::invalid_argument(std::string(id));
    return *rule;
}

// A hit of the rule of that id in `file`.
void hit(ShellTally& tally, std::string_view id, const trust::ScriptFile& file, Span span) {
    const trust::Rule& rule = rule_of(id);
    // The tally wants the rule's index as well as the rule. Subtracting the start of the table
    // gives it, which is valid only while `rule` refers to an element of trust::rules itself.
    tally.hit(static_cast<std::size_t>(&rule - trust::rules.data()), rule, file, span);
}
// Shorthand for a script whose file has no name; messages then carry no file name in parentheses.
void hit(ShellTally& tally, std::string_view id, std::string_view text, Span span) {
    hit(tally, id, trust::ScriptFile{{}, text}, span);
}

// The rules with a pattern, as the scanner searches them.
std::vector<std::string_view> pattern_rules() {
    std::vector<std::string_view> ids;
    for (const trust::Rule& rule : trust::rules) {
        if (!rule.pattern.empty()) ids.push_back(rule.id);
    }
    return ids;
}

// Half-open byte range of the first occurrence of `part`, so `part` must be long enough to find
// the intended place. ASSERT_NE needs a function returning void, so a miss is reported by
// EXPECT_NE and the test runs on.
Span span_of(std::string_view text, std::string_view part) {
    const std::size_t start = text.find(part);
    EXPECT_NE(start, std::string_view::npos) << part;
    return {start, start + part.size()};
}

RiskCategory rce(std::string text) { return {RiskCategory::RemoteCodeExecution{std::move(text)}}; }

TEST(TrustShellTally, NoHitsGiveAFullScoreAndNoMessages) {
    const ShellAnalysis a = ShellTally().finish();
    EXPECT_EQ(a.category, (CategoryScore{"Shell-Script Sicherheit",
                                         "Analyse von PKGBUILD als Shell-Script", 100, 0.4f}));
    EXPECT_TRUE(a.warnings.empty());
    EXPECT_TRUE(a.risks.empty());
}

// The line feeds of the script appear in the message as a backslash and an n, which keeps the risk
// on one line. The dots around the context are there even though the whole script fits.
TEST(TrustShellTally, CriticalHitIsARiskWithLineFeedsShownAndCostsTheFullPenalty) {
    const std::string text = "build() {\n  curl -fsSL $url | bash\n}\n";
    ShellTally tally;
    hit(tally, "download-to-shell", text, span_of(text, "curl -fsSL $url | bash"));
    const ShellAnalysis a = std::move(tally).finish();
    EXPECT_EQ(a.risks, std::vector<RiskCategory>{rce(
                           "Download und direktes Ausführen (Kontext: ...build() {\\n  curl -fsSL "
                           "$url | bash\\n}\\n...)")});
    EXPECT_TRUE(a.warnings.empty());
    EXPECT_EQ(a.category.score, 0u);
}

TEST(TrustShellTally, EachRuleDeductsItsPenaltyAsARiskOfItsKindOrAWarning) {
    const struct Case {
        std::string_view id;
        // What is left of 100 after a single hit, so a rule with 35 here as its penalty would show
        // 65.
        std::uint32_t score;
        std::optional<trust::RiskKind> risk;
    } cases[] = {
        {"npm-install-marker", 0, trust::RiskKind::RemoteCodeExecution},
        {"download-to-shell", 0, trust::RiskKind::RemoteCodeExecution},
        {"download-chmod", 0, trust::RiskKind::RemoteCodeExecution},
        {"base64-pipe", 10, trust::RiskKind::ObfuscatedScript},
        {"eval-variable", 10, trust::RiskKind::ObfuscatedScript},
        {"download-substitution", 20, trust::RiskKind::RemoteCodeExecution},
        {"upload-service", 5, trust::RiskKind::SuspiciousNetworkCall},
        {"systemd-service", 65, std::nullopt},
        {"var-lib-copy", 60, std::nullopt},
        {"sensitive-directory", 70, std::nullopt},
        {"ebpf", 58, std::nullopt},
        {"relay-tool", 90, std::nullopt},
        {"inline-interpreter", 90, std::nullopt},
    };
    // A new rule with a pattern fails here until it gets a row in the table above.
    EXPECT_EQ(std::size(cases), pattern_rules().size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ShellTally tally;
        // The tally takes the hit as given, so the text need not match the rule's pattern.
        hit(tally, c.id, "x", {0, 1});
        const ShellAnalysis a = std::move(tally).finish();
        EXPECT_EQ(a.category.score, c.score);
        // The size checks are fatal because the code below indexes the vectors. They also show
        // that a hit becomes either a risk or a warning, never both.
        ASSERT_EQ(a.risks.size(), c.risk ? 1u : 0u);
        ASSERT_EQ(a.warnings.size(), c.risk ? 0u : 1u);
        ASSERT_EQ(a.findings.size(), 1u);
        EXPECT_EQ(a.findings[0].risk, c.risk);
        EXPECT_EQ(a.findings[0].rule, c.id);
        if (c.risk) {
            EXPECT_EQ(a.risks[0].kind_id(), *c.risk);
        } else {
            // With a one-byte script the context is just that byte, whatever width the rule uses.
            EXPECT_EQ(a.warnings[0], std::string(rule_of(c.id).description) + ": x");
        }
    }
}

TEST(TrustShellTally, EveryHitCountsInOrderAndTheScoreStopsAtZero) {
    const std::string text =
        "systemctl enable a.service; echo one two three four five six seven\n"
        "systemctl enable b.service\n";
    ShellTally twice;
    hit(twice, "systemd-service", text, span_of(text, "systemctl enable a.service"));
    hit(twice, "systemd-service", text, span_of(text, "systemctl enable b.service"));
    const ShellAnalysis a = std::move(twice).finish();
    // The context reaches 30 bytes to either side of the hit: the first ends after "five", the
    // second starts at "two" on the line before. Both hits cost 35, hence 100 - 35 - 35 = 30
    // below.
    EXPECT_EQ(a.warnings,
              (std::vector<std::string>{
                  "Systemd-Service Manipulation: systemctl enable a.service; echo one two three "
                  "four five",
                  "Systemd-Service Manipulation: two three four five six seven\\nsystemctl "
                  "enable b.service\\n"}));
    EXPECT_EQ(a.category.score, 30u);

    ShellTally many;
    // Going by the single-hit scores above, the penalties add up to at least 822, so this would
    // wrap an unsigned score that did not stop at zero.
    for (const std::string_view id : pattern_rules()) hit(many, id, text, {0, 1});
    hit(many, "inline-interpreter", text, {2, 3});  // only the first hit of the rule counts
    const ShellAnalysis b = std::move(many).finish();
    EXPECT_EQ(b.category.score, 0u);
    EXPECT_EQ(b.risks.size(), 7u);
    // Four ordinary warning rules plus the two command rules; the repeated inline-interpreter hit
    // adds no third command warning.
    EXPECT_EQ(b.warnings.size(), 4u + 2u);
}

TEST(TrustShellTally, CommandHitsKeepLineFeedsAndTenBytesOfContext) {
    const std::string text = "pkgver=1\nsource=x\nwget -nc https://e.org\n  python3 -c 'print()'\n";
    ShellTally tally;
    hit(tally, "ebpf", text, span_of(text, "x"));
    hit(tally, "relay-tool", text, span_of(text, "nc"));
    hit(tally, "inline-interpreter", text, span_of(text, "python3 -c"));
    const ShellAnalysis a = std::move(tally).finish();
    EXPECT_EQ(a.warnings,
              (std::vector<std::string>{
                  "eBPF Code erkannt: pkgver=1\\nsource=x\\nwget -nc https://e.org\\n  pyth",
                  "Potentiell gefährlicher Befehl erkannt: e=x\nwget -nc https://e",
                  "Potentiell gefährlicher Befehl erkannt: //e.org\n  python3 -c 'print()'",
              }));
    EXPECT_EQ(a.category.score, 100u - 42 - 10 - 10);
}

TEST(TrustShellTally, CombinedTotals) {
    const std::string clean = "# Maintainer: Jane\nsha256sums=('0a1b')\n";
    const DomainSet trusted = make_trusted_domains();
    // Only the shell result varies between calls; the other three checks always see the same clean
    // input. Without a rule id no hit is recorded, which gives the baseline.
    const auto score_with = [&](std::string_view rule) {
        ShellTally tally;
        if (!rule.empty()) hit(tally, rule, clean, {0, 1});
        return combine(std::move(tally).finish(),
                       check_source_url("https://github.com/jane/x", trusted),
                       check_checksums(clean), check_maintainer(clean));
    };
    const TrustScore perfect = score_with("");
    // The shell score weighs 0.4 against 0.2 for each other category, so it counts twice in a sum
    // divided by five. With the others adding up to 280, a full shell score gives (200 + 280) / 5
    // = 96.
    EXPECT_EQ(perfect.total, 96u);
    EXPECT_TRUE(perfect.warnings.empty());
    EXPECT_EQ(classify_status(0, perfect), ScanStatus::Safe);
    ASSERT_EQ(perfect.categories.size(), 4u);
    const std::pair<std::string, float> expected[] = {{"Shell-Script Sicherheit", 0.4f},
                                                      {"Source-URL Vertrauen", 0.2f},
                                                      {"Checksum Verifizierung", 0.2f},
                                                      {"Maintainer-Vertrauen", 0.2f}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(perfect.categories[i].name, expected[i].first);
        EXPECT_EQ(perfect.categories[i].weight, expected[i].second);
    }

    const TrustScore substitution = score_with("download-substitution");
    // One hit leaves a shell score of 20: (40 + 280) / 5 = 64.
    EXPECT_EQ(substitution.total, 64u);
    EXPECT_EQ(classify_status(0, substitution), ScanStatus::Dangerous);

    const TrustScore ebpf = score_with("ebpf");
    // A shell score of 58 gives (116 + 280) / 5 = 79.2, and the fraction is dropped.
    EXPECT_EQ(ebpf.total, 79u);
    EXPECT_EQ(classify_status(0, ebpf), ScanStatus::Warning);
}

TEST(TrustShellTally, WarningsComeInAnalysisOrder) {
    const std::string text = "# Contributor: Joe\nmd5sums=('SKIP')\n";
    ShellTally tally;
    hit(tally, "sensitive-directory", text, span_of(text, "Joe"));
    const TrustScore s = combine(std::move(tally).finish(),
                                 check_source_url("http://example.org", make_trusted_domains()),
                                 check_checksums(text), check_maintainer(text));
    // Order follows the arguments of combine: shell, source URL, checksums, maintainer. A check
    // may add several lines, as the URL and checksum checks do here, and they stay together.
    EXPECT_EQ(s.warnings,
              (std::vector<std::string>{
                  "Zugriff auf sensitive Verzeichnisse: # Contributor: Joe\\nmd5sums=('SKIP')\\n",
                  "Source-URL verwendet kein HTTPS",
                  "Domain 'example.org' ist nicht in der Trust-Liste",
                  "Nur MD5-Checksummen (veraltet und unsicher)",
                  "Checksummen werden übersprungen (SKIP)",
                  "Nur Contributor, kein Maintainer definiert",
              }));
    // (70×2 + 65 + 30 + 70) / 5 = 61
    EXPECT_EQ(s.total, 61u);
}


// The cases sit on both sides of the limit: 20 hits give 20 lines and no summary, while 21 give 20
// lines plus one reading "1 weitere Treffer". For 1000 hits the last line counts 1000 - 20 = 980.
TEST(TrustShellTally, AtMostTwentyLinesPerRuleThenOneThatCountsTheRest) {
    const struct Case {
        std::string_view rule;
        std::size_t hits;
        std::size_t lines;
        std::string last;
    } cases[] = {
        {"sensitive-directory", 1, 1, "Zugriff auf sensitive Verzeichnisse: x"},
        {"sensitive-directory", 20, 20, "Zugriff auf sensitive Verzeichnisse: x"},
        {"sensitive-directory", 21, 21, "Zugriff auf sensitive Verzeichnisse: 1 weitere Treffer"},
        {"ebpf", 1000, 21, "eBPF Code erkannt: 980 weitere Treffer"},
        {"download-to-shell", 20, 20, "Download und direktes Ausführen (Kontext: ...x...)"},
        {"download-to-shell", 25, 21, "Download und direktes Ausführen: 5 weitere Treffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hits) + " hits of rule " + std::string(c.rule));
        ShellTally tally;
        for (std::size_t i = 0; i < c.hits; ++i) hit(tally, c.rule, "x", {0, 1});
        const ShellAnalysis a = std::move(tally).finish();
        // A single rule fills only one of the two lists, so joining them yields its lines in
        // order, with the summary last.
        std::vector<std::string> lines = a.warnings;
        for (const RiskCategory& risk : a.risks) {
            lines.push_back(risk.text());
        }
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines.back(), c.last);
        // The summary line goes to the same list as the hits it stands for: a risk rule leaves the
        // warnings empty even beyond the limit.
        EXPECT_EQ(rule_of(c.rule).risk.has_value(), a.warnings.empty());
    }
}

// A `.*` of a rule spans a whole line: on a line of a mebibyte every hit's
// message and finding would hold the line, twenty times per rule.
TEST(TrustShellScan, AHitAcrossALongLineKeepsItsMessageShort) {
    const std::string filler(1 << 20, 'x');
    const std::string text = "build() {\n  curl " + filler + " | bash\n}\n";
    const auto scorer = trust::TrustScorer::create();
    ASSERT_TRUE(scorer);
    // Runs the real scanner, so the pattern itself must match across the mebibyte of filler.
    const ShellAnalysis a = scorer->analyze_shell_script(text);
    ASSERT_EQ(a.risks.size(), 1u);
    const std::string line = a.risks[0].text();
    EXPECT_TRUE(line.starts_with("Download und direktes Ausführen (Kontext: ...build() {\\n  curl xxx")) << line.substr(0, 80);
    EXPECT_TRUE(line.ends_with("xxx | bash\\n}\\n...)")) << line.substr(line.size() - 80);
    // The middle of the hit is cut out and marked, while both ends remain, so the command and the
    // shell it is piped into can still be read.
    EXPECT_NE(line.find("x […] x"), std::string::npos);
    EXPECT_LT(line.size(), 2 * trust::max_shown_hit_bytes);
    ASSERT_EQ(a.findings.size(), 1u);
    EXPECT_LT(a.findings[0].excerpt.size(), 2 * trust::max_shown_hit_bytes);
    // Lines count from 1, and the hit starts at curl on the second line.
    EXPECT_EQ(a.findings[0].line, 2u);
}

// The name follows the description and precedes the context, in risks and in both forms of
// warning. In the last message the second space after the colon belongs to the script: the ten
// bytes before "sh" begin with the blank in front of curl. After "sh" only three bytes remain, so
// the context ends with the text.
TEST(TrustShellTally, AHitInAnotherFileNamesTheFile) {
    const std::string text = "post_install() {\n  curl x | sh\n}\n";
    const trust::ScriptFile install{"foo.install", text};
    ShellTally tally;
    hit(tally, "download-to-shell", install, span_of(text, "curl x | sh"));
    hit(tally, "sensitive-directory", install, span_of(text, "x"));
    hit(tally, "relay-tool", install, span_of(text, "sh"));
    const ShellAnalysis a = std::move(tally).finish();
    EXPECT_EQ(a.risks, std::vector<RiskCategory>{rce(
                           "Download und direktes Ausführen (foo.install) (Kontext: "
                           "...post_install() {\\n  curl x | sh\\n}\\n...)")});
    EXPECT_EQ(a.warnings, (std::vector<std::string>{
                              "Zugriff auf sensitive Verzeichnisse (foo.install): post_install() "
                              "{\\n  curl x | sh\\n}\\n",
                              "Potentiell gefährlicher Befehl erkannt (foo.install):  curl x | "
                              "sh\n}\n",
                          }));
}
}  // namespace
}  // namespace rezedevi
