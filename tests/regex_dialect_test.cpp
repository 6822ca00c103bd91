// The pattern dialect, case by case: what matches where, and what does not
// compile. Spans are byte offsets [start, end).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "regex/program.hpp"
#include "regex/regex.hpp"
#include "regex/syntax.hpp"

namespace rezedevi::regex {
namespace {

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

Spans all_spans(const Regex& re, std::string_view text) {
    Spans out;
    for (Match m : re.find_all(text)) out.emplace_back(m.start, m.end);
    return out;
}

struct Case {
    const char* pattern;
    std::string text;
    Spans spans;
};

void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        auto re = Regex::compile(c.pattern);
        ASSERT_TRUE(re) << c.pattern << ": " << re.error().message();
        EXPECT_EQ(all_spans(*re, c.text), c.spans)
            << "pattern " << c.pattern << " text '" << c.text << "'";
    }
}

TEST(RegexDialect, LiteralsEscapesAndDot) {
    expect_cases({
        {"abc", "xabcabc", {{1, 4}, {4, 7}}},
        {"\\|\\$\\(\\)\\.\\&\\+\\-\\*\\?\\[\\]\\{\\}\\^\\\\", "|$().&+-*?[]{}^\\", {{0, 16}}},
        {"\\/\\\"\\%\\ \\~", "/\"% ~", {{0, 5}}},
        {"a}]", "a}]", {{0, 3}}},
        {"\\t\\n\\r", "\t\n\r", {{0, 3}}},
        {"é+", "ééx", {{0, 4}}},
        {".", "a\nb", {{0, 1}, {2, 3}}},
        {".+", "ab\r\tc\nd", {{0, 5}, {6, 7}}},
        {"a.c",
         "a\xC3\xA9"
         "c",
         {{0, 4}}},  // `.` is one character, not one byte
    });
}

TEST(RegexDialect, ClassesAndPerlClasses) {
    expect_cases({
        {"[a-c]+", "xabcd", {{1, 4}}},
        {"[^a-c\\s]+", "ab de", {{3, 5}}},
        {"[]a]+", "]a]b", {{0, 3}}},
        {"[^]a]", "]ab", {{2, 3}}},
        {"[-a]+", "a-b", {{0, 2}}},
        {"[a-]+", "a-b", {{0, 2}}},
        {"[\\w.]+", "x.y z", {{0, 3}, {4, 5}}},
        {"[\\W]", "a-b", {{1, 2}}},
        {"[^\\S\\n]", "a \nb\t", {{1, 2}, {4, 5}}},
        {"[\\]\\\\]+", "]\\x", {{0, 2}}},
        {"\\s+",
         "a \t\n\xC2\xA0\xE2\x80\xA8"
         "b",
         {{1, 9}}},  // NBSP, LINE SEPARATOR
        {"\\S+",
         "a\xC2\xA0"
         "b",
         {{0, 1}, {3, 4}}},
        {"\\w+",
         "stra\xC3\x9F"
         "e_1 \xD9\xA3"
         "x a\xCC\x81 \xE2\x80\xBF",
         {{0, 9}, {10, 13}, {14, 17}, {18, 21}}},
        {"\\W+",
         "a-\xE2\x82\xAC"
         "b",
         {{1, 5}}},                                 // hyphen and euro sign are no word characters
        {"\\d+", "x12\xD9\xA3\xC2\xB2", {{1, 5}}},  // Arabic-Indic three yes, superscript two no
        {"\\D", "1a", {{1, 2}}},
    });
}

