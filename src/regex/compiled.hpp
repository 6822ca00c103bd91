// What a compiled Regex holds; shared by the Regex and PatternSet code.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "regex/alphabet.hpp"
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

}  // namespace rezedevi::regex::detail
