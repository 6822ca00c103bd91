// Hir → Program, the engine's second stage: a Thompson automaton as a vector
// of instructions over code points, for the Pike VM and the lazy DFA.
// Invariants: every instruction index in the program is valid; the order of a
// Split's two branches is the match priority (first = preferred); the program
// has at most max_program_size instructions.
#pragma once

#include <cstdint>
#include <vector>

#include "error.hpp"
#include "regex/char_class.hpp"
#include "regex/syntax.hpp"

namespace rezedevi::regex {

// A character class as the VM tests it: a bitmap for ASCII, ranges above.
class ClassMatcher {
public:
    explicit ClassMatcher(const CharClass& cls);
    bool contains(char32_t cp) const noexcept {
        if (cp < 128) return (ascii_[cp >> 6] >> (cp & 63)) & 1;
        return contains_above_ascii(cp);
    }
    // All of the class, sorted (CharClass's invariant).
    const std::vector<CodePointRange>& ranges() const noexcept { return ranges_; }

private:
    bool contains_above_ascii(char32_t cp) const noexcept;
    std::uint64_t ascii_[2] = {0, 0};
    std::vector<CodePointRange> ranges_;
};

struct Inst {
    enum class Op : std::uint8_t { Char, Split, Jump, Look, Match };
    Op op = Op::Match;
    regex::Look look = regex::Look::TextStart;  // Look
    std::uint32_t next = 0;                     // Char, Look, Jump; Split: preferred branch
    std::uint32_t arg = 0;                      // Char: class index; Split: the other branch
};

struct Program {
    std::vector<Inst> insts;
    std::vector<ClassMatcher> classes;
    std::uint32_t start = 0;
    bool has_word_looks = false;  // \b \B \< \>: the VM must know the characters around it

    // The Char and Match instructions reachable from an instruction through
    // Split and Jump alone, in priority order: precomputed for the places
    // threads are added at (the start and after each Char), when no Look is
    // on the way and the lists stay small; else no_closure.
    static constexpr std::uint32_t no_closure = UINT32_MAX;
    std::vector<std::uint32_t> closure_begin;   // per instruction, into closure_leaves
    std::vector<std::uint32_t> closure_leaves;  // each list ends with no_closure
};

inline constexpr std::size_t max_program_size = 200000;

// Errors read like the parser's ("invalid pattern: ...").
Result<Program> compile(const Hir& hir);

// The pattern read backwards, for finding where a match starts once its end
// is known: over the characters of a text taken from the end towards the
// start, it matches exactly the reversed matches of compile(hir). ^ and $
// trade places, and so do \< and \>. Its priorities mean nothing.
Result<Program> compile_reversed(const Hir& hir);

}  // namespace rezedevi::regex