TEST(RegexDialect, UnicodeWordBoundaries) {
    expect_cases({
        {"\\b", "ab cd", {{0, 0}, {2, 2}, {3, 3}, {5, 5}}},
        {"\\bnc\\b", "wget -nc x; nc; snc; nc_; \xC3\xA9nc", {{6, 8}, {12, 14}}},
        {"\\bé", "xé é", {{4, 6}}},  // é is a word character
        {"\\bcurl\\b",
         "\xC3\x9F"
         "curl curl\xC2\xA0",
         {{7, 11}}},  // ß joins, NBSP separates
        {"\\B", "ab", {{1, 1}}},
        {"a\\B", "a ab", {{2, 3}}},
        {"\\<\\w+\\>", "-foo bar-", {{1, 4}, {5, 8}}},
        {"\\<", "a b", {{0, 0}, {2, 2}}},
        {"\\>", "a b", {{1, 1}, {3, 3}}},
        {"curl\\>", "curl; curlx curl\xC3\xA9 curl", {{0, 4}, {19, 23}}},
        {"\\>x", "ax", {}},
        // A search from an offset (here: the previous match's end) sees the
        // character before it; ripgrep 13 gets these wrong.
        {"é|\\bc", "éc", {{0, 2}}},
        {"\\B.", "file", {{1, 2}, {2, 3}, {3, 4}}},
        {"\\B",
         "m\xC3\x9F"
         "c",
         {{1, 1}, {3, 3}}},
        {"(curl|wget)\\>.*\\.\\w+\\s*;\\s*chmod.*\\+x",
         "curl $url -o run.sh; chmod +x run.sh",
         {{0, 29}}},
    });
}

TEST(RegexDialect, AnchorsAreTextStartAndEnd) {
    expect_cases({
        {"^a", "aa\na", {{0, 1}}},
        {"a$", "a\na", {{2, 3}}},
        {"^$", "", {{0, 0}}},
        {"^", "ab", {{0, 0}}},
        {"$", "ab", {{2, 2}}},
        {"x|^", "ax", {{0, 0}, {1, 2}}},
    });
}

TEST(RegexDialect, CaseFolding) {
    expect_cases({
        {"(?i)k", "kK\xE2\x84\xAA", {{0, 1}, {1, 2}, {2, 5}}},  // KELVIN SIGN
        {"(?i)s", "sS\xC5\xBF", {{0, 1}, {1, 2}, {2, 4}}},      // LONG S
        {"(?i)ſ", "S", {{0, 1}}},
        {"(?i)σ", "Σσς", {{0, 2}, {2, 4}, {4, 6}}},
        {"(?i)[^k]",
         "k\xE2\x84\xAA"
         "x",
         {{4, 5}}},  // folding before negation
        {"(?i)[a-c]+", "AbC", {{0, 3}}},
        {"(?i)CURL", "cUrL", {{0, 4}}},
        {"a(?i)b", "aB AB", {{0, 2}}},
        {"(?i)a(?-i)b", "AB Ab", {{3, 5}}},
        {"(?i:a)b", "Ab AB", {{0, 2}}},
        {"a(?i)b|c", "C", {{0, 1}}},  // a flag holds up to the end of its group, across '|'
        {"(a(?i)b)c", "aBc aBC", {{0, 3}}},
        {"(?i)straße", "STRASSE strasse STRAẞE", {{16, 24}}},  // simple folding only: ß ~ ẞ, not ss
        {"(?i)\\W", "K\xE2\x84\xAA", {}},                      // Perl classes are not folded
    });
}

TEST(RegexDialect, LeftmostFirstAlternationAndQuantifiers) {
    expect_cases({
        {"a|ab", "ab", {{0, 1}}},
        {"ab|a", "ab", {{0, 2}}},
        {"(a|ab)(c|bcd)(d*)", "abcd", {{0, 4}}},
        {"a+", "aaa", {{0, 3}}},
        {"a+?", "aaa", {{0, 1}, {1, 2}, {2, 3}}},
        {"a*?b", "aab", {{0, 3}}},
        {"a??b", "ab", {{0, 2}}},
        {"a{2}", "aaaaa", {{0, 2}, {2, 4}}},
        {"a{2,}", "aaaaa", {{0, 5}}},
        {"a{2,3}", "aaaaa", {{0, 3}, {3, 5}}},
        {"a{2,3}?", "aaaaa", {{0, 2}, {2, 4}}},
        {"a{0}b", "ab", {{1, 2}}},
        {"(ab)+", "ababa", {{0, 4}}},
        {"x.*y", "xayby\nxy", {{0, 5}, {6, 8}}},
        {"x.*?y", "xayby", {{0, 3}}},
        {"a**", "aa", {{0, 2}}},
        {"(|a)*", "aa", {{0, 2}}},
        {"(a*)*b", "aab", {{0, 3}}},
        {"()", "ab", {{0, 0}, {1, 1}, {2, 2}}},
    });
}

