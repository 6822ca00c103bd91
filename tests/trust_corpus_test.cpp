// Every real PKGBUILD of the corpus scored: whatever a recipe holds, the score
// stays within its bounds and every message has one of the known forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "aur/build_files.hpp"
#include "platform/files.hpp"
#include "text/utf8.hpp"
#include "test_support.hpp"
#include "trust/constants.hpp"
#include "trust/scorer.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

namespace fs = std::filesystem;

// Matched as whole strings, after shell_deduction has found no shell message. Warnings that name a
// host vary and go through is_domain_warning.
const std::set<std::string> fixed_warnings = {
    "Keine Source-URL gefunden",
    "Source-URL verwendet kein HTTPS",
    "URL-Shortener / Pastebin als Source erkannt!",
    "Nur MD5-Checksummen (veraltet und unsicher)",
    "Checksummen werden übersprungen (SKIP)",
    "Keine Checksummen definiert",
    "Nur Contributor, kein Maintainer definiert",
};

bool is_domain_warning(std::string_view w) {
    return w.starts_with("Domain '") && w.ends_with("' ist nicht in der Trust-Liste");
}

// How many hits a line that counts the hits beyond the shown ones stands for.
std::optional<std::uint32_t> further_hits(std::string_view w, std::string_view description) {
    const std::string prefix = std::string(description) + ": ";
    if (!w.starts_with(prefix) || !w.ends_with(" weitere Treffer")) return std::nullopt;
    // 16 is the length of " weitere Treffer". For "X: 12 weitere Treffer" and description X, 21 -
    // 3 - 16 leaves the two digits. In "X: weitere Treffer" prefix and suffix share a space, the
    // length wraps, and the digit test rejects the rest.
    const std::string_view n = w.substr(prefix.size(), w.size() - prefix.size() - 16);
    if (n.empty() || n.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(std::string(n)));
}

// A message of a rule: "<description>: " for the PKGBUILD, "<description>
// (<file>)" for another build file.
bool is_message_of(std::string_view w, std::string_view description, std::string_view after) {
    if (!w.starts_with(description)) return false;
    w.remove_prefix(description.size());
    // Tested before the file form, since a risk's own " (Kontext: ..." also opens with a bracket
    // and would pass for a file name.
    if (w.starts_with(after)) return true;
    return w.starts_with(" (") && w.substr(std::min(w.find(')'), w.size()) + 1).starts_with(after);
}

// The points a message of a rule with a pattern stands for, or nullopt for
// a message of another rule or analysis. Excerpts show line feeds escaped,
// but for the rules that count their first hit only.
std::optional<std::uint32_t> pattern_deduction(std::string_view w, bool risk) {
    for (const trust::Rule& rule : trust::rules) {
        if (rule.pattern.empty() || rule.risk.has_value() != risk) continue;
        if (const auto n = further_hits(w, rule.description)) return *n * rule.penalty;
        if (is_message_of(w, rule.description, risk ? " (Kontext: ..." : ": ")) {
            if (risk) {
                EXPECT_TRUE(w.ends_with("...)")) << w;
            }
            if (rule.hits == trust::Hits::Each) {
                EXPECT_EQ(w.find('\n'), std::string_view::npos) << w;
            }
            return rule.penalty;
        }
    }
    return std::nullopt;
}

// The points a shell message stands for: one of a rule with a pattern, or
// of a judgement of the shell model, whose message is its finding's.
std::optional<std::uint32_t> shell_deduction(std::string_view w, bool risk, const std::vector<Finding>& findings) {
    if (const auto points = pattern_deduction(w, risk)) return points;
    for (const Finding& f : findings) {
        const trust::Rule* rule = trust::find_rule(f.rule);
        if (rule == nullptr || !rule->pattern.empty() || rule->risk.has_value() != risk) continue;
        if (f.message == w) return f.penalty;
        if (const auto n = further_hits(w, rule->description)) return *n * rule->penalty;
    }
    return std::nullopt;
}

std::uint32_t risk_deduction(const RiskCategory& risk, const std::vector<Finding>& findings) {
    const std::string text = risk.text();
    EXPECT_TRUE(utf8::is_valid(text)) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    if (const auto points = shell_deduction(text, true, findings)) return *points;
    ADD_FAILURE() << "unknown risk text: " << text;
    return 0;
}

