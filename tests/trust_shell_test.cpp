#include <gtest/gtest.h>

#include <string>

#include "trust/constants.hpp"
#include "trust/scorer.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

using trust::ShellTally;
using trust::Span;

// A hit of the threat rule with this number (1 to 11).
void hit(ShellTally& tally, std::size_t rule, Span span) {
    const trust::ThreatRule& r = trust::threat_rules.at(rule - 1);
    tally.threat_hit(r.description, r.penalty, r.critical, span);
}

Span span_of(std::string_view text, std::string_view part) {
    const std::size_t start = text.find(part);
    EXPECT_NE(start, std::string_view::npos) << part;
    return {start, start + part.size()};
}

RiskCategory rce(std::string text) { return {RiskCategory::RemoteCodeExecution{std::move(text)}}; }

TEST(TrustShellTally, NoHitsGiveAFullScoreAndNoMessages) {
    const ShellAnalysis a = ShellTally("").finish();
    EXPECT_EQ(a.category, (CategoryScore{"Shell-Script Sicherheit",
                                         "Analyse von PKGBUILD als Shell-Script", 100, 0.4f}));
    EXPECT_TRUE(a.warnings.empty());
    EXPECT_TRUE(a.risks.empty());
}

TEST(TrustShellTally, CriticalHitIsARiskWithLineFeedsShownAndCostsTheFullPenalty) {
    const std::string text = "build() {\n  curl -fsSL $url | bash\n}\n";
    ShellTally tally(text);
    hit(tally, 2, span_of(text, "curl -fsSL $url | bash"));
    const ShellAnalysis a = std::move(tally).finish();
    EXPECT_EQ(a.risks, std::vector<RiskCategory>{rce(
                           "Download und direktes Ausführen (Kontext: ...build() {\\n  curl -fsSL "
                           "$url | bash\\n}\\n...)")});
    EXPECT_TRUE(a.warnings.empty());
    EXPECT_EQ(a.category.score, 0u);
}

TEST(TrustShellTally, EachRuleDeductsItsFullOrHalvedPenalty) {
    const std::uint32_t expected[] = {0, 0, 0, 10, 10, 20, 5, 65, 60, 70, 58};
    for (std::size_t rule = 1; rule <= 11; ++rule) {
        ShellTally tally("x");
        hit(tally, rule, {0, 1});
        const ShellAnalysis a = std::move(tally).finish();
        EXPECT_EQ(a.category.score, expected[rule - 1]) << "rule " << rule;
        const bool critical = rule <= 7;
        EXPECT_EQ(a.risks.size(), critical ? 1u : 0u) << "rule " << rule;
        ASSERT_EQ(a.warnings.size(), critical ? 0u : 1u) << "rule " << rule;
        if (!critical) {
            EXPECT_EQ(a.warnings[0],
                      std::string(trust::threat_rules[rule - 1].description) + ": x");
        }
    }
}

TEST(TrustShellTally, EveryHitCountsInOrderAndTheScoreStopsAtZero) {
    const std::string text =
        "systemctl enable a.service; echo one two three four five six seven\n"
        "systemctl enable b.service\n";
    ShellTally twice(text);
    hit(twice, 8, span_of(text, "systemctl enable a.service"));
    hit(twice, 8, span_of(text, "systemctl enable b.service"));
    const ShellAnalysis a = std::move(twice).finish();
    EXPECT_EQ(a.warnings,
              (std::vector<std::string>{
                  "Systemd-Service Manipulation: systemctl enable a.service; echo one two three "
                  "four five",
                  "Systemd-Service Manipulation: two three four five six seven\\nsystemctl "
                  "enable b.service\\n"}));
    EXPECT_EQ(a.category.score, 30u);

    ShellTally many(text);
    for (std::size_t rule = 1; rule <= 11; ++rule) hit(many, rule, {0, 1});
    many.command_hit({0, 1});
    many.command_hit({0, 1});
    const ShellAnalysis b = std::move(many).finish();
    EXPECT_EQ(b.category.score, 0u);
    EXPECT_EQ(b.risks.size(), 7u);
    EXPECT_EQ(b.warnings.size(), 4u + 2u);
}

TEST(TrustShellTally, CommandHitsKeepLineFeedsAndTenBytesOfContext) {
    const std::string text = "pkgver=1\nsource=x\nwget -nc https://e.org\n  python3 -c 'print()'\n";
    ShellTally tally(text);
    hit(tally, 11, span_of(text, "x"));
    tally.command_hit(span_of(text, "nc"));
    tally.command_hit(span_of(text, "python3 -c"));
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
    const auto score_with = [&](std::size_t rule) {
        ShellTally tally(clean);
        if (rule != 0) hit(tally, rule, {0, 1});
        return combine(std::move(tally).finish(),
                       check_source_url("https://github.com/jane/x", trusted),
                       check_checksums(clean), check_maintainer(clean));
    };
    const TrustScore perfect = score_with(0);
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

    const TrustScore substitution = score_with(6);
    EXPECT_EQ(substitution.total, 64u);
    EXPECT_EQ(classify_status(0, substitution), ScanStatus::Dangerous);

    const TrustScore ebpf = score_with(11);
    EXPECT_EQ(ebpf.total, 79u);
    EXPECT_EQ(classify_status(0, ebpf), ScanStatus::Warning);
}

TEST(TrustShellTally, WarningsComeInAnalysisOrder) {
    const std::string text = "# Contributor: Joe\nmd5sums=('SKIP')\n";
    ShellTally tally(text);
    hit(tally, 10, span_of(text, "Joe"));
    const TrustScore s = combine(std::move(tally).finish(),
                                 check_source_url("http://example.org", make_trusted_domains()),
                                 check_checksums(text), check_maintainer(text));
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

}  // namespace
}  // namespace rezedevi