TEST(RegexDialect, EmptyMatchesAdvanceByOneCharacter) {
    expect_cases({
        {"a*", "baaa", {{0, 0}, {1, 4}}},  // no empty match right after "aaa"
        {"a*", "b\xC3\xA9", {{0, 0}, {1, 1}, {3, 3}}},
        {"a*?", "aa", {{0, 0}, {1, 1}, {2, 2}}},
        {"", "\xE2\x82\xAC", {{0, 0}, {3, 3}}},
        {"x*", "", {{0, 0}}},
    });
}

TEST(RegexDialect, InvalidUtf8IsReplacementCharacter) {
    expect_cases({
        {".", "\xFF", {{0, 1}}},
        {".",
         "a\xE2\x82"
         "b",
         {{0, 1}, {1, 3}, {3, 4}}},                   // truncated sequence: one character
        {"\\W+", "\xC0\xAF", {{0, 2}}},               // two U+FFFD
        {"\xEF\xBF\xBD", "x\xF0\x9F\x98", {{1, 4}}},  // the pattern's U+FFFD matches it
        {"\\bx", "\xFFx", {{1, 2}}},                  // U+FFFD is no word character
        {"", "\x80\x80", {{0, 0}, {1, 1}, {2, 2}}},
    });
    // A search from inside a character starts at the next boundary.
    auto re = Regex::compile("");
    ASSERT_TRUE(re);
    EXPECT_EQ(re->find("\xC3\xA9", 1), (Match{2, 2}));
    EXPECT_EQ(re->find("ab", 3), std::nullopt);
}

TEST(RegexDialect, FindFromAnOffsetSeesTheTextBefore) {
    auto re = Regex::compile("\\bb|^a");
    ASSERT_TRUE(re);
    EXPECT_EQ(re->find("ab b", 1), (Match{3, 4}));  // b at 1 follows a word character
    EXPECT_EQ(re->find("ab", 0), (Match{0, 1}));
    auto start = Regex::compile("^b");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->find("ab", 1), std::nullopt);
}

TEST(RegexDialect, CompileErrorsNameThePositionAndTheReason) {
    struct Error {
        const char* pattern;
        const char* message;
    } cases[] = {
        {"(ab", "invalid pattern at byte 0: unclosed group"},
        {"ab)", "invalid pattern at byte 2: unopened group"},
        {"[ab", "invalid pattern at byte 0: unclosed character class"},
        {"[]", "invalid pattern at byte 0: unclosed character class"},
        {"*a", "invalid pattern at byte 0: repetition operator missing expression"},
        {"a|+", "invalid pattern at byte 2: repetition operator missing expression"},
        {"(?i)*", "invalid pattern at byte 4: repetition operator missing expression"},
        {"a{", "invalid pattern at byte 1: unclosed counted repetition"},
        {"a{,3}", "invalid pattern at byte 2: repetition quantifier expects a valid decimal"},
        {"a{3,2}",
         "invalid pattern at byte 1: invalid repetition count range, the start must be <= the end"},
        {"a{1001}", "invalid pattern at byte 1: repetition count above 1000"},
        {"[z-a]",
         "invalid pattern at byte 2: invalid character class range, the start must be <= the end"},
        {"[a-\\d]", "invalid pattern at byte 2: invalid range boundary, must be a literal"},
        {"[a&&b]", "invalid pattern at byte 2: class set operations are not supported"},
        {"[[:alpha:]]", "invalid pattern at byte 1: nested classes are not supported"},
        {"[\\b]", "invalid pattern at byte 1: assertions are not allowed in a character class"},
        {"(a)\\1", "invalid pattern at byte 3: backreferences are not supported"},
        {"(?=a)", "invalid pattern at byte 0: look-around is not supported"},
        {"(?<!a)", "invalid pattern at byte 0: look-around is not supported"},
        {"(?P<n>a)", "invalid pattern at byte 0: named groups are not supported"},
        {"(?m)a", "invalid pattern at byte 2: unrecognized flag (only i is supported)"},
        {"(?ii)a", "invalid pattern at byte 3: duplicate flag"},
        {"(?i-)a", "invalid pattern at byte 4: expected a flag after '-'"},
        {"(?)", "invalid pattern at byte 2: expected a flag"},
        {"\\pL", "invalid pattern at byte 0: unrecognized escape sequence"},
        {"\\x41", "invalid pattern at byte 0: unrecognized escape sequence"},
        {"\\é", "invalid pattern at byte 0: unrecognized escape sequence"},
        {"ab\\", "invalid pattern at byte 2: incomplete escape sequence"},
        {"a\xFF", "invalid pattern at byte 1: the pattern is not valid UTF-8"},
        {"(a{1000}){1000}", "invalid pattern: the compiled pattern is too large"},
    };
    for (const auto& c : cases) {
        auto re = Regex::compile(c.pattern);
        ASSERT_FALSE(re) << c.pattern;
        EXPECT_EQ(re.error().message(), c.message) << c.pattern;
    }
}

