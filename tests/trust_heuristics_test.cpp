/*
 * Table-driven checks of the text heuristics behind the trust score: source URL, checksums,
 * maintainer header, package origin and the url= line of a PKGBUILD. Each test runs its input rows
 * through one function and compares the result with the score and the exact warnings written in
 * the row. The PKGBUILD text heuristics share one loop, expect_cases, while the other tests loop
 * over a local struct because their inputs or results differ. The tests share only constant
 * message texts, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "trust/scorer.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

using Warnings = std::vector<std::string>;

// Warnings are compared as whole strings, so rewording a message in the scorer has to be repeated
// here.
const std::string no_https = "Source-URL verwendet kein HTTPS";
const std::string shortener = "URL-Shortener / Pastebin als Source erkannt!";
std::string untrusted(const std::string& host) {
    return "Domain '" + host + "' ist nicht in der Trust-Liste";
}

// One input text with its full expected outcome; an empty warnings list asserts that nothing is
// reported.
struct TextCase {
    std::string pkgbuild;
    std::uint32_t score;
    Warnings warnings;
};

// Runs a PKGBUILD heuristic over each case; the category keeps its name and
// description whatever the text.
template <class Check>
void expect_cases(Check check, std::span<const TextCase> cases, std::string_view name,
                  std::string_view description) {
    for (const TextCase& c : cases) {
        const CategoryResult r = check(c.pkgbuild);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
        // text tells which row failed.
        EXPECT_EQ(r.category.score, c.score) << c.pkgbuild;
        // Vector equality also checks order and count, so a duplicated or reordered warning fails.
        EXPECT_EQ(r.warnings, c.warnings) << c.pkgbuild;
        EXPECT_EQ(r.category.name, name);
        EXPECT_EQ(r.category.description, description);
        EXPECT_FLOAT_EQ(r.category.weight, 0.2f);
    }
}

TEST(TrustHeuristics, SourceUrl) {
    struct Case {
        // A missing URL and an empty one are different inputs: nullopt scores 50 with its own
        // single warning, "" scores 65 as a URL with neither https nor a host.
        std::optional<std::string> url;
        std::uint32_t score;
        Warnings warnings;
    } cases[] = {
        {std::nullopt, 50, {"Keine Source-URL gefunden"}},
        {"https://github.com/foo/bar/archive/v1.tar.gz", 100, {}},
        {"https://www.kernel.org/pub/linux", 100, {}},
        {"https://salsa.debian.org", 100, {}},
        {"https://www.www.gnu.org/", 85, {untrusted("www.gnu.org")}},
        {"https://api.github.com/repos", 85, {untrusted("api.github.com")}},
        {"https://github.com:443/foo", 85, {untrusted("github.com:443")}},
        {"https://user@gitlab.com/foo", 85, {untrusted("user@gitlab.com")}},
        {"https://GitHub.com/foo", 85, {untrusted("GitHub.com")}},
        {"https://", 85, {untrusted("")}},
        {"https://example.org/x", 85, {untrusted("example.org")}},
        {"git+https://github.com/foo/bar.git", 80, {no_https}},
        {"http://ftp.gnu.org/gnu", 65, {no_https, untrusted("ftp.gnu.org")}},
        // A scheme is the same in any case.
        {"HTTPS://crates.io/x", 100, {}},
        {"hTtPs://crates.io/x", 100, {}},
        {"HTTP://crates.io/x", 80, {no_https}},
        {"github.com", 65, {no_https, untrusted("")}},
        {"", 65, {no_https, untrusted("")}},
        {"http://tinyurl.com/abc", 15, {no_https, untrusted("tinyurl.com"), shortener}},
        {"https://t.co/abc", 35, {untrusted("t.co"), shortener}},
        {"https://is.gd/abc", 35, {untrusted("is.gd"), shortener}},
        // Markers are compared with the host: as the host or a domain above
        // it, a bare word as one of its labels; never inside a longer label,
        // in the path or in the query.
        {"https://x.t.co/abc", 35, {untrusted("x.t.co"), shortener}},
        {"https://T.CO./abc", 35, {untrusted("T.CO."), shortener}},
        {"https://me@t.co:8443/abc", 35, {untrusted("me@t.co:8443"), shortener}},
        {"https://t.co?x", 35, {untrusted("t.co?x"), shortener}},
        {"https://pastebin.com/raw/x", 35, {untrusted("pastebin.com"), shortener}},
        {"https://www.tinyurl.com/x", 35, {untrusted("tinyurl.com"), shortener}},
        {"https://www.microsoft.com/x", 85, {untrusted("microsoft.com")}},
        {"https://obsproject.com/x", 85, {untrusted("obsproject.com")}},
        {"https://t.com/x", 85, {untrusted("t.com")}},
        {"https://t.co.example.org/x", 85, {untrusted("t.co.example.org")}},
        {"https://mypastebin.org/x", 85, {untrusted("mypastebin.org")}},
        {"https://xbit.lyrics.example/a", 85, {untrusted("xbit.lyrics.example")}},
        {"https://github.com/someone/pastebin-client", 100, {}},
        {"https://github.com/x?u=https://t.co/y", 100, {}},
    };
    const DomainSet trusted = make_trusted_domains();
    // Pins the size of the built-in set, so adding or removing a trusted domain means updating
    // this number.
    EXPECT_EQ(trusted.size(), 13u);
    for (const Case& c : cases) {
        const CategoryResult r = check_source_url(c.url, trusted);
        // The placeholder keeps the nullopt row distinct from the empty URL in failure output.
        EXPECT_EQ(r.category.score, c.score) << c.url.value_or("<none>");
        EXPECT_EQ(r.warnings, c.warnings) << c.url.value_or("<none>");
        EXPECT_EQ(r.category.name, "Source-URL Vertrauen");
        EXPECT_EQ(r.category.description, "Prüfung der Herkunft des Source-Codes");
        EXPECT_FLOAT_EQ(r.category.weight, 0.2f);
    }
}

// Markers are found as substrings anywhere in the text, comments included. A sha256 or sha512
// marker makes md5 irrelevant; md5 alone gives 70. "skip" and "SKIP" count but "Skip" does not,
// and the cost depends on the company: 70 beside a sha marker, 30 beside md5 alone, 60 with
// neither, where the skip warning also replaces the one about missing checksums.
TEST(TrustHeuristics, Checksums) {
    const std::string md5 = "Nur MD5-Checksummen (veraltet und unsicher)";
    const std::string skip = "Checksummen werden übersprungen (SKIP)";
    const TextCase cases[] = {
        {"sha256sums=('0a1b')", 100, {}},
        {"sha512sums=('0a1b')\nmd5sums=('0a1b')", 100, {}},
        {"sha256sums=('SKIP')", 70, {skip}},
        {"sha512sums=('0a1b')\nb2sums=('skip')\nmd5sums=('x')", 70, {skip}},
        {"md5sums=('0a1b')", 70, {md5}},
        {"md5sums=('SKIP')", 30, {md5, skip}},
        {"source=(foo.tar.gz)", 50, {"Keine Checksummen definiert"}},
        {"", 50, {"Keine Checksummen definiert"}},
        {"cksums=('1')\n./configure --skip-tests", 60, {skip}},
        {"SHA256SUMS=('0a1b')", 50, {"Keine Checksummen definiert"}},
        {"# verify with sha256sum\nSkip=1", 100, {}},
        // Words cut short or broken up next to whole ones, at the text's edges.
        {"256 sha25 sh a256 2", 50, {"Keine Checksummen definiert"}},
        {"22sha256", 100, {}},
        {"5 m5 md md5", 70, {md5}},
        {"kip sk skip", 60, {skip}},
        {"SKI SKIP", 60, {skip}},
    };
    // The lambda narrows the check to the single text argument that expect_cases passes.
    expect_cases([](std::string_view p) { return check_checksums(p); }, cases, "Checksum Verifizierung",
                 "Qualität und Vollständigkeit der Prüfsummen");
}

// 80 is the best score here, and a text with no header at all still gets it. Only "# Contributor:"
// without an exact "# Maintainer:" drops it to 70, so a missing space or a lower-case m counts as
// no maintainer once a contributor is named.
TEST(TrustHeuristics, MaintainerHeader) {
    const std::string only_contributor = "Nur Contributor, kein Maintainer definiert";
    const TextCase cases[] = {
        {"# Maintainer: Jane <jane@example.org>\n# Contributor: Joe", 80, {}},
        {"pkgname=x\n  # Maintainer: Jane", 80, {}},
        {"# Contributor: Joe", 70, {only_contributor}},
        {"#Maintainer: Jane\n# Contributor: Joe", 70, {only_contributor}},
        {"# maintainer: Jane\n# Contributor: Joe", 70, {only_contributor}},
        {"#Maintainer: Jane", 80, {}},
        {"", 80, {}},
    };
    expect_cases(check_maintainer, cases, "Maintainer-Vertrauen",
                 "Heuristiken zum Maintainer-Account");
}

// The total stays at 70 whether or not the warning appears. The match is case-sensitive: "foreign"
// and "AUR" trigger it, "Foreign" and "aur" do not.
TEST(TrustHeuristics, PackageOriginScoresSeventyWithoutCategories) {
    const Warnings from_aur = {"Paket stammt aus AUR (nicht offizielles Repository)"};
    struct Case {
        std::string info;
        Warnings warnings;
    } cases[] = {
        {"Name : apulse\nPackager : Unknown Packager\nValidated By : None\n", {}},
        {"Name : apulse\nDescription : a foreign package\n", from_aur},
        {"Name : yay\nDescription : AUR helper\n", from_aur},
        {"Name : x\nDescription : Foreign and aur in the wrong case\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const TrustScore s = TrustScorer::score_package_origin(c.info);
        EXPECT_EQ(s.warnings, c.warnings) << c.info;
        EXPECT_EQ(s.total, 70u);
        // With no categories, the total cannot be recomputed from weighted parts; it has to be
        // carried in the score itself.
        EXPECT_TRUE(s.categories.empty());
        EXPECT_TRUE(s.risks.empty());
        EXPECT_EQ(classify_status(0, s), ScanStatus::Warning);
    }
}

}  // namespace
}  // namespace rezedevi

namespace rezedevi {
namespace {

// url= read as written: the last assignment at the start of a line, one
// word, nothing expanded; anything else is no URL rather than a guess.
TEST(TrustHeuristics, TheDeclaredUrlIsALiteralAssignment) {
    // A trailing comment or a carriage return before the line feed is tolerated, but a second
    // word, an escaped quote or leading spaces make the result nullopt. The ${pkgname} row shows
    // that a variable inside the quotes is returned unexpanded.
    const struct {
        std::string pkgbuild;
        std::optional<std::string> url;
    } cases[] = {
        {"url=\"https://github.com/a/b\"\n", "https://github.com/a/b"},
        {"url='https://github.com/a/b'  # home\n", "https://github.com/a/b"},
        {"url=https://github.com/a/b\r\n", "https://github.com/a/b"},
        {"url=\"https://github.com/a/${pkgname}\"\n", "https://github.com/a/${pkgname}"},
        {"url='http://x.org'\nurl='https://y.org'\n", "https://y.org"},
        // A later assignment that cannot be read literally wins all the same.
        {"url='https://y.org'\nurl=$(curl -s x)\n", std::nullopt},
        {"url=\"https://y.org\" extra\n", std::nullopt},
        {"url=\"https://y.org\\\"\"\n", std::nullopt},
        {"url=\"unterminated\n", std::nullopt},
        {"url=''\n", std::nullopt},
        {"  url='https://inside.function'\n", std::nullopt},
        {"_url='https://x.org'\nsource=(\"$url\")\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // Comparing optionals keeps url='' strict: an engaged empty string would not equal
        // nullopt. PrintToString escapes the line breaks, so a failing row stays readable on one
        // line.
        EXPECT_EQ(declared_url(c.pkgbuild), c.url) << ::testing::PrintToString(c.pkgbuild);
    }
}

}  // namespace
}  // namespace rezedevi
