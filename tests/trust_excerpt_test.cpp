/*
 * Checks the helpers that cut a piece of text around a rule's hit for display. Tables of text, hit
 * span and context width go through excerpt() and shown_excerpt(), and each result must match byte
 * for byte. The context counts bytes, yet a cut may not fall inside a UTF-8 character. Further
 * cases cover text that is not UTF-8, hits too long to show whole, and line feeds.
 */
#include <gtest/gtest.h>

#include <string>

#include "trust/scorer.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

using trust::Span;

TEST(TrustExcerpt, ClipsToTheTextAndNeverSplitsACharacter) {
    struct Case {
        std::string text;
        Span hit;
        std::size_t context;
        std::string expected;
    } cases[] = {
        {"0123456789abcdef", {7, 9}, 3, "456789ab"},
        {"0123456789abcdef", {1, 2}, 3, "01234"},          // clipped at the text start
        {"0123456789abcdef", {14, 15}, 3, "bcdef"},        // clipped at the text end
        {"0123456789abcdef", {16, 16}, 0, ""},
        {"", {0, 0}, 30, ""},
        {"a\xC3\xA9HIT", {3, 6}, 1, "\xC3\xA9HIT"},        // start inside é moves back
        {"HIT\xC3\xA9" "b", {0, 3}, 1, "HIT\xC3\xA9"},     // end inside é moves on
        {"\xF0\x9F\x9A\xA8HIT\xF0\x9F\x9A\xA8", {4, 7}, 1, "\xF0\x9F\x9A\xA8HIT\xF0\x9F\x9A\xA8"},
        {"x\xE2\x82\xACHIT", {4, 7}, 2, "\xE2\x82\xACHIT"},  // three-byte €
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trust::excerpt(c.text, c.hit, c.context), c.expected)
            << c.text << " [" << c.hit.start << ", " << c.hit.end << ")";
    }
}

TEST(TrustExcerpt, StaysBoundedOnTextThatIsNotUtf8) {
    const std::string text = std::string(10, '\x80') + "HIT" + std::string(10, '\x80');
    const std::string_view cut = trust::excerpt(text, {10, 13}, 2);
    EXPECT_NE(cut.find("HIT"), std::string_view::npos);
    // Each 0x80 looks like the middle of a character, so a search for a character's edge finds
    // none. Each side may grow by at most three bytes beyond its two of context: 3 + 2 * 5 = 13.
    EXPECT_LE(cut.size(), 3u + 2 * (2 + 3));
}

TEST(TrustExcerpt, ALongHitIsShownByItsTwoEnds) {
    const std::size_t half = trust::max_shown_hit_bytes / 2;
    const std::string before = "ctx-before:", after = ":ctx-after";
    struct Case {
        std::string hit;
        std::string expected;
    } cases[] = {
        // Up to the bound the whole hit, as excerpt() cuts it.
        {std::string(trust::max_shown_hit_bytes, 'a'), std::string(trust::max_shown_hit_bytes, 'a')},
        {"S" + std::string(trust::max_shown_hit_bytes, 'm') + "E",
         "S" + std::string(half - 1, 'm') + " […] " + std::string(half - 1, 'm') + "E"},
        // A cut inside a character moves inwards: é is two bytes.
        {"S" + std::string(half - 2, 'm') + "\xC3\xA9" + std::string(4096, 'm') + "\xC3\xA9" +
             std::string(half - 2, 'm') + "E",
         "S" + std::string(half - 2, 'm') + " […] " + std::string(half - 2, 'm') + "E"},
    };
    for (const Case& c : cases) {
        // With four bytes of context, "ctx-before:" leaves "ore:" and ":ctx-after" leaves ":ctx",
        // whatever happens to the hit between them.
        const std::string text = before + c.hit + after;
        const trust::Span hit{before.size(), before.size() + c.hit.size()};
        EXPECT_EQ(trust::shown_excerpt(text, hit, 4), "ore:" + c.expected + ":ctx") << c.hit.size();
    }
}

TEST(TrustExcerpt, ShowsLineFeedsAsBackslashN) {
    // Only the line feed is replaced; the carriage return and the tab come through as they are.
    EXPECT_EQ(trust::show_line_feeds("a\nb\r\n\tc\n"), "a\\nb\r\\n\tc\\n");
    EXPECT_EQ(trust::show_line_feeds(""), "");
}

}  // namespace
}  // namespace rezedevi