TEST(RegexDialect, NestingIsBoundedWithoutExhaustingTheStack) {
    const std::string ok = std::string(60, '(') + "a" + std::string(60, ')');
    EXPECT_TRUE(Regex::compile(ok));
    for (const std::string& deep : {std::string(100000, '(') + "a" + std::string(100000, ')'),
                                    "a" + std::string(100000, '*'), std::string(100000, '[')}) {
        auto re = Regex::compile(deep);
        ASSERT_FALSE(re);
        EXPECT_NE(re.error().message().find("invalid pattern at byte"), std::string::npos)
            << re.error().message();
    }
}

// Found by fuzzing: every entry of such a program reaches almost all of it
// through empty steps, and compiling took time quadratic in its size (minutes
// for the first two patterns). Long closures now stay with the VM; the matches are
// the same.
TEST(RegexDialect, NestedOptionalRepetitionsCompileInTimeAndMatchAlike) {
    expect_cases({
        {"(?:a?){150}{150}", "aaa b", {{0, 3}, {4, 4}, {5, 5}}},
        {"(?:a|b?){100}{100}c", "abbac x", {{0, 5}}},
        {"x(?:\\w?){1000}y", "x_z9y xy", {{0, 5}, {6, 8}}},
    });
}

// Found by fuzzing: each + on a + doubled the program (15 of them made 160000
// instructions, and every search slow). Stacked *, + and ? of one kind of
// greed are one quantifier; the matches are those of the stack.
TEST(RegexDialect, StackedQuantifiersAreOne) {
    expect_cases({
        {"a++", "aa b a", {{0, 2}, {5, 6}}},
        {"(?:a?)??b", "ab b", {{0, 2}, {3, 4}}},
        {"(?:a+)?b", "aab b", {{0, 3}, {4, 5}}},
        {"(?:a|ab)*+c", "ababc ac c", {{0, 5}, {6, 8}, {9, 10}}},
        {"(?:a+?)+?", "aa", {{0, 1}, {1, 2}}},
        {"(?:a+?)+", "aa", {{0, 2}}},  // a lazy inside a greedy one stays two
        {"(?:a{2,3})+", "aaaaaaa", {{0, 6}}},
        {"[^\\s\\d]{2,3}+++++++++++++++x", "ab1 cdx ääx", {{4, 7}, {8, 13}}},
    });
    const auto hir = parse("[^\\s\\d]{2,3}+++++++++++++++x");
    ASSERT_TRUE(hir);
    EXPECT_LT(compile(*hir)->insts.size(), 20u);
}

}  // namespace
}  // namespace rezedevi::regex
