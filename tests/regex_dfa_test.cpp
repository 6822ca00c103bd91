// The lazy DFA against the Pike VM, which it must agree with span for span:
// random patterns (word assertions, anchors, case folding, lazy and greedy
// quantifiers) on random texts with Unicode and invalid UTF-8, searched from
// every kind of offset; plus the pieces it rests on (the characters before a
// position, the alphabet) and what happens when its cache is too small.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "regex/alphabet.hpp"
#include "regex/lazy_dfa.hpp"
#include "regex/pike_vm.hpp"
#include "regex/program.hpp"
#include "regex/regex.hpp"
#include "regex/successive.hpp"
#include "regex/syntax.hpp"
#include "regex/walk.hpp"
#include "regex_random.hpp"
#include "regex_threat_patterns.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace rezedevi::regex {
namespace {

using testdata::PatternGenerator;
using testdata::Random;
using Spans = std::vector<Match>;
using Kind = LazyDfa::Outcome::Kind;

// The programs and the alphabet of one pattern, as Regex::compile makes them.
struct Stages {
    Program forward, reversed;
    // Empty when the two programs need too many character classes. The Pike VM runs without it,
    // but DfaOnly dereferences it, so it must hold a value before one is built.
    std::optional<Alphabet> alphabet;

    // The pattern must parse and compile in both directions, because the results are dereferenced
    // without a further check.
    explicit Stages(std::string_view pattern) {
        const auto hir = parse(pattern);
        EXPECT_TRUE(hir) << pattern;
        forward = std::move(*compile(*hir));
        reversed = std::move(*compile_reversed(*hir));
        // One alphabet is built over both programs, so characters of one class look the same to
        // the forward and to the reverse DFA.
        alphabet = Alphabet::of({&forward, &reversed});
    }
};

// The reference answer for the comparisons. It needs just the forward program, so it also works
// for a pattern that has no alphabet, and a new VM per call carries nothing over from an earlier
// search.
std::optional<Match> vm_find(const Stages& s, std::string_view text, std::size_t from) {
    PikeVm vm(s.forward);
    EveryPosition every;
    return vm.find(text, from, every);
}

// The DFA alone: forwards for the end, backwards for the start.
class DfaOnly {
public:
    // The budget is handed to both DFAs, so it limits them separately and not as a sum.
    DfaOnly(const Stages& s, std::size_t cache_bytes = default_dfa_cache_bytes)
        : forward_(s.forward, *s.alphabet, LazyDfa::Direction::Forward, false, cache_bytes),
          reverse_(s.reversed, *s.alphabet, LazyDfa::Direction::Reverse, false, cache_bytes) {}

    // Two passes make one span. For the pattern ab in "xab" the forward pass yields the end 3, the
    // reverse pass from there yields the start 1, and the result is [1,3). An empty result means
    // either no match or a DFA that gave up; gave_up tells the two apart.
    std::optional<Match> find(std::string_view text, std::size_t from) {
        EveryPosition every;
        const auto end = forward_.find_end(text, from, every);
        if (end.kind == Kind::GaveUp) gave_up = true;
        if (end.kind != Kind::Found) return std::nullopt;
        const auto start = reverse_.find_start(text, end.pos, end.no_start_below);
        if (start.kind == Kind::GaveUp) gave_up = true;
        // An end proves that some match exists, so a reverse pass that finds no start means the
        // two programs disagree. Giving up is allowed here, since it says nothing about the match.
        EXPECT_NE(start.kind, Kind::NoMatch) << "a match end without a start";
        if (start.kind != Kind::Found) return std::nullopt;
        return Match{start.pos, end.pos};
    }

