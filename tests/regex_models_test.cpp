// The engine's two building blocks against plain models, on random inputs:
// the multi-literal searcher against a naive find of every literal, and the
// character class against a set of code points. Seeded, so a failure
// repeats; they need neither ripgrep nor the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "regex/char_class.hpp"
#include "regex/literal_search.hpp"
#include "regex/literals.hpp"
#include "text/unicode.hpp"

namespace rezedevi::regex {
namespace {

// Bytes that make literals collide, overlap and straddle case: a few letters
// in both cases, digits, punctuation and UTF-8 lead and continuation bytes.
constexpr std::string_view alphabet = "abcABC-._ \n\x01\xC3\xA4\xE2\x80\xFF";

std::string random_bytes(std::mt19937& rng, std::size_t min_length, std::size_t max_length) {
    std::uniform_int_distribution<std::size_t> length(min_length, max_length);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string out(length(rng), '\0');
    for (char& c : out) c = alphabet[pick(rng)];
    return out;
}

std::string folded(std::string s) {
    for (char& c : s) c = static_cast<char>(fold_byte(static_cast<unsigned char>(c)));
    return s;
}

using Occurrence = std::pair<std::size_t, std::uint32_t>;  // start, literal

std::vector<Occurrence> naive_occurrences(const std::vector<std::string>& literals,
                                          std::string_view text) {
    const std::string haystack = folded(std::string(text));
    std::vector<Occurrence> out;
    for (std::uint32_t id = 0; id < literals.size(); ++id) {
        for (std::size_t at = haystack.find(literals[id]); at != std::string::npos;
             at = haystack.find(literals[id], at + 1)) {
            out.emplace_back(at, id);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(RegexModels, LiteralSearcherFindsWhatANaiveFindFindsInOrderOfTheirEnd) {
    std::mt19937 rng(20261221);
    for (int round = 0; round < 400; ++round) {
        std::vector<std::string> literals;
        const int wanted = 1 + round % 7;
        while (static_cast<int>(literals.size()) < wanted) {
            std::string lit = folded(random_bytes(rng, 1, 4));
            if (std::find(literals.begin(), literals.end(), lit) == literals.end()) {
                literals.push_back(std::move(lit));
            }
        }
        // Every fourth text is long enough for scans that walk four stretches.
        const std::string text = random_bytes(rng, 0, round % 4 == 0 ? 4000 : 200);
        const LiteralSearcher searcher(literals);

        std::vector<Occurrence> found;
        std::size_t last_end = 0;
        searcher.for_each(text, [&](std::uint32_t lit, std::size_t start) {
            const std::size_t end = start + searcher.literal_length(lit);
            EXPECT_GE(end, last_end) << "occurrences come in order of their end";
            last_end = end;
            found.emplace_back(start, lit);
        });
        std::sort(found.begin(), found.end());
        ASSERT_EQ(found, naive_occurrences(literals, text)) << "round " << round;

        // Stopping at a limit and going on from the cursor misses nothing.
        std::vector<Occurrence> stepped;
        LiteralSearcher::Cursor cursor;
        for (std::size_t limit = 0; limit <= text.size(); limit += 7) {
            while (searcher.advance(text, cursor, std::min(limit, text.size()))) {
                for (std::uint32_t lit : searcher.ending_here(cursor)) {
                    stepped.emplace_back(cursor.pos - searcher.literal_length(lit), lit);
                }
            }
        }
        while (searcher.advance(text, cursor, text.size())) {
            for (std::uint32_t lit : searcher.ending_here(cursor)) {
                stepped.emplace_back(cursor.pos - searcher.literal_length(lit), lit);
            }
        }
        std::sort(stepped.begin(), stepped.end());
        ASSERT_EQ(stepped, found) << "round " << round;

        // So does a scan in two pieces from a cursor in the middle, which
        // finds the occurrences that start there or later.
        const std::size_t from = text.size() / 5, middle = from + (text.size() - from) / 3;
        std::vector<Occurrence> scanned;
        const auto collect = [&](std::uint32_t lit, std::size_t start) {
            scanned.emplace_back(start, lit);
        };
        LiteralSearcher::Cursor piecewise = searcher.cursor_at(from);
        searcher.scan(text, piecewise, middle, collect);
        searcher.scan(text, piecewise, text.size(), collect);
        std::sort(scanned.begin(), scanned.end());
        std::vector<Occurrence> from_there;
        for (const Occurrence& o : found)
            if (o.first >= from) from_there.push_back(o);
        ASSERT_EQ(scanned, from_there) << "round " << round;
    }
}

// A set of code points held as a std::set of its members, or of its
// non-members once negated, so that even a negated class stays small.
class SetModel {
public:
    void add(char32_t lo, char32_t hi) {
        for (char32_t cp = lo; cp <= hi; ++cp) {
            if (negated_) {
                listed_.erase(cp);
            } else {
                listed_.insert(cp);
            }
        }
    }
    void add(const SetModel& other) {
        for (const CodePointRange& r : other.ranges()) add(r.lo, r.hi);
    }
    void negate() { negated_ = !negated_; }
    // Case variants of members join. Negated: a non-member stays one only when
    // all of its variants are non-members too.
    void case_fold() {
        std::set<char32_t> out = negated_ ? std::set<char32_t>{} : listed_;
        for (const char32_t cp : listed_) {
            bool all_listed = true;
            for (char32_t c = text::unicode::next_in_fold_orbit(cp); c != cp;
                 c = text::unicode::next_in_fold_orbit(c)) {
                if (negated_) {
                    all_listed = all_listed && listed_.contains(c);
                } else {
                    out.insert(c);
                }
            }
            if (negated_ && all_listed) out.insert(cp);
        }
        listed_ = std::move(out);
    }
    std::vector<CodePointRange> ranges() const {
        std::vector<CodePointRange> listed;
        for (const char32_t cp : listed_) {
            if (!listed.empty() && listed.back().hi + 1 == cp) {
                listed.back().hi = cp;
            } else {
                listed.push_back({cp, cp});
            }
        }
        if (!negated_) return listed;
        std::vector<CodePointRange> gaps;
        char32_t next = 0;
        for (const CodePointRange& r : listed) {
            if (r.lo > next) gaps.push_back({next, r.lo - 1});
            next = r.hi + 1;
        }
        if (next <= max_code_point) gaps.push_back({next, max_code_point});
        return gaps;
    }

private:
    std::set<char32_t> listed_;
    bool negated_ = false;
};

// Ranges near the places where folding and boundaries matter: ASCII, Latin-1
// and Greek (many case pairs), the surrogates' neighbourhood and the top.
std::pair<char32_t, char32_t> random_range(std::mt19937& rng) {
    static constexpr char32_t anchors[] = {0x0, 0x41, 0x7F, 0xC0, 0x370, 0x1E00, 0xD7F0, 0x10FFF0};
    std::uniform_int_distribution<std::size_t> anchor(0, std::size(anchors) - 1);
    std::uniform_int_distribution<char32_t> offset(0, 40), width(0, 60);
    const char32_t lo = std::min<char32_t>(anchors[anchor(rng)] + offset(rng), max_code_point);
    return {lo, std::min<char32_t>(lo + width(rng), max_code_point)};
}

TEST(RegexModels, CharClassAgreesWithASetOfCodePoints) {
    std::mt19937 rng(1221);
    std::uniform_int_distribution<int> op(0, 5);
    for (int round = 0; round < 300; ++round) {
        CharClass cls;
        SetModel model;
        for (int step = 0; step < 5; ++step) {
            switch (op(rng)) {
                case 0:
                case 1: {
                    const auto [lo, hi] = random_range(rng);
                    cls.add(lo, hi);
                    model.add(lo, hi);
                    break;
                }
                case 2: {
                    const auto [lo, hi] = random_range(rng);
                    CharClass other = CharClass::range(lo, hi);
                    SetModel other_model;
                    other_model.add(lo, hi);
                    cls.add(other);
                    model.add(other_model);
                    break;
                }
                case 3:
                    cls.negate();
                    model.negate();
                    break;
                default:
                    cls.case_fold();
                    model.case_fold();
            }
            // The model's ranges are maximal, so equality also shows that
            // the class's ranges neither overlap nor touch.
            ASSERT_EQ(cls.ranges(), model.ranges()) << "round " << round << ", step " << step;
        }
    }
}

}  // namespace
}  // namespace rezedevi::regex
