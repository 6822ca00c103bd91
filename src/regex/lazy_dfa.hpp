// The lazy DFA, the engine's fast matching stage. A state is what the Pike VM
// knows at a position once the threads' starts are left out: the
// instructions its threads stand at, in priority order, and what the
// assertions need to know of the character behind (text start, word
// character). States and their transitions on the Alphabet's classes are
// made on demand from the Program and kept in a cache of fixed size, so each
// character of a text costs one table lookup once the cache is warm.
//
// A state holds its threads before their empty transitions are followed,
// because \b, \B, \<, \> and $ depend on the next character: whether a match
// ends at a position is known on the transition out of it, and the end of
// the text is a transition of its own.
//
// Two uses. Forwards, unanchored and leftmost-first, it finds where the match
// that the Pike VM reports ends: threads behind a match are dropped as the VM
// drops them, and a new thread of lowest priority starts at every position
// until a match is seen. Backwards, over the reversed program and anchored at
// that end, it finds the smallest start from which a match reaches the end,
// which is the VM's start (the VM's match starts at the leftmost position any
// match starts at). Both give exactly the VM's answer, Unicode word
// boundaries and invalid UTF-8 included, since the Alphabet tells word
// characters apart and the characters are those of walk.hpp.
//
// Time is linear in the text. When the cache has to be cleared too often for
// too little progress, a search gives up and the caller asks the Pike VM.
// Per-search scratch memory, like PikeVm: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "regex/alphabet.hpp"
#include "regex/pike_vm.hpp"
#include "regex/program.hpp"

namespace rezedevi::regex {

inline constexpr std::size_t default_dfa_cache_bytes = std::size_t{1} << 19;

class LazyDfa {
public:
    enum class Direction : std::uint8_t { Forward, Reverse };

    // `program` is the reversed one for Direction::Reverse. With
    // `watch_idle`, a forward search asks its StartPositions where to go on
    // whenever no thread is alive.
    LazyDfa(const Program& program, const Alphabet& alphabet, Direction direction,
            bool watch_idle, std::size_t cache_bytes = default_dfa_cache_bytes);

    struct Outcome {
        enum class Kind : std::uint8_t { NoMatch, Found, GaveUp };
        Kind kind = Kind::NoMatch;
        std::size_t pos = no_position;  // Found: the end (forwards) or the start (backwards)
        // Forwards: the match starts at or after this position.
        std::size_t no_start_below = 0;
    };

    // Forwards: the end of the leftmost-first match that starts at or after
    // `from` (moved forward to a character boundary).
    Outcome find_end(std::string_view text, std::size_t from, StartPositions& starts);
    // Backwards: the smallest start at or after `lowest` of a match that
    // ends at `end`. Both are character boundaries, lowest <= end.
    Outcome find_start(std::string_view text, std::size_t end, std::size_t lowest);

    // The cache's present size in bytes, at most about its budget.
    std::size_t cache_bytes() const noexcept { return used_; }

private:
    // A state id is the offset of its row in table_, with tags in the high
    // bits on the transitions that lead to it.
    using StateId = std::uint32_t;
    static constexpr StateId match_tag = 1u << 31;  // a match ends before this step's character
    static constexpr StateId dead_tag = 1u << 30;   // no thread left: nothing more can match
    static constexpr StateId idle_tag = 1u << 29;   // only the restart is left
    static constexpr StateId quit_tag = 1u << 28;   // the search gave up
    static constexpr StateId tags = 0xF0000000u;
    static constexpr StateId unknown = 0xFFFFFFFFu;  // a transition not made yet
    // In a thread list: a new thread at the program's start.
    static constexpr std::uint32_t restart = UINT32_MAX;

    enum Flag : std::uint8_t { at_text_start = 1, after_word = 2 };
    struct State {
        std::uint32_t list_begin, list_size;  // into lists_
        std::uint8_t flags;
    };

    void begin_search(std::size_t pos);
    std::size_t ascii_run(std::string_view text, std::size_t pos, StateId& cur) const;
    StateId start_state(std::uint8_t flags, std::size_t pos);
    // The flags of a state at a text edge or after a word character, as far
    // as the program asks about them.
    std::uint8_t flags(bool text_edge, bool word_behind) const;
    StateId transition(StateId from, std::uint32_t cls, std::size_t pos);
    StateId compute(StateId from, std::uint32_t cls, std::size_t pos);
    bool follow(std::uint32_t pc, const LookContext& at, bool& matched);
    StateId step(std::uint32_t cls, bool restart_alive, std::size_t pos);
    StateId intern(std::uint8_t flags, const std::vector<std::uint32_t>& list, std::size_t pos);
    std::uint32_t* find_slot(std::uint8_t flags, const std::vector<std::uint32_t>& list);
    void grow_slots();
    bool make_room(std::size_t bytes, std::size_t pos);
    void clear();
    void next_generation();

    const Program* program_;
    const Alphabet* alphabet_;
    bool forward_, watch_idle_, uses_text_start_, uses_words_;
    std::uint32_t stride_;  // classes plus the end of the text
    std::size_t budget_;

    // The cache.
    std::vector<State> states_;
    std::vector<std::uint32_t> lists_;
    std::vector<StateId> table_;       // per state, a row of `stride_` transitions
    std::vector<std::uint32_t> slots_;  // open addressing: state index + 1, or 0
    StateId starts_[4];                 // per flags
    std::size_t used_ = 0;
    std::size_t clears_total_ = 0;

    // Per search: clears so far, and where the last one happened.
    std::size_t clears_ = 0, pos_at_clear_ = 0;

    // Scratch memory for making a state.
    std::vector<std::uint32_t> seen_;  // generation that last visited each instruction
    std::uint32_t generation_ = 0;
    std::vector<std::uint32_t> stack_, leaves_, next_list_;
};

}  // namespace rezedevi::regex