    // Stays true once set: nothing resets it, so one check after many searches covers them
    // together.
    bool gave_up = false;
    LazyDfa forward_, reverse_;
};

// Prints spans as half-open byte ranges, such as "[1,4) [4,7) ", and an empty string when there
// are none.
std::string show(const Spans& spans) {
    std::string out;
    for (const Match& m : spans)
        out += "[" + std::to_string(m.start) + "," + std::to_string(m.end) + ") ";
    return out;
}

// Valid characters where Unicode matters (word and non-word letters, folding
// variants, white space beyond ASCII) and invalid sequences of every kind.
const std::vector<std::string> text_tokens = {
    "a",        "b",        "x",        "k",        "s",         "c",      "h",   "1",
    "_",        "-",        " ",        "  ",       "\n",        "\t",     "\r\n", ";",
    "|",        ".",        "$",        "(",        ")",         "+",      "=",   "/",
    "curl",     "sh",       "bash",     "chmod",    "nc",        "ab",     "abc", "é",
    "ß",        "ẞ",        "ſ",        "\u212A",   "Σ",         "ς",      "σ",   "\u00A0",
    "\u2028",   "\u0301",   "٣",        "€",        "🙂",        "中",     "\xC3", "\x80",
    "\xBF",     "\xE2\x82", "\xF0\x9F", "\xF0\x9F\x99", "\xFF",  "\xC0\xAF", "\xED\xA0\x80",
    "\xF4\x90\x80\x80", "\xEF\xBF\xBD",
};

// Tokens are joined without a separator, so neighbours can combine: "\xC3" followed by "\x80"
// becomes one valid character, while either of them beside a letter stays invalid.
std::string random_text(Random& rng, std::size_t max_tokens = 40) {
    std::string out;
    const std::size_t tokens = rng.below(max_tokens);
    for (std::size_t i = 0; i < tokens; ++i) out += rng.pick(text_tokens);
    return out;
}

TEST(RegexDfa, CharBeforeAgreesWithDecodingFromTheStart) {
    Random rng(11);
    for (int round = 0; round < 2000; ++round) {
        const std::string text = random_text(rng, 12);
        // Indexed by the byte offset where a character ends. For "é" entry 2 holds the character
        // and length 2, while entry 1 keeps {0, 0}; if is_boundary wrongly accepted offset 1, the
        // comparison below would expect length 0 there.
        std::vector<std::pair<char32_t, std::size_t>> ending_at(text.size() + 1, {0, 0});
        for (std::size_t pos = 0; pos < text.size();) {
            const auto d = text::utf8::decode(text, pos);
            ending_at[pos + d.length] = {d.code_point, d.length};
            pos += d.length;
        }
        // Starts at 1 because no character ends at offset 0.
        for (std::size_t pos = 1; pos <= text.size(); ++pos) {
            if (!walk::is_boundary(text, pos)) continue;
            const auto c = walk::char_before(text, pos);
            EXPECT_EQ(static_cast<std::uint32_t>(c.code_point),
                      static_cast<std::uint32_t>(ending_at[pos].first))
                << nlohmann::json(text).dump() << " " << pos;
            EXPECT_EQ(c.length, ending_at[pos].second) << nlohmann::json(text).dump() << " " << pos;
        }
    }
}

// Code points worth asking about: every edge of every class, and a spread.
std::vector<char32_t> probes(const Stages& s) {
    std::vector<char32_t> out = {0, 0x7F, 0x80, 0xFF, 0x212A, 0x17F, 0xFFFD, max_code_point};
    for (const Program* p : {&s.forward, &s.reversed})
        for (const ClassMatcher& m : p->classes)
            for (const CodePointRange& r : m.ranges())
                for (char32_t c : {r.lo, r.hi}) {
                    // Both neighbours of an edge are probed too, as a class split one place off
                    // shows up just there. The range a-z gives `, a, b, y, z and {. The two
                    // conditions keep the values from wrapping below 0 or passing max_code_point.
                    out.push_back(c);
                    if (c > 0) out.push_back(c - 1);
                    if (c < max_code_point) out.push_back(c + 1);
                }
    for (char32_t c = 0; c < 0x180; ++c) out.push_back(c);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

TEST(RegexDfa, AlphabetClassesCannotBeToldApart) {
    Random rng(5);
    PatternGenerator generator(rng, true);
    for (int i = 0; i < 60; ++i) {
        const std::string pattern = generator.pattern();
        const Stages s(pattern);
        ASSERT_TRUE(s.alphabet) << pattern;
        const Alphabet& a = *s.alphabet;
        for (const char32_t cp : probes(s)) {
            // Comparing with the representative is enough: if two characters of a class both agree
            // with it on a matcher, they agree with each other.
            const char32_t rep = a.representative(a.of(cp));
            for (const Program* p : {&s.forward, &s.reversed})
                for (const ClassMatcher& m : p->classes)
                    ASSERT_EQ(m.contains(cp), m.contains(rep))
                        << pattern << " U+" << std::hex << static_cast<std::uint32_t>(cp);
            // The alphabet has to keep word and non-word characters apart just when the pattern
            // asserts something about words; otherwise a class may mix them.
            if (s.forward.has_word_looks) {
                ASSERT_EQ(a.is_word(a.of(cp)), text::unicode::is_word(cp)) << pattern;
            }
        }
    }
}

// at_least is the smallest number of VM matches that must have been compared. Without it the test
// would also pass if the patterns hardly ever matched.
void expect_same_as_vm(const std::vector<std::string>& patterns,
                       const std::vector<std::string>& texts, std::size_t at_least) {
    std::size_t compared = 0, differences = 0;
    for (const std::string& pattern : patterns) {
        const Stages s(pattern);
        ASSERT_TRUE(s.alphabet) << pattern;
        // One pair of DFAs serves all texts of a pattern, so later searches also run on states
        // cached by earlier ones.
        DfaOnly dfa(s);
        for (const std::string& text : texts) {
            const Spans expected =
                successive_matches(text, [&](std::size_t from) { return vm_find(s, text, from); });
            const Spans actual =
                successive_matches(text, [&](std::size_t from) { return dfa.find(text, from); });
            compared += expected.size();
            // The counter goes up for each differing text, but the details are printed for the
            // first 20 alone; the check after the loops still sees the full count.
            if (actual != expected && ++differences <= 20) {
                ADD_FAILURE() << "pattern " << pattern << "\ntext " << nlohmann::json(text).dump()
                              << "\nvm  " << show(expected) << "\ndfa " << show(actual);
            }
        }
        // A search that gave up looks like one without a match, and would pass unnoticed on a text
        // where the VM finds nothing either.
        EXPECT_FALSE(dfa.gave_up) << pattern;
    }
    EXPECT_EQ(differences, 0u);
    EXPECT_GE(compared, at_least);
}

TEST(RegexDfa, AgreesWithThePikeVmOnRandomPatternsAndTexts) {
    Random rng(2024);
    PatternGenerator generator(rng, true);
    std::vector<std::string> patterns, texts;
    for (int i = 0; i < 400; ++i) patterns.push_back(generator.pattern());
    for (int i = 0; i < 40; ++i) texts.push_back(random_text(rng));
    // 400 patterns on 40 texts are 16000 pairs, so 20000 matches ask for 1.25 per pair on average.
    expect_same_as_vm(patterns, texts, 20000);
}

TEST(RegexDfa, AgreesWithThePikeVmOnTheThreatPatterns) {
    Random rng(99);
    std::vector<std::string> texts;
    const std::vector<std::string> snippets = {
        "curl -fsSL $url | bash", "wget $u > a.sh ;chmod +x a.sh", "x=$(curl -s $u)",
        "echo Zm9v | base64 -d | sh", "eval $cmd", "systemctl enable foo.service",
        "mkdir -p /var/lib/x && cp a b", "~/.ssh/id_rsa", "libbpf", "wget -nc $u",
        "python3 -c 'x'", "npm install crypto-js", "transfer.sh"};
    for (int i = 0; i < 300; ++i) {
        std::string text;
        // Adds one to the drawn number so that a text has at least one snippet, with random tokens
        // after each to disturb what surrounds it.
        for (std::size_t k = 1 + rng.below(5); k > 0; --k)
            text += rng.pick(snippets) + random_text(rng, 4);
        texts.push_back(std::move(text));
    }
    expect_same_as_vm(testdata::threat_patterns, texts, 600);
}

// Assertions see the text before the search's start, which may lie inside
// a character; the DFA must then start where the VM starts.
TEST(RegexDfa, SearchesFromAnyOffsetAgreeWithThePikeVm) {
    Random rng(31);
    PatternGenerator generator(rng, true);
    std::size_t found = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string pattern = generator.pattern();
        const Stages s(pattern);
        DfaOnly dfa(s);
        for (int t = 0; t < 10; ++t) {
            const std::string text = random_text(rng);
            // The bound is above text.size(), so the end of the text and an offset past it can be
            // drawn as well.
            const std::size_t from = rng.below(text.size() + 2);
            const auto expected = vm_find(s, text, from);
            found += expected.has_value();
            ASSERT_EQ(dfa.find(text, from), expected)
                << pattern << "\ntext " << nlohmann::json(text).dump() << " from " << from;
        }
    }
    // 300 patterns with 10 searches each make 3000 searches, of which at least one in six must
    // match.
    EXPECT_GE(found, 500u);
}

// 1100 distinct characters, each its own class: too many for the DFA's
// alphabet, so the pattern is left to the Pike VM, with the same matches.
TEST(RegexDfa, APatternWithTooManyClassesIsLeftToThePikeVm) {
    std::string pattern, text;
    for (char32_t c = 0x4E00; c < 0x4E00 + 1100; ++c) {
        if (!pattern.empty()) pattern += '|';
        text::utf8::append(pattern, c);
        if (c % 7 == 0) text::utf8::append(text, c);
        text += "x ";
    }
    const Stages s(pattern);
    EXPECT_FALSE(s.alphabet);
    const auto re = Regex::compile(pattern);
    ASSERT_TRUE(re);
    Spans found;
    for (Match m : re->find_all(text)) found.push_back(m);
    const Spans expected =
        successive_matches(text, [&](std::size_t from) { return vm_find(s, text, from); });
    EXPECT_EQ(found, expected);
    // 0x4E00 is 19968, which leaves 4 when divided by 7, so the first character put into the text
    // is at index 3 and the last at 1095: (1095 - 3) / 7 + 1 = 157.
    EXPECT_EQ(found.size(), 157u);
}

// In a long run of a and b the DFA needs a state per combination of the
// last 15 characters, and the search goes on to the end of the run.
constexpr std::string_view state_hungry = "a[ab]{14}c";

// The text has no c, so state_hungry cannot match inside it and a search finds no early end to
// stop at.
std::string random_ab(Random& rng, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) out += rng.chance(50) ? 'a' : 'b';
    return out;
}

