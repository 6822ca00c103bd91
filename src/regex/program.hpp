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
#include "regex/image.hpp"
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

    template <class Self, class Visit>
    static void fields(Self& self, Visit& visit) {
        visit(self.ascii_, self.ranges_);
    }

private:
    friend class ImageReader;
    ClassMatcher() = default;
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

    template <class Self, class Visit>
    static void fields(Self& self, Visit& visit) {
        visit(self.op, self.look, self.next, self.arg);
    }
};

struct Program {
    std::vector<Inst> insts;
    std::vector<ClassMatcher> classes;
    std::uint32_t start = 0;
    bool has_word_looks = false;  // \b \B \< \>: the VM must know the characters around it
    bool has_text_start = false;  // ^ (or $ of a reversed pattern): a search must know where it began

    // The Char and Match instructions reachable from an instruction through
    // Split and Jump alone, in priority order: precomputed for the places
    // threads are added at (the start and after each Char), when no Look is
    // on the way and the lists stay small; else no_closure.
    static constexpr std::uint32_t no_closure = UINT32_MAX;
    std::vector<std::uint32_t> closure_begin;   // per instruction, into closure_leaves
    std::vector<std::uint32_t> closure_leaves;  // each list ends with no_closure

    template <class Self, class Visit>
    static void fields(Self& self, Visit& visit) {
        visit(self.insts, self.classes, self.start, self.has_word_looks, self.has_text_start,
              self.closure_begin, self.closure_leaves);
    }
};

inline constexpr std::size_t max_program_size = 200000;

// What a Look instruction asks about a position: the text's edges and
// whether the characters on each side are word characters.
struct LookContext {
    bool at_start, at_end, word_before, word_after;
};

inline bool holds(Look look, const LookContext& at) {
    switch (look) {
        case Look::TextStart: return at.at_start;
        case Look::TextEnd: return at.at_end;
        case Look::WordBoundary: return at.word_before != at.word_after;
        case Look::NotWordBoundary: return at.word_before == at.word_after;
        case Look::WordStart: return !at.word_before && at.word_after;
        case Look::WordEnd: return at.word_before && !at.word_after;
    }
    return false;
}

// Follows the empty transitions from `pc` at one position, depth first and
// preferred branch first, so on_leaf(pc) sees the reachable Char and Match
// instructions in priority order. An instruction already marked in `seen`
// with `generation` was reached by a thread of higher priority and is
// skipped. on_leaf returns true to stop the walk; so does the result.
template <class OnLeaf>
bool follow_empty(const Program& p, std::uint32_t pc, const LookContext& at,
                  std::vector<std::uint32_t>& seen, std::uint32_t generation,
                  std::vector<std::uint32_t>& stack, OnLeaf&& on_leaf) {
    if (const std::uint32_t begin = p.closure_begin[pc]; begin != Program::no_closure) {
        // The same leaves the walk below would find: an instruction it would
        // skip as visited only leads to leaves that are marked already.
        for (const std::uint32_t* leaf = &p.closure_leaves[begin]; *leaf != Program::no_closure;
             ++leaf) {
            if (seen[*leaf] == generation) continue;
            seen[*leaf] = generation;
            if (on_leaf(*leaf)) return true;
        }
        return false;
    }
    stack.assign(1, pc);
    while (!stack.empty()) {
        pc = stack.back();
        stack.pop_back();
        while (seen[pc] != generation) {
            seen[pc] = generation;
            const Inst& inst = p.insts[pc];
            if (inst.op == Inst::Op::Char || inst.op == Inst::Op::Match) {
                if (on_leaf(pc)) return true;
                break;
            }
            if (inst.op == Inst::Op::Split) {
                stack.push_back(inst.arg);
            } else if (inst.op == Inst::Op::Look && !holds(inst.look, at)) {
                break;
            }
            pc = inst.next;
        }
    }
    return false;
}


// Errors read like the parser's ("invalid pattern: ...").
Result<Program> compile(const Hir& hir);

// The pattern read backwards, for finding where a match starts once its end
// is known: over the characters of a text taken from the end towards the
// start, it matches exactly the reversed matches of compile(hir). ^ and $
// trade places, and so do \< and \>. Its priorities mean nothing.
Result<Program> compile_reversed(const Hir& hir);

}  // namespace rezedevi::regex
