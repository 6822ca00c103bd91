// What a compiled Regex and a PatternSet hold; shared by the Regex,
// PatternSet and image code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "regex/alphabet.hpp"
#include "regex/image.hpp"
#include "regex/prefilter.hpp"
#include "regex/program.hpp"
#include "regex/search.hpp"

namespace rezedevi::regex::detail {

struct Compiled {
    // What the lazy DFA needs beyond the program; a pattern whose classes
    // cut the code points too finely has none and is left to the Pike VM.
    struct Automata {
        Program reversed;
        Alphabet alphabet;

        template <class Self, class Visit>
        static void fields(Self& self, Visit& visit) {
            visit(self.reversed, self.alphabet);
        }
    };

    std::string pattern;
    Program program;
    std::optional<Automata> dfa;
    Prefilter prefilter;
    SearcherPool searchers;

    Compiled(std::string pattern_text, Program forward, std::optional<Automata> automata,
             Prefilter filter)
        : pattern(std::move(pattern_text)),
          program(std::move(forward)),
          dfa(std::move(automata)),
          prefilter(std::move(filter)) {}

    // Where this pattern's search may start threads; `scanned` comes from a
    // PatternSet's shared pass over the same text.
    std::unique_ptr<StartPositions> starts(std::string_view text,
                                           const ScannedCandidates* scanned = nullptr) const;
};

// One searcher over the literals of all patterns; each literal knows what it
// means to which pattern: a start of its matches, or a member of one of its
// required sets, whose last occurrence is all that counts. Occurrences are
// dense in a hostile text, so that meaning is worked out per state of the
// searcher that ends occurrences (its row), and a pass costs little more
// than a store per row reached while no pattern wants its starts.
struct SetPrefilter {
    struct StartAction {
        std::uint32_t pattern, literal;

        template <class Self, class Visit>
        static void fields(Self& self, Visit& visit) {
            visit(self.pattern, self.literal);
        }
    };
    struct RequiredAction {
        std::uint32_t slot;  // a required set's place in a scan's table
        std::uint32_t length;

        template <class Self, class Visit>
        static void fields(Self& self, Visit& visit) {
            visit(self.slot, self.length);
        }
    };
    std::vector<std::uint32_t> slot_begin;  // per pattern, its required sets' slots; one more
    std::optional<LiteralSearcher> searcher;
    // Per row, in the order of its literals: one more entry at the end each.
    std::vector<std::uint32_t> start_begin, required_begin;
    std::vector<StartAction> start_actions;
    std::vector<RequiredAction> required_actions;
    std::vector<std::uint64_t> start_mask;  // per row, pattern_bit of each pattern it starts

    explicit SetPrefilter(const std::vector<const Compiled*>& compiled);

    template <class Self, class Visit>
    static void fields(Self& self, Visit& visit) {
        visit(self.slot_begin, self.searcher, self.start_begin, self.required_begin,
              self.start_actions, self.required_actions, self.start_mask);
    }

private:
    friend class regex::ImageReader;
    SetPrefilter() = default;
};

}  // namespace rezedevi::regex::detail
