// A pattern set written as an image and read back is the set it was: it
// writes the same image and searches as the set compiled now. A damaged
// image is an error, never a read past its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "regex/regex.hpp"
#include "text/utf8.hpp"
#include "namespaces.hpp"

namespace rezedevi::regex {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Spans = std::vector<Match>;

PatternSet compiled_now(const std::vector<std::string_view>& patterns) {
    std::vector<Regex> regexes;
    for (const std::string_view p : patterns) {
        auto re = Regex::compile(p);
        EXPECT_TRUE(re) << p << ": " << re.error().message();
        if (re) regexes.push_back(std::move(*re));
    }
    return PatternSet(std::move(regexes));
}

PatternSet read(std::span<const std::uint8_t> image) {
    auto set = PatternSet::from_image(image);
    EXPECT_TRUE(set) << set.error().message();
    return set ? std::move(*set) : PatternSet({});
}

Spans all(Matches matches) {
    Spans out;
    for (Match m : matches) out.push_back(m);
    return out;
}

// Per pattern, its matches through the set's shared pass and alone.
void expect_same_matches(const PatternSet& expected, const PatternSet& actual,
                         const std::vector<std::string>& texts) {
    ASSERT_EQ(actual.size(), expected.size());
    for (const std::string& text : texts) {
        const SetScan want = expected.scan(text), got = actual.scan(text);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Spans matches = all(want.matches(i));
            ASSERT_EQ(all(got.matches(i)), matches) << expected[i].pattern() << " in\n" << text;
            ASSERT_EQ(all(actual[i].find_all(text)), matches) << expected[i].pattern() << " in\n" << text;
        }
    }
}

// Every kind of table the compiler builds: anchors, word looks, case folding
// beyond ASCII, required bytes, a single start literal (searched for by its
// rare byte), lazy repetition, the empty pattern, and a class that cuts the
// code points too finely for the DFA: every other one of U+0100 to U+0AFF.
std::string every_other_code_point() {
    std::string cls = "[";
    for (char32_t cp = 0x100; cp < 0xb00; cp += 2) text::utf8::append(cls, cp);
    return cls + "]+";
}

TEST(RegexImage, AReadImageWritesTheSameImageAndSearchesTheSame) {
    const std::string too_fine = every_other_code_point();
    const PatternSet compiled = compiled_now({
        "^#!/bin/sh", "\\bfoo\\b|\\<bar\\>", "(?i)straße|ǅ", "\\w+@\\w+\\.\\w+", "xyzzy",
        "a.*?b", "", too_fine, "(?i)[^\\s\\d]{3}\\d$", "(?i)\\b(nc|netcat)\\b",
    });
    const Bytes image = compiled.to_image();
    const PatternSet again = read(image);
    EXPECT_EQ(again.to_image(), image);
    expect_same_matches(compiled, again,
                        {"#!/bin/sh\nfoo bar foobar me@host.de xyzzy a b ab\n", "STRASSE Straße ǆ ǅ",
                         "éé4", "x nc y NETCAT", "ĀĀāĂ ਂਂਃ"});

    const PatternSet empty({});
    EXPECT_EQ(read(empty.to_image()).size(), 0u);
}

TEST(RegexImage, ADamagedImageIsAnErrorAndNeverReadPastItsEnd) {
    const Bytes image = compiled_now({"(?i)curl.*\\|\\s*sh", "^x$"}).to_image();
    const auto expect_refused = [](const Bytes& bytes, std::string_view why) {
        const auto set = PatternSet::from_image(bytes);
        EXPECT_FALSE(set) << why;
    };
    expect_refused({}, "empty");
    expect_refused(Bytes{'#', '!', '/'}, "another file");
    // Cut short anywhere: the last byte is part of the tables.
    for (std::size_t size = 0; size < image.size(); ++size)
        expect_refused(Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size)),
                       "cut to " + std::to_string(size) + " bytes");
    Bytes longer = image;
    longer.push_back(0);
    const auto trailing = PatternSet::from_image(longer);
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().message(), "compiled pattern set followed by other bytes (1)");

    // A count far beyond the bytes is refused before anything is sized by it.
    constexpr std::size_t count_at = sizeof "rezedevi regex image\n" - 1;
    Bytes huge = image;
    std::fill(huge.begin() + count_at, huge.begin() + count_at + 8, 0xff);
    expect_refused(huge, "pattern count 2^64-1");
}

}  // namespace
}  // namespace rezedevi::regex
