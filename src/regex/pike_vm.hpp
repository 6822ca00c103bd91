// The Pike VM, the engine's matching stage: a Thompson simulation of a Program
// that keeps its threads in priority order, so the first thread to reach Match
// gives the leftmost-first match. Each position is visited once and holds at
// most one thread per instruction: time O(text × program), memory O(program).
// Where matches may start comes from a StartPositions source (a prefilter);
// while no thread is alive the VM jumps straight to the next start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "regex/match.hpp"
#include "regex/program.hpp"

namespace rezedevi::regex {

// The positions at which a match may start, in increasing order. A source may
// name positions where no match starts, never omit one where a match starts.
class StartPositions {
public:
    virtual ~StartPositions() = default;
    // The first possible start at or after `pos` (a character boundary), or
    // no_position.
    virtual std::size_t next(std::size_t pos) = 0;
    // Every position is a possible start; next() is then never called.
    virtual bool every() const { return false; }
};

class EveryPosition final : public StartPositions {
public:
    std::size_t next(std::size_t pos) override { return pos; }
    bool every() const override { return true; }
};

// Per-search scratch memory, sized for one program; reusable across searches
// with that program, never shared between threads.
class PikeVm {
public:
    explicit PikeVm(const Program& program);

    // The leftmost-first match starting at or after `from` (moved forward to
    // a character boundary). Assertions see the text before `from`.
    std::optional<Match> find(std::string_view text, std::size_t from, StartPositions& starts);

private:
    struct Thread {
        std::uint32_t pc;
        std::size_t start;
    };
    struct Threads {
        std::vector<std::uint32_t> seen;  // generation that last visited each instruction
        std::uint32_t generation = 0;
        std::vector<Thread> list;  // Char and Match threads, highest priority first
        void reset();
    };
    void add(Threads& threads, std::uint32_t pc, std::size_t start, const LookContext& at);

    const Program* program_;
    Threads current_, next_;
    std::vector<std::uint32_t> stack_;
};

}  // namespace rezedevi::regex
