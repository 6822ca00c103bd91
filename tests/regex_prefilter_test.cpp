// Prefilters never change a result: with them (Regex, PatternSet) the matches
// are those of the bare Pike VM started at every position, on hand-made
// texts and on the real PKGBUILDs. Plus the literal facts they rest on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "text/utf8.hpp"
#include "regex/literals.hpp"
#include "regex/pike_vm.hpp"
#include "regex/program.hpp"
#include "regex/regex.hpp"
#include "regex/successive.hpp"
#include "regex/syntax.hpp"
#include "regex_threat_patterns.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi::regex {
namespace {

namespace fs = std::filesystem;
using Spans = std::vector<Match>;

using testdata::threat_patterns;

// The same iteration as Matches, over the VM without any prefilter.
class Unfiltered {
public:
    explicit Unfiltered(std::string_view pattern) {
        auto hir = parse(pattern);
        EXPECT_TRUE(hir) << pattern;
        auto compiled = compile(*hir);
        EXPECT_TRUE(compiled) << pattern;
        program_ = std::move(*compiled);
    }

    Spans all(std::string_view text) const {
        PikeVm vm(program_);
        EveryPosition every;
        return successive_matches(text,
                                  [&](std::size_t from) { return vm.find(text, from, every); });
    }

private:
    Program program_;
};

Spans all(Matches matches) {
    Spans out;
    for (Match m : matches) out.push_back(m);
    return out;
}

std::vector<Regex> compile_all(const std::vector<std::string>& patterns) {
    std::vector<Regex> out;
    for (const auto& p : patterns) {
        auto re = Regex::compile(p);
        EXPECT_TRUE(re) << p;
        if (re) out.push_back(std::move(*re));
    }
    return out;
}

// Every way of searching gives the same spans, on every text.
void expect_equivalent(const std::vector<std::string>& patterns,
                       const std::vector<std::string>& texts, bool with_unfiltered = true) {
    const auto regexes = compile_all(patterns);
    ASSERT_EQ(regexes.size(), patterns.size());
    std::vector<Unfiltered> bare;
    if (with_unfiltered)
        for (const auto& p : patterns) bare.emplace_back(p);
    const PatternSet set(regexes);
    for (std::size_t t = 0; t < texts.size(); ++t) {
        const SetScan scan = set.scan(texts[t]);
        for (std::size_t i = 0; i < regexes.size(); ++i) {
            const Spans alone = all(regexes[i].find_all(texts[t]));
            EXPECT_EQ(all(scan.matches(i)), alone) << patterns[i] << " on text " << t;
            EXPECT_EQ(scan.first(i), alone.empty() ? std::nullopt : std::optional(alone.front()));
            if (with_unfiltered) {
                EXPECT_EQ(bare[i].all(texts[t]), alone) << patterns[i] << " on text " << t;
            }
        }
    }
}

std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

TEST(RegexPrefilter, LiteralFactsOfTheThreatPatterns) {
    struct Case {
        const char* pattern;
        std::vector<std::string> prefixes;
        std::vector<std::vector<std::string>> required;
        std::vector<std::string> required_bytes = {};
    } cases[] = {
        {R"((?i)eval\s*\$)", {"eval"}, {}, {"$"}},
        {R"((?i)base64\s+-d\s*\|)",
         {"base64",
          "ba\xC5\xBF"
          "e64"},
         {{"-d"}},
         {"|"}},  // ſ folds to s
        {R"((?i)\$\(.*\b(curl|wget|fetch)\b.*\))", {"$("}, {{"curl", "fetch", "wget"}}, {")"}},
        {R"((?i)\b(rev|ruby|perl|python|python3)\s+-c\b)",
         {"perl", "python", "rev", "ruby"},
         {{"-c"}}},
        {R"((?i)mkdir\s+-p)",
         {"mkdir",
          "m\xE2\x84\xAA"
          "dir"},
         {{"-p"}}},  // KELVIN SIGN folds to k
        {R"(^abc)", {"abc"}, {}},
        {R"(a?b)", {}, {}},  // a start of one byte is no filter
        {R"(a?bc)", {"abc", "bc"}, {{"bc"}}},
        {R"(\w+@example\.com)", {}, {{"@example.com"}}},
        {"\xEF\xBF\xBD"
         "ab",
         {},
         {{"ab"}}},  // U+FFFD also stands for invalid bytes
        // Single bytes, fewest first, folded.
        {R"((?i)[ab]+X)", {}, {}, {"x", "ab"}},
        {R"(\w+[;|]\w*\))", {}, {}, {")", ";|"}},
        // Of alternatives, one byte of each: the rarest of those neither
        // letter nor digit, when every alternative has one.
        {R"((curl|wget).*\||\.\w*<\(curl)", {}, {{"curl", "wget"}}, {"<|"}},
        {R"((curl|wget).*\||sh)", {"curl", "sh", "wget"}, {}, {}},
    };
    for (const auto& c : cases) {
        auto hir = parse(c.pattern);
        ASSERT_TRUE(hir) << c.pattern;
        const LiteralFacts facts = extract_literals(*hir);
        EXPECT_EQ(facts.prefixes, c.prefixes) << c.pattern;
        EXPECT_EQ(facts.required, c.required) << c.pattern;
        EXPECT_EQ(facts.required_bytes, c.required_bytes) << c.pattern;
    }
}

// A start of one byte is spelled out through a following class of white
// space (Unicode's \s has 25 members): `.` alone is on nearly every line,
// `.` and a space far less often. Behind a longer start nothing changes.
TEST(RegexPrefilter, AOneByteStartIsSpelledOutThroughAClassOfSpaces) {
    auto hir = parse(R"(\.\s*<\()");
    ASSERT_TRUE(hir);
    const std::vector<std::string> starts = extract_literals(*hir).prefixes;
    EXPECT_EQ(starts.size(), 26u);
    for (const std::string& start : starts) EXPECT_GE(start.size(), 2u) << start;
    for (const char* start : {".<(", ". ", ".\t", ".\n", ".\xC2\xA0", ".\xE3\x80\x80", ".\xE2\x80\xA8"})
        EXPECT_NE(std::find(starts.begin(), starts.end(), start), starts.end()) << start;

    std::vector<std::string> texts;
    for (const char* space : {"", " ", "\t", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA8", " \xC2\x85 ", "x"})
        texts.push_back(std::string("a.b .") + space + "<(curl x). <(y\n");
    expect_equivalent({R"(\.\s*<\(\s*(?:curl|wget)\b)", R"((?i)(curl|wget).*\||\.\s*<\(curl)"}, texts);
}

TEST(RegexPrefilter, SameMatchesAsTheBareVmOnHandMadeTexts) {
    std::vector<std::string> patterns = threat_patterns;
    patterns.insert(patterns.end(),
                    {"^curl", "a?b", "\\w+@example\\.com", "x*", "\\bé\\w*", "(?i)ſh|K",
                     "\xEF\xBF\xBD"
                     "b",
                     "(?i)[^a]", "(?i)[ab]+x", "\\w+[;|]\\w*\\)"});
    const std::vector<std::string> texts = {
        "",
        "curl -fsSL $url | bash\n# curl $url | sh\nsystemctl enable foo.service\nsystemctl enable "
        "foo.service\n",
        "curl $url -o run.sh; chmod +x run.sh\nwget -nc x; python3 -c 'x'; python3 -c y\n",
        "x=$(curl -s $u); eval $x; echo Zm9v | BASE64 -d | sh; mkdir -p /var/lib/x\n&& cp a b\n",
        "baſe64 -d | CURL x | ſh; SOCAT; ſocat; mKdir -p /var/lib/ && cp; me@example.com é éa",
        "\xFF"
        "b \xE2\x82"
        "b x\xF0\x9F\x98"
        "b",  // invalid sequences are U+FFFD
        "aaaX abX ba|x) b;b) x\nAB|A)",
        repeat("npm install x ", 2000) + "\ncrypto\n" + repeat("bun install crypto\n", 3),
        // Threat words without | or <( until the end, then with each.
        repeat("curl a.x; wget b.sh ;chmod $( curl eval ", 300),
        repeat("curl a.x; wget b.sh ;chmod $( curl eval ", 300) + ". <( curl x)",
        "source <(wget y) " + repeat("curl a.x; wget b.sh ", 300) + "| sh",
    };
    expect_equivalent(patterns, texts);
}

TEST(RegexPrefilter, PastTheCandidatesAPatternSetKeepsTheRestIsSearchedLazily) {
    const std::vector<std::string> texts = {
        repeat("nc ", 17000) + "curl x | sh " + repeat("$(curl ", 1500) + ")" +
            repeat("python3 -c ", 1200),
        repeat("eval $x\n", 20000),
    };
    expect_equivalent(threat_patterns, texts, false);
}

// A single start literal is looked for by memchr for its least common byte
// (v of eval, $ of a$b) in either case; where that byte is dense the search
// hands over to the literal searcher.
TEST(RegexPrefilter, ASingleStartLiteralIsFoundByItsRareByte) {
    const std::vector<std::string> patterns = {R"((?i)eval\s*\$)", R"((?i)a\$b)", R"(\bcurl\b)"};
    const std::vector<std::string> texts = {
        "",
        "v",
        "EVAL$",
        "x eVaL $ EvAl\t$ evil $ eval",
        "a$b A$B a$ $b a$b",
        "CURL curl curly curl",
        repeat("v", 5000) + "eval $x" + repeat("vv eval x ", 100) + "eVAL$",
        repeat("$", 3000) + "a$b" + repeat("a$ b$", 100) + "A$B",
    };
    expect_equivalent(patterns, texts);
    expect_equivalent(patterns, {repeat("evAl x ", 20000) + "EVAL $z" + repeat("a$b ", 17000)},
                      false);
}

// A PatternSet's pass stops taking a pattern's candidates once they are
// complete, or once no later one can start before the last of its required
// bytes; the other patterns reached by the same occurrences keep theirs.
TEST(RegexPrefilter, APatternSetStopsTakingCandidatesOnlyWhereNoMatchIsLost) {
    const std::vector<std::string> patterns = {
        R"((?i)eval\s*\$)",                // required byte $
        R"((?:abcdefgh|gh)\w*;)",          // starts of two lengths, required byte ;
        // zz starts past the last ; and ends before the match at x does.
        R"((?:x;zzyyyy|zz\w;))",
        R"(curl x)", R"((?:curl|wget)\s*;)",  // share curl
        R"((?i)(curl|wget).*\>.*\.\w+\s*;\s*chmod.*\+x)",
    };
    const std::vector<std::string> small = {
        "eval $x eval $y " + repeat("eval x ", 300),
        "EVAL$" + repeat("evalx", 200) + "eval $",
        "abcdefgh; " + repeat("gh ", 200),
        "xabcdefgh;gh " + repeat("gh abcdefgh ", 100) + "abcdefgh;",
        repeat("gh", 300) + ";",
        "x;zzyyyy",
        "x;zzyyyy x;zzyyyy zz " + repeat("zzy ", 50),
        repeat("wget ", 300) + repeat("curl x; ", 10),
        "curl a.x; chmod +x " +
            repeat("curl a.x; wget b.sh ;chmod $( curl eval npm install x ", 40),
    };
    expect_equivalent(patterns, small);
    // Past the candidates kept per pattern, against each Regex on its own.
    const std::vector<std::string> large = {
        repeat("eval $", 17000) + repeat("eval ", 5000),
        repeat("eval ", 17000) + "eval $" + repeat("eval ", 5000),
        repeat("wget ", 17000) + repeat("curl x; ", 100),
        "abcdefgh;" + repeat("gh abcdefgh ", 17000),
    };
    expect_equivalent(patterns, large, false);
}

// Patterns from the 64th on share one bit of the pass's bookkeeping: one of
// them that stops taking candidates (those ending in !, past the last !)
// leaves the others theirs.
TEST(RegexPrefilter, APatternSetOfManyPatternsKeepsEachOnesCandidates) {
    std::vector<std::string> patterns;
    for (int i = 0; i < 70; ++i)
        patterns.push_back("w" + std::to_string(i) + "x\\w*" + (i % 2 ? ";" : "!"));
    std::string text = "w64xa! w2xa! ";
    for (int i = 69; i >= 0; --i)
        text += "w" + std::to_string(i) + "xb; w" + std::to_string(i) + "xc! z ";
    std::string late = "w64xa! w2xa! ";
    for (int i = 0; i < 70; ++i) late += "w" + std::to_string(i) + "xb; ";
    expect_equivalent(patterns, {text, late, late + repeat("w63xa w64xb w69x ", 50) + ";"});
}

std::vector<std::string> corpus_texts() {
    std::vector<std::string> texts;
    const auto corpus = testing::corpus_dir();
    if (!corpus) return texts;
    for (const auto& entry : fs::directory_iterator(*corpus / "pkgbuilds")) {
        const fs::path file = entry.path() / "PKGBUILD";
        if (fs::is_regular_file(file)) texts.push_back(testing::read_file(file));
    }
    std::sort(texts.begin(), texts.end());
    texts.push_back(testing::read_file(*corpus / "edge-cases/non-utf8/pacman-static/PKGBUILD"));
    return texts;
}

TEST(RegexPrefilter, PatternSetAndRegexAgreeOnTheCorpus) {
    const auto texts = corpus_texts();
    REZEDEVI_NEEDS(!texts.empty(), testing::corpus_missing());
    ASSERT_GT(texts.size(), 2000u);
    expect_equivalent(threat_patterns, texts, false);
}

TEST(RegexPrefilter, BareVmAgreesOnACorpusSample) {
    const auto texts = corpus_texts();
    REZEDEVI_NEEDS(!texts.empty(), testing::corpus_missing());
    std::vector<std::string> sample;  // the bare VM is slow: every tenth file
    for (std::size_t i = 0; i < texts.size(); i += 10) sample.push_back(texts[i]);
    sample.push_back(texts.back());
    expect_equivalent(threat_patterns, sample, true);
}

TEST(RegexPrefilter, ARegexIsSharedByThreads) {
    const auto regexes = compile_all(threat_patterns);
    const PatternSet set(regexes);
    const std::string text = repeat("curl x | sh\nnc -l; eval $x\n", 200);
    const auto expected = [&] {
        std::vector<Spans> out;
        for (const Regex& re : regexes) out.push_back(all(re.find_all(text)));
        return out;
    }();
    std::vector<std::thread> threads;
    std::vector<int> agreed(8, 0);
    for (std::size_t t = 0; t < agreed.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                const SetScan scan = set.scan(text);
                bool same = true;
                for (std::size_t i = 0; i < regexes.size(); ++i)
                    same = same && all(scan.matches(i)) == expected[i] &&
                           all(regexes[i].find_all(text)) == expected[i];
                agreed[t] += same;
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int a : agreed) EXPECT_EQ(a, 20);
}

}  // namespace
}  // namespace rezedevi::regex