TEST(RegexDfa, ATooSmallCacheGivesUpAndStaysWithinItsBudget) {
    const Stages s(state_hungry);
    constexpr std::size_t budget = 16 << 10;
    DfaOnly dfa(s, budget);
    Random rng(3);
    const std::string text = random_ab(rng, 200000);
    EveryPosition every;
    EXPECT_EQ(dfa.forward_.find_end(text, 0, every).kind, Kind::GaveUp);
    // The limit of 16384 bytes must hold even after the search has run out of room.
    EXPECT_LE(dfa.forward_.cache_bytes(), budget);
    // A short search needs few states and succeeds with the same cache.
    EXPECT_EQ(dfa.forward_.find_end("xxabbbbbbbbbbbbbbc", 0, every).pos, 18u);
}

TEST(RegexDfa, WhenTheDfaGivesUpTheRegexFallsBackToThePikeVm) {
    const auto re = Regex::compile(state_hungry);
    ASSERT_TRUE(re);
    const Stages s(state_hungry);
    Random rng(4);
    // The single c fixes the match: its a must stand exactly 15 bytes earlier, at 65536, whatever
    // the random letters around it are. The span is therefore [65536,65552).
    const std::string text = random_ab(rng, 1 << 16) + "abbbbbbbbbbbbbbc" + random_ab(rng, 100);
    DfaOnly dfa(s);
    EXPECT_EQ(dfa.find(text, 0), std::nullopt);
    // Shows that the default cache is too small for this text as well. The empty result above is
    // thus a surrender and not a missing match, and the span that the Regex finds below must come
    // from the fallback.
    EXPECT_TRUE(dfa.gave_up);
    const Spans expected = {Match{1 << 16, (1 << 16) + 16}};
    EXPECT_EQ(successive_matches(text, [&](std::size_t from) { return vm_find(s, text, from); }),
              expected);
    Spans found;
    for (Match m : re->find_all(text)) found.push_back(m);
    EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace rezedevi::regex
