#include <gtest/gtest.h>

#include "text/utf8.hpp"
#include "text/unicode.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSequence) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                    // truncated 3-byte sequence: one U+FFFD
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                // truncated 4-byte sequence
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong: two
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
        {"caf\xE9 ok", "caf\xEF\xBF\xBD ok"},            // Latin-1 byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::decode_lossy(c.in), c.out) << c.in;
        EXPECT_EQ(utf8::is_valid(c.in), c.in == c.out) << c.in;
    }
}

// Long ASCII stretches are tested a word at a time: a bad byte is found at
// every place in and after such a word, and a character split over a word's
// edge is read whole.
TEST(Utf8, ValidationFindsABadByteAtEveryOffset) {
    for (std::size_t at = 0; at < 40; ++at) {
        std::string text(40, 'x');
        text[at] = '\xFF';
        EXPECT_FALSE(utf8::is_valid(text)) << at;
        text.replace(at, 1, "\xC3\xBC");
        EXPECT_TRUE(utf8::is_valid(text)) << at;
        text.resize(at + 1);  // the sequence cut after its first byte
        EXPECT_FALSE(utf8::is_valid(text)) << at;
    }
}

TEST(Utf8, TrimAndSplitUseUnicodeWhiteSpace) {
    EXPECT_EQ(utf8::trim_white_space("\xC2\xA0 foo bar\r\t\xE3\x80\x80"), "foo bar");
    EXPECT_EQ(utf8::trim_white_space(" \t\r\n"), "");
    EXPECT_EQ(utf8::trim_white_space("\xC3\xA9"), "\xC3\xA9");  // é is no white space
    const auto fields = utf8::split_white_space("  foo 1.0-1\xC2\x85" "bar \t\n");
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0], "foo");
    EXPECT_EQ(fields[1], "1.0-1");
    EXPECT_EQ(fields[2], "bar");
}

TEST(UnicodeTables, PropertiesAndFoldOrbits) {
    EXPECT_TRUE(unicode::is_word(U'é'));
    EXPECT_TRUE(unicode::is_word(U'_'));
    EXPECT_TRUE(unicode::is_word(U'\u0301'));  // combining mark
    EXPECT_TRUE(unicode::is_word(U'\u200D'));  // join control
    EXPECT_FALSE(unicode::is_word(U'-'));
    EXPECT_FALSE(unicode::is_word(U'\u00A0'));
    EXPECT_TRUE(unicode::is_white_space(U'\u00A0'));
    EXPECT_TRUE(unicode::is_white_space(U'\u2028'));
    EXPECT_TRUE(unicode::is_decimal_number(U'\u0663'));  // Arabic-Indic three
    EXPECT_FALSE(unicode::is_decimal_number(U'\u00B2'));

    // k -> K (KELVIN SIGN) -> K -> k, and s -> ſ -> S -> s
    std::u32string orbit;
    char32_t c = U'k';
    do {
        orbit.push_back(c);
        c = unicode::next_in_fold_orbit(c);
    } while (c != U'k');
    EXPECT_EQ(orbit, std::u32string(U"k\u212AK"));
    EXPECT_EQ(unicode::next_in_fold_orbit(U's'), U'\u017F');
    EXPECT_EQ(unicode::next_in_fold_orbit(U'-'), U'-');
}

}  // namespace
}  // namespace rezedevi
