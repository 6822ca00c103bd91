// Random patterns of the engine's dialect and a deterministic random source,
// for the tests that compare the engine's stages with each other or with
// ripgrep.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace rezedevi::regex::testdata {

// Deterministic on every platform: mt19937's sequence is fixed by the
// standard, the distributions are not, so they are not used.
class Random {
public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}
    // Yields a value from 0 to n - 1, so n must not be 0. Each call takes one number from the
    // engine: an added or dropped call shifts what all later calls return for the same seed.
    std::size_t below(std::size_t n) { return engine_() % n; }
    // Draws from 0 to 99, so 0 percent is never true and 100 percent always is.
    bool chance(unsigned percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& items) {
        // The result refers into items, which must not be empty and must outlive the use of it.
        return items[below(items.size())];
    }

private:
    std::mt19937 engine_;
};

class PatternGenerator {
public:
    // `word_edges` adds \< and \>, which ripgrep 13 does not know.
    explicit PatternGenerator(Random& rng, bool word_edges = false)
        : rng_(rng), word_edges_(word_edges) {}

    std::string pattern() { return (rng_.chance(25) ? "(?i)" : "") + alternation(0); }

private:
    // Held by reference: the generator advances the caller's Random, which has to outlive it.
    Random& rng_;
    bool word_edges_;

    // Recurses through concat, repeated and atom, which comes back here with depth + 1 for the
    // inside of a group. The chance of another branch stays well below 100 percent, so the loop
    // ends.
    std::string alternation(int depth) {
        std::string out = concat(depth);
        while (rng_.chance(depth == 0 ? 30 : 20)) out += "|" + concat(depth);
        return out;
    }

    std::string concat(int depth) {
        std::string out;
        // One to four items, so no branch is ever empty.
        const std::size_t n = 1 + rng_.below(4);
        for (std::size_t i = 0; i < n; ++i) out += repeated(depth);
        return out;
    }

    std::string repeated(int depth) {
        static const std::vector<std::string> quantifiers = {"*",     "+",     "?",   "{2}",
                                                             "{1,3}", "{0,2}", "{2,}"};
        std::string out = atom(depth);
        // The quantifier follows the whole atom text, so after "curl" a "+" repeats just the l,
        // and it can also land on an assertion such as \b.
        if (rng_.chance(30)) {
            out += rng_.pick(quantifiers);
            // A second "?" makes the quantifier lazy, as in a{1,3}?.
            if (rng_.chance(30)) out += "?";
        }
        return out;
    }

    std::string atom(int depth) {
        static const std::vector<std::string> literals = {
            "a",   "b",    "x",      "k",    "s",     "c",   "h",   "é",   "ß",   "Σ",
            "σ",   "ſ",    "\u212A", " ",    "-",     "_",   "1",   ";",   "/",   "=",
            "\\.", "\\|",  "\\$",    "\\(",  "\\)",   "\\+", "\\-", "\\&", "\\*", "\\?",
            "\\^", "curl", "sh",     "bash", "chmod", "nc",  "\\n", "\\t",
        };
        static const std::vector<std::string> classes = {
            ".",        "\\s",    "\\S",    "\\w",    "\\W",   "\\d",     "\\D", "[abc]",
            "[a-c]",    "[^a-c]", "[^\\s]", "[\\w.]", "[é-ï]", "[kK]",    "[ß]", "[^\\W\\d]",
            "[\\s\\d]", "[.;|]",  "[-x]",   "[^\\n]", "[ſs]",  "[^a\\s]",
        };
        static const std::vector<std::string> looks = {"\\b", "\\B", "^", "$"};
        static const std::vector<std::string> more_looks = {"\\b", "\\B", "^", "$", "\\<", "\\>"};
        // Below depth 3 the kinds run from 0 to 9, and 8 and 9 open a group. At depth 3 they stop
        // at 7, so groups nest at most three deep and the recursion ends.
        const std::size_t kind = rng_.below(depth < 3 ? 10 : 8);
        if (kind < 4) return rng_.pick(literals);
        if (kind < 6) return rng_.pick(classes);
        if (kind < 8) return rng_.pick(word_edges_ ? more_looks : looks);
        static const std::vector<std::string> opens = {"(", "(?:", "(?i:", "(?-i:"};
        return rng_.pick(opens) + alternation(depth + 1) + ")";
    }
};

}  // namespace rezedevi::regex::testdata