void check_invariants(const TrustScore& s, const std::string& where) {
    SCOPED_TRACE(where);
    ASSERT_EQ(s.categories.size(), 4u);
    const std::array<std::pair<std::string_view, float>, 4> order = {{
        {trust::shell_category.name, 0.4f},
        {trust::source_category.name, 0.2f},
        {trust::checksum_category.name, 0.2f},
        {trust::maintainer_category.name, 0.2f},
    }};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.categories[i].name, order[i].first);
        EXPECT_EQ(s.categories[i].weight, order[i].second);
    }
    const std::uint32_t shell = s.categories[0].score, source = s.categories[1].score,
                        sums = s.categories[2].score, maintainer = s.categories[3].score;
    const auto one_of = [](std::uint32_t v, std::initializer_list<std::uint32_t> set) {
        return std::find(set.begin(), set.end(), v) != set.end();
    };
    EXPECT_LE(shell, 100u);
    EXPECT_TRUE(one_of(source, {100, 85, 80, 65, 50, 35, 30, 15})) << source;
    EXPECT_TRUE(one_of(sums, {100, 70, 60, 50, 30})) << sums;
    EXPECT_TRUE(one_of(maintainer, {80, 70})) << maintainer;

    // The nearest integer to (2·shell + source + sums + maintainer) / 5, never
    // a half, computed without floating point.
    const std::uint32_t twice_sum = 2 * (2 * shell + source + sums + maintainer);
    EXPECT_EQ(s.total, (twice_sum + 5) / 10);
    EXPECT_GE(s.total, 23u);
    EXPECT_LE(s.total, 96u);

    std::uint32_t deducted = 0;
    for (const std::string& w : s.warnings) {
        EXPECT_TRUE(utf8::is_valid(w)) << w;
        if (const auto points = shell_deduction(w, false, s.findings)) {
            deducted += *points;
        } else {
            EXPECT_TRUE(fixed_warnings.contains(w) || is_domain_warning(w)) << w;
        }
    }
    for (const RiskCategory& risk : s.risks) deducted += risk_deduction(risk, s.findings);
    EXPECT_EQ(shell, deducted >= 100 ? 0 : 100 - deducted);
}

TEST(TrustCorpus, EveryPkgbuildScoresWithinBoundsAndKnownMessages) {
    const auto corpus = testing::corpus_dir();
    REZEDEVI_NEEDS(corpus, testing::corpus_missing());
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(*corpus / "pkgbuilds")) {
        if (entry.path().filename() == "PKGBUILD") files.push_back(entry.path());
    }
    files.push_back(*corpus / "edge-cases" / "non-utf8" / "pacman-static" / "PKGBUILD");
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 2000u);

    const auto scorer = TrustScorer::create();
    ASSERT_TRUE(scorer) << scorer.error().message();
    const std::optional<std::string_view> urls[] = {
        std::nullopt, "https://github.com/a/b", "http://tinyurl.com/x"};
    std::size_t with_risks = 0, with_shell_findings = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto bytes = files::read_bytes(files[i]);
        ASSERT_TRUE(bytes) << files[i] << ": " << bytes.error().message();
        const TrustScore s = scorer->calculate(utf8::decode_lossy(*bytes), urls[i % 3]);
        check_invariants(s, files[i].string());
        if (!s.risks.empty()) ++with_risks;
        if (s.categories[0].score < 100) ++with_shell_findings;
        if (HasFatalFailure()) return;
    }
    // A benign set: some recipes trip a pattern, few are judged a risk.
    EXPECT_GT(with_shell_findings, 0u);
    EXPECT_LT(with_risks, files.size() / 20);
}


// Each folder of the corpus as the package it is: the PKGBUILD with its
// install scriptlets, read by the rules of a snapshot. No benign recipe is a
// risk through the npm/bun rule, and eBPF is found only where the letters
// bcc stand as a word.
TEST(TrustCorpus, EveryPackageWithItsInstallFiles) {
    const auto corpus = testing::corpus_dir();
    REZEDEVI_NEEDS(corpus, testing::corpus_missing());
    const auto scorer = TrustScorer::create();
    ASSERT_TRUE(scorer) << scorer.error().message();
    const auto is_ebpf = [](const trust::RulePattern& p) { return p.rule.id == "ebpf"; };
    const regex::Regex& ebpf =
        std::find_if(scorer->patterns().begin(), scorer->patterns().end(), is_ebpf)->regex;
    std::size_t packages = 0, with_other_files = 0;
    for (const auto& dir : fs::directory_iterator(*corpus / "pkgbuilds")) {
        auto files = aur::read_build_directory(dir.path());
        ASSERT_TRUE(files) << dir.path() << ": " << files.error().message();
        std::vector<trust::ScriptFile> others;
        for (const aur::BuildFile& f : files->others) others.push_back({f.name, f.text});
        const TrustScore s = scorer->calculate(files->pkgbuild, "https://github.com/a/b", others);
        check_invariants(s, dir.path().string());
        for (const RiskCategory& risk : s.risks) {
            EXPECT_FALSE(risk.text().starts_with(
                "Verdächtiges npm/bun install"))
                << dir.path();
        }
        others.insert(others.begin(), {"PKGBUILD", files->pkgbuild});
        for (const trust::ScriptFile& f : others) {
            for (const regex::Match m : ebpf.find_all(f.text)) {
                const std::string_view hit = f.text.substr(m.start, m.end - m.start);
                if (hit.size() != 3) continue;  // bpf( bpf_syscall libbpf
                const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
                EXPECT_FALSE(m.start > 0 && word(f.text[m.start - 1])) << dir.path() << ": " << hit;
                EXPECT_FALSE(m.end < f.text.size() && word(f.text[m.end])) << dir.path() << ": " << hit;
            }
        }
        ++packages;
        with_other_files += others.size() > 1;
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(packages, 2000u);
    EXPECT_GT(with_other_files, 200u);
}
}  // namespace
}  // namespace rezedevi
